#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/json.hpp"

// Conversions of loosely typed JSON values, with the same meaning everywhere in the modules.
namespace orvane::common {

// A value of a kind that the asked conversion cannot take; the message names both.
class ConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// "null", "boolean", "number", "text", "list" or "mapping".
std::string_view kind_name(const Json& value) noexcept;

// False for null, false, zero, empty text, empty list and empty mapping; true otherwise.
bool truthy(const Json& value) noexcept;

// Text unchanged; null "None"; booleans "True" / "False"; numbers as double_text or plain
// integers; lists and mappings as one-line JSON with non-ASCII kept.
std::string text_form(const Json& value);

// Value equality: mappings compare without regard to member order, numbers by value.
bool equal_values(const Json& a, const Json& b);

// A list's elements, a text's characters, or a mapping's keys.
std::vector<Json> list_from(const Json& value);

// A mapping's members, or the pairs of a list of two-element lists whose first elements are texts.
Json map_from(const Json& value);

// Numbers by value, booleans as 1 and 0, text parsed as a decimal number.
double to_double(const Json& value);

// Decimal number with optional surrounding blanks, sign, fraction and exponent; also inf and nan.
double parse_decimal(std::string_view text);

// Full Unicode upper-casing (so "ß" becomes "SS"); malformed UTF-8 becomes U+FFFD.
std::string unicode_upper(std::string_view text);

}  // namespace orvane::common
