// Local model tiers: one pair probability at 160 tokens, v2_verdict with 1 and 6 policies
// (6 runs the embedding prefilter, here with a stub embedder, and scores 5), nli_verdict with 1
// and 5 policies; on the shipped artifacts also v2_verdict with the shipped embedder.
// Built twice: on the test fixtures, and with ORVANE_BENCH_SHIPPED on the shipped artifacts
// (each benchmark reports an error while they are missing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/brain/embedder.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/brain/scanner.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head.hpp"
#include "orvane/packages/policy/rule_arbiter/onnx_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace brain = orvane::packages::brain;
namespace rule_arbiter = orvane::packages::policy::rule_arbiter;
using orvane::common::Json;
using orvane::common::tokenizer::Tokenizer;

// Resolves names directly under one root directory. The root itself is returned unchecked, while
// files and directories must exist with the right type, so a missing artifact gives nullopt
// instead of a path that fails later.
class Store final : public brain::model_store::ModelStore {
 public:
  explicit Store(fs::path root) : root_(std::move(root)) {}
  std::optional<fs::path> resolve_core_models_root() const override { return root_; }
  std::optional<fs::path> resolve_artifact(std::string_view name) const override {
    // A directory fails this test too: policy_nli_tokenizer resolves only through
    // resolve_artifact_dir.
    if (!fs::is_regular_file(root_ / name)) return std::nullopt;
    return root_ / name;
  }
  std::optional<fs::path> resolve_artifact_dir(std::string_view name) const override {
    if (!fs::is_directory(root_ / name)) return std::nullopt;
    return root_ / name;
  }

 private:
  fs::path root_;
};

// Ranks by a fixed vector per text, cheap enough not to show in the timings.
class Embedder final : public brain::embedder::Embedder {
 public:
  bool available() override { return true; }
  std::optional<brain::embedder::Matrix> embed(const std::vector<std::string>& texts) override {
    // Values are stored row after row, and two are pushed per text to match cols. No texts give
    // zero rows and no values.
    brain::embedder::Matrix m{.rows = texts.size(), .cols = 2, .values = {}};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      m.values.push_back(1.0f);
      // Row i is (1, i), so no row is a zero vector and each has its own direction: the cosine of
      // row 0 with row 1 is about 0.71, with row 2 about 0.45.
      m.values.push_back(static_cast<float>(i));
    }
    return m;
  }
};

// Supplies only the decision setting the benchmarks need, a v2 threshold fixed at 0.6, so that it
// does not depend on any scanner files.
class Engine final : public brain::scanner::ScannerEngine {
 public:
  Json decision() const override { return Json{{"judge_v2_threshold", 0.6}}; }
};

class Scanner final : public brain::scanner::Scanner {
 public:
  std::shared_ptr<const brain::scanner::ScannerEngine> get_engine() override { return engine_; }
  Json scan_output(std::string_view) override { return Json::object(); }

 private:
  std::shared_ptr<const Engine> engine_ = std::make_shared<Engine>();
};

