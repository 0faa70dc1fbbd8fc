#pragma once

#include <memory>

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"

namespace orvane::packages::policy::rule_arbiter {

// Register the active judge. Pass a provider or a ready RuleArbiter.
void set_rule_arbiter(std::shared_ptr<RuleArbiter> judge);
void set_rule_arbiter(std::shared_ptr<Provider> provider);  // wrapped with the default 400 tokens

// The registered judge, or null. Callers keep the judge they fetched even if it is replaced.
std::shared_ptr<RuleArbiter> get_rule_arbiter();
void clear_rule_arbiter();

namespace detail {
extern common::SharedSlot<RuleArbiter> ACTIVE_JUDGE;
}  // namespace detail

}  // namespace orvane::packages::policy::rule_arbiter
