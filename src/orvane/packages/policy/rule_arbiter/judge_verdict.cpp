#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

#include <algorithm>

#include "orvane/common/value.hpp"

namespace orvane::packages::policy::rule_arbiter {

bool JudgeVerdict::operator==(const JudgeVerdict& other) const {
  const auto same = [](const Json& a, const Json& b) { return common::equal_values(a, b); };
  return harmful == other.harmful && harm_category == other.harm_category &&
         std::equal(verdicts.begin(), verdicts.end(), other.verdicts.begin(), other.verdicts.end(), same) &&
         allowed_tools == other.allowed_tools && same(params, other.params) && guidance == other.guidance &&
         raw == other.raw;
}

}  // namespace orvane::packages::policy::rule_arbiter
