/*
 * Turns one parsed audit line into the execution context that AuditHost hands to the stage.
 * audit_context walks the members of "state" and passes each list element through history_item.
 */
#include "audit_context.hpp"

#include <memory>
#include <string>
#include <vector>

#include "json_lines.hpp"

namespace orvane::tools {
namespace {

namespace ctx = packages::context;
using common::Json;

ctx::HistoryItem history_item(const Json& item) {
  // Exactly these two members: an object with a third one stays a plain value, so nothing in it is
  // dropped.
  if (item.is_object() && item.size() == 2 && item.contains("role") && item.contains("content") &&
      item["role"].is_string()) {
    return std::make_shared<const ctx::ChatMessage>(item["role"].get<std::string>(), item["content"]);
  }
  return item;
}

}  // namespace

ctx::ExecutionContext audit_context(const Json& line) {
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
  // A line without this member starts from an empty object.
  context.layer1.validation_result = line.value("validation_result", Json::object());
  return context;
}

}  // namespace orvane::tools
