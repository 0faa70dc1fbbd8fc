#include "orvane/packages/policy/rule_arbiter/registry.hpp"

#include <utility>

namespace orvane::packages::policy::rule_arbiter {

common::SharedSlot<RuleArbiter> detail::ACTIVE_JUDGE;

void set_rule_arbiter(std::shared_ptr<RuleArbiter> judge) { detail::ACTIVE_JUDGE.store(std::move(judge)); }

void set_rule_arbiter(std::shared_ptr<Provider> provider) {
  detail::ACTIVE_JUDGE.store(std::make_shared<RuleArbiter>(std::move(provider)));
}

std::shared_ptr<RuleArbiter> get_rule_arbiter() { return detail::ACTIVE_JUDGE.load(); }

void clear_rule_arbiter() { detail::ACTIVE_JUDGE.store(nullptr); }

}  // namespace orvane::packages::policy::rule_arbiter
