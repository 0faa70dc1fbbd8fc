#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace orvane::testing {

// A throw-away redis-server on a free loopback port, without persistence, stopped (and its
// process reaped) when the object ends. Throws std::runtime_error when it cannot be started.
class RedisServer {
 public:
  explicit RedisServer(std::string password = "");
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  void stop();
  // Starts again on the same port.
  void start();

  int port() const noexcept { return port_; }
  // redis://[:password@]127.0.0.1:port
  std::string url() const;
  // Runs one command and returns the reply as text: a string, an integer's decimal text, a status,
  // "(nil)", or "ERR: " and the error.
  std::string command(const std::vector<std::string>& words) const;

 private:
  std::string password_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace orvane::testing
