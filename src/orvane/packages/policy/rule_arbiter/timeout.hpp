#pragma once

#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvane::packages::policy::rule_arbiter::detail {

inline constexpr double JUDGE_TIMEOUT_S = 2.0;

// The budget passed before the callable finished. Carries no message.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError() : std::runtime_error("") {}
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

  std::packaged_task<std::invoke_result_t<Fn&>()> task(std::move(fn));
  auto outcome = task.get_future();
  std::thread worker(std::move(task));
  // Beyond about thirty years the clock arithmetic would overflow; that is no bound at all.
  const bool bounded = budget < 1e9;
  const bool in_time =
      !bounded || outcome.wait_for(std::chrono::duration<double>(budget)) == std::future_status::ready;
  worker.join();
  if (!in_time) throw TimeoutError();
  return outcome.get();
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
