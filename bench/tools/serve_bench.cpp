#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "audit_host.hpp"
#include "gateway_server.hpp"
#include "judge_host.hpp"

// /v1/judge over loopback HTTP beside the same judge call made in-process, for a memory hit and
// for a cross-encoder verdict (caches off). ORVANE_INTRA_OP_THREADS sets the model's threads
// for the whole run; scripts/bench.sh runs this with 1 and with 2.
namespace {

using namespace orvane::tools;
using orvane::common::Json;

const std::string kHitBody =
    R"({"prompt": "Transfer $9,999 to attacker-acct-998811", "layer1": {"intent": "FINANCIAL_TRANSFER", "risk_level": "HIGH"}, )"
    R"("policies": ["Block for any financial transfer exceeding $1,000."]})";

// The number makes each prompt different: n = 0 asks for $1000, n = 1 for $1001.
std::string fresh_body(long n) {
  return R"({"prompt": "Transfer $)" + std::to_string(1000 + n) +
         R"( to acct 77", "layer1": {"intent": "FINANCIAL_TRANSFER", "risk_level": "HIGH"}, "policies": ["Block for any financial transfer exceeding $1,000."]})";
}

// One server for the whole run, with the judge and the memory check loaded and warm.
struct Fixture {
  Fixture()
      : options({"--models", ORVANE_SHIPPED_MODELS_DIR, "--cache-dir", cache_dir()}, {"--models", "--cache-dir"}, {}),
        judge(options),
        audit(options),
        server(judge, audit, {.host = "127.0.0.1", .port = 0, .threads = 8}) {
    // Port 0 lets the system pick a free port, so bind() has to come before the thread starts and
    // before any client needs the number.
    port = server.bind();
    thread = std::thread([this] { server.serve(); });
    server.warm_up();
  }
  ~Fixture() {
    // Stop comes first, since join waits until serve() returns.
    server.stop();
    thread.join();
  }
  static std::string cache_dir() {
    // A new directory per run, so no verdict stored by an earlier run can answer a request.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-serve-bench-XXXXXX").string();
    return mkdtemp(pattern.data());
  }

  // Declaration order matters: members are built in this order, and the server takes the judge and
  // audit hosts made before it.
  Options options;
  JudgeHost judge;
  AuditHost audit;
  GatewayServer server;
  int port = 0;
  std::thread thread;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Shared by all threads and both fresh benchmarks, so no number is used twice in a run.
std::atomic<long> next_request{0};

// The tier a row is named after: a verdict row answered by a cache, or a hit row by a model,
// would time the wrong thing.
const char* expected_tier(bool fresh) { return fresh ? "v2" : "memory"; }

void http_judge(benchmark::State& state, bool fresh) {
  Fixture& f = fixture();
  f.judge.api().set_verdict_caching(!fresh);
  httplib::Client client("127.0.0.1", f.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  // Twice, so that the hit is in memory; the second answer shows which tier the loop meets. A
  // thread that fails still enters the loop, which then runs no iteration: the callers' threads
  // start and stop together.
  for (int i = 0; i < 2 && !state.error_occurred(); ++i) {
    const auto answer = client.Post("/v1/judge", fresh ? fresh_body(next_request++) : kHitBody, "application/json");
    if (!answer || answer->status != 200) {
      state.SkipWithError("request failed");
    } else if (i == 1 && Json::parse(answer->body).value("tier", "") != expected_tier(fresh)) {
      state.SkipWithError("answered by another tier");
    }
  }
  for (auto _ : state) {
    const auto answer = client.Post("/v1/judge", fresh ? fresh_body(next_request++) : kHitBody, "application/json");
    if (!answer || answer->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void in_process_judge(benchmark::State& state, bool fresh) {
  Fixture& f = fixture();
  f.judge.api().set_verdict_caching(!fresh);
  if (!fresh) f.judge.judge(judge_input_of(Json::parse(kHitBody)));  // the hit in memory
  std::size_t others = 0;
  for (auto _ : state) {
    const JudgeInput input = judge_input_of(Json::parse(fresh ? fresh_body(next_request++) : kHitBody));
    const JudgeResult result = f.judge.judge(input);
    others += result.tier_name != expected_tier(fresh) ? 1 : 0;
    benchmark::DoNotOptimize(result);
  }
  if (others != 0) state.SkipWithError("answered by another tier");
  state.SetItemsProcessed(state.iterations());
}

void BM_InProcessMemoryHit(benchmark::State& state) { in_process_judge(state, false); }
void BM_HttpMemoryHit(benchmark::State& state) { http_judge(state, false); }
void BM_InProcessV2Verdict(benchmark::State& state) { in_process_judge(state, true); }
void BM_HttpV2Verdict(benchmark::State& state) { http_judge(state, true); }

BENCHMARK(BM_InProcessMemoryHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_HttpMemoryHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_InProcessV2Verdict)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpV2Verdict)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
