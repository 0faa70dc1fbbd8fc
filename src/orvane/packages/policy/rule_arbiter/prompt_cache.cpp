#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

PromptCache CACHE;

VerdictPtr PromptCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  d_.splice(d_.end(), d_, found->second);
  return found->second->second;
}

void PromptCache::put(const std::string& key, VerdictPtr v) {
  std::lock_guard lock(mutex_);
  if (const auto found = index_.find(key); found != index_.end()) {
    found->second->second = std::move(v);
  } else {
    const auto entry = d_.emplace(d_.end(), key, std::move(v));
    index_.emplace(entry->first, entry);
  }
  if (d_.size() > max_) {
    index_.erase(d_.front().first);
    d_.pop_front();
  }
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
