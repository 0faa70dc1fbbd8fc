/*
 * Runs the judge over a stream of JSON lines and prints each answer as JSON or as a table row.
 * Options are parsed first, then logging is set, then the host loads the module, and only then is
 * input read. Each line passes through judge_input_of, the host and result_json, and the resulting
 * object goes to the chosen sink.
 */
#include <cstdio>
#include <iostream>

#include "commands.hpp"
#include "help.hpp"
#include "json_lines.hpp"
#include "judge_host.hpp"
#include "options.hpp"
#include "orvane/common/value.hpp"
#include "table.hpp"

namespace orvane::tools {
namespace {

using common::Json;

// "block: rule" for each verdict entry, or what the verdict says instead.
std::vector<std::string> verdict_lines(const Json& verdict) {
  std::vector<std::string> lines;
  if (verdict.is_null()) return {"(no verdict: the deterministic engine decides)"};
  for (const Json& entry : verdict["verdicts"]) {
    if (entry.is_object()) {
      // An entry with verdict "block" and rule "no secrets" becomes "block: no secrets"; a missing
      // member leaves its side empty.
      lines.push_back(common::text_form(entry.value("verdict", Json(""))) + ": " +
                      common::text_form(entry.value("rule", Json(""))));
    } else {
      lines.push_back(common::text_form(entry));
    }
  }
  // Guarantees at least one line, which judge_table relies on when it calls front().
  if (lines.empty()) lines.push_back(common::text_form(verdict["guidance"]));
  return lines;
}

AnswerSink judge_table(std::ostream& out) {
  // Shared because the returned std::function must be copyable and outlives this call. The stream
  // is held by reference, so it must outlive the sink.
  auto table = std::make_shared<Table>(std::vector<std::size_t>{44, 6, 9});
  table->row(out, {"REQUEST", "TIER", "MS", "VERDICT PER RULE"});
  table->rule(out);
  return [&out, table](const Json& line, const Json& answer) {
    const std::string request = line.is_object() ? common::text_form(line.value("prompt", Json(""))) : "";
    // An error object has no verdict, tier or ms, so it must be handled before those are read.
    if (answer.contains("error")) {
      table->row(out, {request, "error", "", common::text_form(answer["error"])});
      return;
    }
    const std::vector<std::string> verdicts = verdict_lines(answer["verdict"]);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.2f", answer["ms"].get<double>());
    // An arrow marks a verdict held back by the escalation band and sent to the LLM judge.
    const std::string tier = answer["tier"].get<std::string>() + (answer.contains("escalated") ? " ↑" : "");
    table->row(out, {request, tier, ms, verdicts.front()});
    for (std::size_t i = 1; i < verdicts.size(); ++i) table->row(out, {"", "", "", verdicts[i]});
  };
}

}  // namespace

int run_judge(const std::vector<std::string>& args) {
  std::set<std::string> valued = kJudgeOptions;
  valued.insert("--input");
  const Options options(args, valued, {"--table", "--help"});
  if (options.flag("--help")) {
    std::cout << kJudgeHelp;
    return 0;
  }
  // Must come before the host is built, since module loggers take their level when they load.
  configure_logging(options.value("--log-level").value_or("warning"));
  const JudgeHost host(options);
  const auto judge_line = [&](const Json& line) { return result_json(host.judge(judge_input_of(line))); };
  const int errors = process_json_lines(options.value("--input"), judge_line,
                                        options.flag("--table") ? judge_table(std::cout) : json_lines_sink(std::cout));
  return errors > 0 ? 2 : 0;
}

}  // namespace orvane::tools
