#pragma once

#include <cstdint>
#include <memory>

#include "orvane/export/recall_audit.hpp"
#include "orvane/packages/layers/layer1/base.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/memory_poisoning_result.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/poisoning_patterns.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit_stage.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit {

// For hosts that load the module with dlopen: the factory's symbol and type.
inline constexpr const char* kMakeStageSymbol = "orvane_recall_audit_make_stage";
using MakeStageFunction = void (*)(std::int64_t max_context_size, const char* model_id, bool model_scan,
                                   std::shared_ptr<base::Layer1Stage>* out);

}  // namespace orvane::packages::layers::layer1::stages::recall_audit

// Stores a new RecallAuditStage in *out; a null model_id stands for the default one.
extern "C" ORVANE_RECALL_AUDIT_EXPORT void orvane_recall_audit_make_stage(
    std::int64_t max_context_size, const char* model_id, bool model_scan,
    std::shared_ptr<orvane::packages::layers::layer1::base::Layer1Stage>* out);
