#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"
#include "orvane/common/recency_map.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// Bounded in-memory verdict cache that evicts the least recently used entry. It stores and
// returns the very record it is given.
class PromptCache {
 public:
  explicit PromptCache(std::size_t maxsize = 512) : max_(maxsize) {}

  // The stored verdict, now the most recently used, or null.
  VerdictPtr get(const std::string& key);
  // A present key takes the new verdict but keeps its place: overwriting is not a use.
  void put(const std::string& key, VerdictPtr v);
  std::size_t size();

 private:
  std::mutex mutex_;
  common::RecencyMap<VerdictPtr> d_;
  std::size_t max_;
};

// The process's cache.
extern PromptCache CACHE;

}  // namespace orvane::packages::policy::rule_arbiter::detail
