#pragma once

#include "orvane/common/json.hpp"
#include "orvane/export/rule_arbiter.hpp"

namespace orvane::packages::policy::rule_arbiter {

// Tier-1 gate: spend tokens ONLY where heuristics are genuinely unsure.
// Throws common::ConversionError when `layer1` is not a mapping or its confidence is not a number.
ORVANE_RULE_ARBITER_EXPORT bool should_judge(const common::Json& layer1);

}  // namespace orvane::packages::policy::rule_arbiter
