#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"

namespace orvane::packages::policy::rule_arbiter {

// Which local tiers are in service once their load has been tried.
struct LocalTiers {
  bool v2 = false;
  bool nli = false;
};

// What a host that loads the module with dlopen calls, reached through one symbol.
struct ModuleApi {
  VerdictPtr (*judge_request)(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                              const Json& tools);
  void (*set_judge_observer)(JudgeObserver observer);
  void (*set_verdict_caching)(bool enabled);
  std::size_t (*memory_cache_entries)();
  // Loads both local tiers now (the v2 one with its canary) instead of on first use.
  LocalTiers (*warm_up)();
  std::string_view (*tier_name)(Tier tier) noexcept;
  void (*set_rule_arbiter)(std::shared_ptr<RuleArbiter> judge);
  void (*clear_rule_arbiter)();
  std::shared_ptr<RuleArbiter> (*make_ollama_rule_arbiter)(const std::string& model, const std::string& host,
                                                           int timeout_s);
};

inline constexpr const char* kModuleApiSymbol = "orvane_rule_arbiter_api";

}  // namespace orvane::packages::policy::rule_arbiter

extern "C" ORVANE_RULE_ARBITER_EXPORT const orvane::packages::policy::rule_arbiter::ModuleApi* orvane_rule_arbiter_api();
