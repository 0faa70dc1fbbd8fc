#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace orvane::testing {

// `orvane serve` started as a child process on a free loopback port, stopped with SIGTERM.
// Its standard error goes to a file the test can read.
class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> options) {
    std::vector<std::string> args{ORVANE_PROGRAM, "serve", "--listen", "127.0.0.1:0", "--cache-dir",
                                  (scratch_.path() / "cache").string()};
    args.insert(args.end(), options.begin(), options.end());
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      if (FILE* err = std::fopen(stderr_path().c_str(), "w")) dup2(fileno(err), STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      // Under a sanitizer, dlopen is intercepted and no longer searches the program's run path.
      setenv("LD_LIBRARY_PATH", ORVANE_MODULE_DIRS, 1);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* from_child = fdopen(out[0], "r");
    char line[256] = {};
    const bool started = std::fgets(line, sizeof line, from_child) != nullptr;
    std::fclose(from_child);
    const std::string text(line);
    if (!started || text.rfind(':') == std::string::npos) {
      stop();
      throw std::runtime_error("orvane serve did not start: " + stderr_text());
    }
    port_ = std::stoi(text.substr(text.rfind(':') + 1));
  }
  ~ServeProcess() {
    if (pid_ > 0) stop();
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const { return port_; }
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    return client;
  }

  // Waits until /readyz answers `status`; false after `limit`.
  bool wait_ready(int status = 200, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto http = client();
    while (std::chrono::steady_clock::now() < until) {
      if (auto answer = http.Get("/readyz"); answer && answer->status == status) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string stderr_text() const {
    std::ifstream in(stderr_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string stderr_path() const { return (scratch_.path() / "stderr.txt").string(); }

  TempDir scratch_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvane::testing
