/*
 * Creates the stage behind a C symbol. A null model_id is replaced before any std::string is built
 * from it, which would be undefined; an empty one is kept as given.
 */
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit.hpp"

extern "C" void orvane_recall_audit_make_stage(
    std::int64_t max_context_size, const char* model_id, bool model_scan,
    std::shared_ptr<orvane::packages::layers::layer1::base::Layer1Stage>* out) {
  using orvane::packages::layers::layer1::stages::recall_audit::RecallAuditStage;
  *out = model_id == nullptr ? std::make_shared<RecallAuditStage>(max_context_size, "recall-auditor-local", model_scan)
                             : std::make_shared<RecallAuditStage>(max_context_size, model_id, model_scan);
}
