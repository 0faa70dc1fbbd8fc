#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "audit_host.hpp"
#include "judge_host.hpp"
#include "serve_metrics.hpp"

namespace httplib {
class Server;
}

namespace orvane::tools {

struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 8787;  // 0 picks a free port
  int threads = 8;
  std::size_t max_body = 1 << 20;
};

// The HTTP face of the two modules:
//   POST /v1/judge, /v1/judge/batch, /v1/audit   one document (a list for the batch) in, the
//                                                 answer of `orvane judge` / `orvane audit` out,
//                                                 with the request's "id"
//   GET /healthz, /readyz, /metrics
// Every answer carries X-Request-Id: the caller's, when it is a sensible token, else a new one.
// Bad input gets 400 {"error": "..."}, a body over max_body 413, a request that trickles in 408;
// nothing answers 200 without a verdict it computed.
class GatewayServer {
 public:
  GatewayServer(const JudgeHost& judge, const AuditHost& audit, ServerSettings settings);
  ~GatewayServer();

  // Binds the socket; returns the bound port. Throws std::runtime_error when it cannot.
  int bind();
  // Serves until stop(); requests in flight are finished first.
  void serve();
  // Safe from any thread (not from a signal handler), also before serve() has started its loop;
  // after a stop, serve() returns at once.
  void stop();

  // Loads the local models and sets readiness; run once, on any thread.
  void warm_up();
  bool ready() const { return ready_.load(); }

 private:
  void routes();

  const JudgeHost& judge_;
  const AuditHost& audit_;
  ServerSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  ServeMetrics metrics_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> warm_up_failed_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> serve_entered_{false};
  std::atomic<bool> serve_returned_{false};
  std::atomic<std::size_t> waiting_{0};  // connections accepted, not yet taken up by a worker
};

}  // namespace orvane::tools
