// The shipped judge tokenizer against the golden pairs recorded with the reference library
// when the model was built. Skipped until both exist in the tree.
#include "golden_cases.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::common::tokenizer {
namespace {

namespace fs = std::filesystem;

const fs::path kRepo = ORVANE_REPO_DIR;
const fs::path kTokenizerDir = kRepo / "src/orvane/packages/brain/models/judge_nli_tokenizer_v2";
const fs::path kPairs = kRepo / "models/golden/tokenizer_pairs.json";

// The pairs: a bare array, the "pairs" member, or the first array in the object.
nlohmann::json pair_list(const nlohmann::json& doc) {
  if (doc.is_array()) return doc;
  if (doc.contains("pairs")) return doc.at("pairs");
  for (const auto& [key, value] : doc.items()) {
    if (value.is_array()) return value;
  }
  return nlohmann::json::array();
}

TEST(JudgeTokenizer, MatchesRecordedPairs) {
  if (!fs::is_directory(kTokenizerDir) || !fs::is_regular_file(kPairs)) {
    GTEST_SKIP() << "judge tokenizer or " << kPairs << " not present";
  }
  const Tokenizer t = Tokenizer::load(kTokenizerDir);
  const auto pairs = pair_list(testing::read_json(kPairs));
  ASSERT_FALSE(pairs.empty());
  for (const auto& p : pairs) {
    const auto ids = p.at("input_ids").get<std::vector<std::int64_t>>();
    const Encoding e = t.encode_pair(p.at("text_a").get<std::string>(), p.at("text_b").get<std::string>(), ids.size());
    SCOPED_TRACE(p.at("text_a").get<std::string>() + " | " + p.at("text_b").get<std::string>());
    EXPECT_THAT(e.input_ids(), ::testing::ElementsAreArray(ids));
    EXPECT_THAT(e.token_type_ids(), ::testing::ElementsAreArray(p.at("token_type_ids").get<std::vector<std::int64_t>>()));
    EXPECT_THAT(e.attention_mask(), ::testing::ElementsAreArray(p.at("attention_mask").get<std::vector<std::int64_t>>()));
  }
}

}  // namespace
}  // namespace orvane::common::tokenizer
