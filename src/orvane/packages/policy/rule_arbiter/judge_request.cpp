/*
 * Takes one request through the gate, the caches, the local models and the LLM judge until one of
 * them ends the call, and sends each normal return through one OutcomeReport so that the observer
 * hears of it. A hit in the shared or disk cache is copied to the other caches on the way out. The
 * process-wide state here is the observer slot and the caching switch, and both may change while a
 * request runs: the observer is fixed at the start, whereas the switch is read again before a
 * verdict is stored.
 */
#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"

#include <atomic>
#include <memory>

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/escalation.hpp"
#include "orvane/packages/policy/rule_arbiter/gate.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "orvane/packages/policy/rule_arbiter/request_key.hpp"
#include "orvane/packages/policy/rule_arbiter/scored_verdict.hpp"
#include "orvane/packages/policy/rule_arbiter/shared_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/timeout.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

common::SharedSlot<const JudgeObserver> observer_slot;
std::atomic<bool> caching{true};

// Reports the outcome to the observer, if one was set when the call began.
class OutcomeReport {
 public:
  // Loaded once, so replacing the observer during a call does not affect that call, and the shared
  // pointer keeps the old one alive until the report is made.
  OutcomeReport() : observer_(observer_slot.load()) {
    if (observer_) started_ = std::chrono::steady_clock::now();
  }
  VerdictPtr operator()(Tier tier, VerdictPtr verdict) const {
    // The flags are copied into the outcome here, so judge_request must set them before it
    // reports. The two score members are views into scores_.
    if (observer_) {
      (*observer_)({tier, std::chrono::steady_clock::now() - started_, escalated, judge_call, scores_.violation_p,
                    scores_.positions});
    }
    return verdict;
  }
  // The local tier's scores, reported with the outcome.
  void scored(const detail::ScoredVerdict& local) {
    // The verdict is left null because the observer gets only the numbers.
    if (observer_) scores_ = {nullptr, local.violation_p, local.positions};
  }

  bool escalated = false;
  JudgeCall judge_call = JudgeCall::not_asked;

 private:
  std::shared_ptr<const JudgeObserver> observer_;
  std::chrono::steady_clock::time_point started_;
  detail::ScoredVerdict scores_;
};

// The caches a verdict goes into, each fetched once per request; none while caching is off.
struct Caches {
  std::shared_ptr<detail::SharedCache> shared;
  std::shared_ptr<detail::DiskCache> disk;

  void remember(const std::string& key, const VerdictPtr& verdict) const {
    // Read again because judging can take long: if caching was switched off meanwhile, nothing is
    // stored. If it was switched on meanwhile, only the memory cache is filled, since the other
    // two pointers were never fetched.
    if (!caching.load()) return;
    detail::CACHE.put(key, verdict);
    if (shared) shared->put(key, verdict);
    if (disk) disk->put(key, verdict);
  }
};

// The judge's verdict within the budget, or null after the warning.
VerdictPtr ask_judge(RuleArbiter& judge, const std::string& prompt, const Json& layer1,
                     const std::vector<std::string>& policies, const Json& tools, JudgeCall& call) {
  try {
    // The runner returns only once the call has ended, so borrowing the arguments is safe.
    VerdictPtr verdict = detail::with_timeout([&] { return judge.judge(prompt, layer1, policies, tools); });
    // Reached for a null verdict too; judge_request then handles it like a judge that gave
    // nothing.
    call = JudgeCall::answered;
    return verdict;
  } catch (const detail::TimeoutError& e) {
    call = JudgeCall::timed_out;
    common::logging::logf(*detail::logger, spdlog::level::warn, "judge skipped (%s)", e.what());
  } catch (const std::exception& e) {
    call = JudgeCall::failed;
    common::logging::logf(*detail::logger, spdlog::level::warn, "judge skipped (%s)", e.what());
  } catch (...) {
    // A provider may throw anything; the request still fails closed.
    call = JudgeCall::failed;
    common::logging::logf(*detail::logger, spdlog::level::warn, "judge skipped (%s)", "unknown error");
  }
  return nullptr;
}

