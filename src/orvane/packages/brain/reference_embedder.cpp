#include "orvane/packages/brain/reference_embedder.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "orvane/common/onnx/session.hpp"
#include "orvane/common/recency_map.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/brain/model_store.hpp"

namespace orvane::packages::brain::embedder {
namespace {

constexpr const char* kModelFile = "policy_embedder_int8.onnx";
constexpr const char* kTokenizerDir = "policy_embedder_tokenizer";
constexpr std::size_t kMaxLength = 160;
// A gateway embeds the same policies on every request: their rows are kept, most recent first.
constexpr std::size_t kRememberedRows = 1024;
constexpr std::size_t kLongestRememberedText = 2048;  // bytes; the memory stays a few MB at most

// Scales the row in place: 3 and 4 have norm 5 and become 0.6 and 0.8. An all-zero row stays as it
// is, since dividing by its norm would give NaN.
void normalise(std::span<float> row) {
  double norm = 0.0;
  for (const float v : row) norm += static_cast<double>(v) * v;
  norm = std::sqrt(norm);
  if (norm == 0.0) return;
  for (float& v : row) v = static_cast<float>(v / norm);
}

}  // namespace

struct ReferenceEmbedder::Model {
  Model(const std::filesystem::path& model_path, const std::filesystem::path& tokenizer_dir)
      : session(model_path), tokenizer(common::tokenizer::Tokenizer::load(tokenizer_dir)) {}

  Matrix embed(const std::vector<std::string>& texts) const {
    Matrix matrix{.rows = texts.size()};
    for (std::size_t r = 0; r < texts.size(); ++r) {
      const std::vector<float> row = embed_one(texts[r]);
      if (r > 0 && row.size() != matrix.cols) throw std::runtime_error("unexpected embedding shape");
      matrix.cols = row.size();
      matrix.values.insert(matrix.values.end(), row.begin(), row.end());
    }
    return matrix;
  }

  // One run per text: the int8 graph quantises its activations with one scale per run, so a text
  // run among others gets a row that depends on them (rankings changed with the list). The row of
  // a text is therefore always the same, and may be remembered.
  std::vector<float> embed_one(const std::string& text) const {
    const bool rememberable = text.size() <= kLongestRememberedText;
    if (rememberable) {
      const std::lock_guard lock(remembered_mutex);
      if (const std::vector<float>* row = remembered.touch(text)) return *row;
    }
    common::onnx::Int64Inputs input;
    input.arrays = std::move(tokenizer.encode(text, kMaxLength).arrays);
    const common::onnx::Output out = session.run(input);
    if (out.shape.size() != 2 || out.shape[0] != 1) throw std::runtime_error("unexpected embedding shape");
    std::vector<float> row(out.values.begin(), out.values.end());
    normalise(row);
    if (rememberable) {
      const std::lock_guard lock(remembered_mutex);
      remembered.store(text, row);
      if (remembered.size() > kRememberedRows) remembered.evict_oldest();
    }
    return row;
  }

  common::onnx::Session session;
  common::tokenizer::Tokenizer tokenizer;
  mutable std::mutex remembered_mutex;
  mutable common::RecencyMap<std::vector<float>> remembered;
};

ReferenceEmbedder::ReferenceEmbedder() = default;
ReferenceEmbedder::~ReferenceEmbedder() = default;

const ReferenceEmbedder::Model* ReferenceEmbedder::model() {
  std::call_once(load_once_, [this] {
    try {
      // One store for both: a host may replace it between two look-ups.
      const auto store = model_store::current();
      const auto path = store->resolve_artifact(kModelFile);
      const auto tokenizer_dir = store->resolve_artifact_dir(kTokenizerDir);
      if (path && tokenizer_dir) model_ = std::make_unique<const Model>(*path, *tokenizer_dir);
    } catch (const std::exception&) {
      model_.reset();  // a model that cannot be loaded leaves the embedder unavailable
    }
  });
  return model_.get();
}

bool ReferenceEmbedder::available() { return model() != nullptr; }

std::optional<Matrix> ReferenceEmbedder::embed(const std::vector<std::string>& texts) {
  const Model* loaded = model();
  if (loaded == nullptr) return std::nullopt;
  return loaded->embed(texts);
}

}  // namespace orvane::packages::brain::embedder
