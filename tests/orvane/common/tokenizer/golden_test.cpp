// Encodings must equal what Hugging Face's tokenizers library produced for the same
// tokenizer directories and texts (golden/make_golden.js), case by case.
#include "golden_cases.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::common::tokenizer {
namespace {

using testing::GoldenCase;

// Read on first use and then shared by all instances of the parameterised test, so the fixture is
// parsed once.
const std::vector<GoldenCase>& all_cases() {
  static const std::vector<GoldenCase> cases = testing::load_golden_cases();
  return cases;
}

class GoldenEncoding : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenEncoding, MatchesReferenceLibrary) {
  int checked = 0;
  for (const GoldenCase& c : all_cases()) {
    if (c.tokenizer != GetParam()) continue;
    SCOPED_TRACE(c.label);
    const Encoding e = testing::encode_case(c);
    // An ASSERT, because the lines below index all three arrays.
    ASSERT_EQ(e.arrays.size(), 3u);
    EXPECT_EQ(e.arrays[0].first, "input_ids");
    EXPECT_EQ(e.arrays[1].first, "token_type_ids");
    EXPECT_EQ(e.arrays[2].first, "attention_mask");
    EXPECT_THAT(e.input_ids(), ::testing::ElementsAreArray(c.input_ids));
    EXPECT_THAT(e.token_type_ids(), ::testing::ElementsAreArray(c.token_type_ids));
    EXPECT_THAT(e.attention_mask(), ::testing::ElementsAreArray(c.attention_mask));
    ++checked;
  }
  // Guards the filter above: a tokenizer name that matches no case would otherwise pass without
  // comparing anything.
  EXPECT_GT(checked, 30);
}

// Each name serves both as the filter on the cases and as the test's suffix, so it must equal the
// fixture's tokenizer name and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenEncoding,
                         ::testing::Values("bert_uncased", "bert_cased", "composed", "bare", "bert_vocab_only"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orvane::common::tokenizer
