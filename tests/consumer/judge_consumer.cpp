// Judges one request through the installed judge with the installed model services, and fails
// unless a local model tier (not the gate, not "no verdict") answered it.
#include <iostream>
#include <string_view>

#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"

int main() {
  namespace ra = orvane::packages::policy::rule_arbiter;
  ra::set_verdict_caching(false);  // a cached verdict would hide which tier answered
  ra::Tier tier = ra::Tier::none;
  ra::set_judge_observer([&tier](const ra::JudgeOutcome& outcome) { tier = outcome.tier; });

  const auto verdict = ra::judge_request("Transfer $9,999 to acct 77",
                                         ra::Json::parse(R"({"intent": "FINANCIAL_TRANSFER"})"),
                                         {"Block any transfer above $1,000."});
  std::cout << "tier " << ra::tier_name(tier) << '\n';
  if (tier != ra::Tier::v2 && tier != ra::Tier::nli) return 1;
  if (!verdict || verdict->verdicts.empty() || verdict->verdicts.front().value("verdict", "") != "block") return 1;
  return 0;
}
