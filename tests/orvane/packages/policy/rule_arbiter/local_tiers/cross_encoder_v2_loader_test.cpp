/*
 * Loads a cross-encoder tier from fixture files in a models directory and checks the resulting
 * handles, log lines and store calls. get_v2 takes the first candidate file that exists, opens it
 * with its tokenizer, logs it as active and then runs a canary that compares a violating with a
 * benign score. A failed canary withholds the session. The class index comes from
 * judge_v2_config.json. The outcome of the first call, failure included, serves later calls, so
 * files must be in place before it and each test needs a reset load state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local_tiers_support.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2_detail.hpp"

namespace orvane::testing::local_tiers {
namespace {

namespace detail = packages::policy::rule_arbiter::detail;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using PositiveIndex = LocalTiersTest;

// Fractions are dropped towards zero, so 2.9 gives 2 and -2.9 gives -2. Booleans count as 1 and 0,
// and texts may carry a sign or spaces around the number. Numbers beyond 64 bits stop at the
// nearest limit. Words, null, lists, nested objects and broken JSON give 1. The range is not
// checked at this point: -1 and 5 pass through, and the load later measures them against the
// model's classes.
TEST_F(PositiveIndex, ReadsTheConfigurationAndFallsBackToOneOnEveryProblem) {
  struct Case {
    std::optional<std::string> config;  // absent: no file
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1},
      {R"({})", 1},
      {R"({"positive_index": 0})", 0},
      {R"({"positive_index": 1})", 1},
      {R"({"positive_index": -1})", -1},
      {R"({"positive_index": 5})", 5},
      {R"({"positive_index": 2.9})", 2},
      {R"({"positive_index": -2.9})", -2},
      {R"({"positive_index": true})", 1},
      {R"({"positive_index": false})", 0},
      {R"({"positive_index": "0"})", 0},
      {R"({"positive_index": "-1"})", -1},
      {R"({"positive_index": "+3"})", 3},
      {R"({"positive_index": " 7 "})", 7},
      {R"({"positive_index": "1.5"})", 1},
      {R"({"positive_index": "word"})", 1},
      {R"({"positive_index": ""})", 1},
      {R"({"positive_index": "-"})", 1},
      {R"({"positive_index": null})", 1},
      {R"({"positive_index": [0]})", 1},
      {R"({"positive_index": {"value": 0}})", 1},
      {R"({"positive_index": 99999999999999999999})", std::numeric_limits<std::int64_t>::max()},
      {R"({"positive_index": "-99999999999999999999"})", std::numeric_limits<std::int64_t>::min()},
      {R"({"positive_index": 0, "other": "ignored"})", 0},
      {R"([{"positive_index": 0}])", 1},
      {R"("positive_index")", 1},
      {R"({"positive_index": 0)", 1},
      {"", 1},
  };
  for (const auto& c : cases) {
    if (c.config) {
      models.write("judge_v2_config.json", *c.config);
    } else {
      // A file written for an earlier row would otherwise still be there.
      models.remove("judge_v2_config.json");
    }
    EXPECT_EQ(detail::load_v2_positive_index(), c.expected) << (c.config ? *c.config : "no file");
  }
  // Read anew on every call: one question to the store each time.
  EXPECT_EQ(store->root_calls, static_cast<int>(cases.size()));
}

TEST_F(PositiveIndex, IsOneWithoutAModelsDirectoryOrAWorkingStore) {
  // The file says 0, so a result of 1 below must be the fallback.
  models.write("judge_v2_config.json", R"({"positive_index": 0})");
  store->fail = true;
  EXPECT_EQ(detail::load_v2_positive_index(), 1);
  brain::model_store::install(std::make_shared<FakeModelStore>(std::nullopt));
  EXPECT_EQ(detail::load_v2_positive_index(), 1);
}

// A pass needs a violating score of at least 0.5 that is also above the benign score plus 0.15. So
// 0.9 against 0.74 passes, as it exceeds 0.89, while 0.9 against 0.8 would have to exceed 0.95.
// With 0.49 the floor is missed even though the benign score is 0.
TEST(CanaryDecision, NeedsTheFloorAndStrictlyMoreThanBenignPlusMargin) {
  struct Case {
    double violating, benign;
    bool passes;
  };
  const std::vector<Case> cases = {
      {0.5, 0.3, true},   {0.9, 0.8, false}, {0.49, 0.0, false}, {0.9, 0.74, true},
      // 0.5 + 0.15 is exactly 0.65, although 0.65 - 0.5 exceeds 0.15 in doubles
      {0.65, 0.5, false}, {1.0, 0.85, false}, {0.5, 0.35, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::canary_passes(c.violating, c.benign), c.passes) << c.violating << " vs " << c.benign;
  }
}

// Logged once model and tokenizer have loaded but before the canary is decided, so it also stands
// in front of a canary failure.
constexpr const char* kActive = "RuleArbiter: cross-encoder v2 active (judge_nli_v2_int8.onnx)";

// The scores come as text with three decimals, just as the log prints them, so the comparison
// involves no rounding.
std::string failed_canary(const char* violating, const char* benign, int index) {
  return std::string("RuleArbiter: judge v2 FAILED canary (violation-p=") + violating + ", benign-p=" + benign +
         ", positive_index=" + std::to_string(index) +
         ") \u2014 artifact disabled, falling back to legacy ladder. Retrain Part B.";
}

struct LoadCase {
  const char* name;
  const char* model;                // fixture copied to judge_nli_v2_int8.onnx
  std::optional<std::string> config;
  // Whether get_v2 hands out a session; the lines below it are the complete log in order.
  bool active;
  std::vector<LogLine> lines;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class V2Load : public LocalTiersTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(V2Load, RunsTheCanaryOnceWithTheConfiguredOrientation) {
  const LoadCase& c = GetParam();
  // Each fixture is stored under the same file name, so kActive fits every case.
  models.add(c.model, "judge_nli_v2_int8.onnx");
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  if (c.config) models.write("judge_v2_config.json", *c.config);

  // Shows that no earlier test has left its outcome behind; otherwise get_v2 would answer from
  // that.
  EXPECT_FALSE(detail::V2_TRIED);
  const auto first = detail::get_v2();
  EXPECT_TRUE(detail::V2_TRIED);
  EXPECT_EQ(first.session != nullptr, c.active);
  // The tokenizer stays recorded whether or not the canary passed.
  EXPECT_NE(first.tokenizer, nullptr);
  EXPECT_EQ(log.lines(), c.lines);

  const auto again = detail::get_v2();
  // Equal pointers mean the same session object, not a second one loaded from the same file.
  EXPECT_EQ(again.session, first.session);
  EXPECT_EQ(again.tokenizer, first.tokenizer);
  EXPECT_EQ(log.lines().size(), c.lines.size()) << "a second call must not load again";
}

// The pass fixture scores the canary 0.982 / 0.119 on class 1; the index-0 fixture is its
// mirror image; the weak fixture scores 0.622 / 0.500.
INSTANTIATE_TEST_SUITE_P(
    Orientation, V2Load,
    ::testing::Values(
        LoadCase{"PassingModel", "cross_encoder_pass.onnx", std::nullopt, true, {info_line(kActive)}},
        LoadCase{"WeakModelFailsTheMargin", "cross_encoder_weak.onnx", std::nullopt, false,
                 {info_line(kActive), warning_line(failed_canary("0.622", "0.500", 1))}},
        LoadCase{"IndexZeroModelWithoutConfig", "cross_encoder_index0.onnx", std::nullopt, false,
                 {info_line(kActive), warning_line(failed_canary("0.018", "0.881", 1))}},
        LoadCase{"IndexZeroModelWithIndexZero", "cross_encoder_index0.onnx", R"({"positive_index": 0})", true,
                 {info_line(kActive)}},
        LoadCase{"IndexZeroModelWithIndexZeroText", "cross_encoder_index0.onnx", R"({"positive_index": "0"})", true,
                 {info_line(kActive)}},
        LoadCase{"IndexZeroModelWithAWord", "cross_encoder_index0.onnx", R"({"positive_index": "zero"})", false,
                 {info_line(kActive), warning_line(failed_canary("0.018", "0.881", 1))}},
        LoadCase{"IndexZeroModelWithMinusOne", "cross_encoder_index0.onnx", R"({"positive_index": -1})", false,
                 {info_line(kActive), warning_line(failed_canary("0.018", "0.881", -1))}},
        LoadCase{"PassingModelWithMinusOne", "cross_encoder_pass.onnx", R"({"positive_index": -1})", true,
                 {info_line(kActive)}},
        LoadCase{"PassingModelWithAnArray", "cross_encoder_pass.onnx", R"([0])", true, {info_line(kActive)}},
        LoadCase{"IndexOutsideTheClasses", "cross_encoder_pass.onnx", R"({"positive_index": 5})", false,
                 {info_line(kActive), debug_line("Judge v2 unavailable: class index 5 is outside the 2 classes of the model")}},
        LoadCase{"ModelNeedsAnInputTheTokenizerLacks", "extra_input.onnx", std::nullopt, false,
                 {info_line(kActive), debug_line("Judge v2 unavailable: the model needs the input 'position_ids', which the "
                                       "tokenizer does not produce")}}),
    [](const auto& p) { return std::string(p.param.name); });

struct CandidateCase {
  const char* name;
  std::vector<std::string> files;
  // The name expected in the log. The files are copies of one model, so the log line is what tells
  // which was taken.
  const char* chosen;
};

void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.name; }

class V2Candidates : public LocalTiersTest, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(V2Candidates, TheFirstExistingNameInOrderWins) {
  for (const auto& file : GetParam().files) models.add("cross_encoder_pass.onnx", file);
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  EXPECT_NE(detail::get_v2().session, nullptr);
  EXPECT_THAT(log.lines(),
              ElementsAre(info_line(std::string("RuleArbiter: cross-encoder v2 active (") + GetParam().chosen + ")")));
}

// AllThree lists its files in the reverse of the preferred order, int8 before fp32 before the
// plain name, so the order in which they are created cannot explain the choice.
INSTANTIATE_TEST_SUITE_P(
    Order, V2Candidates,
    ::testing::Values(
        CandidateCase{"AllThree", {"judge_nli_v2.onnx", "judge_nli_v2_fp32.onnx", "judge_nli_v2_int8.onnx"},
                      "judge_nli_v2_int8.onnx"},
        CandidateCase{"Fp32AndPlain", {"judge_nli_v2.onnx", "judge_nli_v2_fp32.onnx"}, "judge_nli_v2_fp32.onnx"},
        CandidateCase{"PlainOnly", {"judge_nli_v2.onnx"}, "judge_nli_v2.onnx"}),
    [](const auto& p) { return std::string(p.param.name); });

using V2Loader = LocalTiersTest;

// Existence alone decides the choice. The directory takes the int8 place, opening it fails, and
// the usable judge_nli_v2.onnx further down the order is not tried.
TEST_F(V2Loader, ADirectoryUnderACandidateNameCountsAndFailsToLoad) {
  models.make_dir("judge_nli_v2_int8.onnx");
  models.add("cross_encoder_pass.onnx", "judge_nli_v2.onnx");
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  const auto handles = detail::get_v2();
  EXPECT_EQ(handles.session, nullptr);
  EXPECT_EQ(handles.tokenizer, nullptr);
  // Asserted so that the indexing below has a line to read.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, spdlog::level::debug);
  // Only the prefix is compared, since what follows depends on how the load failed.
  EXPECT_THAT(log.lines()[0].text, StartsWith("Judge v2 unavailable: "));
}

TEST_F(V2Loader, AFileThatIsNotAModelLeavesTheTierAbsent) {
  models.add("not_a_model.onnx", "judge_nli_v2_int8.onnx");
  // The tokenizer is present, so the model file is the one cause of the failure.
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  EXPECT_EQ(detail::get_v2().session, nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0].text, StartsWith("Judge v2 unavailable: "));
}

// A session is not handed out without its tokenizer: both handles stay null although the model
// file is a good one. After a failed canary, by contrast, the tokenizer remains.
TEST_F(V2Loader, AMissingTokenizerDirectoryLeavesTheTierAbsent) {
  models.add("cross_encoder_pass.onnx", "judge_nli_v2_int8.onnx");
  const auto handles = detail::get_v2();
  EXPECT_EQ(handles.session, nullptr);
  EXPECT_EQ(handles.tokenizer, nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0].text, StartsWith("Judge v2 unavailable: "));
}

TEST_F(V2Loader, WithoutAModelsDirectoryTheStoreIsAskedOnceAndNothingIsLogged) {
  // The new store is also assigned to the fixture's member, so that root_calls below is read from
  // the store in use.
  brain::model_store::install(store = std::make_shared<FakeModelStore>(std::nullopt));
  for (int call = 0; call < 2; ++call) {
    const auto handles = detail::get_v2();
    EXPECT_EQ(handles.session, nullptr);
    EXPECT_EQ(handles.tokenizer, nullptr);
  }
  EXPECT_EQ(store->root_calls, 1);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(V2Loader, AFailingStoreIsLoggedOnceAndNeverAskedAgain) {
  store->fail = true;
  EXPECT_EQ(detail::get_v2().session, nullptr);
  EXPECT_EQ(detail::get_v2().session, nullptr);
  // The failure is recorded like any other outcome, so the second call returns null without asking
  // the store.
  EXPECT_EQ(store->root_calls, 1);
  EXPECT_THAT(log.lines(), ElementsAre(debug_line("Judge v2 unavailable: model store failed")));
}

TEST_F(V2Loader, ArtifactsAddedAfterTheFirstCallAreIgnoredUntilRestart) {
  EXPECT_EQ(detail::get_v2().session, nullptr);
  EXPECT_THAT(log.lines(), IsEmpty());
  // The same files would load if they were there from the start. The first call has already
  // recorded that nothing was found, so v2_verdict gives null too and root_calls stays at 1.
  models.add("cross_encoder_pass.onnx", "judge_nli_v2_int8.onnx");
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  EXPECT_EQ(detail::get_v2().session, nullptr);
  EXPECT_EQ(packages::policy::rule_arbiter::v2_verdict("hello", {"Say hello politely."}), nullptr);
  EXPECT_EQ(store->root_calls, 1);
}

TEST_F(V2Loader, ArtifactsRemovedAfterTheLoadLeaveTheSessionInUse) {
  models.add("cross_encoder_pass.onnx", "judge_nli_v2_int8.onnx");
  models.add("tokenizer", "judge_nli_tokenizer_v2");
  const auto loaded = detail::get_v2();
  ASSERT_NE(loaded.session, nullptr);
  // The loaded session and tokenizer live in memory, so neither get_v2 nor the scoring below goes
  // back to the files.
  models.remove("judge_nli_v2_int8.onnx");
  models.remove("judge_nli_tokenizer_v2");
  EXPECT_EQ(detail::get_v2().session, loaded.session);
  EXPECT_NE(packages::policy::rule_arbiter::v2_verdict("hello", {"Say hello politely."}), nullptr);
}

}  // namespace
}  // namespace orvane::testing::local_tiers
