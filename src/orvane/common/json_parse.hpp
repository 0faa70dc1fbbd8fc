#pragma once

#include <cstddef>
#include <string_view>

#include "orvane/common/json.hpp"

namespace orvane::common {

// Deep enough for every document we read; shallow enough that recursive walks cannot exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses outside JSON (input lines, replies, files) with a nesting limit. Too deep a document
// throws Json::parse_error like any other malformed one, so each caller keeps its normal failure.
Json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace orvane::common
