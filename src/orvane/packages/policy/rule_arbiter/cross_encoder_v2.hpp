#pragma once

#include <string>
#include <vector>

#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter {

// The shipped cross-encoder's verdict: one allow/block entry per scored policy (at most five
// when the host embedder can rank them), or null when the tier is unavailable, there are no
// policies, or anything fails on the way. Never throws.
ORVANE_RULE_ARBITER_EXPORT VerdictPtr v2_verdict(const std::string& prompt, const std::vector<std::string>& policies);

}  // namespace orvane::packages::policy::rule_arbiter
