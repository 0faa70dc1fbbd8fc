#pragma once

#include <memory>

#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"

namespace orvane::packages::policy::rule_arbiter {

// Register the active judge. Pass a provider or a ready RuleArbiter.
ORVANE_RULE_ARBITER_EXPORT void set_rule_arbiter(std::shared_ptr<RuleArbiter> judge);
ORVANE_RULE_ARBITER_EXPORT void set_rule_arbiter(std::shared_ptr<Provider> provider);  // wrapped with the default 400 tokens

// The registered judge, or null. Callers keep the judge they fetched even if it is replaced.
ORVANE_RULE_ARBITER_EXPORT std::shared_ptr<RuleArbiter> get_rule_arbiter();
ORVANE_RULE_ARBITER_EXPORT void clear_rule_arbiter();

}  // namespace orvane::packages::policy::rule_arbiter
