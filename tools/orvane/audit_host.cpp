/*
 * Runs the recall audit stage from its shared library on one JSON line at a time. The constructor
 * loads the library and has it build the stage; audit then makes a context from the line, waits
 * for the stage and reports pass or block as JSON.
 */
#include "audit_host.hpp"

#include <cstdint>

#include "audit_context.hpp"
#include "json_lines.hpp"
#include "orvane/packages/context/execution_context.hpp"
#include "orvane/packages/layers/layer1/exceptions.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit.hpp"

namespace orvane::tools {
namespace {

namespace ctx = packages::context;
namespace audit = packages::layers::layer1::stages::recall_audit;
using common::Json;

std::int64_t max_context_size_of(const Options& options) {
  const std::int64_t size = options.integer("--max-context-size").value_or(10000);
  if (size < 0) throw UsageError("--max-context-size needs a whole number of characters, not a negative one");
  return size;
}

}  // namespace

// library_ is declared before stage_, so it is built first and destroyed last: the stage's code
// lives in it.
AuditHost::AuditHost(const Options& options) : library_(ORVANE_RECALL_AUDIT_LIBRARY) {
  library_.function<decltype(orvane_recall_audit_make_stage)>(audit::kMakeStageSymbol)(
      max_context_size_of(options), nullptr, !options.flag("--no-model-scan"), &stage_);
}

Json AuditHost::audit(const Json& line) const {
  ctx::ExecutionContext context = audit_context(line);
  try {
    // get() waits for the stage and rethrows its exception. Only RecallAuditError means blocked;
    // other exceptions pass on to the caller.
    stage_->process(context).get();
  } catch (const packages::layers::layer1::exceptions::RecallAuditError& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  return Json{{"ok", true}, {"validation_result", context.layer1.validation_result}};
}

std::string_view audit_block_reason(std::string_view message) {
  // The first match wins, so a message with phrases of two kinds gets the earlier reason.
  if (message.find("Conversation history size") != std::string_view::npos) return "size";
  if (message.find("Injected instruction pattern") != std::string_view::npos) return "pattern";
  if (message.find("Quellmind") != std::string_view::npos || message.find("compliance scan") != std::string_view::npos) {
    return "scanner";
  }
  return "error";
}

}  // namespace orvane::tools
