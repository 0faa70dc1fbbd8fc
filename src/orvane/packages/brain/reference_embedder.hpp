#pragma once

#include "orvane/packages/brain/embedder.hpp"

namespace orvane::packages::brain::embedder {

// The shipped sentence encoder; unavailable while its artifact is not shipped.
class ReferenceEmbedder final : public Embedder {
 public:
  bool available() override;
  std::optional<Matrix> embed(const std::vector<std::string>& texts) override;
};

}  // namespace orvane::packages::brain::embedder
