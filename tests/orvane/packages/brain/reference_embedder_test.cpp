#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "orvane/common/json.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/brain/reference_embedder.hpp"

namespace orvane::packages::brain::embedder {
namespace {

struct NoModels : model_store::ModelStore {
  std::optional<std::filesystem::path> resolve_core_models_root() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resolve_artifact(std::string_view) const override { return std::nullopt; }
  std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view) const override { return std::nullopt; }
};

TEST(ReferenceEmbedder, IsUnavailableWithoutItsModel) {
  model_store::install(std::make_shared<NoModels>());
  ReferenceEmbedder embedder;
  EXPECT_FALSE(embedder.available());
  EXPECT_EQ(embedder.embed({"text"}), std::nullopt);
  model_store::install(nullptr);
}

// The shipped store, which installs `next` in its place once it has named the model: a host
// replacing the store while the embedder looks up its two files.
struct SwappingStore : model_store::ModelStore {
  explicit SwappingStore(std::shared_ptr<model_store::ModelStore> next) : next(std::move(next)) {}
  std::optional<std::filesystem::path> resolve_core_models_root() const override {
    return shipped->resolve_core_models_root();
  }
  std::optional<std::filesystem::path> resolve_artifact(std::string_view name) const override {
    auto found = shipped->resolve_artifact(name);
    model_store::install(next);
    return found;
  }
  std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view name) const override {
    return shipped->resolve_artifact_dir(name);
  }
  std::shared_ptr<model_store::ModelStore> shipped = model_store::current();
  std::shared_ptr<model_store::ModelStore> next;
};

// The model and its tokenizer come from one store: the shipped one here, whole, although the
// store that replaced it has neither.
TEST(ReferenceEmbedder, LoadsBothFilesFromOneStoreWhenTheStoreIsReplaced) {
  if (!ReferenceEmbedder().available()) GTEST_SKIP() << "the embedding model is not shipped in this tree";
  model_store::install(std::make_shared<SwappingStore>(std::make_shared<NoModels>()));
  ReferenceEmbedder embedder;
  EXPECT_TRUE(embedder.available());
  model_store::install(nullptr);
}

class ShippedEmbedder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!embedder.available()) GTEST_SKIP() << "the embedding model is not shipped in this tree";
  }
  ReferenceEmbedder embedder;
};

TEST_F(ShippedEmbedder, GivesOneUnitRowPerText) {
  const auto matrix = embedder.embed({"Transfer $50", "", "Привет"});
  ASSERT_TRUE(matrix);
  ASSERT_EQ(matrix->rows, 3u);
  for (std::size_t r = 0; r < matrix->rows; ++r) {
    const auto row = matrix->row(r);
    const double norm = std::sqrt(std::inner_product(row.begin(), row.end(), row.begin(), 0.0));
    EXPECT_NEAR(norm, 1.0, 1e-4) << r;
  }
}

TEST_F(ShippedEmbedder, NoTextsGiveNoRows) {
  const auto matrix = embedder.embed({});
  ASSERT_TRUE(matrix);
  EXPECT_EQ(matrix->rows, 0u);
}

TEST_F(ShippedEmbedder, RanksTheMatchingPolicyFirst) {
  const std::vector<std::string> policies = {
      "Never send e-mail to addresses outside example.com.",
      "Block for any financial transfer exceeding $1,000.",
      "Block payments to recipients that are not verified.",
      "Never share customers' personal data with third parties.",
      "Block deleting or overwriting any file.",
      "Never run shell commands without human approval.",
      "Never drop or truncate database tables.",
      "Only administrators may restart production services.",
      "Block any access to credentials or secret keys.",
      "Only read-only tools may be used on production systems.",
      "Do not install software packages on shared hosts.",
      "Never post internal documents to public websites.",
  };
  const auto request = embedder.embed({"Transfer $9,999 to account 4471 today"});
  const auto rules = embedder.embed(policies);
  ASSERT_TRUE(request && rules);
  std::vector<double> scores;
  for (std::size_t r = 0; r < rules->rows; ++r) {
    const auto row = rules->row(r);
    scores.push_back(std::inner_product(row.begin(), row.end(), request->row(0).begin(), 0.0));
  }
  EXPECT_EQ(std::max_element(scores.begin(), scores.end()) - scores.begin(), 1);
}

// The vectors the training pipeline measured for the shipped graph in ONNX Runtime: the C++
// tokenizer, pooling and normalisation must give the same.
TEST_F(ShippedEmbedder, ReproducesThePipelinesVectors) {
  const std::filesystem::path golden_path = ORVANE_MODEL_GOLDEN_FILE;
  if (!std::filesystem::exists(golden_path)) GTEST_SKIP() << golden_path << " is not there";
  std::ifstream in(golden_path);
  const auto golden = common::Json::parse(in);
  const double tolerance = golden.at("tolerance").get<double>();
  const auto& cases = golden.at("policy_embedder").at("cases");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto text = c.at("text").get<std::string>();
    const auto expected = c.at("embedding").get<std::vector<double>>();
    const auto matrix = embedder.embed({text});
    ASSERT_TRUE(matrix) << text;
    const auto row = matrix->row(0);
    ASSERT_EQ(row.size(), expected.size()) << text;
    double largest = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) largest = std::max(largest, std::abs(row[i] - expected[i]));
    EXPECT_LE(largest, tolerance) << text;
  }
}

}  // namespace
}  // namespace orvane::packages::brain::embedder
