/*
 * Turns the judging options into environment variables and a settings overlay, loads the rule
 * arbiter module and runs requests through its function table. The order is fixed: settings,
 * module load, function table, optional Ollama judge, then the observer. A judge call clears a
 * thread-local record, the observer fills it while the module works, and the call moves it out and
 * adds the verdict and tier name. The JSON helpers check an input line beforehand and shape the
 * result afterwards.
 */
#include "judge_host.hpp"

#include <cmath>
#include <cstdlib>

#include "decision_overlay.hpp"
#include "json_lines.hpp"
#include "orvane/common/intra_op_threads.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/ollama_rule_arbiter.hpp"
#include "start_checks.hpp"

namespace orvane::tools {
namespace {

using common::Json;

// The observer runs on the thread that called judge_request.
thread_local JudgeResult last_result;

// "LOW,HIGH" with 0 <= LOW <= HIGH <= 1.
Json escalation_band(const std::string& text) {
  // Split at the first comma: "0.2,0.8" gives the parts "0.2" and "0.8".
  const auto comma = text.find(',');
  const auto bound = [&](const std::string& part) {
    try {
      return common::parse_decimal(part);
    } catch (const common::ConversionError&) {
      throw UsageError("--escalate needs LOW,HIGH, not '" + text + "'");
    }
  };
  if (comma == std::string::npos) throw UsageError("--escalate needs LOW,HIGH, not '" + text + "'");
  const double low = bound(text.substr(0, comma));
  const double high = bound(text.substr(comma + 1));
  // Stated as what must hold, then negated, so that a NaN bound is refused too: every comparison
  // with NaN is false. Equal bounds pass.
  if (!(low >= 0 && low <= high && high <= 1)) throw UsageError("--escalate needs 0 <= LOW <= HIGH <= 1");
  return Json::array({low, high});
}

// Called twice: once for its check before the module loads, and again for the host when the Ollama
// judge is made.
std::string ollama_host(const Options& options) {
  if (options.value("--ollama-host") && !options.value("--ollama")) throw UsageError("--ollama-host needs --ollama");
  return options.value("--ollama-host").value_or(ra::OllamaRuleArbiter::kDefaultHost);
}

// Settings read by the module from the environment: made before it loads.
const Options& apply_environment(const Options& options) {
  // The final 1 lets an option replace a variable that is already set; without the option the
  // inherited value stays.
  if (const auto models = options.value("--models")) {
    setenv("ORVANE_MODELS_DIR", models->c_str(), 1);
    warn_about_models_dir(*models);
  }
  if (const auto cache = options.value("--cache-dir")) {
    setenv("ORVANE_CACHE_DIR", cache->c_str(), 1);
    warn_about_cache_dir(*cache);
  }
  if (const auto url = options.value("--cache-url")) setenv("ORVANE_CACHE_URL", url->c_str(), 1);
  // number() is here to refuse a non-number; the module gets the text as typed.
  if (options.number("--timeout")) setenv("ORVANE_JUDGE_TIMEOUT_S", options.value("--timeout")->c_str(), 1);
  // After the line above, so that it sees the option's value, and unconditional, so that an
  // inherited variable is checked as well.
  warn_about_judge_timeout();
  if (const auto threads = options.number("--intra-op-threads")) {
    // The range first, written so that NaN fails it: converting NaN to int is undefined.
    if (!(*threads >= 1 && *threads <= 64) || *threads != static_cast<int>(*threads)) {
      // 4.5 ends here because its cast gives 4; "4.0" passes and is exported as "4".
      throw UsageError("--intra-op-threads needs a whole number from 1 to 64");
    }
    // As the module reads it: digits only ("4.0" or "+4" would give the default instead).
    setenv(common::kIntraOpThreadsEnv, std::to_string(static_cast<int>(*threads)).c_str(), 1);
  }
  if (const auto band = options.value("--escalate")) overlay_scanner_decision({{"judge_local_escalate", escalation_band(*band)}});
  ollama_host(options);  // refuses a lone --ollama-host before anything loads
  return options;
}

}  // namespace

JudgeInput judge_input_of(const Json& line) {
  const Json& prompt = required_member(line, "prompt");
  if (!prompt.is_string()) throw LineError("\"prompt\" must be a text");
  const Json& layer1 = required_member(line, "layer1");
  if (!layer1.is_object()) throw LineError("\"layer1\" must be an object");
  const Json& policies = required_member(line, "policies");
  if (!policies.is_array()) throw LineError("\"policies\" must be a list of texts");
  // A missing "tools" and an explicit null both become a null value, which the check below
  // accepts.
  JudgeInput input{prompt.get<std::string>(), layer1, {}, line.value("tools", Json())};
  for (const Json& policy : policies) {
    if (!policy.is_string()) throw LineError("\"policies\" must be a list of texts");
    input.policies.push_back(policy.get<std::string>());
  }
  if (!input.tools.is_null() && !input.tools.is_array()) throw LineError("\"tools\" must be a list of objects");
  return input;
}

Json verdict_json(const ra::VerdictPtr& verdict) {
  if (!verdict) return nullptr;
  return Json{{"harmful", verdict->harmful},   {"harm_category", verdict->harm_category},
              {"verdicts", verdict->verdicts}, {"allowed_tools", verdict->allowed_tools},
              {"params", verdict->params},     {"guidance", verdict->guidance},
              {"raw", verdict->raw}};
}

Json result_json(const JudgeResult& result) {
  // Nanoseconds become whole microseconds, then milliseconds with at most three decimals: 1234567
  // ns is 1234.567 us, rounded to 1235, written as 1.235.
  Json out{{"verdict", verdict_json(result.verdict)},
           {"tier", std::string(result.tier_name)},
           {"ms", std::round(static_cast<double>(result.elapsed.count()) / 1e3) / 1e3}};
  if (result.escalated) out["escalated"] = true;
  return out;
}

// The comma operator finishes the environment before the library's constructor runs. Members
// initialise in the order the class declares them, so library_ must stay declared before api_,
// which is looked up in it.
JudgeHost::JudgeHost(const Options& options)
    : library_((apply_environment(options), ORVANE_RULE_ARBITER_LIBRARY)),
      api_(library_.function<decltype(orvane_rule_arbiter_api)>(ra::kModuleApiSymbol)()) {
  if (const auto model = options.value("--ollama")) {
    api_->set_rule_arbiter(api_->make_ollama_rule_arbiter(*model, ollama_host(options), 20));
  }
  // Captures nothing: it writes to the record of whichever thread runs it. The lists are copied
  // element by element, so the record does not depend on the outcome after the callback returns.
  api_->set_judge_observer([](const ra::JudgeOutcome& outcome) {
    last_result.tier = outcome.tier;
    last_result.elapsed = outcome.elapsed;
    last_result.escalated = outcome.escalated;
    last_result.judge_call = outcome.judge_call;
    last_result.violation_p.assign(outcome.violation_p.begin(), outcome.violation_p.end());
    last_result.policy_positions.assign(outcome.policy_positions.begin(), outcome.policy_positions.end());
  });
}

JudgeResult JudgeHost::judge(const JudgeInput& input) const {
  // Without this reset, a call that never reached the observer would report the previous request's
  // tier and time on this thread.
  last_result = {};
  ra::VerdictPtr verdict = api_->judge_request(input.prompt, input.layer1, input.policies, input.tools);
  // Only after judge_request has returned, since the observer fills the record during that call.
  JudgeResult result = std::move(last_result);
  result.verdict = std::move(verdict);
  result.tier_name = api_->tier_name(result.tier);
  return result;
}

}  // namespace orvane::tools
