/*
 * Reads an optional probability band from the host scanner's decision and tests whether scores
 * fall inside it; an absent setting gives no band silently, a malformed one gives none with a
 * warning.
 */
#include "orvane/packages/policy/rule_arbiter/escalation.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "orvane/common/json_text.hpp"
#include "orvane/packages/policy/rule_arbiter/host_services.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

using common::Json;

// Integers are accepted, so [0, 1] covers the whole range and [0.5, 0.5] a single point, while
// [0.7, 0.3] is rejected.
std::optional<EscalationBand> band_of(const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
  const EscalationBand band{value[0].get<double>(), value[1].get<double>()};
  // Written so that NaN fails too.
  if (!(band.low >= 0.0 && band.low <= band.high && band.high <= 1.0)) return std::nullopt;
  return band;
}

// One warning per bad value, not one per request.
void warn_once(const Json& value) {
  static std::mutex mutex;
  static std::string last_warned;
  const std::string text = common::write_json(value, common::NonAscii::Keep);
  {
    // Guards only the remembered text, so logging happens outside the lock. Just the latest text
    // is kept: bad values A, A, B, A warn three times.
    const std::lock_guard lock(mutex);
    if (text == last_warned) return;
    last_warned = text;
  }
  common::logging::logf(*logger, spdlog::level::warn,
                        "ignoring judge_local_escalate %s: it must be [low, high] with 0 <= low <= high <= 1",
                        text.c_str());
}

}  // namespace

bool EscalationBand::holds_any(std::span<const double> probabilities) const noexcept {
  // Both ends count: 0.6 lies in [0.4, 0.6]. An empty span gives false.
  return std::any_of(probabilities.begin(), probabilities.end(), [this](double p) { return p >= low && p <= high; });
}

std::optional<EscalationBand> escalation_band() {
  Json decision;
  try {
    const auto engine = host_scanner()->get_engine();
    if (!engine) return std::nullopt;
    decision = engine->decision();
  } catch (const std::exception&) {
    // A failing scanner means no band, not an error for the caller.
    return std::nullopt;
  }
  if (!decision.is_object()) return std::nullopt;
  const auto it = decision.find(ESCALATE_KEY);
  if (it == decision.end() || it->is_null()) return std::nullopt;
  auto band = band_of(*it);
  if (!band) warn_once(*it);
  return band;
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
