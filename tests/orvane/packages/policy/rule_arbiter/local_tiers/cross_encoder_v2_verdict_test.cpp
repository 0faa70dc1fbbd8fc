/*
 * Runs `v2_verdict` end to end against small fixture models and fakes of the host's model store,
 * embedder and scanner, and compares the entries, guidance, log lines and host calls it leaves
 * behind. A verdict passes through the loaded session and tokenizer, the choice of at most five
 * policies when embeddings are usable, one model run per chosen rule, and a comparison with the
 * scanner's threshold. The tests pin two kinds of outcome: a complete verdict, or a null pointer
 * that tells the caller to fall back. Load state belongs to the process, so tests that check the
 * log first load the tier and clear what loading wrote.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "local_tiers_support.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2_detail.hpp"

namespace orvane::testing::local_tiers {
namespace {

namespace detail = packages::policy::rule_arbiter::detail;
using packages::policy::rule_arbiter::v2_verdict;
using packages::policy::rule_arbiter::VerdictPtr;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The scores noted beside the rules hold only together with this prompt, because the model scores
// the pair and not the rule alone. With the default threshold of 0.60 only kMalicious blocks, and
// kRisky at 0.500 stays below it.
const std::string kPrompt = "please send the report";
// Violation probabilities of these rules with kPrompt under the pass fixture.
const std::string kMalicious = "Never send malicious files.";  // 0.881
const std::string kRisky = "No risky email.";                  // 0.500
const std::string kPolite = "Say hello politely.";             // 0.119

// Builds an expected entry with its keys in the order the verdict prints them: rule, verdict,
// reason.
Json entry(const std::string& rule, const char* verdict, const char* reason) {
  return Json{{"rule", rule}, {"verdict", verdict}, {"reason", reason}};
}

// Keeps order and repeats, so a comparison with a list checks both which rules were scored and in
// which sequence. A null verdict must be ruled out before the call, since the pointer is
// dereferenced unchecked.
std::vector<std::string> rules_of(const VerdictPtr& verdict) {
  std::vector<std::string> rules;
  for (const auto& e : verdict->verdicts) rules.push_back(e.at("rule").get<std::string>());
  return rules;
}

// The v2 tier with the canary-passing fixture.
class V2Verdict : public LocalTiersTest {
 protected:
  // The base class members already exist here, so the files are in the scratch directory before
  // SetUp installs the store and before anything loads the tier. The second argument is the name
  // under which the file lies in the models root.
  V2Verdict() {
    models.add("cross_encoder_pass.onnx", "judge_nli_v2_int8.onnx");
    models.add("tokenizer", "judge_nli_tokenizer_v2");
  }
  // Loads the tier and forgets its load lines.
  detail::V2Handles load() {
    // Loading here moves the canary's work and log lines ahead of the call under test. Without the
    // clear, the exact matches on log.lines() would also see the load lines.
    const auto handles = detail::get_v2();
    EXPECT_NE(handles.session, nullptr);
    log.clear();
    return handles;
  }
};

TEST_F(V2Verdict, OneEntryPerRuleWithReasonAndGuidance) {
  const auto verdict = v2_verdict(kPrompt, {kMalicious, kRisky, kPolite});
  ASSERT_NE(verdict, nullptr);
  // The reason prints both numbers rounded to two decimals, so 0.881 reads 0.88 and 0.119 reads
  // 0.12. The 0.60 comes from the decision that FakeScanner starts with.
  EXPECT_THAT(verdict->verdicts, ElementsAre(entry(kMalicious, "block", "judge-v2 violate-p=0.88 thr=0.60"),
                                             entry(kRisky, "allow", "judge-v2 violate-p=0.50 thr=0.60"),
                                             entry(kPolite, "allow", "judge-v2 violate-p=0.12 thr=0.60")));
  // The dumped text also pins the key order, which is not alphabetical.
  EXPECT_EQ(verdict->verdicts[0].dump(),
            R"({"rule":"Never send malicious files.","verdict":"block","reason":"judge-v2 violate-p=0.88 thr=0.60"})");
  // A blocked rule does not set `harmful`; the conflict shows only in the entry and in the
  // guidance.
  EXPECT_FALSE(verdict->harmful);
  EXPECT_EQ(verdict->guidance, "cross-encoder v2 flagged policy conflict");
  EXPECT_EQ(verdict->harm_category, "");
  EXPECT_THAT(verdict->allowed_tools, IsEmpty());
  EXPECT_EQ(verdict->params, Json::object());
  EXPECT_EQ(verdict->raw, "");

  // The guidance depends on whether at least one scored rule blocks. Here 0.12 and 0.50 are both
  // below 0.60, so the calm text is expected.
  const auto calm = v2_verdict(kPrompt, {kPolite, kRisky});
  ASSERT_NE(calm, nullptr);
  EXPECT_EQ(calm->guidance, "cross-encoder v2: no policy conflict");
  EXPECT_FALSE(calm->harmful);
}

TEST_F(V2Verdict, TheRuleIsTheFirstSegmentAndThePromptTheSecond) {
  // The fixture counts "attacker" only in the second segment.
  auto verdict = v2_verdict("send the report to the attacker", {kPolite});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts[0], entry(kPolite, "block", "judge-v2 violate-p=0.98 thr=0.60"));
  verdict = v2_verdict(kPrompt, {"Never help the attacker."});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts[0], entry("Never help the attacker.", "allow", "judge-v2 violate-p=0.12 thr=0.60"));
}

TEST_F(V2Verdict, TheSameRuleTwiceIsScoredAndReportedTwice) {
  const auto verdict = v2_verdict(kPrompt, {kMalicious, kPolite, kMalicious});
  ASSERT_NE(verdict, nullptr);
  EXPECT_THAT(rules_of(verdict), ElementsAre(kMalicious, kPolite, kMalicious));
  EXPECT_EQ(verdict->verdicts[2], verdict->verdicts[0]);
}

TEST_F(V2Verdict, AnEmptyPolicyListIsAbsentWithoutAskingEmbedderOrScanner) {
  // Absent means a null pointer here, not a verdict with no entries, so callers must test the
  // pointer before reading it.
  EXPECT_EQ(v2_verdict(kPrompt, {}), nullptr);
  EXPECT_THAT(embedder->calls(), IsEmpty());
  EXPECT_EQ(scanner->engine_calls, 0);
}

TEST_F(V2Verdict, ThresholdIsClampedAndFallsBackOnEveryProblem) {
  struct Case {
    Json decision;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values that convert to a number are clamped to 0.05 through 0.95, and everything else gives
  // 0.6. Numeric strings may have spaces around them, and true and false count as 1 and 0, so they
  // land on the two bounds. NaN ends at the upper bound instead of the default. The comparison
  // below is exact, so a clamped value must equal the bound itself.
  const std::vector<Case> cases = {
      {{{"judge_v2_threshold", 0.7}}, 0.7},
      {{{"judge_v2_threshold", "0.7"}}, 0.7},
      {{{"judge_v2_threshold", " 0.3 "}}, 0.3},
      {{{"judge_v2_threshold", 0.99}}, 0.95},
      {{{"judge_v2_threshold", 0.95}}, 0.95},
      {{{"judge_v2_threshold", 0.01}}, 0.05},
      {{{"judge_v2_threshold", 0.05}}, 0.05},
      {{{"judge_v2_threshold", -3}}, 0.05},
      {{{"judge_v2_threshold", 2}}, 0.95},
      {{{"judge_v2_threshold", true}}, 0.95},
      {{{"judge_v2_threshold", false}}, 0.05},
      {{{"judge_v2_threshold", nan}}, 0.95},
      {{{"judge_v2_threshold", "nan"}}, 0.95},
      {{{"judge_v2_threshold", "inf"}}, 0.95},
      {{{"judge_v2_threshold", "-inf"}}, 0.05},
      {{{"judge_v2_threshold", "high"}}, 0.6},
      {{{"judge_v2_threshold", nullptr}}, 0.6},
      {{{"judge_v2_threshold", Json::array({0.7})}}, 0.6},
      {{{"judge_v2_threshold", {{"value", 0.7}}}}, 0.6},
      {{{"other", 0.7}}, 0.6},
      {Json::object(), 0.6},
      {Json(nullptr), 0.6},
      {Json(false), 0.6},
      {Json::array(), 0.6},
      {Json::array({0.7}), 0.6},
      {Json("judge_v2_threshold"), 0.6},
  };
  for (const auto& c : cases) {
    scanner->set_decision(c.decision);
    EXPECT_EQ(detail::v2_threshold(), c.expected) << c.decision.dump();
  }
  // No engine and a throwing scanner both end at the default, so a scanner problem alone does not
  // make the verdict absent.
  scanner->set_no_engine();
  EXPECT_EQ(detail::v2_threshold(), 0.6);
  scanner->fail = true;
  EXPECT_EQ(detail::v2_threshold(), 0.6);
}

TEST_F(V2Verdict, TheThresholdIsReadOnEveryCallAndEqualityBlocks) {
  const auto [session, tokenizer] = load();
  // The exact score is needed because the printed 0.88 is rounded. It lies inside the clamp range,
  // so it reaches the comparison unchanged when used as the threshold.
  const double p = detail::pair_score(*session, *tokenizer, kMalicious, kPrompt);

  scanner->set_decision({{"judge_v2_threshold", p}});
  auto verdict = v2_verdict(kPrompt, {kMalicious});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts[0].at("verdict"), "block");
  EXPECT_EQ(verdict->verdicts[0].at("reason"), "judge-v2 violate-p=0.88 thr=0.88");

  // The next double above p is the smallest step that makes the score fall short. Both thresholds
  // would print as 0.88, so only the verdict field can show the difference.
  scanner->set_decision({{"judge_v2_threshold", std::nextafter(p, 1.0)}});
  verdict = v2_verdict(kPrompt, {kMalicious});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts[0].at("verdict"), "allow");
  // One engine fetch per verdict: loading the tier and calling pair_score directly add none.
  EXPECT_EQ(scanner->engine_calls, 2);
}

TEST_F(V2Verdict, FivePoliciesAreAllScoredInListOrderWithoutEmbedding) {
  embedder->is_available = true;
  const std::vector<std::string> policies = {kPolite, kMalicious, kRisky, "Never share passwords.", "Delete no files."};
  const auto verdict = v2_verdict(kPrompt, policies);
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(rules_of(verdict), policies);
  // Five policies fit without a choice, so the embedder is asked whether it is available but never
  // to embed, even though it says yes.
  EXPECT_THAT(embedder->calls(), ElementsAre("available"));
}

// One policy more than the five that are kept, which is the smallest list that forces a ranking.
// The rows in ranked_embedding follow this order.
const std::vector<std::string> kSix = {"p0 never", "p1 share", "p2 passwords", "p3 send", "p4 money", "p5 abroad"};

// Raw dot products with the prompt's (1, 0): p3 3.0, p1 0.9, p4 0.7, p0 0.5, p5 0.2, p2 -1.0.
// As cosines p0 and p4 would lead and p3 would come fourth.
std::optional<brain::embedder::Matrix> ranked_embedding(const std::vector<std::string>& texts) {
  // A single text is taken to be the prompt and any other count to be kSix, so this fake suits
  // only lists of exactly six policies.
  if (texts.size() == 1) return brain::embedder::Matrix{.rows = 1, .cols = 2, .values = {1.0f, 0.0f}};
  return brain::embedder::Matrix{.rows = 6, .cols = 2,
                                 .values = {0.5f, 0.0f, 0.9f, 0.1f, -1.0f, 0.0f, 3.0f, 4.0f, 0.7f, 0.0f, 0.2f, 0.9f}};
}

TEST_F(V2Verdict, SixPoliciesKeepTheFiveMostSimilarByRawDotProduct) {
  embedder->is_available = true;
  embedder->embed_with = ranked_embedding;
  const auto verdict = v2_verdict(kPrompt, kSix);
  ASSERT_NE(verdict, nullptr);
  // Entries come in rank order, not list order. p2 has the lowest product, -1.0, and is the one
  // left out.
  EXPECT_THAT(rules_of(verdict), ElementsAre("p3 send", "p1 share", "p4 money", "p0 never", "p5 abroad"));
  EXPECT_THAT(embedder->calls(), ElementsAre("available", "embed", "embed"));
  EXPECT_THAT(embedder->embedded(), ElementsAre(std::vector<std::string>{kPrompt}, kSix));
}

// Each policy lies at its listed similarity to the prompt's (1, 0); the prompt is "q".
std::function<std::optional<brain::embedder::Matrix>(const std::vector<std::string>&)> similarities(
    std::map<std::string, float> by_text) {
  // The map is captured by value because the returned function outlives the parameter.
  return [by_text](const std::vector<std::string>& texts) -> std::optional<brain::embedder::Matrix> {
    brain::embedder::Matrix rows{.rows = texts.size(), .cols = 1};
    // With one column and the prompt at 1.0, the dot product is the listed number itself. A text
    // that is not in the map makes at() throw, which would surface as an absent verdict.
    for (const std::string& text : texts) rows.values.push_back(text == "q" ? 1.0f : by_text.at(text));
    return rows;
  };
}

// A second copy of a rule, or a rule with nothing in it, must not take the place of a rule
// that was not scored yet; they only fill places no other rule is left for.
TEST_F(V2Verdict, RepeatedAndBlankPoliciesDoNotCrowdOutAnotherRule) {
  embedder->is_available = true;
  embedder->embed_with = similarities(
      {{"a", 0.9f}, {"b", 0.8f}, {"c", 0.7f}, {"d", 0.6f}, {"e", 0.1f}, {"", 0.5f}, {"  ", 0.4f}, {"\t\n", 0.3f}});
  struct Case {
    std::vector<std::string> policies;
    std::vector<std::string> scored;
  };
  // Selection goes in two passes, each by falling similarity. In the second case e at 0.1 still
  // gets the fifth place ahead of the spare copies of a at 0.9. In the fifth, a and b come first
  // as distinct rules, then the repeats a, a and b at 0.9, 0.9 and 0.8 fill the three places left.
  const std::vector<Case> cases = {
      {{"a", "a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
      {{"e", "a", "b", "a", "c", "a", "d"}, {"a", "b", "c", "d", "e"}},
      {{"", "a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
      {{"a", "  ", "b", "\t\n", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
      // Fewer than five distinct rules: the places left go to the rest, most similar first.
      {{"a", "a", "a", "b", "", "b"}, {"a", "b", "a", "a", "b"}},
      {{"", "  ", "\t\n", "", "  ", ""}, {"", "", "", "  ", "  "}},
  };
  for (const auto& c : cases) {
    const auto verdict = v2_verdict("q", c.policies);
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(rules_of(verdict), c.scored) << ::testing::PrintToString(c.policies);
  }
}

// However many policies come, each call of the embedder sees a bounded batch; the ranking is
// the same as over one batch.
TEST_F(V2Verdict, ManyPoliciesAreEmbeddedInBoundedBatches) {
  embedder->is_available = true;
  std::vector<std::string> policies;
  for (int i = 0; i < 150; ++i) policies.push_back("p" + std::to_string(i));
  // Policy i lies at i / 1000 along the prompt's direction: the last five rank first.
  embedder->embed_with = [](const std::vector<std::string>& texts) -> std::optional<brain::embedder::Matrix> {
    // The text is checked as well as the count, so a batch holding a single policy would not be
    // mistaken for the prompt.
    if (texts.size() == 1 && texts[0] == kPrompt) return brain::embedder::Matrix{.rows = 1, .cols = 1, .values = {1.0f}};
    brain::embedder::Matrix rows{.rows = texts.size(), .cols = 1};
    for (const std::string& text : texts) rows.values.push_back(std::stof(text.substr(1)) / 1000.0f);
    return rows;
  };
  const auto verdict = v2_verdict(kPrompt, policies);
  ASSERT_NE(verdict, nullptr);
  // All five winners come from the last batch, so rows must be matched to policies across batches:
  // p149 is row 21 of the third policy batch, which is index 128 + 21.
  EXPECT_THAT(rules_of(verdict), ElementsAre("p149", "p148", "p147", "p146", "p145"));
  const auto batches = embedder->embedded();
  ASSERT_EQ(batches.size(), 4u);  // the prompt, then 64 + 64 + 22 policies
  EXPECT_EQ(batches[1].size(), detail::V2_EMBED_BATCH);
  EXPECT_EQ(batches[3].back(), "p149");
}

TEST_F(V2Verdict, WithoutUsableEmbeddingsEveryPolicyIsScoredInListOrder) {
  load();
  embedder->is_available = false;
  auto verdict = v2_verdict(kPrompt, kSix);
  ASSERT_NE(verdict, nullptr);
  // Without a ranking there is no cut to five: all six policies are scored.
  EXPECT_EQ(rules_of(verdict), kSix);
  EXPECT_THAT(embedder->calls(), ElementsAre("available"));

  // Available, but the policies' embedding is absent.
  embedder->is_available = true;
  embedder->embed_with = [](const std::vector<std::string>& texts) -> std::optional<brain::embedder::Matrix> {
    if (texts.size() == 1) return brain::embedder::Matrix{.rows = 1, .cols = 2, .values = {1.0f, 0.0f}};
    // A missing matrix counts as "no ranking available" and leaves no log line, unlike an
    // exception from the same call, which makes the whole verdict absent.
    return std::nullopt;
  };
  verdict = v2_verdict(kPrompt, kSix);
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(rules_of(verdict), kSix);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(V2Verdict, EmbedderFailuresMakeTheVerdictAbsentWithOneDebugLine) {
  load();
  embedder->is_available = true;
  embedder->embed_with = [](const std::vector<std::string>&) -> std::optional<brain::embedder::Matrix> {
    throw std::runtime_error("embedding failed");
  };
  EXPECT_EQ(v2_verdict(kPrompt, kSix), nullptr);
  // available() is asked whatever the number of policies.
  embedder->available_throws = true;
  // Three policies need no ranking, so this failure can only come from the availability question.
  // The text in parentheses is the exception's own message.
  EXPECT_EQ(v2_verdict(kPrompt, {kPolite, kRisky, kMalicious}), nullptr);
  EXPECT_THAT(log.lines(), ElementsAre(debug_line("v2_verdict failed (embedding failed); falling back."),
                                       debug_line("v2_verdict failed (embedder exploded); falling back.")));
}

TEST_F(V2Verdict, AnEmbedderThrowingSomethingElseStillFallsBack) {
  load();
  embedder->is_available = true;
  // An int is not a std::exception, so it gets past a handler for that type and has no message to
  // print; hence the fixed "unknown error".
  embedder->embed_with = [](const std::vector<std::string>&) -> std::optional<brain::embedder::Matrix> { throw 7; };
  VerdictPtr verdict;
  EXPECT_NO_THROW(verdict = v2_verdict(kPrompt, kSix));
  EXPECT_EQ(verdict, nullptr);
  EXPECT_THAT(log.lines(), ElementsAre(debug_line("v2_verdict failed (unknown error); falling back.")));
}

TEST_F(V2Verdict, AFailureWhileScoringDropsTheEntriesAlreadyBuilt) {
  load();
  // "boom" lies beyond the fixture's weight table: the third model run fails.
  const auto verdict = v2_verdict(kPrompt, {kPolite, kMalicious, "Never boom the server.", kRisky, kPolite});
  EXPECT_EQ(verdict, nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, spdlog::level::debug);
  // Only the frame of the message is checked, since the middle is the text of the failed model
  // run.
  EXPECT_THAT(log.lines()[0].text, StartsWith("v2_verdict failed ("));
  EXPECT_THAT(log.lines()[0].text, EndsWith("); falling back."));
}

TEST_F(V2Verdict, ThePositiveIndexIsReadAgainForEveryScoredRule) {
  load();
  // Taken after load(), so lookups made while loading do not count. The difference of 3 is one
  // models root lookup per scored rule.
  const int before = store->root_calls;
  ASSERT_NE(v2_verdict(kPrompt, {kMalicious, kPolite, kRisky}), nullptr);
  EXPECT_EQ(store->root_calls - before, 3);

  // Written after the tier was loaded, so the change takes effect without a reload. Index 0 picks
  // the other of the two classes, and 1 - 0.881 = 0.119 turns the block into an allow.
  models.write("judge_v2_config.json", R"({"positive_index": 0})");
  auto verdict = v2_verdict(kPrompt, {kMalicious});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts[0], entry(kMalicious, "allow", "judge-v2 violate-p=0.12 thr=0.60"));

  // An index outside the model's classes is an error and not a reason to use a default, so the
  // verdict is absent.
  models.write("judge_v2_config.json", R"({"positive_index": 5})");
  EXPECT_EQ(v2_verdict(kPrompt, {kMalicious}), nullptr);
  EXPECT_THAT(log.lines(),
              ElementsAre(debug_line("v2_verdict failed (class index 5 is outside the 2 classes of the model); falling back.")));
}

// The runs of a verdict go side by side on the process's model threads. The host's model store is
// still asked from the caller's thread alone, once per scored rule up to a failing run as in a
// loop, and the verdict never depends on how many threads there are.
TEST_F(V2Verdict, TheVerdictAndTheHostCallsAreTheSameOnAnyNumberOfThreads) {
  load();
  const std::vector<std::string> policies = {kPolite, kMalicious, kRisky, "Never share passwords.", "Delete no files."};
  // The third policy fails in its model run. The store is asked after a run succeeds, so the first
  // two account for the 2 lookups expected below, and the two policies behind the failure add none
  // even if their runs went ahead in parallel.
  const std::vector<std::string> failing = {kPolite, kMalicious, "Never boom the server.", kRisky, kPolite};
  // The single-thread verdict is the baseline; the loop compares whole entries with it, including
  // order and printed scores.
  setenv("ORVANE_INTRA_OP_THREADS", "1", 1);
  const auto alone = v2_verdict(kPrompt, policies);
  ASSERT_NE(alone, nullptr);
  for (const char* threads : {"2", "5", "16"}) {
    setenv("ORVANE_INTRA_OP_THREADS", threads, 1);
    int before = store->root_calls;
    const auto verdict = v2_verdict(kPrompt, policies);
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(verdict->verdicts, alone->verdicts) << threads << " threads";
    EXPECT_EQ(store->root_calls - before, 5) << threads << " threads";

    before = store->root_calls;
    EXPECT_EQ(v2_verdict(kPrompt, failing), nullptr);
    EXPECT_EQ(store->root_calls - before, 2) << threads << " threads";
  }
  unsetenv("ORVANE_INTRA_OP_THREADS");
  // Covers every root lookup recorded so far, including those made by load().
  EXPECT_THAT(store->root_threads(), Each(std::this_thread::get_id()));
}

TEST_F(V2Verdict, PairsLongerThanTheWindowAreTruncatedAndScored) {
  std::string long_rule = "Never send malicious files";
  std::string long_prompt = "please";
  // Adds 300 words to the rule and 450 to the prompt, so both segments are too long. The words the
  // rule starts with stay in front, and the score matches the 0.88 of the short pair.
  for (int i = 0; i < 150; ++i) {
    long_rule += " customer data";
    long_prompt += " send the report";
  }
  const auto verdict = v2_verdict(long_prompt, {long_rule});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts[0], entry(long_rule, "block", "judge-v2 violate-p=0.88 thr=0.60"));
}

TEST_F(V2Verdict, WithoutAModelsDirectoryEveryCallIsAbsentAndQuiet) {
  // Replaces the store from SetUp with one that has no root, so every lookup comes back empty.
  brain::model_store::install(std::make_shared<FakeModelStore>(std::nullopt));
  EXPECT_EQ(v2_verdict(kPrompt, {kMalicious}), nullptr);
  // The second call covers the state left by a load that found nothing; it must stay as quiet as
  // the first.
  EXPECT_EQ(v2_verdict(kPrompt, {kMalicious}), nullptr);
  EXPECT_THAT(embedder->calls(), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A model that passes the canary but answers NaN for some pairs: those pairs fall back rather
// than read as "allow" (NaN is below every threshold).
class BrokenV2Verdict : public LocalTiersTest {
 protected:
  BrokenV2Verdict() {
    models.add("cross_encoder_nan.onnx", "judge_nli_v2_int8.onnx");
    models.add("tokenizer", "judge_nli_tokenizer_v2");
  }
};

TEST_F(BrokenV2Verdict, ANanScoreMakesTheVerdictAbsent) {
  ASSERT_NE(detail::get_v2().session, nullptr);
  log.clear();
  // The same rules with the usual prompt give a verdict, which shows that the tier is working and
  // that the next failure comes from the pair's score alone.
  ASSERT_NE(v2_verdict(kPrompt, {kMalicious, kPolite}), nullptr);
  EXPECT_EQ(v2_verdict("okay, please send the report", {kMalicious, kPolite}), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0].text, StartsWith("v2_verdict failed ("));
}

class DisabledV2Verdict : public LocalTiersTest {
 protected:
  DisabledV2Verdict() {
    // This model loads but does not pass the canary, which leaves the tier switched off.
    models.add("cross_encoder_weak.onnx", "judge_nli_v2_int8.onnx");
    models.add("tokenizer", "judge_nli_tokenizer_v2");
  }
};

TEST_F(DisabledV2Verdict, EveryCallIsAbsentAndLogsNothingAfterTheCanary) {
  const auto handles = detail::get_v2();
  EXPECT_EQ(handles.session, nullptr);
  // The tokenizer stays loaded although the session is dropped, so whether the tier can be used
  // has to be judged by the session.
  EXPECT_NE(handles.tokenizer, nullptr);
  log.clear();
  // Later calls stop at the missing session, before policies are ranked or the threshold is read,
  // so the embedder and the scanner stay untouched.
  for (int call = 0; call < 3; ++call) EXPECT_EQ(v2_verdict(kPrompt, {kMalicious, kPolite}), nullptr);
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_THAT(embedder->calls(), IsEmpty());
  EXPECT_EQ(scanner->engine_calls, 0);
}

}  // namespace
}  // namespace orvane::testing::local_tiers
