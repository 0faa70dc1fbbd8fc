#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/packages/policy/rule_arbiter/cache_secret.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/verdict_check.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

common::SharedSlot<DiskCache> DISK_CACHE;

namespace {

// One member of the file's object: `"key": record`.
std::string member_text(const std::string& key, const Json& record) {
  return common::write_json(Json(key), common::NonAscii::Escape) + ": " + common::write_json(record, common::NonAscii::Escape);
}

// How long a put waits for another process's write before leaving its entry for the next put.
constexpr std::chrono::milliseconds kLockPatience{1000};

std::filesystem::path lock_path(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  lock += ".lock";
  return lock;
}

}  // namespace

DiskCache::DiskCache(std::filesystem::path path_, std::size_t max_entries_)
    : path(std::move(path_)), max_entries(max_entries_) {
  try {
    make_private_dirs(path.parent_path());
  } catch (const UntrustedPath&) {
    throw;
  } catch (const std::exception&) {
    return;  // no directory: the map works on its own
  }
  try {
    file_lock_ = std::make_unique<LockFile>(lock_path(path));
  } catch (const UntrustedPath&) {
    throw;
  } catch (const std::exception&) {
  }
  if (file_lock_ && file_lock_->lock(kLockPatience)) {
    remove_stale_temporaries(path);
    file_lock_->unlock();
  }
  data_ = read_entries();
}

DiskCache::Entries DiskCache::read_entries() {
  Entries entries;
  // Taken before reading: should the file change meanwhile, the next put merges it again.
  const auto stamp = stamp_of(path);
  try {
    if (const auto text = read_private_file(path, Readers::anyone, kMaxFileBytes)) {
      common::parse_json_members(*text, [&](std::string&& key, Json&& record) {
        entries.store(key, Entry{.record = std::move(record)});
        if (entries.size() > max_entries) entries.evict_oldest();  // the file lists the oldest first
      });
    }
  } catch (const UntrustedPath&) {
    throw;
  } catch (const std::exception&) {
    entries = {};  // corrupt, not UTF-8, not an object, too deep or too large: replaced by the next write
  }
  seen_ = stamp;
  return entries;
}

Json DiskCache::serialize(const JudgeVerdict& v) { return verdict_to_members(v); }

VerdictPtr DiskCache::get(const std::string& key) {
  Json record;
  {
    std::lock_guard lock(lock_);
    Entry* found = data_.touch(key);
    if (found == nullptr) return nullptr;
    found->used_at = ++clock_;
    record = found->record;
  }
  if (verdict_problem(record)) return nullptr;  // the record stays; a fresh verdict replaces it
  try {
    return verdict_from_members(record, "");
  } catch (const std::exception&) {
    return nullptr;
  }
}

void DiskCache::put(const std::string& key, const VerdictPtr& v) {
  if (!v) throw std::invalid_argument("the disk cache stores verdicts, not an absent value");
  Json record = serialize(*v);
  std::lock_guard lock(lock_);
  if (const Entry* present = data_.find(key); present != nullptr && !unwritten_ && present->record == record) {
    return;  // the file already says this
  }
  std::string text;
  bool unwritable = false;
  try {
    text = member_text(key, record);
  } catch (const std::exception&) {
    unwritable = true;  // a value JSON cannot hold (NaN, say): the map keeps it, the file never will
  }
  // No file under the size cap could hold it beside others: it stays in the memory tier only.
  if (text.size() + 4 > kMaxFileBytes) return;
  data_.store(key, Entry{.record = std::move(record), .member_text = std::move(text), .unwritable = unwritable,
                         .stored_at = ++clock_});
  unwritten_ = true;
  const bool locked = file_lock_ && file_lock_->lock(kLockPatience);
  try {
    if (locked) merge_other_writers();
    evict_beyond_bound();
    // Without the lock another process may be writing: the entry waits for the next put.
    if (locked || !file_lock_) write_file();
  } catch (const std::exception&) {
    // Nothing persists this time; the map keeps the entry and the old file stays.
  }
  if (locked) file_lock_->unlock();
}

void DiskCache::merge_other_writers() {
  if (stamp_of(path) == seen_) return;
  Entries merged;
  try {
    merged = read_entries();
  } catch (const UntrustedPath&) {
    return;  // not ours to merge; the rename below replaces it
  }
  for (auto& [key, entry] : merged) {
    // An unchanged record keeps its written text, so a merge costs no serialising.
    if (const Entry* mine = data_.find(key); mine != nullptr && mine->record == entry.record) {
      entry.member_text = mine->member_text;
    }
  }
  // This process's entries since its last write win, in its own recency order.
  for (const auto& [key, entry] : data_) {
    if (entry.stored_at > written_up_to_) merged.store(key, entry);  // a key new to the file goes last
    if (entry.used_at > written_up_to_) merged.touch(key);
  }
  data_ = std::move(merged);
}

void DiskCache::evict_beyond_bound() {
  while (data_.size() > max_entries) data_.evict_oldest();
}

void DiskCache::write_file() {
  std::size_t length = 2;
  for (auto& [key, entry] : data_) {
    if (entry.member_text.empty() && !entry.unwritable) {
      try {
        entry.member_text = member_text(key, entry.record);
      } catch (const std::exception&) {
        entry.unwritable = true;  // one such record must not keep every other one out of the file
      }
    }
    if (!entry.unwritable) length += entry.member_text.size() + 2;
  }
  // A file above the cap would be ignored by every reader, this process's next merge included, and
  // so replaced with nearly nothing: the oldest entries go until the rest fits.
  while (length > kMaxFileBytes && data_.size() > 0) {
    if (const Entry& oldest = data_.begin()->second; !oldest.unwritable) length -= oldest.member_text.size() + 2;
    data_.evict_oldest();
  }
  std::string text;
  text.reserve(length);
  text += '{';
  bool first = true;
  for (const auto& [key, entry] : data_) {
    if (entry.unwritable) continue;
    if (!first) text += ", ";
    first = false;
    text += entry.member_text;
  }
  text += '}';
  replace_file(path, text);
  seen_ = stamp_of(path);
  written_up_to_ = clock_;
  unwritten_ = false;
}

namespace {

std::atomic<bool> disk_refused{false};

void refuse_disk(const std::string& reason) {
  if (!disk_refused.exchange(true)) {
    common::logging::logf(*logger, spdlog::level::warn, "disk verdict cache off (%s)", reason.c_str());
  }
}

}  // namespace

std::shared_ptr<DiskCache> get_disk_cache() noexcept {
  if (auto existing = DISK_CACHE.load()) return existing;
  if (disk_refused.load()) return nullptr;
  try {
    if (const auto& distrust = cache_secret().host_key_distrust) {
      refuse_disk(*distrust);
      return nullptr;
    }
    // Two first callers may both build one; the first stored is the one everybody keeps.
    return DISK_CACHE.store_if_empty(std::make_shared<DiskCache>(cache_dir() / "judge_cache.json"));
  } catch (const UntrustedPath& e) {
    refuse_disk(e.what());
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
