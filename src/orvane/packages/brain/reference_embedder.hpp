#pragma once

#include <memory>
#include <mutex>

#include "orvane/packages/brain/embedder.hpp"

namespace orvane::packages::brain::embedder {

// The shipped sentence encoder ("policy_embedder_int8.onnx" with "policy_embedder_tokenizer"):
// mean-pooled, unit-length rows. Loaded on first use through the model store; unavailable when
// the store does not ship it or it cannot be loaded.
class ReferenceEmbedder final : public Embedder {
 public:
  ReferenceEmbedder();
  ~ReferenceEmbedder() override;

  bool available() override;
  std::optional<Matrix> embed(const std::vector<std::string>& texts) override;

 private:
  struct Model;
  const Model* model();

  std::once_flag load_once_;
  std::unique_ptr<const Model> model_;
};

}  // namespace orvane::packages::brain::embedder
