/*
 * Holds the process's one active judge in a shared slot that the setters replace and clearing
 * empties.
 */
#include "orvane/packages/policy/rule_arbiter/registry.hpp"

#include <utility>

#include "orvane/common/shared_slot.hpp"

namespace orvane::packages::policy::rule_arbiter {

namespace detail {
common::SharedSlot<RuleArbiter> ACTIVE_JUDGE;
}  // namespace detail

void set_rule_arbiter(std::shared_ptr<RuleArbiter> judge) { detail::ACTIVE_JUDGE.store(std::move(judge)); }

void set_rule_arbiter(std::shared_ptr<Provider> provider) {
  // A null provider is wrapped as well; the slot then holds a judge whose ask throws.
  detail::ACTIVE_JUDGE.store(std::make_shared<RuleArbiter>(std::move(provider)));
}

std::shared_ptr<RuleArbiter> get_rule_arbiter() { return detail::ACTIVE_JUDGE.load(); }

void clear_rule_arbiter() { detail::ACTIVE_JUDGE.store(nullptr); }

}  // namespace orvane::packages::policy::rule_arbiter
