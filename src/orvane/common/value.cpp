/*
 * Gives JSON values the conversions and comparisons of a Python-like language: truth, text,
 * equality, lists, mappings and numbers. Each function switches on the value's kind, and a
 * conversion that has no meaning for that kind throws ConversionError, with kind_name supplying
 * the wording. equal_values recurses through containers and leaves numbers to equal_numbers, and
 * to_double passes text on to parse_decimal. Inputs are read only, and results are new values.
 */
#include "orvane/common/value.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "orvane/common/json_text.hpp"
#include "orvane/common/member_slots.hpp"
#include "orvane/common/utf8.hpp"

namespace orvane::common {

// The three numeric storage types share one name, so messages do not reveal how a number is
// stored. The views point to literals and outlive `value`.
std::string_view kind_name(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "text";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "mapping";
    default: return "binary value";
  }
}

bool truthy(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // NaN differs from 0.0 and is therefore true, while -0.0 is false.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    // Only emptiness counts, so the text "0" is true.
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return true;
  }
}

// Only a top-level null or boolean gets the Python spelling here; lists and mappings are written
// whole by write_json. Text comes back as it is, without quotes.
std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return double_text(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    default: return write_json(value, NonAscii::Keep);
  }
}

namespace {

// The ordered map searches linearly; past a few members a name index keeps lookups constant.
constexpr std::size_t kIndexFrom = 16;

// An integer-valued double within the 64-bit range of `integer`'s kind equals it only exactly.
bool equal_integer_and_double(const Json& integer, double d) {
  if (d != std::trunc(d)) return false;  // fractions and NaN
  if (integer.is_number_unsigned()) {
    // The range test must come before the cast, since converting an out-of-range double to an
    // integer is undefined; it also turns away infinity, which passes the trunc test. The upper
    // bound is exclusive because 2^64 itself does not fit.
    return d >= 0.0 && d < 0x1p64 && static_cast<std::uint64_t>(d) == integer.get<std::uint64_t>();
  }
  // -2^63 is included because it is the smallest int64, while 2^63 is one past the largest.
  // Comparing as integers keeps 2^53 + 1 distinct from the double 2^53.
  return d >= -0x1p63 && d < 0x1p63 && static_cast<std::int64_t>(d) == integer.get<std::int64_t>();
}

// By value, as Python compares numbers. nlohmann's == casts an unsigned value to signed (so -1
// equals 2^64 - 1) and an integer to double (so 2^53 + 1 equals 2^53).
bool equal_numbers(const Json& a, const Json& b) {
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_number_float()) return equal_integer_and_double(b, a.get<double>());
  if (b.is_number_float()) return equal_integer_and_double(a, b.get<double>());
  // With equal signedness no conversion takes place, so the library's comparison is exact.
  if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
  const Json& is_signed = a.is_number_unsigned() ? b : a;
  const Json& is_unsigned = a.is_number_unsigned() ? a : b;
  const std::int64_t s = is_signed.get<std::int64_t>();
  // The sign test comes first, as the cast would turn -1 into 2^64 - 1.
  return s >= 0 && static_cast<std::uint64_t>(s) == is_unsigned.get<std::uint64_t>();
}

}  // namespace

