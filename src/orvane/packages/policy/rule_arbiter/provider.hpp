#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/common/json.hpp"
#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/chat_messages.hpp"

// What a language-model provider may offer the judge. A provider derives from the capabilities it
// has; the judge uses the first one it finds in the order chat, generate, chat model, plain call.
namespace orvane::packages::policy::rule_arbiter {

using Json = common::Json;

class ORVANE_RULE_ARBITER_EXPORT Provider {
 public:
  virtual ~Provider() = default;
};

class ORVANE_RULE_ARBITER_EXPORT ChatCapable : public virtual Provider {
 public:
  // `messages`: [{"role": "system", "content": ...}, {"role": "user", "content": ...}].
  // A reply that is not text is turned into its text form.
  virtual Json chat(const Json& messages, int max_tokens) = 0;
};

class ORVANE_RULE_ARBITER_EXPORT GenerateCapable : public virtual Provider {
 public:
  virtual Json generate(const std::string& text) = 0;
};

class ORVANE_RULE_ARBITER_EXPORT ChatModel {
 public:
  virtual ~ChatModel() = default;
  // The `content` of the model's answer, or absent when the answer has none.
  virtual std::optional<Json> invoke(const std::vector<ChatMessagePtr>& messages) = 0;
};

class ORVANE_RULE_ARBITER_EXPORT ChatModelCapable : public virtual Provider {
 public:
  virtual std::shared_ptr<ChatModel> get_chat_model(double temperature, int max_tokens) = 0;
};

class ORVANE_RULE_ARBITER_EXPORT CallableProvider : public virtual Provider {
 public:
  virtual Json operator()(const std::string& text) = 0;
};

}  // namespace orvane::packages::policy::rule_arbiter
