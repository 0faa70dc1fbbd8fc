#include "orvane/packages/context/execution_context.hpp"

#include <utility>

namespace orvane::packages::context {

Message::~Message() = default;

ChatMessage::ChatMessage(std::string role, Json content) : role_(std::move(role)), content_(std::move(content)) {}

}  // namespace orvane::packages::context
