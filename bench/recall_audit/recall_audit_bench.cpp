#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/packages/brain/scanner.hpp"
#include "orvane/packages/context/execution_context.hpp"
#include "orvane/packages/layers/layer1/exceptions.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit_stage.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::packages::context::ExecutionContext;
using orvane::packages::context::HistoryItem;
using orvane::packages::layers::layer1::exceptions::RecallAuditError;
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

// The scanner reads the models that ORVANE_MODELS_DIR points to, else the shipped ones (the
// injection detector among them); the model runs with two intra-op threads, the library default.
enum class Models { None, Shipped };

void use(Models models) {
  ::setenv("ORVANE_INTRA_OP_THREADS", "2", 1);
  if (models == Models::None) {
    ::setenv("ORVANE_MODELS_DIR", "/nonexistent/orvane-models", 1);
  } else {
    ::unsetenv("ORVANE_MODELS_DIR");
  }
}

// One audit. A history the model flags costs the same scan, so a block still counts as a run
// (labelled, since a clean history should pass).
bool audit(RecallAuditStage& stage, ExecutionContext& context) {
  try {
    stage.process(context).get();
    return true;
  } catch (const RecallAuditError&) {
    return false;
  }
}

void run(benchmark::State& state, bool model_scan, Models models) {
  const auto characters = static_cast<int>(state.range(0));
  use(models);
  orvane::packages::brain::scanner::install(nullptr);  // the reference scanner
  RecallAuditStage stage(10000, "recall-auditor-local", model_scan);
  ExecutionContext context = clean_history(characters);
  bool passed = audit(stage, context);  // loads what the scan needs
  if (passed && context.layer1.validation_result["context_length"] != characters) {
    state.SkipWithError("history has the wrong size");
  }
  for (auto _ : state) {
    passed = audit(stage, context) && passed;
    benchmark::DoNotOptimize(context.layer1.validation_result);
  }
  if (!passed) state.SetLabel("blocked by the scan");
}

void BM_ProcessCleanHistoryNoScan(benchmark::State& state) { run(state, false, Models::None); }
void BM_ProcessCleanHistoryReferenceScan(benchmark::State& state) { run(state, true, Models::None); }
void BM_ProcessCleanHistoryModelScan(benchmark::State& state) { run(state, true, Models::Shipped); }

// The first audit of a process: ONNX Runtime's environment, the injection detector's session and
// tokenizer, then the scan; measured once, before any other benchmark has loaded anything. The
// models are read from a copy, so that nothing loaded earlier could be reused.
void BM_FirstAuditLoadsTheModel(benchmark::State& state) {
  const fs::path shipped = ORVANE_SHIPPED_MODELS_DIR;
  const fs::path copy = fs::temp_directory_path() / ("orvane-bench-models-" + std::to_string(::getpid()));
  fs::remove_all(copy);
  fs::copy(shipped, copy, fs::copy_options::recursive);
  ::setenv("ORVANE_INTRA_OP_THREADS", "2", 1);
  ::setenv("ORVANE_MODELS_DIR", copy.c_str(), 1);
  orvane::packages::brain::scanner::install(nullptr);
  RecallAuditStage stage(10000, "recall-auditor-local", true);
  ExecutionContext context = clean_history(500);
  for (auto _ : state) benchmark::DoNotOptimize(audit(stage, context));
  fs::remove_all(copy);
  ::unsetenv("ORVANE_MODELS_DIR");
}

BENCHMARK(BM_FirstAuditLoadsTheModel)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// History sizes in characters: a short chat and the default limit; medians of 5 runs.
BENCHMARK(BM_ProcessCleanHistoryNoScan)->Arg(500)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProcessCleanHistoryReferenceScan)->Arg(500)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
// The model runs on ONNX Runtime's own threads, so wall time is what a caller waits.
BENCHMARK(BM_ProcessCleanHistoryModelScan)->Arg(500)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
