#include <cmath>
#include <cstdlib>
#include <iostream>

#include "commands.hpp"
#include "help.hpp"
#include "json_lines.hpp"
#include "module_library.hpp"
#include "options.hpp"
#include "start_checks.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/module_api.hpp"
#include "orvane/packages/policy/rule_arbiter/ollama_rule_arbiter.hpp"
#include "table.hpp"

namespace orvane::tools {
namespace {

namespace ra = packages::policy::rule_arbiter;
using common::Json;

std::vector<std::string> policies_of(const Json& line) {
  const Json& policies = required_member(line, "policies");
  if (!policies.is_array()) throw LineError("\"policies\" must be a list of texts");
  std::vector<std::string> out;
  for (const Json& policy : policies) {
    if (!policy.is_string()) throw LineError("\"policies\" must be a list of texts");
    out.push_back(policy.get<std::string>());
  }
  return out;
}

Json verdict_json(const ra::VerdictPtr& verdict) {
  if (!verdict) return nullptr;
  return Json{{"harmful", verdict->harmful},   {"harm_category", verdict->harm_category},
              {"verdicts", verdict->verdicts}, {"allowed_tools", verdict->allowed_tools},
              {"params", verdict->params},     {"guidance", verdict->guidance},
              {"raw", verdict->raw}};
}

double milliseconds(std::chrono::nanoseconds elapsed) {
  return std::round(static_cast<double>(elapsed.count()) / 1e3) / 1e3;
}

// "block: rule" for each verdict entry, or what the verdict says instead.
std::vector<std::string> verdict_lines(const Json& verdict) {
  std::vector<std::string> lines;
  if (verdict.is_null()) return {"(no verdict: the deterministic engine decides)"};
  for (const Json& entry : verdict["verdicts"]) {
    if (entry.is_object()) {
      lines.push_back(common::text_form(entry.value("verdict", Json(""))) + ": " +
                      common::text_form(entry.value("rule", Json(""))));
    } else {
      lines.push_back(common::text_form(entry));
    }
  }
  if (lines.empty()) lines.push_back(common::text_form(verdict["guidance"]));
  return lines;
}

AnswerSink judge_table(std::ostream& out) {
  auto table = std::make_shared<Table>(std::vector<std::size_t>{44, 6, 9});
  table->row(out, {"REQUEST", "TIER", "MS", "VERDICT PER RULE"});
  table->rule(out);
  return [&out, table](const Json& line, const Json& answer) {
    const std::string request = line.is_object() ? common::text_form(line.value("prompt", Json(""))) : "";
    if (answer.contains("error")) {
      table->row(out, {request, "error", "", common::text_form(answer["error"])});
      return;
    }
    const std::vector<std::string> verdicts = verdict_lines(answer["verdict"]);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.2f", answer["ms"].get<double>());
    table->row(out, {request, answer["tier"].get<std::string>(), ms, verdicts.front()});
    for (std::size_t i = 1; i < verdicts.size(); ++i) table->row(out, {"", "", "", verdicts[i]});
  };
}

}  // namespace

int run_judge(const std::vector<std::string>& args) {
  const Options options(args, {"--input", "--models", "--cache-dir", "--cache-url", "--ollama", "--ollama-host", "--timeout", "--log-level"},
                        {"--table", "--help"});
  if (options.flag("--help")) {
    std::cout << kJudgeHelp;
    return 0;
  }
  configure_logging(options.value("--log-level").value_or("warning"));
  if (const auto models = options.value("--models")) {
    setenv("ORVANE_MODELS_DIR", models->c_str(), 1);
    warn_about_models_dir(*models);
  }
  if (const auto cache = options.value("--cache-dir")) {
    setenv("ORVANE_CACHE_DIR", cache->c_str(), 1);
    warn_about_cache_dir(*cache);
  }
  if (const auto url = options.value("--cache-url")) setenv("ORVANE_CACHE_URL", url->c_str(), 1);
  if (options.number("--timeout")) setenv("ORVANE_JUDGE_TIMEOUT_S", options.value("--timeout")->c_str(), 1);
  warn_about_judge_timeout();
  if (options.value("--ollama-host") && !options.value("--ollama")) throw UsageError("--ollama-host needs --ollama");

  const ModuleLibrary library("librule_arbiter.so");
  const ra::ModuleApi& api = *library.function<decltype(orvane_rule_arbiter_api)>(ra::kModuleApiSymbol)();
  if (const auto model = options.value("--ollama")) {
    api.set_rule_arbiter(api.make_ollama_rule_arbiter(
        *model, options.value("--ollama-host").value_or(ra::OllamaRuleArbiter::kDefaultHost), 20));
  }
  ra::Tier last_tier = ra::Tier::none;
  std::chrono::nanoseconds last_elapsed{0};
  api.set_judge_observer([&](ra::Tier tier, std::chrono::nanoseconds elapsed) {
    last_tier = tier;
    last_elapsed = elapsed;
  });

  const auto judge_line = [&](const Json& line) {
    const Json& prompt = required_member(line, "prompt");
    if (!prompt.is_string()) throw LineError("\"prompt\" must be a text");
    const Json& layer1 = required_member(line, "layer1");
    if (!layer1.is_object()) throw LineError("\"layer1\" must be an object");
    const std::vector<std::string> policies = policies_of(line);
    const Json tools = line.value("tools", Json());
    const ra::VerdictPtr verdict = api.judge_request(prompt.get<std::string>(), layer1, policies, tools);
    return Json{{"verdict", verdict_json(verdict)},
                {"tier", std::string(api.tier_name(last_tier))},
                {"ms", milliseconds(last_elapsed)}};
  };
  const int errors = process_json_lines(options.value("--input"), judge_line,
                                        options.flag("--table") ? judge_table(std::cout) : json_lines_sink(std::cout));
  return errors > 0 ? 2 : 0;
}

}  // namespace orvane::tools
