/*
 * Stresses the judge registry and the prompt cache with four threads each, all running at the same
 * time. The threads assert only what holds in any interleaving: a lookup may find nothing, but
 * what it does find must be right.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "../fake_providers.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

// Registry and prompt cache used from many threads at once; run under ThreadSanitizer by `make tsan`.
TEST(JudgeCoreConcurrency, RegistryAndPromptCacheStayConsistent) {
  // Smaller than the 100 keys used below, so entries are also pushed out while other threads read.
  detail::PromptCache cache(64);
  const auto judge = std::make_shared<RuleArbiter>(std::make_shared<orvane::testing::ScriptedChat>(orvane::testing::kEmptyVerdictReply));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        switch ((i + t) % 3) {
          case 0: set_rule_arbiter(judge); break;
          case 1: clear_rule_arbiter(); break;
          default:
            // Null is fine, since another thread may just have cleared the registry.
            if (const auto current = get_rule_arbiter()) {
              EXPECT_EQ(current, judge);
            }
        }
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Since 7 and 100 share no factor, each thread visits all 100 keys; t shifts the start, so
        // thread 0 begins 0, 7, 14 and thread 1 begins 1, 8, 15.
        const std::string key = "k" + std::to_string((i * 7 + t) % 100);
        const auto verdict = std::make_shared<const JudgeVerdict>(JudgeVerdict{.guidance = key});
        cache.put(key, verdict);
        // The entry may come from another thread, but every writer stores the key as guidance, so
        // the check holds either way.
        if (const VerdictPtr found = cache.get(key)) {
          EXPECT_EQ(found->guidance, key);
        }
      }
    });
  }
  // The threads use the locals by reference, so they must end before this function does.
  for (auto& thread : threads) thread.join();
  clear_rule_arbiter();
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
