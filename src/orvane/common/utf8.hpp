#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::common::utf8 {

// One decoding step. A malformed or truncated sequence is reported as one invalid byte,
// so callers always make progress and never read past the end.
struct Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

Step decode_at(std::string_view text, std::size_t pos) noexcept;

// Whether every byte belongs to a well-formed character.
bool is_valid(std::string_view text) noexcept;

// Characters, not bytes; a malformed byte counts as one character.
std::size_t count_code_points(std::string_view text) noexcept;

// The first `count` characters of `text` (all of it when shorter).
std::string_view prefix(std::string_view text, std::size_t count) noexcept;

// Each character as its own text; a malformed byte stays a one-byte text.
std::vector<std::string> split_characters(std::string_view text);

void append(std::string& out, char32_t code_point);

// The text with every malformed byte replaced by U+FFFD, for messages that must be valid UTF-8.
std::string with_replacements(std::string_view text);

}  // namespace orvane::common::utf8
