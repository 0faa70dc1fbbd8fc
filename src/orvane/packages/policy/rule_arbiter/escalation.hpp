#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace orvane::packages::policy::rule_arbiter::detail {

inline constexpr std::string_view ESCALATE_KEY = "judge_local_escalate";

// Violation probabilities in [low, high] (both ends included) are too unsure for a local
// verdict to stand when an LLM judge is registered.
struct EscalationBand {
  double low = 0.0;
  double high = 0.0;

  bool holds_any(std::span<const double> probabilities) const noexcept;
};

// The host scanner's "judge_local_escalate" setting, read afresh on every call like the v2
// threshold. Absent when unset or null, when the scanner cannot be reached, and when the value
// is not [low, high] with 0 <= low <= high <= 1; such a value is logged once at WARNING.
std::optional<EscalationBand> escalation_band();

}  // namespace orvane::packages::policy::rule_arbiter::detail
