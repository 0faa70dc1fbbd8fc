/*
 * Looks up request state without inserting or throwing: a missing key gives null, and a found
 * pointer lasts only while its entry does.
 */
#include "orvane/packages/context/execution_context.hpp"

#include <utility>

namespace orvane::packages::context {

Message::~Message() = default;

const StateValue* lookup(const State& state, std::string_view key) {
  const auto found = state.find(key);
  return found == state.end() ? nullptr : &found->second;
}

ChatMessage::ChatMessage(std::string role, Json content) : role_(std::move(role)), content_(std::move(content)) {}

}  // namespace orvane::packages::context
