#pragma once

#include "orvane/common/logging.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// The module's one logger, obtained when the module loads.
inline const std::shared_ptr<spdlog::logger> logger =
    common::logging::module_logger("orvane.packages.policy.rule_arbiter");

}  // namespace orvane::packages::policy::rule_arbiter::detail
