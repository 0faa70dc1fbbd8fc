/*
 * Holds the embedder in use and gives checked access to the rows of its result. get_embedder
 * prefers the installed one and otherwise falls back to a shared reference embedder.
 */
#include "orvane/packages/brain/embedder.hpp"

#include <stdexcept>

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/brain/reference_embedder.hpp"

namespace orvane::packages::brain::embedder {
namespace {
common::SharedSlot<Embedder> installed;
}  // namespace

std::span<const float> Matrix::row(std::size_t index) const {
  // The second test covers values shorter than rows and cols promise: with 4 columns and 10
  // values, row 1 ends at 8 and passes, while row 2 needs 12 and throws.
  if (index >= rows || (index + 1) * cols > values.size()) {
    throw std::out_of_range("embedding row " + std::to_string(index) + " is outside a matrix of " +
                            std::to_string(rows) + " rows");
  }
  return {values.data() + index * cols, cols};
}

std::shared_ptr<Embedder> get_embedder() {
  if (auto embedder = installed.load()) return embedder;
  // Built on the first call that finds the slot empty, then reused.
  static const auto reference = std::make_shared<ReferenceEmbedder>();
  return reference;
}

void install(std::shared_ptr<Embedder> embedder) { installed.store(std::move(embedder)); }

}  // namespace orvane::packages::brain::embedder

extern "C" void orvane_brain_get_embedder(std::shared_ptr<orvane::packages::brain::embedder::Embedder>* out) {
  *out = orvane::packages::brain::embedder::get_embedder();
}
