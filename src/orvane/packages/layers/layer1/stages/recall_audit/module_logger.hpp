#pragma once

#include "orvane/common/logging.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit::detail {

// The module's one logger, obtained when the module loads.
inline const std::shared_ptr<spdlog::logger> logger =
    common::logging::module_logger("orvane.packages.layers.layer1.stages.recall_audit");

}  // namespace orvane::packages::layers::layer1::stages::recall_audit::detail
