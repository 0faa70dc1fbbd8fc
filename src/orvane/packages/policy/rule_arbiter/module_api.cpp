/*
 * Collects the module's functions in one constant table and returns its address through a single C
 * symbol, so a host needs one lookup to reach them all. The table has static storage, so the
 * pointer holds for as long as the module stays loaded.
 */
#include "orvane/packages/policy/rule_arbiter/module_api.hpp"

#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/ollama_rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

// Braces fix the order: v2 loads before the NLI head. A second call does not retry a failed NLI
// load.
LocalTiers warm_up() { return {detail::get_v2().session != nullptr, detail::get_nli() != nullptr}; }

std::size_t memory_cache_entries() { return detail::CACHE.size(); }

std::shared_ptr<RuleArbiter> make_ollama(const std::string& model, const std::string& host, int timeout_s) {
  return std::make_shared<OllamaRuleArbiter>(model, host, timeout_s);
}

// The initialisers must keep the member order of ModuleApi. The cast selects the shared_ptr form
// of set_rule_arbiter.
const ModuleApi kApi{
    .judge_request = &judge_request,
    .set_judge_observer = &set_judge_observer,
    .set_verdict_caching = &set_verdict_caching,
    .memory_cache_entries = &memory_cache_entries,
    .warm_up = &warm_up,
    .tier_name = &tier_name,
    .set_rule_arbiter = static_cast<void (*)(std::shared_ptr<RuleArbiter>)>(&set_rule_arbiter),
    .clear_rule_arbiter = &clear_rule_arbiter,
    .make_ollama_rule_arbiter = &make_ollama,
};

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter

extern "C" const orvane::packages::policy::rule_arbiter::ModuleApi* orvane_rule_arbiter_api() {
  return &orvane::packages::policy::rule_arbiter::kApi;
}
