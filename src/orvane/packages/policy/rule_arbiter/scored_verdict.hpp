#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// A local tier's verdict with the violation probability behind each of its entries and the
// position of the policy each entry judges, in entry order, so the entry point can tell a
// confident verdict from a hesitant one.
struct ScoredVerdict {
  VerdictPtr verdict;
  std::vector<double> violation_p;
  std::vector<std::size_t> positions;
};

// The two local tiers with their probabilities; a null verdict under the same conditions as
// v2_verdict and nli_verdict.
ScoredVerdict v2_scored(const std::string& prompt, const std::vector<std::string>& policies);
ScoredVerdict nli_scored(const std::string& prompt, const std::vector<std::string>& policies);

}  // namespace orvane::packages::policy::rule_arbiter::detail
