/*
 * Decodes and encodes UTF-8 and answers character questions for the tokenizer from ICU's data. The
 * inline next() in the header handles ASCII and hands other bytes to next_multibyte; the code
 * points it yields are what the predicates and lowercase take, and append_utf8 turns a code point
 * back into bytes. Control, punctuation and mark tests go through category_as_of, which winds ICU
 * back to an older Unicode version, while word characters and lowercasing go the other way and add
 * newer characters from small tables. The functions keep no state between calls.
 */
#include "orvane/common/tokenizer/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvane::common::tokenizer::unicode {
namespace {

// Category as of the given Unicode major version: newer characters count as unassigned,
// and the few whose category changed since then get their old one back.
std::int8_t category_as_of(char32_t cp, std::uint8_t major) noexcept {
  // The age is the Unicode version that introduced the character, major number first, and all
  // zeros when it has none. With major 8, a character added in Unicode 9 comes back unassigned, so
  // the control, punctuation and mark tests all answer false for it. The check precedes the
  // switch, so an exception below applies only if the character already existed in that version.
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(cp), age);
  if (age[0] == 0 || age[0] > major) return U_UNASSIGNED;
  switch (cp) {
    case 0x166D:  // Po until Unicode 12
      return U_OTHER_PUNCTUATION;
    case 0x111C9:  // Po until Unicode 13
      return U_OTHER_PUNCTUATION;
    case 0x1734:  // Mn until Unicode 14
      return U_NON_SPACING_MARK;
    case 0x1885:
    case 0x1886:  // Lo until Unicode 9
      // The one exception that depends on `major`: is_nonspacing_mark asks as of 8 and sees a
      // letter, is_mark asks as of 9 and sees a mark.
      return major < 9 ? U_OTHER_LETTER : U_NON_SPACING_MARK;
    case 0xA9BD:  // Mc until Unicode 14
      return U_COMBINING_SPACING_MARK;
    case 0x1CF2:
    case 0x1CF3:  // Mc until Unicode 10
      return U_COMBINING_SPACING_MARK;
    default:
      return u_charType(static_cast<UChar32>(cp));
  }
}

// BertNormalizer and BertPreTokenizer use Unicode 8.0 categories; StripAccents uses 9.0.
constexpr std::uint8_t kBertUnicode = 8;
constexpr std::uint8_t kMarkUnicode = 9;

// Lowercase mappings from Unicode 16/17 that ICU 72 (Unicode 15) does not know yet.
struct LowerRange {
  // Both ends are inclusive. The delta is signed because some lowercase forms lie far below their
  // capital: 0xA7CB maps down to 0x0264, while 0x10D50 + 0x20 gives 0x10D70.
  char32_t first, last;
  std::int32_t delta;
};
constexpr std::array<LowerRange, 10> kNewerLower{{
    {0x1C89, 0x1C89, 1},
    {0xA7CB, 0xA7CB, 0x0264 - 0xA7CB},
    {0xA7CC, 0xA7CC, 1},
    {0xA7CE, 0xA7CE, 1},
    {0xA7D2, 0xA7D2, 1},
    {0xA7D4, 0xA7D4, 1},
    {0xA7DA, 0xA7DA, 1},
    {0xA7DC, 0xA7DC, 0x019B - 0xA7DC},
    {0x10D50, 0x10D65, 0x20},
    {0x16EA0, 0x16EB8, 0x1B},
}};

// Letters, marks and digits of Unicode 15.1 and 16 (unassigned in ICU 72) that the library's
// Whitespace pre-tokenizer reads as `\w`.
struct CodeRange {
  char32_t first, last;
};
// Scanned linearly, but only by is_word_char and only after ICU's own properties have said no. A
// single character is a range whose ends are equal.
constexpr std::array<CodeRange, 32> kNewerWord{{
    {0x897, 0x897}, {0x1C89, 0x1C8A}, {0xA7CB, 0xA7CD}, {0xA7DA, 0xA7DC}, {0x105C0, 0x105F3},
    {0x10D40, 0x10D65}, {0x10D69, 0x10D6D}, {0x10D6F, 0x10D85}, {0x10EC2, 0x10EC4}, {0x10EFC, 0x10EFC},
    {0x11380, 0x11389}, {0x1138B, 0x1138B}, {0x1138E, 0x1138E}, {0x11390, 0x113B5}, {0x113B7, 0x113C0},
    {0x113C2, 0x113C2}, {0x113C5, 0x113C5}, {0x113C7, 0x113CA}, {0x113CC, 0x113D3}, {0x113E1, 0x113E2},
    {0x116D0, 0x116E3}, {0x11BC0, 0x11BE0}, {0x11BF0, 0x11BF9}, {0x11F5A, 0x11F5A}, {0x13460, 0x143FA},
    {0x16100, 0x16139}, {0x16D40, 0x16D6C}, {0x16D70, 0x16D79}, {0x18CFF, 0x18CFF}, {0x1CCF0, 0x1CCF9},
    {0x1E5D0, 0x1E5FA}, {0x2EBF0, 0x2EE5D}
}};

}  // namespace

