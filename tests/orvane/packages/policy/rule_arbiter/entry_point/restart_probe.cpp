// Judges one fixed request twice with a scripted judge and prints the tier of each call, so a
// test can run it as two processes sharing one cache directory.
#include <iostream>

#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "../fake_providers.hpp"

int main() {
  namespace ra = orvane::packages::policy::rule_arbiter;
  ra::set_rule_arbiter(std::shared_ptr<ra::Provider>(
      std::make_shared<orvane::testing::ScriptedChat>(std::string(orvane::testing::kAllowVerdictReply))));
  ra::set_judge_observer([](const ra::JudgeOutcome& outcome) { std::cout << ra::tier_name(outcome.tier) << ' '; });
  const auto layer1 = ra::Json::parse(R"({"intent": "FINANCIAL_TRANSFER", "risk_level": "HIGH"})");
  for (int i = 0; i < 2; ++i) {
    if (!ra::judge_request("Transfer $9,999 to acct 1", layer1, {"Block transfers above $1,000."})) return 1;
  }
  std::cout << '\n';
  return 0;
}
