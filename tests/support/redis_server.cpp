/*
 * Runs a real redis-server as a child process for tests and talks to it through hiredis. The
 * constructor picks a port and calls start, which returns once a connection succeeds; stop ends
 * and reaps the child. The port and password are kept, so start can follow stop under the same
 * URL. pid_ is the shared state: it is positive only while there is a child to reap.
 */
#include "support/redis_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::testing {
namespace {

int free_loopback_port() {
  // Binding with port 0 lets the kernel choose a free port, and getsockname then reads back which
  // one it was.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

using Context = std::unique_ptr<redisContext, decltype(&redisFree)>;

Context connect(int port) {
  const timeval timeout{1, 0};
  return Context(redisConnectWithTimeout("127.0.0.1", port, timeout), &redisFree);
}

}  // namespace

RedisServer::RedisServer(std::string password) : password_(std::move(password)), port_(free_loopback_port()) { start(); }

RedisServer::~RedisServer() { stop(); }

void RedisServer::start() {
  const std::string port = std::to_string(port_);
  // An empty --save value turns snapshots off, and --appendonly no turns the log file off, so
  // nothing outlives a stop.
  std::vector<std::string> args = {"redis-server", "--port", port, "--bind", "127.0.0.1", "--save", "",
                                   "--appendonly", "no", "--loglevel", "warning"};
  if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);  // its start-up notices are not test output
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    // The pointers refer to the strings in args, which stay alive until exec replaces the process;
    // execvp needs the closing null.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp("redis-server", argv.data());
    ::_exit(127);
  }
  // 200 attempts with 25 ms between them make up the 5 s of the message below.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const Context context = connect(port_);
    if (context && context->err == 0) return;
    int status = 0;
    // A child that has already exited, for example with 127 because exec failed, ends the wait at
    // once. waitpid has reaped it here, so pid_ is reset to keep stop from signalling a number
    // that is no longer ours.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("redis-server did not start (is it installed? scripts/setup.sh installs it)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // When start runs inside the constructor, a throw means the destructor will not run, so the
  // child is ended here.
  stop();
  throw std::runtime_error("redis-server did not accept connections within 5 s");
}

void RedisServer::stop() {
  // Makes a second stop harmless, and keeps kill from getting 0 or -1, which address whole groups
  // of processes.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string RedisServer::url() const {
  return "redis://" + (password_.empty() ? std::string() : ":" + password_ + "@") + "127.0.0.1:" + std::to_string(port_);
}

std::string RedisServer::command(const std::vector<std::string>& words) const {
  // Every call opens its own connection, so AUTH is sent each time and connection state such as
  // SELECT does not carry over to the next call.
  const Context context = connect(port_);
  if (!context || context->err != 0) return "ERR: cannot connect";
  const auto run = [&](const std::vector<std::string>& argv_words) -> std::string {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    // Passing lengths beside the pointers lets words contain spaces or null bytes.
    for (const auto& word : argv_words) {
      argv.push_back(word.c_str());
      lengths.push_back(word.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data()));
    if (reply == nullptr) return "ERR: no reply";
    std::string text;
    switch (reply->type) {
      case REDIS_REPLY_STRING:
      case REDIS_REPLY_STATUS: text.assign(reply->str, reply->len); break;
      case REDIS_REPLY_INTEGER: text = std::to_string(reply->integer); break;
      case REDIS_REPLY_NIL: text = "(nil)"; break;
      case REDIS_REPLY_ERROR: text = "ERR: " + std::string(reply->str, reply->len); break;
      default: text = "(other)";
    }
    freeReplyObject(reply);
    return text;
  };
  if (!password_.empty()) run({"AUTH", password_});
  return run(words);
}

}  // namespace orvane::testing
