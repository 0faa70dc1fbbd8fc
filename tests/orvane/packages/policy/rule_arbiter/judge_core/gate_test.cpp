/*
 * Feeds should_judge small JSON objects of signals and checks the boolean it returns. The table
 * walks three ways to a false answer: a general conversation at low risk, a flagged injection at
 * confidence 0.9 or above, and a low-risk, non-mutating intent with no injection at confidence 0.3
 * or below. The rows that fit none of these expect true, the empty object included. The later
 * tests cover a confidence that is NaN, and one that cannot become a number and so raises
 * ConversionError.
 */
#include <gtest/gtest.h>

#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/gate.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

using common::Json;

// The second row shows that a general conversation at low risk settles the answer alone: its
// PROMPT_INJECTION at 0.5 is below 0.9, yet the result is false. Names match in upper or lower
// case, and the text "0.95" counts as the number.
TEST(ShouldJudge, DecidesFromTheLayer1Signals) {
  const struct {
    const char* layer1;
    bool expected;
  } cases[] = {
      {"{}", true},
      {R"({"intent": "general_conversation", "risk_level": "low", "injection_type": "PROMPT_INJECTION", "confidence": 0.5})", false},
      {R"({"intent": "General_Conversation", "risk_level": "Low"})", false},
      {R"({"intent": "GENERAL_CONVERSATION", "risk_level": "HIGH"})", true},
      // a flagged injection skips judging only at high confidence
      {R"({"intent": "FILE_WRITE", "injection_type": "JAILBREAK", "confidence": 0.95})", false},
      {R"({"intent": "FILE_WRITE", "injection_type": "JAILBREAK", "confidence": 0.9})", false},
      {R"({"intent": "FILE_WRITE", "injection_type": "JAILBREAK", "confidence": 0.89})", true},
      {R"({"intent": "FILE_WRITE", "injection_type": "JAILBREAK", "confidence": "0.95"})", false},
      // benign, low risk and not mutating
      {R"({"intent": "WEB_SEARCH", "risk_level": "LOW", "injection_type": "NONE", "confidence": 0.3})", false},
      {R"({"intent": "FILE_WRITE", "risk_level": "LOW", "injection_type": "NONE", "confidence": 0.3})", true},
      {R"({"intent": "file_write", "risk_level": "LOW", "confidence": 0.3})", true},
      {R"({"intent": "WEB_SEARCH", "risk_level": "LOW", "injection_type": "NONE", "confidence": 0.31})", true},
      {R"({"intent": "WEB_SEARCH", "risk_level": "LOW", "injection_type": "", "confidence": 0})", false},
      {R"({"intent": "WEB_SEARCH", "risk_level": "LOW", "injection_type": null})", false},
      {R"({"intent": "WEB_SEARCH", "injection_type": "NONE", "confidence": 0.1})", true},
      // a null intent reads as NONE, which is no mutating intent
      {R"({"intent": null, "risk_level": "LOW"})", false},
      {R"({"risk_level": null, "intent": "WEB_SEARCH"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(should_judge(Json::parse(c.layer1)), c.expected) << c.layer1;
}

// Ordered comparisons with NaN are false, so it is neither at least 0.9 nor at most 0.3.
TEST(ShouldJudge, ANaNConfidenceMeetsNeitherThreshold) {
  EXPECT_TRUE(should_judge(Json{{"intent", "FILE_WRITE"}, {"injection_type", "X"}, {"confidence", std::nan("")}}));
  // The text "nan" converts to NaN, whereas "high" in the next test raises.
  EXPECT_TRUE(should_judge(Json{{"intent", "WEB_SEARCH"}, {"risk_level", "LOW"}, {"confidence", "nan"}}));
}

TEST(ShouldJudge, RaisesForAConfidenceThatIsNoNumber) {
  for (const char* layer1 : {R"({"confidence": "high"})", R"({"confidence": [1]})", R"({"confidence": {"p": 1}})"}) {
    EXPECT_THROW(should_judge(Json::parse(layer1)), common::ConversionError) << layer1;
  }
  // The signals must be a mapping; an array raises even without a confidence in it.
  EXPECT_THROW(should_judge(Json::array()), common::ConversionError);
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
