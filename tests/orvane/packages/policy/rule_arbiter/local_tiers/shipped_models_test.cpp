/*
 * Compares the class probabilities of the model files with recorded ones, within a tolerance that
 * the golden file itself supplies. Each case is scored twice, once from recorded token arrays and
 * once from the raw texts. If only the second differs, the tokenizer side is at fault; if both
 * differ, look at the model or the runtime. Both tests share check_head and differ in the section
 * and the text key they name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/common/json.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/policy/rule_arbiter/onnx_model.hpp"

// ONNX Runtime against the probabilities the training pipeline wrote for the shipped artifacts.
// Skipped while the artifacts or the golden file are not there.
namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace detail = packages::policy::rule_arbiter::detail;
using common::Json;
using common::tokenizer::Encoding;
using common::tokenizer::Tokenizer;

// ORVANE_MODELS_DIR and ORVANE_MODEL_GOLDEN point the check at another artifact set.
fs::path from_env(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? fs::path(value) : fs::path(fallback);
}
// Both paths are fixed during static initialisation, before main runs, so the variables must be in
// the environment when the process starts.
const fs::path kModels = from_env("ORVANE_MODELS_DIR", ORVANE_SHIPPED_MODELS_DIR);
const fs::path kGolden = from_env("ORVANE_MODEL_GOLDEN", ORVANE_MODEL_GOLDEN_FILE);

// Must return void, since GTEST_SKIP and the ASSERT macros return from the function they stand in.
void check_head(const Json& golden, const char* head, const std::vector<const char*>& second_keys) {
  // Has to come before the lookup of head: without the file, golden is an empty object and at()
  // would throw instead of skipping.
  if (!fs::exists(kGolden)) GTEST_SKIP() << kGolden << " is not there";
  const Json& head_golden = golden.at(head);
  const fs::path model_path = kModels / head_golden.at("model").get<std::string>();
  const fs::path tokenizer_path = kModels / head_golden.at("tokenizer").get<std::string>();
  if (!fs::exists(model_path) || !fs::exists(tokenizer_path)) GTEST_SKIP() << model_path << " is not shipped";

  const double tolerance = golden.at("tolerance").get<double>();
  const detail::OnnxModel model(model_path);
  const Tokenizer tokenizer = Tokenizer::load(tokenizer_path);
  // With no cases the loop would compare nothing and the test would pass.
  ASSERT_FALSE(head_golden.at("cases").empty());
  for (const Json& c : head_golden.at("cases")) {
    const auto expected = c.at("probs").get<std::vector<double>>();
    std::string second;
    // The first key present in the case wins; if none is, the second text stays empty.
    for (const char* key : second_keys) {
      if (c.contains(key)) {
        second = c.at(key).get<std::string>();
        break;
      }
    }
    const std::string rule = c.at("rule").get<std::string>();
    SCOPED_TRACE(rule + " | " + second);

    // The runtime alone, on the golden token arrays.
    const Encoding golden_arrays{{{"input_ids", c.at("input_ids").get<std::vector<std::int64_t>>()},
                                  {"token_type_ids", c.at("token_type_ids").get<std::vector<std::int64_t>>()},
                                  {"attention_mask", c.at("attention_mask").get<std::vector<std::int64_t>>()}}};
    const auto from_arrays = detail::softmax(model.logits(golden_arrays));
    // The whole pipeline from the texts.
    const auto from_texts = detail::pair_probabilities(model, tokenizer, rule, second);
    // The sizes are settled before the loop indexes all three vectors by the same k.
    ASSERT_EQ(from_arrays.size(), expected.size());
    ASSERT_EQ(from_texts.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_NEAR(from_arrays[k], expected[k], tolerance) << "class " << k << " from the golden arrays";
      EXPECT_NEAR(from_texts[k], expected[k], tolerance) << "class " << k << " from the texts";
    }
  }
}

Json load_golden() {
  if (!fs::exists(kGolden)) return Json::object();
  std::ifstream in(kGolden);
  return Json::parse(in);
}

TEST(ShippedModels, CrossEncoderV2MatchesTheGoldenProbabilities) {
  check_head(load_golden(), "judge_v2", {"request"});
}

TEST(ShippedModels, NliHeadMatchesTheGoldenProbabilities) {
  check_head(load_golden(), "policy_nli", {"hypothesis"});
}

}  // namespace
}  // namespace orvane::testing
