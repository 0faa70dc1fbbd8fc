/*
 * Keeps each thread's judge budget and supplies with_timeout with its limit and its error.
 * JudgeBudgetScope sets the budget while it lives and then restores the earlier one, so scopes can
 * nest. current_judge_budget reads it on the same thread.
 */
#include "orvane/packages/policy/rule_arbiter/timeout.hpp"

#include <cstdio>
#include <cstdlib>

#include "orvane/common/json_text.hpp"
#include "orvane/common/value.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

namespace {

// One per thread: work handed on to a further thread sees no budget unless a scope is opened
// there.
thread_local std::optional<JudgeBudget> judge_budget;

std::string budget_text(double budget_s) {
  char text[64];
  std::snprintf(text, sizeof text, "timed out after %g s", budget_s);
  return text;
}

}  // namespace

TimeoutError::TimeoutError(double budget_s) : std::runtime_error(budget_text(budget_s)) {}

std::optional<JudgeBudget> current_judge_budget() noexcept { return judge_budget; }

JudgeBudgetScope::JudgeBudgetScope(std::optional<JudgeBudget> budget) noexcept : outer_(judge_budget) {
  judge_budget = budget;
}

JudgeBudgetScope::~JudgeBudgetScope() { judge_budget = outer_; }

double judge_timeout_budget() {
  const char* configured = std::getenv("ORVANE_JUDGE_TIMEOUT_S");
  return common::parse_decimal(configured != nullptr ? configured : common::double_text(JUDGE_TIMEOUT_S));
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
