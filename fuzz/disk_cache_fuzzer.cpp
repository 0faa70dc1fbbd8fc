// The disk verdict cache's file: whatever it holds, loading never crashes, serves exactly the
// newest records that pass the record check, and what the cache then writes back loads again to
// the same verdicts.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/common/json_parse.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/verdict_check.hpp"

namespace {

namespace fs = std::filesystem;
namespace ra = orvane::packages::policy::rule_arbiter;

// Small, so that loading drops the oldest records and a put evicts.
constexpr std::size_t kBound = 4;
constexpr const char* kOwnKey = "fuzz|own";

// A private directory for the whole run, removed at exit.
const fs::path& cache_file() {
  static const fs::path file = [] {
    std::string pattern = (fs::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static const fs::path dir = pattern;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return dir / "judge_cache.json";
  }();
  return file;
}

// The verdict the loader should serve for a record: none when it fails the check or cannot
// become a verdict.
ra::VerdictPtr expected_verdict(const ra::Json& record) {
  if (ra::detail::verdict_problem(record)) return nullptr;
  try {
    return ra::detail::verdict_from_members(record, "");
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool same(const ra::VerdictPtr& a, const ra::VerdictPtr& b) { return a && b ? *a == *b : a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path& file = cache_file();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) std::abort();
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

  // What the loader keeps: the newest kBound names of a well-formed file (the file lists the
  // oldest first; a repeated name takes the later record but keeps its place), nothing otherwise.
  std::list<std::string> order;
  std::map<std::string, ra::Json> kept;
  std::set<std::string> names;
  try {
    orvane::common::parse_json_members(text, [&](std::string&& key, ra::Json&& record) {
      names.insert(key);
      if (kept.count(key) == 0) order.push_back(key);
      kept[key] = std::move(record);
      if (kept.size() > kBound) {
        kept.erase(order.front());
        order.pop_front();
      }
    });
  } catch (const ra::Json::parse_error&) {
    kept.clear();
  }

  std::map<std::string, ra::VerdictPtr> served;
  {
    ra::detail::DiskCache cache(file, kBound);
    for (const std::string& key : names) {
      const auto record = kept.find(key);
      ra::VerdictPtr verdict = cache.get(key);
      if (!same(verdict, record == kept.end() ? nullptr : expected_verdict(record->second))) std::abort();
      if (verdict && key != kOwnKey) served.emplace(key, std::move(verdict));
    }
    // The put rewrites the file from the loaded records; the next process must read them back.
    cache.put(kOwnKey, std::make_shared<const ra::JudgeVerdict>(ra::JudgeVerdict{.guidance = "g"}));
  }

  ra::detail::DiskCache reloaded(file, kBound);
  const ra::VerdictPtr own = reloaded.get(kOwnKey);
  if (!own || own->guidance != "g") std::abort();
  for (const auto& [key, verdict] : served) {
    // the put may have evicted the least recently served one
    if (const ra::VerdictPtr again = reloaded.get(key); again && !(*again == *verdict)) std::abort();
  }
  return 0;
}