// `pos` must be below text.size(); at least one byte is then consumed, so a decoding loop always
// advances.
char32_t next_multibyte(std::string_view text, std::size_t& pos) noexcept {
  // A sequence is at most 4 bytes, so a small window keeps ICU's int32 indices safe.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
  const std::int32_t window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
  std::int32_t i = 0;
  UChar32 cp = 0;
  // U8_NEXT leaves `i` after the character or after the ill-formed part, and makes `cp` negative
  // for the latter. For the bytes E2 82 41 it stops at 2, so the call yields one U+FFFD and the
  // next one reads 'A'.
  U8_NEXT(bytes, i, window, cp);
  pos += static_cast<std::size_t>(i);
  return cp < 0 ? kReplacement : static_cast<char32_t>(cp);
}

namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed.
std::size_t valid_length(std::string_view text, std::size_t pos) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
  const std::int32_t window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
  std::int32_t i = 0;
  UChar32 cp = 0;
  U8_NEXT(bytes, i, window, cp);
  // Zero separates malformed input from a genuine U+FFFD in the text, which next_multibyte reports
  // with the same value.
  return cp < 0 ? 0 : static_cast<std::size_t>(i);
}

}  // namespace

// The result views either `text` or `storage`, so both must outlive it and `storage` must not be
// changed while it is in use.
std::string_view to_valid_utf8(std::string_view text, std::string& storage) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = valid_length(text, pos);
    if (n == 0) break;
    pos += n;
  }
  if (pos == text.size()) return text;
  // The valid start is copied in one go, then decoding resumes at the first bad byte. For 'a', FF,
  // 'b' the scan stops at 1 and the result is 'a', EF BF BD, 'b'.
  storage.assign(text.substr(0, pos));
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = next(text, pos);
    // A genuine U+FFFD also lands here, harmlessly: the appended bytes are its own encoding.
    if (cp == kReplacement) {
      storage.append("\xEF\xBF\xBD");
    } else {
      storage.append(text.substr(start, pos - start));
    }
  }
  return storage;
}

// There is no range check, so `cp` must be a valid character. U+00E9 takes the two-byte branch:
// 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_removed_control(char32_t cp) noexcept {
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  // U+FFFD has to be named because its category is a symbol, which the switch below would keep.
  if (cp == 0 || cp == kReplacement) return true;
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp < 0x80) return false;
  switch (category_as_of(cp, kBertUnicode)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

bool is_white_space_slow(char32_t cp) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

bool is_punctuation_slow(char32_t cp) noexcept {
  // U_MASK turns the category into one bit, so a single test covers all the P* categories.
  return (U_MASK(category_as_of(cp, kBertUnicode)) & U_GC_P_MASK) != 0;
}

bool is_chinese(char32_t cp) noexcept {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B81F) ||
         (cp >= 0x2B920 && cp <= 0x2CEAF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x2F800 && cp <= 0x2FA1F);
}

bool is_nonspacing_mark(char32_t cp) noexcept {
  // No combining mark lies below U+0300, so the bound spares Latin text the ICU lookup.
  return cp >= 0x300 && category_as_of(cp, kBertUnicode) == U_NON_SPACING_MARK;
}

bool is_mark(char32_t cp) noexcept {
  // Wider than is_nonspacing_mark: U+0903, a spacing mark, is accepted here and refused there.
  return cp >= 0x300 && (U_MASK(category_as_of(cp, kMarkUnicode)) & U_GC_M_MASK) != 0;
}

bool is_word_char(char32_t cp) noexcept {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
  }
  const auto c = static_cast<UChar32>(cp);
  // Uses ICU's current data, not category_as_of. Combining marks, decimal digits and connector
  // punctuation count as well as letters, so U+0301 and U+203F are word characters.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL) ||
      (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0) {
    return true;
  }
  return std::any_of(kNewerWord.begin(), kNewerWord.end(),
                     [cp](const CodeRange& r) { return cp >= r.first && cp <= r.last; });
}

// `out[1]` is written only when 2 is returned; callers must read no more than the returned count.
std::size_t lowercase(char32_t cp, char32_t (&out)[2]) noexcept {
  if (cp < 0x80) {
    out[0] = cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return 1;
  }
  if (cp == 0x130) {  // the one unconditional multi-character lowercase: i + combining dot
    out[0] = 'i';
    out[1] = 0x307;
    return 2;
  }
  // The table comes before u_tolower, which returns a character unchanged when it knows no
  // lowercase for it.
  for (const auto& r : kNewerLower) {
    if (cp >= r.first && cp <= r.last) {
      out[0] = static_cast<char32_t>(static_cast<std::int32_t>(cp) + r.delta);
      return 1;
    }
  }
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
  return 1;
}

}  // namespace orvane::common::tokenizer::unicode
