#pragma once

#include <stdexcept>
#include <string>

#include "orvane/export/host.hpp"

namespace orvane::packages::layers::layer1::exceptions {

// Raised by a Layer-1 stage to block a request; the gateway reports the message.
class ORVANE_HOST_EXPORT Layer1Error : public std::runtime_error {
 public:
  explicit Layer1Error(const std::string& message);
  ~Layer1Error() override;
};

class ORVANE_HOST_EXPORT RecallAuditError : public Layer1Error {
 public:
  explicit RecallAuditError(const std::string& message);
  ~RecallAuditError() override;
};

}  // namespace orvane::packages::layers::layer1::exceptions
