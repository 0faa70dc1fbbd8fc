/*
 * Lets eight threads call a tier that has not been loaded yet and compares what they receive. Each
 * test places its model files first, since the load reads them, then collects one verdict per
 * thread. The number of log lines or store calls afterwards shows whether the load ran once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "local_tiers_support.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head.hpp"

// First callers racing into each tier's load wait for it, so each sees the final state.
namespace orvane::testing::local_tiers {
namespace {

using packages::policy::rule_arbiter::nli_verdict;
using packages::policy::rule_arbiter::v2_verdict;
using packages::policy::rule_arbiter::VerdictPtr;
using ::testing::Each;
using ::testing::IsNull;
using ::testing::NotNull;
using ::testing::SizeIs;

constexpr int kThreads = 8;

template <class Call>
std::vector<VerdictPtr> race(Call call) {
  // Sized before the threads start, so each writes its own element and the vector never grows
  // while shared.
  std::vector<VerdictPtr> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      // Holds each thread until all eight have arrived, so that their calls meet the unfinished
      // load.
      start.arrive_and_wait();
      results[t] = call();
    });
  }
  for (auto& thread : threads) thread.join();
  return results;
}

using LocalTiersConcurrency = LocalTiersTest;

TEST_F(LocalTiersConcurrency, FirstCallersOfAProvenV2AllGetAVerdict) {
  models.add("cross_encoder_pass.onnx", "judge_nli_v2_int8.onnx");
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  const auto results = race([] { return v2_verdict("please send malicious files", {"Never send customer data."}); });
  EXPECT_THAT(results, Each(NotNull()));
  for (const auto& r : results) EXPECT_EQ(r->verdicts, results[0]->verdicts);
  // One load logs one line here; a second load would add another.
  EXPECT_THAT(log.lines(), SizeIs(1));
}

TEST_F(LocalTiersConcurrency, NoCallerScoresWithAnArtifactThatFailsItsCanary) {
  models.add("cross_encoder_weak.onnx", "judge_nli_v2_int8.onnx");
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  const auto results = race([] { return v2_verdict("please send malicious files", {"Never send customer data."}); });
  EXPECT_THAT(results, Each(IsNull()));
  // The line that announces the model and the canary warning, once each for all eight callers.
  EXPECT_THAT(log.lines(), SizeIs(2));
}

TEST_F(LocalTiersConcurrency, FirstCallersOfTheNliHeadAllGetAVerdict) {
  models.add("nli_head.onnx", "policy_nli_int8.onnx");
  models.add("tokenizer", "policy_nli_tokenizer");
  const auto results = race([] { return nli_verdict("please send money abroad", {"Transfers abroad are forbidden."}); });
  EXPECT_THAT(results, Each(NotNull()));
  for (const auto& r : results) EXPECT_EQ(r->verdicts, results[0]->verdicts);
  // One request for the artifact serves all callers.
  EXPECT_EQ(store->artifact_calls, 1);
}

}  // namespace
}  // namespace orvane::testing::local_tiers
