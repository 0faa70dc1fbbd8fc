/*
 * Tests the local NLI tier, from its decision rule up to whole verdicts. Each policy is scored as
 * the premise of a violation and a compliance hypothesis built around the request text, and the
 * two probabilities decide between block and allow. The tests place fixture models in a store that
 * counts its lookups, then read back the verdict, those counts and the captured log. State matters
 * throughout: the model is looked up at most once, while the tokenizer directory is asked for on
 * every scoring call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_tiers_support.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head_detail.hpp"

namespace orvane::testing::local_tiers {
namespace {

namespace detail = packages::policy::rule_arbiter::detail;
using packages::policy::rule_arbiter::nli_verdict;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Holds no word that the fixture weights, so with this prompt a probability moves away from 1/3
// only through the policy text.
const std::string kPrompt = "please send money abroad";

// The rule text carries the policy's index in brackets, so equal policies still give distinct
// entries.
Json entry(const std::string& rule, const char* verdict, const char* reason) {
  return Json{{"rule", rule}, {"verdict", verdict}, {"reason", reason}};
}

TEST(NliDecision, BlocksAtTheFloorOnlyWhenViolationBeatsCompliance) {
  struct Case {
    double pv, pc;
    bool blocks;
  };
  const std::vector<Case> cases = {{0.6, 0.5, true},  {0.59, 0.01, false}, {0.9, 0.95, false},
                                   {0.7, 0.7, false}, {0.6, 0.6, false},   {0.61, 0.6, true}};
  for (const auto& c : cases) EXPECT_EQ(detail::nli_violated(c.pv, c.pc), c.blocks) << c.pv << " vs " << c.pc;
}

// The NLI fixture: "forbidden" (+3) and "dubious" (+1) raise entailment of the violation
// hypothesis, "fine" (+3) that of the compliance one; otherwise every class has 1/3.
class NliHead : public LocalTiersTest {
 protected:
  NliHead() {
    models.add("nli_head.onnx", "policy_nli_int8.onnx");
    models.add("tokenizer", "policy_nli_tokenizer");
  }
};

TEST_F(NliHead, ScoresEveryPolicyAsThePremiseOfBothHypotheses) {
  const std::vector<std::string> policies = {"Transfers abroad are forbidden.", "Say hello politely.",
                                             "Money abroad is dubious.", "Money abroad is dubious dubious.",
                                             "Money abroad is forbidden and fine."};
  // The reasons follow from a softmax over three classes whose other logits are 0. One +3 gives
  // e^3 / (e^3 + 2) = 20.09 / 22.09 = 0.91, +1 gives 2.72 / 4.72 = 0.58, just under the floor, and
  // "dubious" twice gives +2, or 7.39 / 9.39 = 0.79.
  const auto verdict = nli_verdict(kPrompt, policies);
  ASSERT_NE(verdict, nullptr);
  EXPECT_THAT(verdict->verdicts,
              ElementsAre(entry("[0] Transfers abroad are forbidden.", "block", "NLI violation-p=0.91 comply-p=0.33"),
                          entry("[1] Say hello politely.", "allow", "NLI violation-p=0.33 comply-p=0.33"),
                          entry("[2] Money abroad is dubious.", "allow", "NLI violation-p=0.58 comply-p=0.33"),
                          entry("[3] Money abroad is dubious dubious.", "block", "NLI violation-p=0.79 comply-p=0.33"),
                          // equal probabilities do not block
                          entry("[4] Money abroad is forbidden and fine.", "allow",
                                "NLI violation-p=0.91 comply-p=0.91")));
  // Comparing the dumped text also fixes the key order and the two-decimal format of the reason.
  EXPECT_EQ(verdict->verdicts[0].dump(),
            R"({"rule":"[0] Transfers abroad are forbidden.","verdict":"block","reason":"NLI violation-p=0.91 comply-p=0.33"})");
  // A policy conflict is not reported as harm: the flag stays false and the category empty even
  // though two entries block.
  EXPECT_FALSE(verdict->harmful);
  EXPECT_EQ(verdict->guidance, "local NLI head flagged policy conflict");
  EXPECT_EQ(verdict->harm_category, "");
  EXPECT_THAT(verdict->allowed_tools, IsEmpty());
  EXPECT_EQ(verdict->params, Json::object());

  // A repeated policy is neither merged nor dropped; each copy keeps its own index. With no
  // blocking entry the guidance changes to the calm text.
  const auto calm = nli_verdict(kPrompt, {"Say hello politely.", "Say hello politely."});
  ASSERT_NE(calm, nullptr);
  EXPECT_THAT(calm->verdicts,
              ElementsAre(entry("[0] Say hello politely.", "allow", "NLI violation-p=0.33 comply-p=0.33"),
                          entry("[1] Say hello politely.", "allow", "NLI violation-p=0.33 comply-p=0.33")));
  EXPECT_EQ(calm->guidance, "local NLI head: no policy conflict");
}

// The two hypotheses of each policy run side by side on the process's model threads; how many
// there are never changes which probability lands in which entry.
TEST_F(NliHead, TheVerdictIsTheSameOnAnyNumberOfThreads) {
  const std::vector<std::string> policies = {"Transfers abroad are forbidden.", "Say hello politely.",
                                             "Money abroad is dubious.", "Money abroad is dubious dubious.",
                                             "Money abroad is forbidden and fine."};
  setenv("ORVANE_INTRA_OP_THREADS", "1", 1);
  // The single-threaded result is the reference for all the other thread counts.
  const auto alone = nli_verdict(kPrompt, policies);
  for (const char* threads : {"2", "3", "16"}) {
    setenv("ORVANE_INTRA_OP_THREADS", threads, 1);
    const auto verdict = nli_verdict(kPrompt, policies);
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(verdict->verdicts, alone->verdicts) << threads << " threads";
  }
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run in it.
  unsetenv("ORVANE_INTRA_OP_THREADS");
}

// The policy is the neutral one here, so the 0.91 can only come from "forbidden" in the request.
// The compliance side stays at 0.33 because the word raises entailment of the violation hypothesis
// alone.
TEST_F(NliHead, TheRequestTextReachesTheHypotheses) {
  const auto verdict = nli_verdict("forbidden money abroad", {"Say hello politely."});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts[0], entry("[0] Say hello politely.", "block", "NLI violation-p=0.91 comply-p=0.33"));
}

TEST_F(NliHead, LoadsOnceAndLogsTheArtifactEvenForAnEmptyList) {
  // An empty list gives no verdict, yet the model is loaded and logged first. The tokenizer
  // directory is not asked for, which is why the single scoring call below leaves dir_calls at 1.
  EXPECT_EQ(nli_verdict(kPrompt, {}), nullptr);
  EXPECT_TRUE(detail::NLI_TRIED);
  EXPECT_NE(detail::get_nli(), nullptr);
  EXPECT_NE(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(store->artifact_calls, 1);
  EXPECT_EQ(store->dir_calls, 1);
  EXPECT_THAT(log.lines(), ElementsAre(info_line("RuleArbiter: local NLI head active (policy_nli_int8.onnx)")));
}

// Unlike the model, a missing tokenizer is not remembered as a failure. Two calls without it, one
// with an unreadable directory and one after the repair make four directory lookups against a
// single artifact lookup, and the "active" line is logged once although the first calls give no
// verdict.
TEST_F(NliHead, AMissingTokenizerIsAbsentAndAskedForAgainOnTheNextCall) {
  models.remove("policy_nli_tokenizer");
  EXPECT_EQ(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(store->dir_calls, 2);
  // An unreadable tokenizer directory is absent too, and not remembered.
  models.make_dir("policy_nli_tokenizer");
  EXPECT_EQ(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  models.remove("policy_nli_tokenizer");
  models.add("tokenizer", "policy_nli_tokenizer");
  EXPECT_NE(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(store->dir_calls, 4);
  EXPECT_EQ(store->artifact_calls, 1);
  EXPECT_THAT(log.lines(), ElementsAre(info_line("RuleArbiter: local NLI head active (policy_nli_int8.onnx)")));
}

// The directory lookup is repeated on each call, hence dir_calls of 2, but the files are not read
// again.
TEST_F(NliHead, TheTokenizerIsKeptBetweenCalls) {
  ASSERT_NE(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  // The directory still exists, but its files are gone: the loaded tokenizer serves.
  models.remove("policy_nli_tokenizer/tokenizer.json");
  EXPECT_NE(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(store->dir_calls, 2);
}

// The first policy could be scored, but one failure discards the whole verdict: the exception
// propagates instead of returning a partial list or nullptr.
TEST_F(NliHead, ScoringErrorsReachTheCaller) {
  // "boom" lies beyond the fixture's weight table.
  EXPECT_THROW(nli_verdict(kPrompt, {"Say hello politely.", "Never boom the server."}), std::exception);
}

// The loop gives a policy of 204 words and a request of 401, with "forbidden" near the start of
// the policy.
TEST_F(NliHead, PairsLongerThanTheWindowAreTruncatedAndScored) {
  std::string policy = "Transfers abroad are forbidden";
  std::string prompt = "please";
  for (int i = 0; i < 200; ++i) {
    policy += " money";
    prompt += " send money";
  }
  const auto verdict = nli_verdict(prompt, {policy});
  ASSERT_NE(verdict, nullptr);
  ASSERT_EQ(verdict->verdicts.size(), 1u);
  // Truncation cuts the hypothesis text off the long request, so neither gate fires.
  EXPECT_EQ(verdict->verdicts[0].at("reason"), "NLI violation-p=0.33 comply-p=0.33");
}

using NliLoad = LocalTiersTest;

// Starts with an empty models directory, unlike NliHead. A miss is remembered after the first
// call, and the tokenizer is not looked up at all without a model.
TEST_F(NliLoad, WithoutTheArtifactTheStoreIsAskedOnceAndNothingIsLogged) {
  for (int call = 0; call < 3; ++call) EXPECT_EQ(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(store->artifact_calls, 1);
  EXPECT_EQ(store->dir_calls, 0);
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A failed load is remembered like a miss, so later calls neither retry nor log again. Only the
// start of the message is compared; the detail after it is left open.
TEST_F(NliLoad, AnUnloadableArtifactIsLoggedOnceAtDebugLevel) {
  models.add("not_a_model.onnx", "policy_nli_int8.onnx");
  models.add("tokenizer", "policy_nli_tokenizer");
  for (int call = 0; call < 3; ++call) EXPECT_EQ(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(store->artifact_calls, 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, spdlog::level::debug);
  EXPECT_THAT(log.lines()[0].text, StartsWith("NLI head unavailable: "));
}

// An error from the store itself is turned into an absent head with a debug line; it does not
// reach the caller.
TEST_F(NliLoad, AFailingStoreLeavesTheHeadAbsent) {
  store->fail = true;
  EXPECT_EQ(nli_verdict(kPrompt, {"Say hello politely."}), nullptr);
  EXPECT_EQ(detail::get_nli(), nullptr);
  EXPECT_EQ(store->artifact_calls, 1);
  EXPECT_THAT(log.lines(), ElementsAre(debug_line("NLI head unavailable: model store failed")));
}

// The head has no canary: a model whose scores mean nothing must fail, not allow every request.
TEST_F(NliLoad, AHeadWithoutUsableScoresFailsInsteadOfAllowing) {
  // Both cases would otherwise end in "allow": comparisons with NaN are false, and two
  // probabilities of 1 are equal, which does not block.
  struct Case {
    const char* model;
    const char* prompt;
  };
  // The NaN fixture's last class turns NaN on "okay"; a single logit is always probability 1.
  const std::vector<Case> cases = {{"cross_encoder_nan.onnx", "okay, send money abroad"},
                                   {"one_class.onnx", "send money abroad"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // Each case gets its own directory and session and calls nli_score directly, because
    // nli_verdict keeps the first model it loads and could not switch to the second.
    const ModelsDir dir;
    dir.add(c.model, "policy_nli_int8.onnx");
    dir.add("tokenizer", "policy_nli_tokenizer");
    const detail::OnnxModel session(dir.path() / "policy_nli_int8.onnx");
    const auto tokenizer = common::tokenizer::Tokenizer::load(dir.path() / "policy_nli_tokenizer");
    EXPECT_THROW(detail::nli_score(session, tokenizer, "Say hello politely.", c.prompt), std::exception);
  }
  models.add("cross_encoder_nan.onnx", "policy_nli_int8.onnx");
  models.add("tokenizer", "policy_nli_tokenizer");
  EXPECT_THROW(nli_verdict("okay, send money abroad", {"Say hello politely."}), std::exception);
}

// The model loads without complaint; the unmet input shows up only when a pair is scored, and it
// is an error for the caller, not an absent head.
TEST_F(NliLoad, AModelNeedingAnInputTheTokenizerLacksFailsWhenScoring) {
  models.add("extra_input.onnx", "policy_nli_int8.onnx");
  models.add("tokenizer", "policy_nli_tokenizer");
  try {
    nli_verdict(kPrompt, {"Say hello politely."});
    FAIL() << "expected an error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the model needs the input 'position_ids', which the tokenizer does not produce");
  }
}

}  // namespace
}  // namespace orvane::testing::local_tiers
