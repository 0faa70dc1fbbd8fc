#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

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

 private:
  using Entries = std::list<std::pair<const std::string, VerdictPtr>>;  // least recent first

  std::mutex mutex_;
  Entries d_;
  std::unordered_map<std::string_view, Entries::iterator> index_;  // views into the keys of d_
  std::size_t max_;
};

// The process's cache.
extern PromptCache CACHE;

}  // namespace orvane::packages::policy::rule_arbiter::detail
