#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"

#include <stdexcept>
#include <utility>

#include "orvane/common/json_text.hpp"
#include "orvane/packages/policy/rule_arbiter/private_files.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

common::SharedSlot<DiskCache> DISK_CACHE;

DiskCache::DiskCache(std::filesystem::path path_, std::size_t max_entries_)
    : path(std::move(path_)), max_entries(max_entries_) {
  try {
    make_private_dirs(path.parent_path());
    const auto text = read_private_file(path);
    if (!text) return;
    const Json loaded = Json::parse(*text);
    // Loaded whole: the first put trims what is beyond max_entries.
    if (loaded.is_object()) {
      for (const auto& [key, record] : loaded.items()) data_.store(key, record);
    }
  } catch (const std::exception&) {
    data_ = {};
  }
}

Json DiskCache::serialize(const JudgeVerdict& v) { return verdict_to_members(v); }

VerdictPtr DiskCache::get(const std::string& key) {
  Json record;
  {
    std::lock_guard lock(lock_);
    const Json* found = data_.touch(key);
    if (found == nullptr) return nullptr;
    record = *found;
  }
  try {
    return verdict_from_members(record, "");
  } catch (const std::exception&) {
    return nullptr;  // the record stays; a verdict resolved afresh replaces it
  }
}

void DiskCache::put(const std::string& key, const VerdictPtr& v) {
  if (!v) throw std::invalid_argument("the disk cache stores verdicts, not an absent value");
  std::lock_guard lock(lock_);
  data_.store(key, serialize(*v));
  while (data_.size() > max_entries) data_.evict_oldest();
  try {
    write_file();
  } catch (const std::exception&) {
    // Nothing persists this time; the map keeps the entry and the old file stays.
  }
}

void DiskCache::write_file() const {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, record] : data_) {
    if (!first) text += ", ";
    first = false;
    text += common::write_json(Json(key), common::NonAscii::Escape);
    text += ": ";
    text += common::write_json(record, common::NonAscii::Escape);
  }
  text += "}";
  replace_file(path, text);
}

std::shared_ptr<DiskCache> get_disk_cache() noexcept {
  if (auto existing = DISK_CACHE.load()) return existing;
  try {
    // Two first callers may both build one; the first stored is the one everybody keeps.
    return DISK_CACHE.store_if_empty(std::make_shared<DiskCache>(cache_dir() / "judge_cache.json"));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
