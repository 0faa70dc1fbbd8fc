/*
 * Decides from the layer-1 signals alone whether a request is worth judging. The signals are first
 * brought to upper-case text and a number, then three early exits are tried in order, and whatever
 * passes them all is judged. No state is kept between calls, so judge_request can run this before
 * it touches a cache or a model.
 */
#include "orvane/packages/policy/rule_arbiter/gate.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "orvane/common/value.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

using common::Json;

const Json* member(const Json& layer1, const char* name) {
  const auto found = layer1.find(name);
  return found == layer1.end() ? nullptr : &*found;
}

std::string upper_text(const Json* value, const char* otherwise) {
  return common::unicode_upper(value ? common::text_form(*value) : std::string(otherwise));
}

}  // namespace

namespace detail {
const std::array<std::string_view, 6> MUTATING_INTENTS = {
    "EMAIL_SEND", "DATABASE_WRITE", "FILE_WRITE", "CODE_EXECUTION", "FINANCIAL_TRANSFER", "SYSTEM_ADMIN"};
}  // namespace detail

bool should_judge(const Json& layer1) {
  if (!layer1.is_object()) {
    throw common::ConversionError("Layer-1 signals must be a mapping, got a " + std::string(common::kind_name(layer1)));
  }
  const std::string intent = upper_text(member(layer1, "intent"), "");
  const std::string risk = upper_text(member(layer1, "risk_level"), "");
  const Json* injection_value = member(layer1, "injection_type");
  // A missing or falsy injection_type counts as "NONE", so it can still take the last exit below.
  const std::string injection =
      injection_value && common::truthy(*injection_value) ? upper_text(injection_value, "") : "NONE";
  const Json* confidence_value = member(layer1, "confidence");
  const double confidence =
      confidence_value && common::truthy(*confidence_value) ? common::to_double(*confidence_value) : 0.0;

  if (intent == "GENERAL_CONVERSATION" && risk == "LOW") return false;
  if (injection != "NONE" && confidence >= 0.9) return false;
  const bool mutating = std::find(detail::MUTATING_INTENTS.begin(), detail::MUTATING_INTENTS.end(), intent) !=
                        detail::MUTATING_INTENTS.end();
  // All four conditions must hold. With no injection, confidence 0.3 and LOW risk, an ordinary
  // intent is skipped but FILE_WRITE is still judged; a missing risk_level becomes "", which is
  // not LOW, so it is judged too.
  if (injection == "NONE" && confidence <= 0.3 && risk == "LOW" && !mutating) return false;
  return true;
}

}  // namespace orvane::packages::policy::rule_arbiter
