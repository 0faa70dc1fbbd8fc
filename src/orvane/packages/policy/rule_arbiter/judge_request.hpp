#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter {

// The gateway's single entry point. Consults, cheapest first: the gate, the memory and disk
// caches, the shipped cross-encoder, the shipped NLI head, and the registered LLM judge under the
// judge time-out. Null means no verdict: the deterministic engine decides alone. With the
// scanner setting "judge_local_escalate" [low, high] and a judge registered, a local verdict with
// any violation probability inside the band is held back for the LLM judge; if the judge gives
// nothing the held-back verdict is returned, uncached.
ORVANE_RULE_ARBITER_EXPORT VerdictPtr judge_request(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                         const Json& tools = nullptr);

// Which tier ended a `judge_request` call; `gate` and `none` end it without a verdict.
enum class Tier { gate, memory, shared, disk, v2, nli, llm, none };

ORVANE_RULE_ARBITER_EXPORT std::string_view tier_name(Tier tier) noexcept;

// How one call that returned ended. `escalated` marks a local verdict inside the
// "judge_local_escalate" band that went on to the LLM judge: the tier is then `llm`, or the local
// tier when the judge gave nothing and the held-back local verdict stood.
// `violation_p` and `policy_positions` are the answering local tier's probability and policy
// index per verdict entry, when a local tier scored the request (empty otherwise); they are valid
// only during the call.
// `judge_call` says whether the LLM judge was asked and how that ended.
enum class JudgeCall { not_asked, answered, failed, timed_out };

struct JudgeOutcome {
  Tier tier = Tier::none;
  std::chrono::nanoseconds elapsed{0};
  bool escalated = false;
  JudgeCall judge_call = JudgeCall::not_asked;
  std::span<const double> violation_p;
  std::span<const std::size_t> policy_positions;
};

// Told how each call that returns ended, on the calling thread. It changes nothing, and nothing
// is measured while none is set. An empty function removes it.
using JudgeObserver = std::function<void(const JudgeOutcome& outcome)>;
ORVANE_RULE_ARBITER_EXPORT void set_judge_observer(JudgeObserver observer);

// Switches both verdict caches off (or on again) for the whole process, so that tooling which
// measures the tiers sees every request judged afresh. On by default.
ORVANE_RULE_ARBITER_EXPORT void set_verdict_caching(bool enabled);

}  // namespace orvane::packages::policy::rule_arbiter
