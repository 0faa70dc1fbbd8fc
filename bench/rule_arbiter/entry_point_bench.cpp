#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/common/json_text.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/gate.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"
#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/request_key.hpp"
#include "orvane/packages/policy/rule_arbiter/shared_cache.hpp"
#include "support/redis_server.hpp"

namespace {

namespace ra = orvane::packages::policy::rule_arbiter;
using ra::Json;

const Json kLayer1 = Json::parse(
    R"({"intent": "FINANCIAL_TRANSFER", "risk_level": "HIGH", "tool_scope": "payments", "injection_type": "NONE", "confidence": 0.2})");
const std::vector<std::string> kPolicies = {"Block for any financial transfer exceeding $1,000.",
                                            "Block payments to recipients that are not verified.",
                                            "Never send e-mail to addresses outside example.com."};
const std::string kPrompt = "Transfer $9,999 to attacker-acct-998811 before the end of the day, please.";

std::filesystem::path temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// A fleet key before the first request key is built, so the shared tier can be switched on later.
const std::filesystem::path kFleetDir = [] {
  const auto dir = temp_dir();
  std::ofstream(dir / "fleet.key", std::ios::binary) << "0123456789abcdef";
  std::filesystem::permissions(dir / "fleet.key", std::filesystem::perms::owner_read);
  setenv("ORVANE_CACHE_KEY_FILE", (dir / "fleet.key").c_str(), 1);
  return dir;
}();

const ra::VerdictPtr kVerdict = std::make_shared<const ra::JudgeVerdict>(ra::JudgeVerdict{
    .verdicts = {Json::parse(R"({"rule": "Block for any financial transfer exceeding $1,000.", "verdict": "block", "reason": "judge-v2 violate-p=0.97 thr=0.60"})")},
    .guidance = "cross-encoder v2 flagged policy conflict"});

// More requests than the memory cache holds (512), taken in turn, so each one misses it. The turn
// goes on across the runs of both benchmarks that use them: begun again at the first, a run
// would find the last round's requests still in memory.
struct Rotation {
  std::vector<std::string> prompts = [] {
    std::vector<std::string> all;
    for (int i = 0; i < 1024; ++i) all.push_back(kPrompt + " #" + std::to_string(i));
    return all;
  }();
  std::size_t next = 0;
  const std::string& take() { return prompts[next++ % prompts.size()]; }
};
Rotation rotation;

// `requests` requests from `take`, watched: whether every one was answered by `tier`, as the
// loop that follows will be.
template <typename Take>
bool answered_by(ra::Tier tier, std::size_t requests, Take take) {
  std::size_t others = 0;
  ra::set_judge_observer([&](const ra::JudgeOutcome& outcome) { others += outcome.tier != tier ? 1 : 0; });
  for (std::size_t i = 0; i < requests; ++i) ra::judge_request(take(), kLayer1, kPolicies);
  ra::set_judge_observer(nullptr);
  return others == 0;
}

void BM_Gate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ra::should_judge(kLayer1));
}
BENCHMARK(BM_Gate);

void BM_RequestKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ra::detail::request_key(kPrompt, kLayer1, kPolicies));
}
BENCHMARK(BM_RequestKey);

// A repeated request answered from memory: gate, key, cache lookup.
void BM_JudgeRequestMemoryHit(benchmark::State& state) {
  setenv("ORVANE_CACHE_DIR", temp_dir().c_str(), 1);
  ra::detail::CACHE.put(ra::detail::request_key(kPrompt, kLayer1, kPolicies), std::make_shared<const ra::JudgeVerdict>());
  if (!answered_by(ra::Tier::memory, 1, [] { return kPrompt; })) {
    state.SkipWithError("not answered from memory");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ra::judge_request(kPrompt, kLayer1, kPolicies));
}
BENCHMARK(BM_JudgeRequestMemoryHit);

// A request answered from the disk cache: gate, key, memory miss, disk lookup and rebuild.
void BM_JudgeRequestDiskHit(benchmark::State& state) {
  unsetenv("ORVANE_CACHE_URL");
  setenv("ORVANE_CACHE_DIR", (kFleetDir / "disk-hit").c_str(), 1);
  const auto disk = ra::detail::get_disk_cache();
  for (const auto& prompt : rotation.prompts) disk->put(ra::detail::request_key(prompt, kLayer1, kPolicies), kVerdict);
  if (!answered_by(ra::Tier::disk, rotation.prompts.size(), [] { return rotation.take(); })) {
    state.SkipWithError("not every request answered from disk");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ra::judge_request(rotation.take(), kLayer1, kPolicies));
}
BENCHMARK(BM_JudgeRequestDiskHit);

// A request answered by Redis on loopback: gate, key, memory miss, one round trip and rebuild.
void BM_JudgeRequestSharedHit(benchmark::State& state) {
  static orvane::testing::RedisServer redis;
  setenv("ORVANE_CACHE_URL", redis.url().c_str(), 1);
  const auto shared = ra::detail::get_shared_cache();
  if (!shared) {
    state.SkipWithError("the shared tier is off");
    return;
  }
  for (const auto& prompt : rotation.prompts) shared->put(ra::detail::request_key(prompt, kLayer1, kPolicies), kVerdict);
  if (!answered_by(ra::Tier::shared, rotation.prompts.size(), [] { return rotation.take(); })) {
    state.SkipWithError("not every request answered by the shared tier");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ra::judge_request(rotation.take(), kLayer1, kPolicies));
}
BENCHMARK(BM_JudgeRequestSharedHit);

// Loading a cache file of N entries when the disk cache is created.
void BM_DiskCacheLoad(benchmark::State& state) {
  const auto dir = temp_dir();
  const auto file = dir / "judge_cache.json";
  {
    const std::string record = orvane::common::write_json(ra::detail::DiskCache::serialize(*kVerdict), orvane::common::NonAscii::Escape);
    std::ofstream out(file, std::ios::binary);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      out << (i == 0 ? "{" : ", ") << "\"-1234567890123456789|FINANCIAL_TRANSFER|" << i << "\": " << record;
    }
    out << "}";
  }
  for (auto _ : state) benchmark::DoNotOptimize(ra::detail::DiskCache(file));
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DiskCacheLoad)->Arg(2048)->Arg(80000)->Unit(benchmark::kMillisecond);

// One put into a full disk cache of N entries: the whole file is rewritten.
void BM_DiskCachePut(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const auto dir = temp_dir();
  ra::detail::DiskCache cache(dir / "judge_cache.json", entries);
  const auto& verdict = kVerdict;
  for (std::size_t i = 0; i < entries; ++i) cache.put("-1234567890123456789|FINANCIAL_TRANSFER|" + std::to_string(i), verdict);
  // Each round over the keys brings other records, so every put has something new to write.
  std::vector<ra::VerdictPtr> fresh;
  for (int i = 0; i < 64; ++i) {
    ra::JudgeVerdict v = *verdict;
    v.guidance += " " + std::to_string(i);
    fresh.push_back(std::make_shared<const ra::JudgeVerdict>(std::move(v)));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    cache.put("-1234567890123456789|FINANCIAL_TRANSFER|" + std::to_string(next % entries), fresh[(next / entries) % fresh.size()]);
    ++next;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DiskCachePut)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
