#pragma once

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvane::packages::policy::rule_arbiter::detail {

inline constexpr double JUDGE_TIMEOUT_S = 2.0;

// The budget passed before the callable finished; the message names the budget
// ("timed out after 2 s"), so that a skipped judge's log line says why.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(double budget_s);
};

// The budget of the judge call running on this thread: when it ends and how long it was.
struct JudgeBudget {
  std::chrono::steady_clock::time_point deadline;
  double seconds;
};

// Set while with_timeout runs a callable under a bound, on the thread that runs it, so that a
// judge can end its own work in time instead of merely being stopped waiting for.
std::optional<JudgeBudget> current_judge_budget() noexcept;

class JudgeBudgetScope {
 public:
  explicit JudgeBudgetScope(std::optional<JudgeBudget> budget) noexcept;
  ~JudgeBudgetScope();
  JudgeBudgetScope(const JudgeBudgetScope&) = delete;
  JudgeBudgetScope& operator=(const JudgeBudgetScope&) = delete;

 private:
  std::optional<JudgeBudget> outer_;
};

// ORVANE_JUDGE_TIMEOUT_S when set (even to empty text), else JUDGE_TIMEOUT_S.
// Throws common::ConversionError when the variable's text is not a number.
double judge_timeout_budget();

// Runs `fn` on a worker thread of its own and uses its answer only if it came within the budget;
// either way the call returns only after `fn` has ended. A budget of 0 or less (or NaN) runs `fn`
// on the calling thread without a bound; an infinite one waits without a bound. `fn`'s own error
// reaches the caller unchanged.
template <class Fn>
std::invoke_result_t<Fn&> with_timeout(Fn fn) {
  const double budget = judge_timeout_budget();
  if (!(budget > 0.0)) return fn();

  // Beyond about thirty years the clock arithmetic would overflow; that is no bound at all.
  const bool bounded = budget < 1e9;
  std::optional<JudgeBudget> bound;
  if (bounded) {
    const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(budget));
    bound = JudgeBudget{std::chrono::steady_clock::now() + length, budget};
  }
  std::packaged_task<std::invoke_result_t<Fn&>()> task([fn = std::move(fn), bound]() mutable {
    const JudgeBudgetScope scope(bound);
    return fn();
  });
  auto outcome = task.get_future();
  std::thread worker(std::move(task));
  const bool in_time = !bounded || outcome.wait_until(bound->deadline) == std::future_status::ready;
  worker.join();
  if (!in_time) throw TimeoutError(budget);
  return outcome.get();
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
