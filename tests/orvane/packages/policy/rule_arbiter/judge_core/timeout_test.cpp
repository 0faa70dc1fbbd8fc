/*
 * Checks with_timeout, which runs a callable on a worker thread under a budget in seconds read
 * from ORVANE_JUDGE_TIMEOUT_S. A budget of zero or less runs it on the calling thread with no
 * limit, and current_judge_budget is then empty. An overrun does not abandon the worker: the
 * caller waits for its end and then gets TimeoutError. The variable belongs to the whole process,
 * so the fixture unsets it after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/timeout.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

using namespace std::chrono_literals;

class WithTimeout : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ORVANE_JUDGE_TIMEOUT_S"); }
  // The final 1 lets setenv overwrite, which tests that set several budgets in turn depend on.
  static void budget(const char* text) { setenv("ORVANE_JUDGE_TIMEOUT_S", text, 1); }
};

TEST_F(WithTimeout, TheDefaultBudgetIsTwoSeconds) { EXPECT_EQ(judge_timeout_budget(), 2.0); }

TEST_F(WithTimeout, ReturnsAQuickAnswerFromAWorkerThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  EXPECT_EQ(with_timeout([&] { return ran_on = std::this_thread::get_id(), 42; }), 42);
  EXPECT_NE(ran_on, caller);
}

TEST_F(WithTimeout, ANonPositiveBudgetRunsOnTheCallingThreadWithoutBound) {
  for (const char* text : {"0", "-1", " -0.5 "}) {
    budget(text);
    std::thread::id ran_on;
    EXPECT_EQ(with_timeout([&] {
                std::this_thread::sleep_for(20ms);
                return ran_on = std::this_thread::get_id(), 7;
              }),
              7);
    EXPECT_EQ(ran_on, std::this_thread::get_id()) << text;
  }
}

TEST_F(WithTimeout, AnUnreadableBudgetFailsBeforeTheCallableRuns) {
  // An empty variable differs from an unset one: unset gives 2 seconds, empty raises.
  for (const char* text : {"", "soon", "2s"}) {
    budget(text);
    bool ran = false;
    EXPECT_THROW(with_timeout([&] { return ran = true; }), common::ConversionError) << text;
    EXPECT_FALSE(ran);
  }
}

TEST_F(WithTimeout, PassesTheCallablesOwnErrorUnchanged) {
  struct JudgeFailure : std::runtime_error {
    JudgeFailure() : std::runtime_error("provider down") {}
  };
  // The budget 5 takes the worker path and 0 the calling thread; the exception must keep its type
  // on both.
  for (const char* text : {"5", "0"}) {
    budget(text);
    EXPECT_THROW(with_timeout([]() -> int { throw JudgeFailure(); }), JudgeFailure) << text;
  }
}

TEST_F(WithTimeout, AfterTheBudgetWaitsForTheCallableThenRaisesATimeoutNamingTheBudget) {
  budget("0.05");
  std::atomic<bool> finished{false};
  try {
    with_timeout([&] {
      // Sleeps 300 ms against a budget of 50 ms, so finished can be true in the handler only if
      // the caller waited well past the budget.
      std::this_thread::sleep_for(300ms);
      finished = true;
      return 1;
    });
    ADD_FAILURE() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "timed out after 0.05 s");
    EXPECT_TRUE(finished);  // the caller was held until the callable ended
  }
}

TEST_F(WithTimeout, ReadsTheBudgetAnewOnEveryCall) {
  const auto slow = [] {
    std::this_thread::sleep_for(100ms);
    return 3;
  };
  budget("0.01");
  EXPECT_THROW(with_timeout(slow), TimeoutError);
  budget("10");
  EXPECT_EQ(with_timeout(slow), 3);
}

TEST_F(WithTimeout, TheCallableSeesItsBudgetAndOtherThreadsSeeNone) {
  budget("5");
  const auto before = std::chrono::steady_clock::now();
  const std::optional<JudgeBudget> seen = with_timeout([] { return current_judge_budget(); });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->seconds, 5.0);
  // The deadline is set after "before" was read and ahead of the second clock reading, so these
  // bounds need no tolerance for a slow machine.
  EXPECT_GE(seen->deadline, before + 5s);
  EXPECT_LE(seen->deadline, std::chrono::steady_clock::now() + 5s);
  EXPECT_FALSE(current_judge_budget().has_value());
  budget("0");
  EXPECT_FALSE(with_timeout([] { return current_judge_budget(); }).has_value());
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter::detail
