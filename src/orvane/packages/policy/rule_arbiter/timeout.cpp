#include "orvane/packages/policy/rule_arbiter/timeout.hpp"

#include <cstdlib>

#include "orvane/common/json_text.hpp"
#include "orvane/common/value.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

double judge_timeout_budget() {
  const char* configured = std::getenv("ORVANE_JUDGE_TIMEOUT_S");
  return common::parse_decimal(configured != nullptr ? configured : common::double_text(JUDGE_TIMEOUT_S));
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
