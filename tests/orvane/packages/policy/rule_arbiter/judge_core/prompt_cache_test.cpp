/*
 * Checks a bounded store of verdicts that evicts the least recently used entry. A hit in get
 * renews an entry's place, while put on a known key replaces the value without moving it. Most
 * tests use a capacity of 2 so that one extra key shows the order; the last fills the process-wide
 * CACHE.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

VerdictPtr verdict(const std::string& guidance) {
  return std::make_shared<const JudgeVerdict>(JudgeVerdict{.guidance = guidance});
}

TEST(PromptCache, MissesOnAnEmptyCache) { EXPECT_EQ(PromptCache(2).get("a"), nullptr); }

TEST(PromptCache, ReturnsTheVeryRecordItWasGiven) {
  PromptCache cache(2);
  const VerdictPtr v = verdict("x");
  cache.put("a", v);
  // Compares pointers, so a copy with equal content would fail.
  EXPECT_EQ(cache.get("a"), v);
}

TEST(PromptCache, EvictsTheLeastRecentlyUsed) {
  struct Step {
    char op;  // 'p' put, 'g' get
    const char* key;
  };
  // In the first case, reading "a" leaves "b" the oldest, so "c" pushes out "b". In the second,
  // "a" is written again, stays the oldest and is the one to go.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"a read refreshes", {{'p', "a"}, {'p', "b"}, {'g', "a"}, {'p', "c"}}, {"a", "c"}, {"b"}},
      {"an overwrite does not refresh", {{'p', "a"}, {'p', "b"}, {'p', "a"}, {'p', "c"}}, {"b", "c"}, {"a"}},
      {"an overwrite evicts nothing", {{'p', "a"}, {'p', "b"}, {'p', "b"}}, {"a", "b"}, {}},
      {"a miss changes no order", {{'p', "a"}, {'p', "b"}, {'g', "z"}, {'p', "c"}}, {"b", "c"}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptCache cache(2);
    for (const Step& step : c.steps) {
      if (step.op == 'p') cache.put(step.key, verdict(step.key));
      else cache.get(step.key);
    }
    // A lookup may reorder entries but evicts none, so these checks do not affect one another.
    for (const char* key : c.absent) EXPECT_EQ(cache.get(key), nullptr) << key;
    for (const char* key : c.present) EXPECT_NE(cache.get(key), nullptr) << key;
  }
}

TEST(PromptCache, AnOverwriteStoresTheNewVerdict) {
  PromptCache cache(2);
  cache.put("a", verdict("old"));
  cache.put("a", verdict("new"));
  EXPECT_EQ(cache.get("a")->guidance, "new");
}

TEST(PromptCache, CapacityZeroKeepsNothing) {
  PromptCache cache(0);
  cache.put("a", verdict("a"));
  EXPECT_EQ(cache.get("a"), nullptr);
}

TEST(PromptCache, TheProcessCacheHolds512) {
  // The 513 keys k0 to k512 exceed 512 places by one, which pushes out k0 alone.
  for (int i = 0; i < 513; ++i) CACHE.put("k" + std::to_string(i), verdict("v"));
  EXPECT_EQ(CACHE.get("k0"), nullptr);
  EXPECT_NE(CACHE.get("k1"), nullptr);
  EXPECT_NE(CACHE.get("k512"), nullptr);
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter::detail
