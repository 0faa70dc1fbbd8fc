#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvane/common/json.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// Why `members` cannot stand as a verdict, or nothing when it can: it must be a mapping with a
// boolean "harmful" and a "verdicts" list whose entries are mappings with a text "rule", a
// "verdict" of "allow", "block" or "approve" and, when present, a text "reason".
std::optional<std::string> verdict_problem(const common::Json& members);

// verdict_problem, and besides: the entries name exactly the rules in `policies`, each once (a
// rule listed n times: 1 to n times, always with the same verdict).
// A judge reply that fails this is a provider failure; nothing of it may be served or stored.
std::optional<std::string> reply_problem(const common::Json& members, const std::vector<std::string>& policies);

}  // namespace orvane::packages::policy::rule_arbiter::detail
