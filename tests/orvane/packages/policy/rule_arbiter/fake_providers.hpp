#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/packages/policy/rule_arbiter/provider.hpp"

namespace orvane::testing {

using policy_json = orvane::common::Json;

// A provider with the chat capability only, answering with a fixed or computed reply.
class ScriptedChat : public packages::policy::rule_arbiter::ChatCapable {
 public:
  explicit ScriptedChat(std::function<policy_json(const policy_json& messages)> reply) : reply_(std::move(reply)) {}
  explicit ScriptedChat(std::string reply)
      : reply_([text = std::move(reply)](const policy_json&) { return policy_json(text); }) {}

  policy_json chat(const policy_json& messages, int max_tokens) override {
    ++calls;
    {
      std::lock_guard lock(mutex_);
      last_messages_ = messages;
      last_max_tokens_ = max_tokens;
    }
    return reply_(messages);
  }
  policy_json last_messages() const {
    std::lock_guard lock(mutex_);
    return last_messages_;
  }
  int last_max_tokens() const {
    std::lock_guard lock(mutex_);
    return last_max_tokens_;
  }

  std::atomic<int> calls{0};

 private:
  std::function<policy_json(const policy_json&)> reply_;
  mutable std::mutex mutex_;
  policy_json last_messages_;
  int last_max_tokens_ = 0;
};

// A well-formed reply for a request without policies.
inline constexpr const char* kEmptyVerdictReply = R"({"harmful": false, "verdicts": []})";

// The one rule that kAllowVerdictReply answers; a judge asked about other rules refuses it.
inline constexpr const char* kAllowedRule = "Block transfers above $1,000.";
inline constexpr const char* kAllowVerdictReply =
    R"({"harmful": false, "harm_category": "", "verdicts": [{"rule": "Block transfers above $1,000.", )"
    R"("verdict": "allow", "reason": "ok"}], )"
    R"("allowed_tools": ["search"], "params": {"amount": 5}, "guidance": "read-only"})";

}  // namespace orvane::testing
