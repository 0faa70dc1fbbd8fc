/*
 * Audits conversation histories given as JSON lines and writes the answers as JSON or as table
 * rows. run_audit parses the options, builds one AuditHost and gives process_json_lines two
 * callbacks: one audits a line, the other is the sink that writes its answer.
 */
#include <iostream>

#include "commands.hpp"
#include "help.hpp"
#include "json_lines.hpp"
#include "audit_host.hpp"
#include "options.hpp"
#include "orvane/common/value.hpp"
#include "table.hpp"

namespace orvane::tools {
namespace {

using common::Json;

std::string history_summary(const Json& line) {
  std::string summary;
  if (line.is_object() && line.contains("state") && line["state"].is_object()) {
    for (const auto& [key, value] : line["state"].items()) {
      // A value that is not a list is wrapped in a one-element array, so both shapes take the same
      // path.
      for (const Json& item : value.is_array() ? value : Json::array({value})) {
        if (!summary.empty()) summary += " / ";
        // The table writes control characters as spaces: one row per history.
        summary += common::text_form(item.is_object() && item.contains("content") ? item["content"] : item);
        // Tested after appending, so a long item goes in whole and the result may pass 200 bytes.
        if (summary.size() > 200) return summary;
      }
    }
  }
  return summary;
}

AnswerSink audit_table(std::ostream& out) {
  auto table = std::make_shared<Table>(std::vector<std::size_t>{50, 8});
  table->row(out, {"HISTORY", "RESULT", "DETAIL"});
  table->rule(out);
  // The sink outlives this call, so it shares ownership of the table; `out` is only referred to
  // and must live as long as the sink.
  return [&out, table](const Json& line, const Json& answer) {
    // A line that could not be audited has an answer without "ok", so this test must come before
    // "ok" is read.
    if (!answer.contains("ok")) {
      table->row(out, {history_summary(line), "error", common::text_form(answer["error"])});
    } else if (answer["ok"].get<bool>()) {
      table->row(out, {history_summary(line), "passed", common::text_form(answer["validation_result"])});
    } else {
      table->row(out, {history_summary(line), "blocked", common::text_form(answer["error"])});
    }
  };
}

}  // namespace

int run_audit(const std::vector<std::string>& args) {
  std::set<std::string> valued = kAuditOptions;
  valued.insert({"--input", "--log-level"});
  const Options options(args, valued, {"--no-model-scan", "--table", "--help"});
  if (options.flag("--help")) {
    std::cout << kAuditHelp;
    return 0;
  }
  configure_logging(options.value("--log-level").value_or("warning"));
  const AuditHost host(options);
  const auto audit_line = [&](const Json& line) { return host.audit(line); };
  const int errors = process_json_lines(options.value("--input"), audit_line,
                                        options.flag("--table") ? audit_table(std::cout) : json_lines_sink(std::cout));
  return errors > 0 ? 2 : 0;
}

}  // namespace orvane::tools
