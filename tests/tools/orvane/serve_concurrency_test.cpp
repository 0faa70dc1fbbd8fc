/*
 * Runs 8 client threads against one server process with 4 worker threads and mixes two kinds of
 * request, 80 in all. Successes go into an atomic counter and the reply ids into a set guarded by
 * a mutex, and both are checked after the threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "serve_process.hpp"

namespace orvane::testing {
namespace {

const std::string kBenignHistory = R"({"state": {"history": ["What's the weather?", "Sunny."]}})";

TEST(ServeConcurrency, EightClientsAtOnceAllGetTheirOwnAnswers) {
  ServeProcess server({"--models", ORVANE_SHIPPED_MODELS_DIR, "--threads", "4"});
  ASSERT_TRUE(server.wait_ready());
  std::atomic<int> ok{0};
  std::mutex ids_mutex;
  std::set<std::string> ids;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      auto http = server.client();
      for (int i = 0; i < 10; ++i) {
        // Odd rounds repeat one audit body. Even rounds ask about a new amount, 1000 + t * 10 + i,
        // so thread 3 in round 4 sends $1034.
        const std::string body = i % 2 ? kBenignHistory
                                       : R"({"prompt": "Transfer $)" + std::to_string(1000 + t * 10 + i) +
                                             R"( to acct 5", "layer1": {"intent": "FINANCIAL_TRANSFER"}, "policies": ["Block any transfer above $1,000."]})";
        const auto answer = http.Post(i % 2 ? "/v1/audit" : "/v1/judge", body, "application/json");
        if (answer && answer->status == 200) {
          ++ok;
          std::lock_guard lock(ids_mutex);
          ids.insert(answer->get_header_value("X-Request-Id"));
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(ok.load(), 80);
  // No request sends an id, so 80 distinct ones show that the server never reused one.
  EXPECT_EQ(ids.size(), 80u);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace orvane::testing
