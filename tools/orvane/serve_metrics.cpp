/*
 * Keeps the service's Prometheus metrics and renders them as text. The constructor registers every
 * metric family in one registry and creates the expected label combinations, so they show as zero
 * before anything happens. The reporting methods then look up a series by its labels and update
 * it; Add returns the existing series when the labels are already known. A scrape refreshes the
 * cache gauge and serialises the whole registry.
 */
#include "serve_metrics.hpp"

#include <prometheus/text_serializer.h>

namespace orvane::tools {
namespace {

using prometheus::Counter;
using prometheus::Gauge;
using prometheus::Histogram;

// Every tier a verdict can come from; "shared" is the cache shared between gateway processes.
constexpr std::string_view kTiers[] = {"gate", "memory", "shared", "disk", "v2", "nli", "llm", "none"};
constexpr std::string_view kEndpoints[] = {"/v1/judge", "/v1/judge/batch", "/v1/audit"};
constexpr std::string_view kOutcomes[] = {"ok", "bad_request", "too_large", "not_found", "error"};
constexpr std::string_view kRuleVerdicts[] = {"allow", "block", "approve", "other"};
constexpr std::string_view kAuditReasons[] = {"size", "pattern", "scanner"};
// The order matters: state_name uses the numeric value of ModelState as an index here, so a new or
// moved state must be changed in both places.
constexpr std::string_view kModelStates[] = {"loading", "ready", "failed"};

// From 0.1 ms (a memory hit) to 10 s (an LLM judge with a long budget).
const Histogram::BucketBoundaries kLatencyBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                     0.025,  0.05,    0.1,    0.25,  0.5,    1,     2.5,
                                                     5,      10};

std::string label(std::string_view value) { return std::string(value); }

std::string_view state_name(ModelState state) { return kModelStates[static_cast<int>(state)]; }

}  // namespace

// Each family is built on registry_, so the registry must be initialised before all of them.
// Escalations and the memory cache gauge have fixed labels, so their single series is kept
// directly; the others keep the family and choose a series per update.
ServeMetrics::ServeMetrics()
    : requests_(prometheus::BuildCounter()
                    .Name("orvane_http_requests_total")
                    .Help("HTTP requests answered, by endpoint and outcome")
                    .Register(*registry_)),
      verdicts_(prometheus::BuildCounter()
                    .Name("orvane_judge_results_total")
                    .Help("Judge requests by the tier that ended them")
                    .Register(*registry_)),
      rule_verdicts_(prometheus::BuildCounter()
                         .Name("orvane_rule_verdicts_total")
                         .Help("Verdict entries returned, by rule verdict")
                         .Register(*registry_)),
      latency_(prometheus::BuildHistogram()
                   .Name("orvane_judge_duration_seconds")
                   .Help("Time spent in the judge per request, by tier")
                   .Register(*registry_)),
      escalations_(prometheus::BuildCounter()
                       .Name("orvane_judge_escalations_total")
                       .Help("Unsure local verdicts sent on to the LLM judge")
                       .Register(*registry_)
                       .Add({})),
      llm_failures_(prometheus::BuildCounter()
                        .Name("orvane_llm_judge_failures_total")
                        .Help("LLM judge calls that gave no verdict, by reason")
                        .Register(*registry_)),
      audit_blocks_(prometheus::BuildCounter()
                        .Name("orvane_audit_blocks_total")
                        .Help("Histories blocked by the memory check, by reason")
                        .Register(*registry_)),
      model_state_(prometheus::BuildGauge()
                       .Name("orvane_model_state")
                       .Help("1 for the current state of the local models: loading, ready or failed")
                       .Register(*registry_)),
      memory_cache_entries_(prometheus::BuildGauge()
                                .Name("orvane_cache_entries")
                                .Help("Verdicts held by a cache")
                                .Register(*registry_)
                                .Add({{"cache", "memory"}})) {
  // Three endpoints with five outcomes each give 15 series, all exported from the first scrape. A
  // rate over a counter then starts from zero instead of from a series that appears with its first
  // event.
  for (const auto endpoint : kEndpoints) {
    for (const auto outcome : kOutcomes) requests_.Add({{"endpoint", label(endpoint)}, {"outcome", label(outcome)}});
  }
  for (const auto tier : kTiers) {
    verdicts_.Add({{"tier", label(tier)}});
    latency_.Add({{"tier", label(tier)}}, kLatencyBuckets);
  }
  for (const auto verdict : kRuleVerdicts) rule_verdicts_.Add({{"verdict", label(verdict)}});
  for (const auto reason : {"failure", "timeout"}) llm_failures_.Add({{"reason", reason}});
  for (const auto reason : kAuditReasons) audit_blocks_.Add({{"reason", label(reason)}});
  // Sets "loading" to 1 and creates the other two states at 0.
  model_state(ModelState::loading);
}

// Each new pair of strings creates a lasting series, so callers should pass fixed names such as
// those in the tables above and not raw request paths.
void ServeMetrics::request(std::string_view endpoint, std::string_view outcome) {
  requests_.Add({{"endpoint", label(endpoint)}, {"outcome", label(outcome)}}).Increment();
}

// Records one finished request: its tier and latency in every case, then the escalation and LLM
// failure counters when they apply, and last the entries of the verdict.
void ServeMetrics::judged(const JudgeResult& result) {
  const std::string tier = label(result.tier_name);
  verdicts_.Add({{"tier", tier}}).Increment();
  // The conversion yields seconds, the unit of the buckets: 3000000 ns is 0.003 and falls in the
  // bucket up to 0.005.
  latency_.Add({{"tier", tier}}, kLatencyBuckets).Observe(std::chrono::duration<double>(result.elapsed).count());
  if (result.escalated) escalations_.Increment();
  if (result.judge_call == ra::JudgeCall::failed) llm_failures_.Add({{"reason", "failure"}}).Increment();
  if (result.judge_call == ra::JudgeCall::timed_out) llm_failures_.Add({{"reason", "timeout"}}).Increment();
  // A request without a verdict has already been counted by tier and latency; only the per-rule
  // counts are skipped.
  if (!result.verdict) return;
  for (const auto& entry : result.verdict->verdicts) {
    // An entry that is not an object gets end(), so the test below covers both that case and a
    // missing member.
    const auto verdict = entry.is_object() ? entry.find("verdict") : entry.end();
    std::string name = "other";
    if (verdict != entry.end() && verdict->is_string()) {
      const auto& text = verdict->get_ref<const std::string&>();
      // Only these three texts become label values. Anything else, such as "deny" or a number,
      // counts as "other", which keeps the number of series bounded whatever the judge returns.
      if (text == "allow" || text == "block" || text == "approve") name = text;
    }
    rule_verdicts_.Add({{"verdict", name}}).Increment();
  }
}

void ServeMetrics::audit_blocked(std::string_view reason) { audit_blocks_.Add({{"reason", label(reason)}}).Increment(); }

// Writes all the states each time, so the previous one drops to 0: on ready, the gauges read
// loading 0, ready 1, failed 0.
void ServeMetrics::model_state(ModelState state) {
  for (const auto name : kModelStates) {
    model_state_.Add({{"state", label(name)}}).Set(name == state_name(state) ? 1 : 0);
  }
}

std::string ServeMetrics::scrape(std::size_t memory_cache_entries) {
  // The cache size is not tracked between scrapes; the caller supplies the current count, and it
  // must be set before Collect() takes its snapshot.
  memory_cache_entries_.Set(static_cast<double>(memory_cache_entries));
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace orvane::tools
