// The history check on an `orvane audit` line: whatever the state holds, the check either passes,
// recording the history's length in characters, or blocks with RecallAuditError; nothing else
// escapes and nothing crashes. The model scan is off: the scanner's text handling has its own
// target.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audit_context.hpp"
#include "json_lines.hpp"
#include "orvane/common/json_parse.hpp"
#include "orvane/packages/context/execution_context.hpp"
#include "orvane/packages/layers/layer1/exceptions.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit_stage.hpp"

namespace {

namespace ctx = orvane::packages::context;
namespace audit = orvane::packages::layers::layer1::stages::recall_audit;
using Json = ctx::Json;

// Small, so that both the size check and the pattern search get inputs.
constexpr std::int64_t kLimit = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every log line is still formatted, but none is written.
  static const bool quiet = [] {
    const auto logger = spdlog::get("orvane.packages.layers.layer1.stages.recall_audit");
    if (!logger) std::abort();
    logger->sinks().assign({std::make_shared<spdlog::sinks::null_sink_mt>()});
    logger->set_level(spdlog::level::trace);
    return true;
  }();
  static audit::RecallAuditStage stage(kLimit, "fuzz", false);
  (void)quiet;
  Json line;
  try {
    line = orvane::common::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Json::parse_error&) {
    return 0;
  }
  if (!line.is_object()) return 0;
  ctx::ExecutionContext context;
  try {
    context = orvane::tools::audit_context(line);  // as `orvane audit` reads the line
  } catch (const orvane::tools::LineError&) {
    return 0;
  }
  try {
    stage.process(context).get();
  } catch (const orvane::packages::layers::layer1::exceptions::RecallAuditError&) {
    return 0;
  }
  const Json& result = context.layer1.validation_result;
  if (!result.is_object() || result.value("memory_safe", false) != true) std::abort();
  const auto length = result.find("context_length");
  if (length == result.end() || !length->is_number_unsigned() || length->get<std::int64_t>() > kLimit) std::abort();
  return 0;
}