// One doubtful policy is enough: with a band of [0.4, 0.6], scores of 0.1 and 0.5 make the whole
// verdict unsure. Without a band, no verdict is.
bool unsure(const detail::ScoredVerdict& local) {
  const auto band = detail::escalation_band();
  return band && band->holds_any(local.violation_p);
}

}  // namespace

VerdictPtr judge_request(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                         const Json& tools) {
  OutcomeReport report;
  // The gate comes before the key and the caches, so a gated request costs no lookup. If it
  // throws, the call ends without a report.
  if (!should_judge(layer1)) return report(Tier::gate, nullptr);

  const std::string key = detail::request_key(prompt, layer1, policies);
  const bool cached = caching.load();
  if (VerdictPtr hit = cached ? detail::CACHE.get(key) : nullptr) return report(Tier::memory, std::move(hit));

  Caches caches;
  if (cached) caches.shared = detail::get_shared_cache();
  if (caches.shared) {
    if (VerdictPtr hit = caches.shared->get(key)) {
      detail::CACHE.put(key, hit);
      // The disk cache is normally fetched only after a shared miss, so it has to be fetched here
      // for the copy.
      if (const auto disk = detail::get_disk_cache()) disk->put(key, hit);
      return report(Tier::shared, std::move(hit));
    }
  }
  if (cached) caches.disk = detail::get_disk_cache();
  if (caches.disk) {
    if (VerdictPtr hit = caches.disk->get(key)) {
      detail::CACHE.put(key, hit);
      if (caches.shared) caches.shared->put(key, hit);
      return report(Tier::disk, std::move(hit));
    }
  }

  Tier local_tier = Tier::v2;
  detail::ScoredVerdict local = detail::v2_scored(prompt, policies);
  // The NLI head runs only when v2 gave no verdict. The whole result is replaced, so the scores
  // belong to the tier named in local_tier.
  if (!local.verdict) {
    local_tier = Tier::nli;
    local = detail::nli_scored(prompt, policies);
  }
  report.scored(local);

  // Fetched once, so the judge that justifies holding a verdict back is the same one that is
  // asked, even if the registration changes in between.
  const std::shared_ptr<RuleArbiter> judge = get_rule_arbiter();
  // A local verdict inside the escalation band is held back, but only for a judge to go to.
  report.escalated = local.verdict && judge && unsure(local);
  if (local.verdict && !report.escalated) {
    caches.remember(key, local.verdict);
    return report(local_tier, std::move(local.verdict));
  }
  // No local verdict can be lost here: one is held back only when a judge exists.
  if (!judge) return report(Tier::none, nullptr);

  VerdictPtr verdict = ask_judge(*judge, prompt, layer1, policies, tools, report.judge_call);
  if (!verdict) {
    // Never worse than without the band; not cached, so the next identical request asks again.
    return report.escalated ? report(local_tier, std::move(local.verdict)) : report(Tier::none, nullptr);
  }
  caches.remember(key, verdict);
  return report(Tier::llm, std::move(verdict));
}

std::string_view tier_name(Tier tier) noexcept {
  switch (tier) {
    case Tier::gate: return "gate";
    case Tier::memory: return "memory";
    case Tier::shared: return "shared";
    case Tier::disk: return "disk";
    case Tier::v2: return "v2";
    case Tier::nli: return "nli";
    case Tier::llm: return "llm";
    // Falls to the last return, which also serves a value outside the enumeration.
    case Tier::none: break;
  }
  return "none";
}

void set_judge_observer(JudgeObserver observer) {
  // An empty function is stored as a null pointer, which is what OutcomeReport tests for.
  observer_slot.store(observer ? std::make_shared<const JudgeObserver>(std::move(observer)) : nullptr);
}

// Switching off clears nothing, so entries already stored can be hit again after switching on.
void set_verdict_caching(bool enabled) { caching.store(enabled); }

}  // namespace orvane::packages::policy::rule_arbiter
