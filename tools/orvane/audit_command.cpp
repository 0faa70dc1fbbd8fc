#include <iostream>

#include "commands.hpp"
#include "help.hpp"
#include "json_lines.hpp"
#include "module_library.hpp"
#include "options.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/layers/layer1/exceptions.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit.hpp"
#include "table.hpp"

namespace orvane::tools {
namespace {

namespace ctx = packages::context;
namespace ra = packages::layers::layer1::stages::recall_audit;
using common::Json;

// {"role": r, "content": c} is a chat message; every other item stays a plain value.
ctx::HistoryItem history_item(const Json& item) {
  if (item.is_object() && item.size() == 2 && item.contains("role") && item.contains("content") &&
      item["role"].is_string()) {
    return std::make_shared<const ctx::ChatMessage>(item["role"].get<std::string>(), item["content"]);
  }
  return item;
}

ctx::ExecutionContext context_of(const Json& line) {
  const Json& state = required_member(line, "state");
  if (!state.is_object()) throw LineError("\"state\" must be an object");
  ctx::ExecutionContext context;
  for (const auto& [key, value] : state.items()) {
    if (value.is_array()) {
      std::vector<ctx::HistoryItem> items;
      for (const Json& item : value) items.push_back(history_item(item));
      context.state.emplace(key, std::move(items));
    } else {
      context.state.emplace(key, value);
    }
  }
  context.layer1.validation_result = line.value("validation_result", Json::object());
  return context;
}

std::string history_summary(const Json& line) {
  std::string summary;
  if (line.is_object() && line.contains("state") && line["state"].is_object()) {
    for (const auto& [key, value] : line["state"].items()) {
      for (const Json& item : value.is_array() ? value : Json::array({value})) {
        if (!summary.empty()) summary += " / ";
        for (const char c : common::text_form(item.is_object() && item.contains("content") ? item["content"] : item)) {
          summary += c == '\n' || c == '\t' ? ' ' : c;  // one table row per history
        }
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
  return [&out, table](const Json& line, const Json& answer) {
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
  const Options options(args, {"--input", "--max-context-size", "--log-level"}, {"--no-model-scan", "--table", "--help"});
  if (options.flag("--help")) {
    std::cout << kAuditHelp;
    return 0;
  }
  configure_logging(options.value("--log-level").value_or("warning"));
  const std::int64_t max_context_size = options.integer("--max-context-size").value_or(10000);
  if (max_context_size < 0) throw UsageError("--max-context-size needs a whole number of characters, not a negative one");

  const ModuleLibrary library("librecall_audit.so");
  std::shared_ptr<packages::layers::layer1::base::Layer1Stage> stage;
  library.function<decltype(orvane_recall_audit_make_stage)>(ra::kMakeStageSymbol)(
      max_context_size, nullptr, !options.flag("--no-model-scan"), &stage);

  const auto audit_line = [&](const Json& line) {
    ctx::ExecutionContext context = context_of(line);
    try {
      stage->process(context).get();
    } catch (const packages::layers::layer1::exceptions::RecallAuditError& e) {
      return Json{{"ok", false}, {"error", e.what()}};
    }
    return Json{{"ok", true}, {"validation_result", context.layer1.validation_result}};
  };
  const int errors = process_json_lines(options.value("--input"), audit_line,
                                        options.flag("--table") ? audit_table(std::cout) : json_lines_sink(std::cout));
  return errors > 0 ? 2 : 0;
}

}  // namespace orvane::tools
