#pragma once

#include "orvane/common/json.hpp"

namespace orvane::tools {

// Lays `settings` over the decision mapping of the host scanner in use (for example
// {"judge_local_escalate": [0.2, 0.8]}): the program's own scanner settings, given on its command
// line rather than in a settings file. The scan itself is unchanged.
void overlay_scanner_decision(const common::Json& settings);

}  // namespace orvane::tools
