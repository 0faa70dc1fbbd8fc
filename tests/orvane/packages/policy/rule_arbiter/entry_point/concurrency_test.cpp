/*
 * Sends 320 judge requests from eight threads over just twelve distinct texts, then reads the
 * cache file back to check that the twelve records were written whole. The environment and the
 * scripted provider must be in place before the threads start, and the file is read after all have
 * joined.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "support/temp_dir.hpp"
#include "../fake_providers.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

// Many requests with overlapping keys from eight threads, run under ThreadSanitizer by `make tsan`.
TEST(JudgeRequestConcurrency, OverlappingRequestsLeaveWholeRecords) {
  orvane::testing::TempDir dir;
  setenv("ORVANE_CACHE_DIR", dir.path().c_str(), 1);
  setenv("ORVANE_MODELS_DIR", (dir.path() / "no-models").c_str(), 1);
  auto chat = std::make_shared<orvane::testing::ScriptedChat>(std::string(orvane::testing::kAllowVerdictReply));
  set_rule_arbiter(std::shared_ptr<Provider>(chat));

  const Json layer1 = Json::parse(R"({"intent": "FILE_WRITE", "risk_level": "HIGH"})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Thread t starts at text t, so neighbouring threads ask for the same texts close
        // together, and 40 rounds take each thread through all twelve.
        const VerdictPtr verdict = judge_request("request " + std::to_string((i + t) % 12), layer1, {orvane::testing::kAllowedRule});
        // A failed ASSERT returns from the lambda, which ends this thread's loop but not the test.
        ASSERT_NE(verdict, nullptr);
        EXPECT_EQ(verdict->guidance, "read-only");
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // A lower bound, since threads that miss the same key together may each ask the provider.
  EXPECT_GE(chat->calls, 12);
  std::ifstream in(detail::get_disk_cache()->path);
  std::stringstream text;
  text << in.rdbuf();
  // Throws if the file is torn or holds mixed writes.
  const Json stored = Json::parse(text.str());
  EXPECT_EQ(stored.size(), 12u);
  for (const auto& [key, record] : stored.items()) {
    EXPECT_EQ(record.size(), 6u) << key;
    EXPECT_EQ(record["guidance"], "read-only") << key;
  }
  clear_rule_arbiter();
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
