#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"
#include "orvane/packages/policy/rule_arbiter/recency_map.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// Verdicts by request key, kept in memory and mirrored whole into one JSON file so that they
// survive a restart. File problems are never reported: an unreadable file starts an empty cache,
// and a failed write keeps the previous file while the map goes on working.
class DiskCache {
 public:
  explicit DiskCache(std::filesystem::path path, std::size_t max_entries = 2048);

  // A fresh verdict rebuilt from the stored record (with `raw` empty), or null when the key is
  // absent or its record cannot be rebuilt; a hit becomes the most recent entry either way.
  VerdictPtr get(const std::string& key);
  // Stores `v`, evicts the oldest entries beyond `max_entries` and rewrites the file.
  // Throws std::invalid_argument for a null verdict.
  void put(const std::string& key, const VerdictPtr& v);

  static Json serialize(const JudgeVerdict& v);

  const std::filesystem::path path;
  const std::size_t max_entries;

 private:
  void write_file() const;

  std::mutex lock_;
  RecencyMap<Json> data_;  // oldest (next to evict) first
};

// The process's disk cache, created on first use; null only when it cannot be created.
std::shared_ptr<DiskCache> get_disk_cache() noexcept;

extern common::SharedSlot<DiskCache> DISK_CACHE;

}  // namespace orvane::packages::policy::rule_arbiter::detail
