#pragma once

#include <cstddef>
#include <string>

#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"

namespace orvane::packages::policy::rule_arbiter {

// A judge that needs no provider object: it sends the judge conversation to the "/api/chat"
// endpoint of an Ollama server and asks for JSON-only output.
class ORVANE_RULE_ARBITER_EXPORT OllamaRuleArbiter : public RuleArbiter {
 public:
  static constexpr const char* kDefaultHost = "http://127.0.0.1:11434";
  static constexpr std::size_t kDefaultMaxReplyBytes = std::size_t{1} << 20;

  // `host` loses every trailing "/"; `timeout_s` bounds connecting, each wait for data and the
  // whole exchange (which also ends with the judge budget of the call); a reply body larger than
  // `max_reply_bytes` is an error, read no further than that.
  explicit OllamaRuleArbiter(std::string model = "llama3.2", std::string host = kDefaultHost, int timeout_s = 20,
                             std::size_t max_reply_bytes = kDefaultMaxReplyBytes);

  const std::string& model() const noexcept { return model_; }
  const std::string& host() const noexcept { return host_; }
  int timeout_s() const noexcept { return timeout_s_; }
  std::size_t max_reply_bytes() const noexcept { return max_reply_bytes_; }

  // The exact request body: one line of JSON with every non-ASCII character escaped.
  std::string request_body(const std::string& user_content) const;

 protected:
  // One HTTP exchange; raises on a refused connection, a time-out, a status other than 2xx, a
  // body that is not UTF-8 JSON, or a reply or "message" that is not a mapping.
  std::string ask(const std::string& user_content) const override;

 private:
  std::string model_;
  std::string host_;
  int timeout_s_;
  std::size_t max_reply_bytes_;
};

}  // namespace orvane::packages::policy::rule_arbiter