// Member order does not matter for mappings but element order does for lists. Equal sizes plus
// every key of `a` found in `b` is enough for mappings, because keys are unique.
bool equal_values(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    std::unordered_map<std::string_view, const Json*> index;
    // The index holds views of the keys and pointers to the members of `b`, which stays unchanged
    // during the call. Below the threshold it stays empty, and that emptiness selects the direct
    // find in the loop.
    if (b.size() >= kIndexFrom) {
      for (const auto& [key, member] : b.items()) index.emplace(key, &member);
    }
    for (const auto& [key, member] : a.items()) {
      const Json* found = nullptr;
      if (index.empty()) {
        const auto at = b.find(key);
        if (at != b.end()) found = &*at;
      } else if (const auto at = index.find(key); at != index.end()) {
        found = at->second;
      }
      if (found == nullptr || !equal_values(member, *found)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    // The four-iterator form also returns false when the lengths differ. Passing equal_values
    // keeps nested numbers under the exact rules above.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), equal_values);
  }
  if (a.is_number() && b.is_number()) return equal_numbers(a, b);
  return a == b;
}

// A list is copied element by element, a text gives one element per character and a mapping gives
// its keys without the values. Null, booleans and numbers throw.
std::vector<Json> list_from(const Json& value) {
  std::vector<Json> out;
  if (value.is_array()) {
    out.assign(value.begin(), value.end());
  } else if (value.is_string()) {
    for (std::string& character : utf8::split_characters(value.get_ref<const std::string&>())) {
      out.emplace_back(std::move(character));
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) out.emplace_back(key);
  } else {
    throw ConversionError("cannot make a list from a " + std::string(kind_name(value)) +
                          "; expected a list, a text or a mapping");
  }
  return out;
}

// A mapping is returned as a copy and an empty list gives an empty mapping. One bad pair throws,
// and the members gathered so far are discarded.
Json map_from(const Json& value) {
  if (value.is_object()) return value;
  if (!value.is_array()) {
    throw ConversionError("cannot make a mapping from a " + std::string(kind_name(value)) +
                          "; expected a mapping or a list of key/value pairs");
  }
  Json out = Json::object();
  MemberSlots members(out);
  for (const Json& pair : value) {
    // The size is tested here so that pair[0] and pair[1] below exist. Only a list of the wrong
    // length has its element count added to the message.
    if (!pair.is_array() || pair.size() != 2) {
      throw ConversionError("cannot make a mapping from a list holding a " + std::string(kind_name(pair)) +
                            (pair.is_array() ? " of " + std::to_string(pair.size()) + " elements" : "") +
                            "; expected two-element lists");
    }
    if (!pair[0].is_string()) {
      throw ConversionError("cannot use a " + std::string(kind_name(pair[0])) + " as a mapping key; expected text");
    }
    members.slot(pair[0].get<std::string>()) = pair[1];  // a repeated key keeps its place and takes the last value
  }
  return out;
}

double to_double(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Integers beyond 2^53 may be rounded to the nearest double.
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return parse_decimal(value.get_ref<const std::string&>());
    default:
      throw ConversionError("cannot convert a " + std::string(kind_name(value)) +
                            " to a number; expected a number or numeric text");
  }
}

// Surrounding ASCII blanks and one sign are allowed, and the rest must be a number to its last
// character. " -2.5 " is trimmed to "-2.5", parsed as 2.5 and negated; "12x" throws because
// parsing stops before the x.
double parse_decimal(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::string_view body = text;
  while (!body.empty() && blank(body.front())) body.remove_prefix(1);
  while (!body.empty() && blank(body.back())) body.remove_suffix(1);

  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading '+'.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  double result = 0.0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), result);
  // from_chars would accept a '-' itself, so without this test "+-5" would pass as a number.
  const bool second_sign = !body.empty() && (body.front() == '+' || body.front() == '-');
  const bool consumed = !body.empty() && end == body.data() + body.size();
  if (second_sign || !consumed || (error != std::errc() && error != std::errc::result_out_of_range)) {
    throw ConversionError("cannot convert the text '" + std::string(text) + "' to a number");
  }
  // from_chars leaves the result untouched when out of range; strtod gives the infinity or zero
  if (error == std::errc::result_out_of_range) result = std::strtod(std::string(body).c_str(), nullptr);
  // Negating at the end also carries the sign onto zero and infinity, so "-1e999" gives negative
  // infinity.
  return negative ? -result : result;
}

std::string unicode_upper(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language settings, so 'i'
  // becomes 'I' even under a Turkish locale. Full case mapping can lengthen the text: "ß" becomes
  // "SS".
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace orvane::common
