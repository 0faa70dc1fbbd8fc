#include "gateway_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "audit_host.hpp"
#include "judge_host.hpp"
#include "support/temp_dir.hpp"

namespace orvane::tools {
namespace {

using namespace std::chrono_literals;

// The server in-process, as `orvane serve` runs it, so a stop can be timed against serve().
class GatewayServerStop : public ::testing::Test {
 protected:
  GatewayServerStop()
      : options_({"--cache-dir", (scratch_.path() / "cache").string()}, {"--cache-dir"}, {}),
        judge_(options_),
        audit_(options_) {}

  ServerSettings settings() const {
    ServerSettings settings;
    settings.port = 0;
    settings.threads = 2;
    return settings;
  }

  // serve() on its own thread; true when it returned within the limit. A serve() that did not
  // return is stopped again once its loop runs, so the test ends either way.
  static bool serve_returns(GatewayServer& server, const std::function<void()>& meanwhile) {
    auto served = std::async(std::launch::async, [&server] { server.serve(); });
    meanwhile();
    const bool returned = served.wait_for(20s) == std::future_status::ready;
    if (!returned) server.stop();
    served.wait();
    return returned;
  }

  orvane::testing::TempDir scratch_;
  Options options_;
  JudgeHost judge_;
  AuditHost audit_;
};

TEST_F(GatewayServerStop, AStopBeforeServeMakesServeReturnAtOnce) {
  // A SIGTERM right after the "listening" line reaches stop() before the loop starts.
  GatewayServer server(judge_, audit_, settings());
  server.bind();
  server.stop();
  EXPECT_TRUE(serve_returns(server, [] {}));
}

TEST_F(GatewayServerStop, AStopRacingTheStartOfServeIsNeverLost) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    GatewayServer server(judge_, audit_, settings());
    server.bind();
    ASSERT_TRUE(serve_returns(server, [&server] { server.stop(); })) << "attempt " << attempt;
  }
}

TEST_F(GatewayServerStop, AStopWhileServingEndsServe) {
  GatewayServer server(judge_, audit_, settings());
  server.bind();
  EXPECT_TRUE(serve_returns(server, [&server] {
    std::this_thread::sleep_for(200ms);
    server.stop();
  }));
}

}  // namespace
}  // namespace orvane::tools
