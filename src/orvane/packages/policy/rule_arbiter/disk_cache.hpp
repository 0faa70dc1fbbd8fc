#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"
#include "orvane/packages/policy/rule_arbiter/private_files.hpp"
#include "orvane/common/recency_map.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// Verdicts by request key, kept in memory and mirrored whole into one JSON file so that they
// survive a restart. Processes that share the file take a lock around each write and first merge
// what the others wrote, so none loses another's verdicts. File problems are never reported: an
// unreadable, corrupt or oversized file starts an empty cache, and a failed write keeps the
// previous file while the map goes on working.
class DiskCache {
 public:
  // Larger files are ignored like corrupt ones.
  static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

  // Loads the newest `max_entries` records of the file. Throws UntrustedPath when the directory,
  // the file or its lock file could have been written by another user.
  explicit DiskCache(std::filesystem::path path, std::size_t max_entries = 2048);

  // A fresh verdict rebuilt from the stored record (with `raw` empty), or null when the key is
  // absent or its record is not a well-formed verdict; a hit becomes the most recent entry either way.
  VerdictPtr get(const std::string& key);
  // Stores `v`, merges what other processes wrote since, evicts the oldest entries beyond
  // `max_entries` and rewrites the file. Throws std::invalid_argument for a null verdict.
  void put(const std::string& key, const VerdictPtr& v);

  static Json serialize(const JudgeVerdict& v);

  const std::filesystem::path path;
  const std::size_t max_entries;

 private:
  struct Entry {
    Json record;
    std::string member_text;  // `"key": record` as written to the file; empty until first needed
    bool unwritable = false;  // JSON cannot hold the record (NaN, text not UTF-8): kept out of the file
    std::uint64_t stored_at = 0;  // when this process last stored it (0: read from the file)
    std::uint64_t used_at = 0;    // when this process last served it
  };
  using Entries = common::RecencyMap<Entry>;

  // The newest `max_entries` members of the file; empty when there is none or it cannot be used.
  Entries read_entries();
  void merge_other_writers();
  void evict_beyond_bound();
  void write_file();

  std::mutex lock_;
  std::unique_ptr<LockFile> file_lock_;  // null when it cannot be created (the file then cannot be either)
  Entries data_;  // oldest (next to evict) first
  std::uint64_t clock_ = 0;
  std::uint64_t written_up_to_ = 0;  // the clock at the last successful write
  bool unwritten_ = false;           // a store is not in the file yet
  std::optional<FileStamp> seen_;    // the file as this process last read or wrote it
};

// The process's disk cache, created on first use; null when it cannot be created, and for good
// (with one warning) when its files could have been written by another user.
std::shared_ptr<DiskCache> get_disk_cache() noexcept;

extern common::SharedSlot<DiskCache> DISK_CACHE;

}  // namespace orvane::packages::policy::rule_arbiter::detail
