#pragma once

#include "orvane/common/json.hpp"
#include "orvane/packages/context/execution_context.hpp"

namespace orvane::tools {

// The context an `orvane audit` line describes: each list in its "state" becomes history items
// ({"role": r, "content": c} a chat message, every other item a plain value), its
// "validation_result" the Layer-1 result. A LineError when "state" is missing or not an object.
packages::context::ExecutionContext audit_context(const common::Json& line);

}  // namespace orvane::tools
