#include "orvane/packages/brain/reference_embedder.hpp"

namespace orvane::packages::brain::embedder {

bool ReferenceEmbedder::available() { return false; }

std::optional<Matrix> ReferenceEmbedder::embed(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace orvane::packages::brain::embedder
