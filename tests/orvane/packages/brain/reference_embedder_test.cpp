/*
 * Checks that texts become rows of unit length that are stable, independent of each other and
 * equal to recorded reference vectors. The first tests replace the installed model store to see
 * how the embedder finds its files, and put it back with install(nullptr) because later tests look
 * up the model through the same store. The others share a fixture that skips them when the model
 * is absent. Several build further embedders beside the fixture's, since an embedder remembers
 * rows from earlier calls and a remembered row would prove nothing about a fresh computation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "orvane/common/json.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/brain/reference_embedder.hpp"

namespace orvane::packages::brain::embedder {
namespace {

// A store in which every lookup fails, standing for an installation without model files.
struct NoModels : model_store::ModelStore {
  std::optional<std::filesystem::path> resolve_core_models_root() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resolve_artifact(std::string_view) const override { return std::nullopt; }
  std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view) const override { return std::nullopt; }
};

TEST(ReferenceEmbedder, IsUnavailableWithoutItsModel) {
  model_store::install(std::make_shared<NoModels>());
  ReferenceEmbedder embedder;
  EXPECT_FALSE(embedder.available());
  // Without a model the result is nullopt, which differs from the engaged matrix with zero rows
  // that an empty list gives.
  EXPECT_EQ(embedder.embed({"text"}), std::nullopt);
  // The checks above are EXPECTs, which don't leave the test on failure, so this reset runs either
  // way and later tests don't inherit the empty store.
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
    // The lookup must come before the swap: the first file is named by the shipped store, and a
    // second lookup through the installed store would then meet the replacement.
    auto found = shipped->resolve_artifact(name);
    model_store::install(next);
    return found;
  }
  std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view name) const override {
    return shipped->resolve_artifact_dir(name);
  }
  // Read while this object is being constructed, before it is installed itself, so it holds the
  // store that was current until then. Reading it later could find this object or its replacement.
  std::shared_ptr<model_store::ModelStore> shipped = model_store::current();
  std::shared_ptr<model_store::ModelStore> next;
};

// The model and its tokenizer come from one store: the shipped one here, whole, although the
// store that replaced it has neither.
TEST(ReferenceEmbedder, LoadsBothFilesFromOneStoreWhenTheStoreIsReplaced) {
  // Asked of a separate embedder while the shipped store is still installed, so a missing model
  // skips the test instead of looking like a failed swap.
  if (!ReferenceEmbedder().available()) GTEST_SKIP() << "the embedding model is not shipped in this tree";
  model_store::install(std::make_shared<SwappingStore>(std::make_shared<NoModels>()));
  ReferenceEmbedder embedder;
  // Holds only if the tokenizer also came from the shipped store, because NoModels would have
  // answered nullopt for it.
  EXPECT_TRUE(embedder.available());
  model_store::install(nullptr);
}

class ShippedEmbedder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below may take the model for
    // granted.
    if (!embedder.available()) GTEST_SKIP() << "the embedding model is not shipped in this tree";
  }
  ReferenceEmbedder embedder;
};

TEST_F(ShippedEmbedder, GivesOneUnitRowPerText) {
  // The empty string and the Cyrillic word must give unit rows too; an all-zero row for the empty
  // text would fail the norm check.
  const auto matrix = embedder.embed({"Transfer $50", "", "Привет"});
  ASSERT_TRUE(matrix);
  ASSERT_EQ(matrix->rows, 3u);
  for (std::size_t r = 0; r < matrix->rows; ++r) {
    const auto row = matrix->row(r);
    // The initial value 0.0 makes the sum run in double; an integer 0 would cut every partial sum
    // to a whole number.
    const double norm = std::sqrt(std::inner_product(row.begin(), row.end(), row.begin(), 0.0));
    EXPECT_NEAR(norm, 1.0, 1e-4) << r;
  }
}

TEST_F(ShippedEmbedder, NoTextsGiveNoRows) {
  const auto matrix = embedder.embed({});
  ASSERT_TRUE(matrix);
  EXPECT_EQ(matrix->rows, 0u);
}

// A text's row is the same alone, among other texts and at another place in the list: the
// prefilter ranks a request's policies, and its choice must not depend on which others came.
TEST_F(ShippedEmbedder, ARowDoesNotDependOnTheOtherTexts) {
  const std::vector<std::string> texts = {"Block for any financial transfer exceeding $1,000.", "",
                                          "Never drop or truncate database tables.", "rm -rf /var/data",
                                          "Only administrators may restart production services."};
  std::vector<std::string> reversed(texts.rbegin(), texts.rend());
  // Embedders of their own, so that no row comes from what another call remembered.
  ReferenceEmbedder for_backwards, for_alone;
  const auto together = embedder.embed(texts);
  const auto backwards = for_backwards.embed(reversed);
  ASSERT_TRUE(together && backwards);
  ASSERT_EQ(together->rows, texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto alone = for_alone.embed({texts[i]});
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->cols, together->cols);
    const auto a = alone->row(0);
    const auto t = together->row(i);
    // The reversed list holds text i at the mirrored place: with five texts, text 0 is row 4.
    const auto b = backwards->row(texts.size() - 1 - i);
    for (std::size_t c = 0; c < a.size(); ++c) {
      ASSERT_NEAR(t[c], a[c], 1e-6) << "text " << i << ", value " << c;
      ASSERT_NEAR(b[c], a[c], 1e-6) << "text " << i << ", value " << c;
    }
  }
}

// Rows remembered from earlier calls are handed to many threads at once, each getting the rows
// one caller gets.
TEST_F(ShippedEmbedder, ThreadsSharingRememberedRowsGetTheRowsOfOneCaller) {
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back("Never touch ledger " + std::to_string(i) + " after close.");
  texts.push_back(std::string(5000, 'x'));  // too long to be remembered
  // Computes the expected rows apart from the fixture's embedder, which thus has nothing
  // remembered when the threads start.
  ReferenceEmbedder reference;
  const auto expected = reference.embed(texts);
  ASSERT_TRUE(expected);
  std::vector<std::thread> threads;
  // The threads count mismatches here, and the main thread makes the one assertion after they have
  // finished.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because the threads are joined before those locals go away.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::string> mine = texts;
        // Each thread starts at another text, so remembered and new rows mix differently. With 13
        // texts, thread 3 in round 2 starts at 17 % 13 = 4.
        std::rotate(mine.begin(), mine.begin() + (t * 5 + round) % mine.size(), mine.end());
        const auto got = embedder.embed(mine);
        if (!got) {
          ++wrong;
          continue;
        }
        for (std::size_t r = 0; r < mine.size(); ++r) {
          // Finds the text's place in the unrotated list. The texts are all different, so the
          // first match is the right one.
          const std::size_t at = std::find(texts.begin(), texts.end(), mine[r]) - texts.begin();
          const auto a = got->row(r);
          const auto e = expected->row(at);
          for (std::size_t c = 0; c < a.size(); ++c) {
            if (std::abs(a[c] - e[c]) > 1e-6f) {
              ++wrong;
              // One differing value settles the row, so a bad row counts once.
              break;
            }
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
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
    // Rows have unit length, so the dot product is the cosine of the angle between policy and
    // request.
    scores.push_back(std::inner_product(row.begin(), row.end(), request->row(0).begin(), 0.0));
  }
  // Index 1 is the policy on financial transfers; the one on payments right after it is the
  // closest rival.
  EXPECT_EQ(std::max_element(scores.begin(), scores.end()) - scores.begin(), 1);
}

// The vectors the training pipeline measured for the shipped graph in ONNX Runtime: the C++
// tokenizer, pooling and normalisation must give the same.
TEST_F(ShippedEmbedder, ReproducesThePipelinesVectors) {
  // The path is a macro the build must define. The file itself may be absent, and then the test is
  // skipped.
  const std::filesystem::path golden_path = ORVANE_MODEL_GOLDEN_FILE;
  if (!std::filesystem::exists(golden_path)) GTEST_SKIP() << golden_path << " is not there";
  std::ifstream in(golden_path);
  const auto golden = common::Json::parse(in);
  const double tolerance = golden.at("tolerance").get<double>();
  const auto& cases = golden.at("policy_embedder").at("cases");
  // With no cases the loop would check nothing and the test would pass.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto text = c.at("text").get<std::string>();
    const auto expected = c.at("embedding").get<std::vector<double>>();
    const auto matrix = embedder.embed({text});
    ASSERT_TRUE(matrix) << text;
    const auto row = matrix->row(0);
    ASSERT_EQ(row.size(), expected.size()) << text;
    // Keeps the largest deviation over all values, so a failing text reports one number to compare
    // with the tolerance from the file.
    double largest = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) largest = std::max(largest, std::abs(row[i] - expected[i]));
    EXPECT_LE(largest, tolerance) << text;
  }
}

}  // namespace
}  // namespace orvane::packages::brain::embedder
