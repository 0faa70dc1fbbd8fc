#pragma once

#include <memory>
#include <string>

#include "orvane/export/rule_arbiter.hpp"

// The message types of a chat-model framework. A host that has such a framework exports
// `orvane_chat_message_types`; the module looks it up once, when it is loaded.
namespace orvane::packages::policy::rule_arbiter {

// A framework message, opaque to the judge: it is only built and handed to the chat model.
class ORVANE_RULE_ARBITER_EXPORT ChatMessageObject {
 public:
  virtual ~ChatMessageObject() = default;
};

using ChatMessagePtr = std::shared_ptr<const ChatMessageObject>;

using MessageFactory = ChatMessagePtr (*)(const std::string& content);

struct ChatMessageTypes {
  MessageFactory system_message;  // SystemMessage(content=...)
  MessageFactory human_message;   // HumanMessage(content=...)
};

}  // namespace orvane::packages::policy::rule_arbiter

extern "C" const orvane::packages::policy::rule_arbiter::ChatMessageTypes* orvane_chat_message_types();
