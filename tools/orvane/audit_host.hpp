#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "module_library.hpp"
#include "options.hpp"
#include "orvane/common/json.hpp"
#include "orvane/packages/layers/layer1/base.hpp"

namespace orvane::tools {

// The options every auditing subcommand takes (besides the --no-model-scan switch).
inline const std::set<std::string> kAuditOptions = {"--max-context-size"};

// librecall_audit.so loaded with one stage built from --max-context-size and --no-model-scan.
class AuditHost {
 public:
  explicit AuditHost(const Options& options);

  // Checks one {"state": {...}, "validation_result"?: value} document: {"ok": true,
  // "validation_result": ...} when it passes, {"ok": false, "error": "..."} when the stage blocks
  // it. A LineError names a malformed member. Thread-safe.
  common::Json audit(const common::Json& line) const;

 private:
  ModuleLibrary library_;
  std::shared_ptr<packages::layers::layer1::base::Layer1Stage> stage_;
};

// Why the stage blocked a history, from its message: "size", "pattern", "scanner" or "error".
std::string_view audit_block_reason(std::string_view message);

}  // namespace orvane::tools
