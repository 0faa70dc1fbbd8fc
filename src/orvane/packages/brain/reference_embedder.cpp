#include "orvane/packages/brain/reference_embedder.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "orvane/common/onnx/session.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/brain/model_store.hpp"

namespace orvane::packages::brain::embedder {
namespace {

constexpr const char* kModelFile = "policy_embedder_int8.onnx";
constexpr const char* kTokenizerDir = "policy_embedder_tokenizer";
constexpr std::size_t kMaxLength = 160;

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
    if (texts.empty()) return {};  // no rows; the model cannot run an empty batch
    // Every text padded to the same length, so the texts form one rows x kMaxLength batch.
    common::onnx::Int64Inputs batch;
    batch.rows = static_cast<std::int64_t>(texts.size());
    for (const std::string& text : texts) {
      const auto encoding = tokenizer.encode(text, kMaxLength);
      for (const auto& named : encoding.arrays) {
        auto found = std::find_if(batch.arrays.begin(), batch.arrays.end(),
                                  [&](const auto& gathered) { return gathered.first == named.first; });
        if (found == batch.arrays.end()) found = batch.arrays.insert(batch.arrays.end(), {named.first, {}});
        found->second.insert(found->second.end(), named.second.begin(), named.second.end());
      }
    }
    const common::onnx::Output out = session.run(batch);
    if (out.shape.size() != 2 || out.shape[0] != batch.rows) throw std::runtime_error("unexpected embedding shape");

    Matrix matrix{.rows = texts.size(), .cols = static_cast<std::size_t>(out.shape[1])};
    matrix.values.assign(out.values.begin(), out.values.end());
    for (std::size_t r = 0; r < matrix.rows; ++r) {
      normalise(std::span<float>(matrix.values.data() + r * matrix.cols, matrix.cols));
    }
    return matrix;
  }

  common::onnx::Session session;
  common::tokenizer::Tokenizer tokenizer;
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
