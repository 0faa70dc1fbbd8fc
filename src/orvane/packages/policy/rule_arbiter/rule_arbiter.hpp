#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/export/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"
#include "orvane/packages/policy/rule_arbiter/provider.hpp"

namespace orvane::packages::policy::rule_arbiter {

// Wraps any chat/generate-style provider behind a strict JSON contract.
class ORVANE_RULE_ARBITER_EXPORT RuleArbiter {
 public:
  explicit RuleArbiter(std::shared_ptr<Provider> provider, int max_tokens = 400);
  virtual ~RuleArbiter();

  const std::shared_ptr<Provider>& provider() const noexcept { return provider_; }
  int max_tokens() const noexcept { return max_tokens_; }

  // Asks the model once. `layer1` is a mapping of Layer-1 signals; `tools` a list of mappings
  // with "name" and "description", or null for none. Every failure is raised to the caller.
  VerdictPtr judge(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                   const Json& tools = nullptr) const;

 protected:
  // Sends the system prompt and `user_content` to the model and returns its reply as text.
  virtual std::string ask(const std::string& user_content) const;

 private:
  std::shared_ptr<Provider> provider_;
  int max_tokens_;
};

}  // namespace orvane::packages::policy::rule_arbiter
