#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/export/brain.hpp"

// Turns texts into vectors for similarity ranking.
namespace orvane::packages::brain::embedder {

// Row-major rows × cols numbers, one row per embedded text.
struct ORVANE_BRAIN_EXPORT Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> values;

  // Throws std::out_of_range when the row or the stored values do not reach.
  std::span<const float> row(std::size_t index) const;
};

class ORVANE_BRAIN_EXPORT Embedder {
 public:
  virtual ~Embedder() = default;
  // Whether embeddings can be produced at all.
  virtual bool available() = 0;
  // One unit-length row per text, in order, or absent when nothing can be embedded.
  virtual std::optional<Matrix> embed(const std::vector<std::string>& texts) = 0;
};

// The embedder in use; a host replaces it at run time, and null brings back the reference one.
ORVANE_BRAIN_EXPORT std::shared_ptr<Embedder> get_embedder();
ORVANE_BRAIN_EXPORT void install(std::shared_ptr<Embedder> embedder);

}  // namespace orvane::packages::brain::embedder

extern "C" ORVANE_BRAIN_EXPORT void orvane_brain_get_embedder(std::shared_ptr<orvane::packages::brain::embedder::Embedder>* out);
