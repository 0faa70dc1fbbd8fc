/*
 * Walks UTF-8 text one character at a time with strict checking. decode_at makes every validity
 * decision, and the other readers are loops that advance by the length it returns. A bad sequence
 * costs one byte per step, so these functions accept arbitrary bytes and still terminate.
 */
#include "orvane/common/utf8.hpp"

namespace orvane::common::utf8 {

// `pos` must be below text.size(), as the lead byte is read unchecked. E2 82 AC starts with cp =
// 2, becomes 0x82 and then 0x20AC, which passes the three-byte minimum of 0x800. For an invalid
// step, code_point holds the raw byte and not a character.
Step decode_at(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {lead, 1, false};
  }
  // Checked before the loop so that continuation bytes are read only within the text.
  if (pos + length > text.size()) return {lead, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {lead, 1, false};
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {lead, 1, false};
  return {cp, length, true};
}

bool is_valid(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const Step step = decode_at(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t count = 0;
  // 'a' followed by the truncated pair E2 82 counts as 3, because each of the two stray bytes is a
  // step of its own.
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).length) ++count;
  return count;
}

std::string_view prefix(std::string_view text, std::size_t count) noexcept {
  std::size_t pos = 0;
  for (; pos < text.size() && count > 0; --count) pos += decode_at(text, pos).length;
  // The cut falls on a step boundary, so a well-formed character is not split. The view shares the
  // memory of `text`.
  return text.substr(0, pos);
}

std::vector<std::string> split_characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = decode_at(text, pos).length;
    out.emplace_back(text.substr(pos, length));
    pos += length;
  }
  return out;
}

// Expects a valid character and does not check it.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string with_replacements(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Step step = decode_at(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      // One bad byte grows to three, so the output can exceed the reserved size and reallocate.
      append(out, U'\uFFFD');
    }
    pos += step.length;
  }
  return out;
}

}  // namespace orvane::common::utf8
