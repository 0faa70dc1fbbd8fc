/*
 * Guards a recency map of verdicts with one mutex, which even lookups need because a hit moves its
 * entry.
 */
#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"

#include <utility>

namespace orvane::packages::policy::rule_arbiter::detail {

PromptCache CACHE;

VerdictPtr PromptCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  const VerdictPtr* found = d_.touch(key);
  return found ? *found : nullptr;
}

void PromptCache::put(const std::string& key, VerdictPtr v) {
  std::lock_guard lock(mutex_);
  d_.store(key, std::move(v));
  // A put adds at most one entry, so one eviction restores the limit.
  if (d_.size() > max_) d_.evict_oldest();
}

std::size_t PromptCache::size() {
  std::lock_guard lock(mutex_);
  return d_.size();
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
