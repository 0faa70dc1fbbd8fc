#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "judge_host.hpp"

namespace orvane::tools {

// State of the local models as /readyz and the metrics report it.
enum class ModelState { loading, ready, failed };

// The server's Prometheus metrics. Every label value a series can take is created up front, so
// a scrape shows zeros rather than missing series. Thread-safe.
class ServeMetrics {
 public:
  ServeMetrics();

  // One answered HTTP request; `outcome` is "ok", "bad_request", "too_large", "not_found" or "error".
  void request(std::string_view endpoint, std::string_view outcome);
  // Verdicts by tier and by rule verdict, latency per tier, escalations and LLM judge failures.
  void judged(const JudgeResult& result);
  // A history the memory check blocked: "size", "pattern" or "scanner".
  void audit_blocked(std::string_view reason);
  void model_state(ModelState state);

  // The text exposition format, with the memory cache's entry count read now.
  std::string scrape(std::size_t memory_cache_entries);

 private:
  std::shared_ptr<prometheus::Registry> registry_ = std::make_shared<prometheus::Registry>();
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Counter>& verdicts_;
  prometheus::Family<prometheus::Counter>& rule_verdicts_;
  prometheus::Family<prometheus::Histogram>& latency_;
  prometheus::Counter& escalations_;
  prometheus::Family<prometheus::Counter>& llm_failures_;
  prometheus::Family<prometheus::Counter>& audit_blocks_;
  prometheus::Family<prometheus::Gauge>& model_state_;
  prometheus::Gauge& memory_cache_entries_;
};

}  // namespace orvane::tools
