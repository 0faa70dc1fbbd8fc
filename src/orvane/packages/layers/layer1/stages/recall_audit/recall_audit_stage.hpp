#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/export/recall_audit.hpp"
#include "orvane/packages/context/execution_context.hpp"
#include "orvane/packages/layers/layer1/base.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/poisoning_patterns.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit {

// Checks the conversation history that travels with a request: its size, the poisoning
// patterns, then the Quellmind scan. Blocks by raising RecallAuditError; a pass is recorded
// in `layer1.validation_result`. Keeps no state between calls, so one instance serves any
// number of concurrent requests.
class ORVANE_RECALL_AUDIT_EXPORT RecallAuditStage : public base::Layer1Stage {
 public:
  // Injected-instruction patterns shared by every instance; the order decides which one an
  // error names. Compiled when the module loads.
  static const PatternList POISONING_PATTERNS;

  // Read afresh at every call.
  std::int64_t max_context_size;
  std::string model_id;  // kept for the host; the checks do not use it
  bool model_scan;

  // When set, this instance checks with its own list instead of the class one.
  std::optional<PatternList> poisoning_patterns_override;

  explicit RecallAuditStage(std::int64_t max_context_size = 10000, std::string model_id = "recall-auditor-local",
                            bool model_scan = true);

  // The list a check uses: the instance's own when set, else the class list. A subclass
  // overrides this to bring its own class-level list.
  virtual const PatternList& poisoning_patterns() const;

  // Runs to completion before it returns; awaiting the task never suspends.
  base::StageTask process(context::ExecutionContext& context) override;

 private:
  void audit(context::ExecutionContext& context) const;
};

}  // namespace orvane::packages::layers::layer1::stages::recall_audit
