#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/json.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

// H(prompt) + "|" + text form of layer1["intent"] + "|" + H(policies joined with "|", each with its
// own "|" and backslashes escaped by a backslash, and an empty one written as a backslash and "e").
std::string request_key(const std::string& prompt, const common::Json& layer1, const std::vector<std::string>& policies);

// Keyed 64-bit hash (SipHash-2-4) of the UTF-8 bytes, as a signed number. The secret (see
// cache_secret) is kept in a file, so keys stay equal across runs and replicas but cannot be predicted.
std::int64_t text_hash(std::string_view text);

}  // namespace orvane::packages::policy::rule_arbiter::detail
