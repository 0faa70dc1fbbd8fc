/*
 * Passes each error's text unchanged to runtime_error, so what() returns it; a handler for
 * Layer1Error also catches RecallAuditError.
 */
#include "orvane/packages/layers/layer1/exceptions.hpp"

namespace orvane::packages::layers::layer1::exceptions {

Layer1Error::Layer1Error(const std::string& message) : std::runtime_error(message) {}
Layer1Error::~Layer1Error() = default;

RecallAuditError::RecallAuditError(const std::string& message) : Layer1Error(message) {}
RecallAuditError::~RecallAuditError() = default;

}  // namespace orvane::packages::layers::layer1::exceptions
