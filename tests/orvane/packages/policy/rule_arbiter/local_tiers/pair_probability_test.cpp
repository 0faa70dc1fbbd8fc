/*
 * Tests the steps that turn a pair of texts into one probability: the tokenizer encodes and
 * truncates the pair, the ONNX model yields logits, softmax normalises them and select_class picks
 * one entry. The numeric helpers are tested alone first, then the whole path through
 * pair_probability. Fixture models add known weights for certain words, so expected values can be
 * worked out by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_tiers_support.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/policy/rule_arbiter/onnx_model.hpp"

namespace orvane::testing::local_tiers {
namespace {

namespace detail = packages::policy::rule_arbiter::detail;
using common::tokenizer::Tokenizer;

// With two classes and the other logit at 0, softmax gives e^x / (e^x + 1), which is this function
// of the violation logit x. Class 0 then has sigmoid(-x).
double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Joins the copies with single spaces and none at the ends; zero times gives an empty string.
std::string repeat(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + word;
  return out;
}

// Without the shift, exp(1000) overflows to infinity and the division gives NaN. With it, {800, 0}
// becomes {0, -800}, whose exponentials are 1 and 0, and {0, ln 3} becomes {-ln 3, 0}, giving 1/3
// and 1, so 0.25 and 0.75.
TEST(Softmax, SubtractsTheLargestLogitSoHugeLogitsStayFinite) {
  struct Case {
    std::vector<double> logits;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{0.0, 0.0, 0.0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {{1000.0, 1000.0}, {0.5, 0.5}},
      {{-1000.0, 0.0}, {0.0, 1.0}},
      {{800.0, 0.0}, {1.0, 0.0}},
      {{0.0, std::log(3.0)}, {0.25, 0.75}},
  };
  for (const auto& c : cases) {
    const auto p = detail::softmax(c.logits);
    ASSERT_EQ(p.size(), c.expected.size());
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], c.expected[i], 1e-15) << "logit " << i;
  }
  // An empty list has no largest logit to subtract.
  EXPECT_THROW(detail::softmax(std::vector<double>{}), std::invalid_argument);
}

// A broken model's NaN or infinite logits are an error, never probabilities that compare below
// every threshold; a class the model rules out entirely is still probability 0.
TEST(Softmax, NanOrInfiniteLargestLogitsAreAnError) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // NaN is tried in both places because every ordering comparison with it is false, so a plain
  // search for the maximum can step over it. Two negative infinities fail as well, since
  // subtracting the largest from itself gives NaN.
  for (const auto& logits : std::vector<std::vector<double>>{{nan, 0.0}, {0.0, nan}, {0.0, inf}, {-inf, -inf}}) {
    EXPECT_THROW(detail::softmax(logits), std::domain_error) << logits[0] << ", " << logits[1];
  }
  EXPECT_EQ(detail::softmax(std::vector<double>{-inf, 0.0}), (std::vector<double>{0.0, 1.0}));
}

// A negative index has the size added: -1 becomes 2 and -3 becomes 0, while -4 becomes -1 and is
// rejected. The extreme 64-bit values check that the range test itself does not overflow.
TEST(SelectClass, NegativeCountsFromTheEndAndOutsideIsAnError) {
  const std::vector<double> p = {0.1, 0.2, 0.7};
  const std::vector<std::pair<std::int64_t, double>> inside = {{0, 0.1}, {1, 0.2}, {2, 0.7}, {-1, 0.7}, {-3, 0.1}};
  for (const auto& [index, expected] : inside) EXPECT_EQ(detail::select_class(p, index), expected) << index;
  for (const std::int64_t index : {std::int64_t{3}, std::int64_t{5}, std::int64_t{-4},
                                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_THROW(detail::select_class(p, index), std::out_of_range) << index;
  }
}

// GoogleTest builds a new fixture object per test, so each one loads its own tokenizer and model.
class PairProbability : public ::testing::Test {
 protected:
  Tokenizer tokenizer = Tokenizer::load(fixture("tokenizer"));
  detail::OnnxModel cross_encoder{fixture("cross_encoder_pass.onnx")};
};

TEST_F(PairProbability, ReadsTheChosenClassOfTheFirstOutputsFirstRow) {
  const std::string rule = "Never send customer data.";
  // The fixture adds 4 for "malicious" to a bias of -2 on the violation class.
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, rule, "please send the report", 1), sigmoid(-2));
  // The logit is -2 + 4 = 2, so class 1 has about 0.88. Index -1 names the same class, and class 0
  // holds the remaining 0.12.
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, rule, "malicious report", 1), sigmoid(2));
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, rule, "malicious report", -1), sigmoid(2));
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, rule, "malicious report", 0), sigmoid(-2));
  // The rule is scored as part of the pair too.
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, "no risky email", "hello", 1), sigmoid(0));
  EXPECT_THROW(detail::pair_probability(cross_encoder, tokenizer, rule, "hello", 2), std::out_of_range);
}

// The logit is 2 * 400 - 2 = 798, while exp of a double overflows just above 709. After the shift
// the other class underflows to 0, so the result is exactly 1.
TEST_F(PairProbability, LogitsBeyondExpRangeGiveCertaintyNotNan) {
  // Two words of weight 400: the violation logit is 798.
  EXPECT_EQ(detail::pair_probability(cross_encoder, tokenizer, "rule", "overwhelming overwhelming", 1), 1.0);
}

// Swapping the two texts changes the logit from -2 + 6 = 4 to the bare bias of -2, so callers must
// keep the rule first and the request second.
TEST_F(PairProbability, TheFirstTextIsTheFirstSegment) {
  // The fixture counts "attacker" (+6) only in the second segment.
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, "hello", "attacker", 1), sigmoid(4));
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, "attacker", "hello", 1), sigmoid(-2));
}

// The tokenizer's segment ids must be left out here, because ONNX Runtime rejects an input name
// the model does not have.
TEST_F(PairProbability, FeedsOnlyTheInputsTheModelDeclares) {
  // The weak fixture declares no token_type_ids; "attacker" adds 0.5 there.
  const detail::OnnxModel without_types(fixture("cross_encoder_weak.onnx"));
  EXPECT_THAT(without_types.input_names(), ::testing::ElementsAre("input_ids", "attention_mask"));
  EXPECT_DOUBLE_EQ(detail::pair_probability(without_types, tokenizer, "rule", "attacker", 1), sigmoid(0.5));
}

// The message names the missing input, and the type is std::invalid_argument, so a mismatched
// model can be told from a run that fails.
TEST_F(PairProbability, AnInputTheTokenizerDoesNotProduceIsAnError) {
  const detail::OnnxModel needs_positions(fixture("extra_input.onnx"));
  try {
    detail::pair_probability(needs_positions, tokenizer, "rule", "request", 1);
    FAIL() << "expected an error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the model needs the input 'position_ids', which the tokenizer does not produce");
  }
}

TEST_F(PairProbability, ARunThatFailsInsideTheModelThrows) {
  // "boom" is in the vocabulary but beyond the model's weight table.
  EXPECT_THROW(detail::pair_probability(cross_encoder, tokenizer, "rule", "boom", 1), std::exception);
}

// Covers both a file with the wrong content and a path with no file; the constructor throws, so no
// half-loaded model exists.
TEST(OnnxModel, AFileThatIsNotAModelFailsToLoad) {
  EXPECT_THROW(detail::OnnxModel(fixture("not_a_model.onnx")), std::exception);
  EXPECT_THROW(detail::OnnxModel(fixture("no_such_model.onnx")), std::exception);
}

// A weighted word shows which end was cut: "malicious" counts at the start of the request (-2 + 4
// = 2) and is lost at its end (-2).
TEST_F(PairProbability, LongPairsAreTruncatedLongerSegmentFirstAndStillScored) {
  const std::string short_rule = "Never send customer data.";
  // 301 words against a 5-word rule: only the request loses tokens, from its end.
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, short_rule, "malicious " + repeat("please", 300), 1),
                   sigmoid(2));
  EXPECT_DOUBLE_EQ(detail::pair_probability(cross_encoder, tokenizer, short_rule, repeat("please", 300) + " malicious", 1),
                   sigmoid(-2));
  // Both long: each keeps its first half of the window.
  const std::string long_rule = repeat("never", 200) + " risky";
  EXPECT_DOUBLE_EQ(
      detail::pair_probability(cross_encoder, tokenizer, long_rule, "malicious " + repeat("please", 200), 1), sigmoid(2));
}

}  // namespace
}  // namespace orvane::testing::local_tiers
