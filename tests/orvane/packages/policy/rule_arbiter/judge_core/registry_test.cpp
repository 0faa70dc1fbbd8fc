/*
 * Checks the single process-wide slot that holds the current judge. A plain provider is wrapped in
 * a RuleArbiter when registered, whereas a RuleArbiter or a subclass is kept as the same object.
 * Callers get a shared pointer, so a judge they hold keeps working after the slot is replaced or
 * cleared.
 */
#include <gtest/gtest.h>

#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "../fake_providers.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

class Registry : public ::testing::Test {
 protected:
  // The slot outlives a test; without this, the test for an empty slot would depend on the order
  // of execution.
  void TearDown() override { clear_rule_arbiter(); }
};

TEST_F(Registry, IsEmptyUntilSomethingIsRegistered) { EXPECT_EQ(get_rule_arbiter(), nullptr); }

TEST_F(Registry, WrapsAPlainProviderWithTheDefaultBudget) {
  auto provider = std::make_shared<orvane::testing::ScriptedChat>(orvane::testing::kEmptyVerdictReply);
  set_rule_arbiter(std::shared_ptr<Provider>(provider));
  const auto judge = get_rule_arbiter();
  ASSERT_NE(judge, nullptr);
  EXPECT_EQ(judge->provider(), provider);
  EXPECT_EQ(judge->max_tokens(), 400);
}

TEST_F(Registry, KeepsAReadyJudgeAndItsSubclassesAsTheyAre) {
  struct CustomJudge : RuleArbiter {
    // A budget of 7 differs from the default 400, so a judge that had been wrapped or rebuilt
    // would show.
    CustomJudge() : RuleArbiter(nullptr, 7) {}
  };
  auto custom = std::make_shared<CustomJudge>();
  set_rule_arbiter(custom);
  EXPECT_EQ(get_rule_arbiter(), custom);
  EXPECT_EQ(get_rule_arbiter()->max_tokens(), 7);
}

TEST_F(Registry, TheLastRegistrationWinsAndClearEmpties) {
  auto first = std::make_shared<RuleArbiter>(nullptr);
  auto second = std::make_shared<RuleArbiter>(nullptr);
  set_rule_arbiter(first);
  set_rule_arbiter(second);
  EXPECT_EQ(get_rule_arbiter(), second);
  clear_rule_arbiter();
  EXPECT_EQ(get_rule_arbiter(), nullptr);
}

TEST_F(Registry, AnAbsentProviderGivesAJudgeThatFailsWhenAsked) {
  // A null provider still fills the slot; the error waits until judge is called.
  set_rule_arbiter(std::shared_ptr<Provider>());
  ASSERT_NE(get_rule_arbiter(), nullptr);
  EXPECT_THROW(get_rule_arbiter()->judge("p", Json::object(), {}), std::runtime_error);
}

TEST_F(Registry, AJudgeInUseOutlivesItsReplacement) {
  set_rule_arbiter(std::make_shared<RuleArbiter>(std::make_shared<orvane::testing::ScriptedChat>(orvane::testing::kEmptyVerdictReply)));
  const auto in_use = get_rule_arbiter();
  clear_rule_arbiter();
  EXPECT_EQ(in_use->judge("p", Json::object(), {})->raw, orvane::testing::kEmptyVerdictReply);
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
