#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter {

// The gateway's single entry point. Consults, cheapest first: the gate, the memory and disk
// caches, the shipped cross-encoder, the shipped NLI head, and the registered LLM judge under the
// judge time-out. Null means no verdict: the deterministic engine decides alone.
VerdictPtr judge_request(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                         const Json& tools = nullptr);

// Which tier ended a `judge_request` call; `gate` and `none` end it without a verdict.
enum class Tier { gate, memory, shared, disk, v2, nli, llm, none };

std::string_view tier_name(Tier tier) noexcept;

// Told how each call that returns ended and how long it took. It changes nothing, and nothing is
// measured while none is set. An empty function removes it.
using JudgeObserver = std::function<void(Tier tier, std::chrono::nanoseconds elapsed)>;
void set_judge_observer(JudgeObserver observer);

}  // namespace orvane::packages::policy::rule_arbiter
