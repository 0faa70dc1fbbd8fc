#pragma once

#include <string>
#include <vector>

#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter {

// The shipped NLI head's verdict: one allow/block entry "[i] policy" per policy, or null when
// the head or its tokenizer is not shipped or there are no policies. Errors while scoring a
// policy reach the caller.
ORVANE_RULE_ARBITER_EXPORT VerdictPtr nli_verdict(const std::string& prompt, const std::vector<std::string>& policies);

}  // namespace orvane::packages::policy::rule_arbiter
