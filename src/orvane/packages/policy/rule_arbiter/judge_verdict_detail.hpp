#pragma once

#include <string>

#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// A verdict from the members of a judge's reply or of a stored record, with `raw` as given.
// Throws common::ConversionError when `members` is not a mapping or a member cannot become its field.
VerdictPtr verdict_from_members(const Json& members, std::string raw);

// Every field but `raw`, in field order: the form in which verdicts are stored.
Json verdict_to_members(const JudgeVerdict& verdict);

}  // namespace orvane::packages::policy::rule_arbiter::detail
