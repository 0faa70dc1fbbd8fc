#include <benchmark/benchmark.h>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/value.hpp"

namespace {

using orvane::common::Json;

void BM_WriteEscaped(benchmark::State& state) {
  // Parsed once outside the loop, so only the writing is timed. The ä in the guidance is the one
  // character that needs non-ASCII escaping.
  const Json verdict = Json::parse(R"({"harmful": false, "harm_category": "", "verdicts": [{"rule": "Block transfers above $1,000.", "verdict": "block", "reason": "judge-v2 violate-p=0.97 thr=0.60"}], "allowed_tools": ["bank.transfer"], "params": {"amount": 9999, "currency": "USD"}, "guidance": "Empfänger unbestätigt; nur lesen"})");
  for (auto _ : state) benchmark::DoNotOptimize(orvane::common::write_json(verdict, orvane::common::NonAscii::Escape));
}
BENCHMARK(BM_WriteEscaped);

void BM_UnicodeUpper(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvane::common::unicode_upper("financial_transfer"));
}
BENCHMARK(BM_UnicodeUpper);

// A 1 MiB reply that is one object of many members, the largest an LLM judge may send.
void BM_ParseWideObject(benchmark::State& state) {
  std::string text = "{";
  for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) text += "\"k" + std::to_string(i) + "\": 0, ";
  text += "\"end\": 0}";
  for (auto _ : state) benchmark::DoNotOptimize(orvane::common::parse_json(text));
}
BENCHMARK(BM_ParseWideObject)->Unit(benchmark::kMillisecond);

// A judge reply's "params" as a list of pairs, as many as fit in that 1 MiB.
void BM_MapFromPairList(benchmark::State& state) {
  Json pairs = Json::array();
  for (int i = 0; i < 60'000; ++i) pairs.push_back(Json::array({"a" + std::to_string(i), 0}));
  for (auto _ : state) benchmark::DoNotOptimize(orvane::common::map_from(pairs));
}
BENCHMARK(BM_MapFromPairList)->Unit(benchmark::kMillisecond);

}  // namespace
