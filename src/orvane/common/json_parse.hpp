#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/common/json.hpp"

namespace orvane::common {

// Deep enough for every document we read; shallow enough that recursive walks cannot exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses outside JSON (input lines, replies, files) with a nesting limit. Too deep a document
// throws Json::parse_error like any other malformed one, so each caller keeps its normal failure.
Json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace orvane::common

namespace orvane::common {

// Reads a document whose top level is an object and hands each member to `member` in document
// order, without building the whole object: time is linear in the document's length and only one
// member is held at a time. A repeated name inside a member keeps the last value, as parse_json
// does. Throws Json::parse_error for malformed or too deep text and for a top level that is not
// an object; members already handed over stay handed over.
void parse_json_members(std::string_view text, const std::function<void(std::string&& name, Json&& value)>& member,
                        std::size_t max_depth = kMaxJsonDepth);

}  // namespace orvane::common
