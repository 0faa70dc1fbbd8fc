#pragma once

#include <array>
#include <string_view>

#include "orvane/common/json.hpp"

namespace orvane::packages::policy::rule_arbiter {

// Tier-1 gate: spend tokens ONLY where heuristics are genuinely unsure.
// Throws common::ConversionError when `layer1` is not a mapping or its confidence is not a number.
bool should_judge(const common::Json& layer1);

namespace detail {
inline constexpr std::array<std::string_view, 6> MUTATING_INTENTS = {
    "EMAIL_SEND", "DATABASE_WRITE", "FILE_WRITE", "CODE_EXECUTION", "FINANCIAL_TRANSFER", "SYSTEM_ADMIN"};
}  // namespace detail

}  // namespace orvane::packages::policy::rule_arbiter
