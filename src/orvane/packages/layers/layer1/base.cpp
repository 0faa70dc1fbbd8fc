/*
 * Destroys the coroutine frame a StageTask owns and rethrows the exception kept in it; a
 * moved-from task has no frame, so get throws logic_error.
 */
#include "orvane/packages/layers/layer1/base.hpp"

#include <stdexcept>

namespace orvane::packages::layers::layer1::base {

StageTask::~StageTask() {
  if (handle_) handle_.destroy();
}

void StageTask::get() const {
  if (!done()) throw std::logic_error("stage task has not finished");
  if (handle_.promise().error) std::rethrow_exception(handle_.promise().error);
}

Layer1Stage::~Layer1Stage() = default;

}  // namespace orvane::packages::layers::layer1::base