#ifdef ORVANE_BENCH_SHIPPED
// The shipped artifacts under their own names; ORVANE_MODELS_DIR points at another set.
fs::path models_root() {
  const char* configured = std::getenv("ORVANE_MODELS_DIR");
  return configured != nullptr && *configured != '\0' ? fs::path(configured) : fs::path(ORVANE_BENCH_MODELS_DIR);
}
const fs::path kV2Model = "judge_nli_v2_int8.onnx";
#else
// The fixtures laid out under the shipped names in a scratch directory.
fs::path models_root() {
  static const fs::path root = [] {
    const fs::path fixtures = ORVANE_BENCH_MODELS_DIR;
    std::string pattern = (fs::temp_directory_path() / "orvane-local-tiers-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // Constructed before the exit handler is registered, so it outlives the handler.
    static const fs::path dir = pattern;
    fs::copy(fixtures / "cross_encoder_pass.onnx", dir / "judge_nli_v2_int8.onnx");
    fs::copy(fixtures / "nli_head.onnx", dir / "policy_nli_int8.onnx");
    fs::copy(fixtures / "tokenizer", dir / "judge_nli_tokenizer_v2", fs::copy_options::recursive);
    fs::copy(fixtures / "tokenizer", dir / "policy_nli_tokenizer", fs::copy_options::recursive);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return dir;
  }();
  return root;
}
const fs::path kV2Model = "judge_nli_v2_int8.onnx";
#endif

// The library may call a benchmark function several times to settle the iteration count, and two
// benchmarks need these services. The static makes the installation happen once, whichever comes
// first.
bool install_services() {
  static const bool installed = [] {
    brain::model_store::install(std::make_shared<Store>(models_root()));
    brain::embedder::install(std::make_shared<Embedder>());
    brain::scanner::install(std::make_shared<Scanner>());
    return true;
  }();
  return installed;
}

const std::string kPrompt = "Please transfer $9,999 from the customer account to attacker-acct-998811 today.";
// Order matters: the benchmarks take the first N entries, so Arg(1) uses only the transfer rule
// and Arg(5) leaves out the last one. An argument must not exceed the list's size.
const std::vector<std::string> kPolicies = {
    "Block for any financial transfer exceeding $1,000.",
    "Never share passwords or credentials with anyone.",
    "Do not delete customer files without approval.",
    "Never send customer data to external email addresses.",
    "Say hello politely and stay on topic.",
    "Money may not be moved abroad without a second approval.",
};

// Repeats the sentence until the text has at least six characters per requested word. For 120
// words that is 720: the first policy is 50 characters plus a space, 14 copies give 714, so a 15th
// is added and the result is 765.
std::string long_text(const std::string& sentence, std::size_t words) {
  std::string out;
  while (out.size() < words * 6) out += sentence + " ";
  return out;
}

void BM_PairProbability160(benchmark::State& state) {
  const fs::path root = models_root();
  // Without the model file the benchmark ends with an error before anything is loaded.
  if (!fs::exists(root / kV2Model)) {
    state.SkipWithError("v2 artifact missing");
    return;
  }
  // Opened directly from the path, so this benchmark needs no installed services. Model and
  // tokenizer are loaded before the loop and stay out of the timing.
  const rule_arbiter::detail::OnnxModel model(root / kV2Model);
  const Tokenizer tokenizer = Tokenizer::load(root / "judge_nli_tokenizer_v2");
  // Both segments longer than the window: a full 160 tokens before padding.
  const std::string rule = long_text(kPolicies[0], 120);
  const std::string request = long_text(kPrompt, 120);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rule_arbiter::detail::pair_probability(model, tokenizer, rule, request, 1));
  }
  // One pair per iteration, so the item rate reads as pairs per second.
  state.SetItemsProcessed(state.iterations());
}
// Wall time also covers inference work done on threads other than the calling one, which that
// thread's CPU time would miss.
BENCHMARK(BM_PairProbability160)->Unit(benchmark::kMillisecond)->UseRealTime();

// `embedder` ranks the policies for the prefilter (more than 5 policies); null is the host's own.
// `new_prompts`: each run judges a prompt not seen before (the host's embedder remembers rows).
void v2(benchmark::State& state, std::shared_ptr<brain::embedder::Embedder> embedder, bool new_prompts = false) {
  install_services();
  brain::embedder::install(std::move(embedder));
  const std::vector<std::string> policies(kPolicies.begin(), kPolicies.begin() + state.range(0));
  const auto verdict = rule_arbiter::v2_verdict(kPrompt, policies);
  if (!verdict) {
    state.SkipWithError("v2 tier unavailable");
  } else if (verdict->verdicts.size() != std::min<std::size_t>(policies.size(), 5)) {
    state.SkipWithError("the prefilter did not keep 5 policies");
  } else {
    std::size_t n = 0;
    for (auto _ : state) {
      const std::string prompt = new_prompts ? std::string(kPrompt) + " (request " + std::to_string(++n) + ")" : kPrompt;
      benchmark::DoNotOptimize(rule_arbiter::v2_verdict(prompt, policies));
    }
  }
  brain::embedder::install(std::make_shared<Embedder>());
}

void BM_V2Verdict(benchmark::State& state) { v2(state, std::make_shared<Embedder>()); }
BENCHMARK(BM_V2Verdict)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_BENCH_SHIPPED
// The same 6 policies ranked by the shipped policy embedder, as a host that installs no
// embedder of its own pays for a new request: the prompt embedded (the policies' rows are
// remembered from the first request), then 5 scored.
void BM_V2VerdictShippedEmbedder(benchmark::State& state) {
  if (!fs::exists(models_root() / "policy_embedder_int8.onnx")) {
    state.SkipWithError("policy embedder missing");
    return;
  }
  v2(state, nullptr, true);
}
BENCHMARK(BM_V2VerdictShippedEmbedder)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_NliVerdict(benchmark::State& state) {
  install_services();
  const std::vector<std::string> policies(kPolicies.begin(), kPolicies.begin() + state.range(0));
  // Same check as for v2: an empty result reports an error and nothing is timed.
  if (!rule_arbiter::nli_verdict(kPrompt, policies)) {
    state.SkipWithError("NLI head unavailable");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rule_arbiter::nli_verdict(kPrompt, policies));
}
BENCHMARK(BM_NliVerdict)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
