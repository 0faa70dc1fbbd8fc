/*
 * Writes a Json value as text by walking it with an explicit stack and appending every piece to
 * one output string. Member names and string values go through the same escaping, which decodes
 * one UTF-8 character at a time, and finite doubles are laid out by double_text. A failure
 * anywhere throws out of write_json, so a caller never receives half-written text.
 */
#include "orvane/common/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "orvane/common/utf8.hpp"

namespace orvane::common {
namespace {

void append_hex_escape(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void append_string(std::string& out, std::string_view text, NonAscii non_ascii) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Step step = utf8::decode_at(text, pos);
    if (!step.valid) {
      throw std::invalid_argument("cannot write text as JSON: invalid UTF-8 at byte " + std::to_string(pos));
    }
    const char32_t cp = step.code_point;
    // Tested before the switch, so line breaks and tabs also stay raw in this mode; quotes and
    // backslashes are still escaped.
    if (cp < 0x20 && non_ascii == NonAscii::KeepWithControls) {
      out += static_cast<char>(cp);
      pos += step.length;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20) {
          append_hex_escape(out, cp);
        } else if (cp < 0x80 || non_ascii != NonAscii::Escape) {
          out.append(text.substr(pos, step.length));
        } else if (cp < 0x10000) {
          append_hex_escape(out, cp);
        } else {
          const char32_t v = cp - 0x10000;
          append_hex_escape(out, 0xD800 + (v >> 10));
          append_hex_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    pos += step.length;
  }
  out += '"';
}

void append_scalar(std::string& out, const Json& value, NonAscii non_ascii) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // double_text accepts NaN and infinities, so they have to be stopped here; it still supplies
      // their names for the message.
      if (!std::isfinite(d)) throw std::invalid_argument("cannot write " + double_text(d) + " as JSON");
      out += double_text(d);
      break;
    }
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>(), non_ascii); break;
    // Lists and mappings do not get here, because append_value opens those itself.
    default: throw std::invalid_argument("cannot write a binary or discarded value as JSON");
  }
}

// An open list or mapping and the next of its elements to write.
struct OpenContainer {
  Json::const_iterator next;
  Json::const_iterator end;
  bool is_object;
  bool first = true;
};

// Walks with its own stack rather than the call stack, so no nesting depth can overflow it.
void append_value(std::string& out, const Json& root, NonAscii non_ascii) {
  std::vector<OpenContainer> open;
  const auto enter = [&](const Json& value) {
    // A scalar is written at once and never pushed, so the stack holds only containers still
    // waiting for their closing bracket.
    if (!value.is_array() && !value.is_object()) return append_scalar(out, value, non_ascii);
    out += value.is_object() ? '{' : '[';
    open.push_back(OpenContainer{value.cbegin(), value.cend(), value.is_object()});
  };
  enter(root);
  while (!open.empty()) {
    OpenContainer& top = open.back();
    if (top.next == top.end) {
      out += top.is_object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) out += ", ";
    top.first = false;
    // Advances before the element is entered, so that once a nested container has closed, its
    // parent resumes at the following sibling.
    const auto element = top.next++;
    if (top.is_object) {
      append_string(out, element.key(), non_ascii);
      out += ": ";
    }
    enter(element.value());  // may grow `open`; `top` is not used after this
  }
}

}  // namespace

std::string write_json(const Json& value, NonAscii non_ascii) {
  std::string out;
  append_value(out, value, non_ascii);
  return out;
}

std::string double_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  // Shortest round-trip digits in scientific form, then laid out like repr().
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, as in
  // -1.7976931348623157e+308, so the buffer cannot run out.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  std::string sign;
  if (mantissa.front() == '-') sign = "-", mantissa.remove_prefix(1);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  // For 1234.5 the scientific text is 1.2345e+03: digits is 12345 and point is 4, which puts the
  // dot after the fourth digit.
  const int point = exponent + 1;  // digits are 0.d1d2... times 10^point

  std::string out = sign;
  // Covers exponents -4 to 15. 0.0001 has point -3 and becomes 0.0001 with three filler zeros,
  // while 1e16 has point 17 and falls through to the exponent form.
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      // 100 arrives as the single digit 1 with point 3, so two zeros are added, and the closing .0
      // keeps it readable as a float.
      out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
  }
  // 1.5e-7 has digits 15 and exponent -7, giving 1.5e-07; the exponent is padded to at least two
  // digits.
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  char exp_text[16];
  std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + exp_text;
}

}  // namespace orvane::common
