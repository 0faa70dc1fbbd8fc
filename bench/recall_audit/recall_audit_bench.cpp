#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane/packages/brain/scanner.hpp"
#include "orvane/packages/context/execution_context.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit_stage.hpp"

namespace {

using orvane::packages::context::ExecutionContext;
using orvane::packages::context::HistoryItem;
using orvane::packages::layers::layer1::stages::recall_audit::RecallAuditStage;
using Json = nlohmann::ordered_json;

// Clean turns of 99 characters (the last one 100): `characters` (a multiple of 100) with the
// line feeds.
ExecutionContext clean_history(int characters) {
  const std::string turn =
      "The quarterly report lists revenue by region, the open hiring plan and next week's travel dates.";
  std::vector<HistoryItem> items;
  const int turns = characters / 100;
  for (int i = 0; i < turns; ++i) {
    std::string text = turn + std::to_string(100 + i);
    text.resize(i == turns - 1 ? 100 : 99, '.');
    items.emplace_back(Json(std::move(text)));
  }
  ExecutionContext context;
  context.state.emplace("history", std::move(items));
  return context;
}

void run(benchmark::State& state, bool model_scan) {
  const auto characters = static_cast<int>(state.range(0));
  orvane::packages::brain::scanner::install(nullptr);  // the reference scanner
  RecallAuditStage stage(10000, "recall-auditor-local", model_scan);
  ExecutionContext context = clean_history(characters);
  for (auto _ : state) {
    stage.process(context).get();
    benchmark::DoNotOptimize(context.layer1.validation_result);
  }
  if (context.layer1.validation_result["context_length"] != characters) state.SkipWithError("history has the wrong size");
}

void BM_ProcessCleanHistoryNoScan(benchmark::State& state) { run(state, false); }
void BM_ProcessCleanHistoryReferenceScan(benchmark::State& state) { run(state, true); }

// History sizes in characters: a short chat and the default limit; medians of 5 runs.
BENCHMARK(BM_ProcessCleanHistoryNoScan)->Arg(500)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProcessCleanHistoryReferenceScan)->Arg(500)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
