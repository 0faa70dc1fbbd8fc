#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"

#include <memory>

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/gate.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head.hpp"
#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "orvane/packages/policy/rule_arbiter/request_key.hpp"
#include "orvane/packages/policy/rule_arbiter/shared_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/timeout.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

common::SharedSlot<const JudgeObserver> observer_slot;

// Reports the tier to the observer, if one was set when the call began.
class TierReport {
 public:
  TierReport() : observer_(observer_slot.load()) {
    if (observer_) started_ = std::chrono::steady_clock::now();
  }
  VerdictPtr operator()(Tier tier, VerdictPtr verdict) const {
    if (observer_) (*observer_)(tier, std::chrono::steady_clock::now() - started_);
    return verdict;
  }

 private:
  std::shared_ptr<const JudgeObserver> observer_;
  std::chrono::steady_clock::time_point started_;
};

// The caches a verdict goes into, each fetched once per request.
struct Caches {
  std::shared_ptr<detail::SharedCache> shared = detail::get_shared_cache();
  std::shared_ptr<detail::DiskCache> disk;

  void remember(const std::string& key, const VerdictPtr& verdict) const {
    detail::CACHE.put(key, verdict);
    if (shared) shared->put(key, verdict);
    if (disk) disk->put(key, verdict);
  }
};

}  // namespace

VerdictPtr judge_request(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                         const Json& tools) {
  const TierReport report;
  if (!should_judge(layer1)) return report(Tier::gate, nullptr);

  const std::string key = detail::request_key(prompt, layer1, policies);
  if (VerdictPtr hit = detail::CACHE.get(key)) return report(Tier::memory, std::move(hit));

  Caches caches;
  if (caches.shared) {
    if (VerdictPtr hit = caches.shared->get(key)) {
      detail::CACHE.put(key, hit);
      if (const auto disk = detail::get_disk_cache()) disk->put(key, hit);
      return report(Tier::shared, std::move(hit));
    }
  }
  caches.disk = detail::get_disk_cache();
  if (caches.disk) {
    if (VerdictPtr hit = caches.disk->get(key)) {
      detail::CACHE.put(key, hit);
      if (caches.shared) caches.shared->put(key, hit);
      return report(Tier::disk, std::move(hit));
    }
  }

  Tier local_tier = Tier::v2;
  VerdictPtr local = v2_verdict(prompt, policies);
  if (!local) {
    local_tier = Tier::nli;
    local = nli_verdict(prompt, policies);
  }
  if (local) {
    caches.remember(key, local);
    return report(local_tier, std::move(local));
  }

  const std::shared_ptr<RuleArbiter> judge = get_rule_arbiter();
  if (!judge) return report(Tier::none, nullptr);

  VerdictPtr verdict;
  try {
    // The runner returns only once the call has ended, so borrowing the arguments is safe.
    verdict = detail::with_timeout([&] { return judge->judge(prompt, layer1, policies, tools); });
  } catch (const std::exception& e) {
    common::logging::logf(*detail::logger, spdlog::level::warn, "judge skipped (%s)", e.what());
    return report(Tier::none, nullptr);
  } catch (...) {
    // A provider may throw anything; the request still fails closed.
    common::logging::logf(*detail::logger, spdlog::level::warn, "judge skipped (%s)", "unknown error");
    return report(Tier::none, nullptr);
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
    case Tier::none: break;
  }
  return "none";
}

void set_judge_observer(JudgeObserver observer) {
  observer_slot.store(observer ? std::make_shared<const JudgeObserver>(std::move(observer)) : nullptr);
}

}  // namespace orvane::packages::policy::rule_arbiter
