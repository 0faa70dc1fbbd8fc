#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

extern const std::string_view JUDGE_SYSTEM;

// The span a greedy, dot-matches-all search for \{.*\} finds: first "{" to last "}".
std::optional<std::string_view> find_json_span(std::string_view reply) noexcept;

// The document sent to the model as the user message.
Json request_document(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                      const Json& tools);

}  // namespace orvane::packages::policy::rule_arbiter::detail
