#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvane::common {

// A map whose order is the eviction order, least recent first, with constant-time lookups,
// moves and evictions. Not synchronised: its owners lock around it.
template <class Value>
class RecencyMap {
 public:
  using Entry = std::pair<const std::string, Value>;

  RecencyMap() = default;
  RecencyMap(RecencyMap&&) noexcept = default;  // list nodes move along, so the key views stay valid
  RecencyMap& operator=(RecencyMap&&) noexcept = default;
  RecencyMap(const RecencyMap&) = delete;
  RecencyMap& operator=(const RecencyMap&) = delete;

  // The value under `key`, now the most recent; null when the key is absent (the order stays).
  Value* touch(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.end(), entries_, found->second);
    return &found->second->second;
  }

  // The value under `key` where it stands, or null.
  Value* find(const std::string& key) {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }

  // A new key becomes the most recent; a present key takes the value but keeps its place.
  void store(const std::string& key, Value value) {
    if (const auto found = index_.find(key); found != index_.end()) {
      found->second->second = std::move(value);
      return;
    }
    const auto entry = entries_.emplace(entries_.end(), key, std::move(value));
    index_.emplace(entry->first, entry);
  }

  void evict_oldest() {
    index_.erase(entries_.front().first);
    entries_.pop_front();
  }

  std::size_t size() const noexcept { return entries_.size(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  auto begin() noexcept { return entries_.begin(); }
  auto end() noexcept { return entries_.end(); }

 private:
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;  // views of the keys above
};

}  // namespace orvane::common
