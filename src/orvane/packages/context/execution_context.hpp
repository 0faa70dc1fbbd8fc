#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/export/host.hpp"

namespace orvane::packages::context {

using Json = nlohmann::ordered_json;

// An object with a `content` member, such as a chat message of the agent framework.
class ORVANE_HOST_EXPORT Message {
 public:
  virtual ~Message();
  virtual Json content() const = 0;
};

class ORVANE_HOST_EXPORT ChatMessage final : public Message {
 public:
  ChatMessage(std::string role, Json content);
  const std::string& role() const noexcept { return role_; }
  Json content() const override { return content_; }

 private:
  std::string role_;
  Json content_;
};

// One entry of a stored history: a plain value, a mapping, or a message object.
using HistoryItem = std::variant<Json, std::shared_ptr<const Message>>;

// A state value: any plain value, or a list that may hold message objects.
using StateValue = std::variant<Json, std::vector<HistoryItem>>;

using State = std::map<std::string, StateValue, std::less<>>;

// The value stored under `key`, or nothing when the key is missing.
ORVANE_HOST_EXPORT const StateValue* lookup(const State& state, std::string_view key);

struct Layer1Record {
  // Results of the Layer-1 stages; stages add their entries to the mapping.
  Json validation_result = Json::object();
};

// What travels with one request through the gateway's stages.
struct ExecutionContext {
  State state;
  Layer1Record layer1;
};

}  // namespace orvane::packages::context
