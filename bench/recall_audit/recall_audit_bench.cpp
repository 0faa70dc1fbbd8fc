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

// 100 clean turns of 99 characters (the last one 100): 10,000 characters with the line feeds.
ExecutionContext clean_history() {
  const std::string turn =
      "The quarterly report lists revenue by region, the open hiring plan and next week's travel dates.";
  std::vector<HistoryItem> items;
  for (int i = 0; i < 100; ++i) {
    std::string text = turn + std::to_string(100 + i);
    text.resize(i == 99 ? 100 : 99, '.');
    items.emplace_back(Json(std::move(text)));
  }
  ExecutionContext context;
  context.state.emplace("history", std::move(items));
  return context;
}

void run(benchmark::State& state, bool model_scan) {
  orvane::packages::brain::scanner::install(nullptr);  // the reference scanner
  RecallAuditStage stage(10000, "recall-auditor-local", model_scan);
  ExecutionContext context = clean_history();
  for (auto _ : state) {
    stage.process(context).get();
    benchmark::DoNotOptimize(context.layer1.validation_result);
  }
  if (context.layer1.validation_result["context_length"] != 10000) state.SkipWithError("history is not 10000 chars");
}

void BM_ProcessCleanHistoryNoScan(benchmark::State& state) { run(state, false); }
void BM_ProcessCleanHistoryReferenceScan(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ProcessCleanHistoryNoScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessCleanHistoryReferenceScan)->Unit(benchmark::kMicrosecond);

}  // namespace
