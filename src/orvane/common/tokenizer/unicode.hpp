#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Character rules of the BERT pipeline. The reference library classifies characters with
// older Unicode data than ICU carries, so these helpers pin ICU's answers to that data.
namespace orvane::common::tokenizer::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

char32_t next_multibyte(std::string_view text, std::size_t& pos) noexcept;
bool is_white_space_slow(char32_t cp) noexcept;
bool is_punctuation_slow(char32_t cp) noexcept;

// Decodes the character at `pos` and advances it. A malformed or truncated sequence
// (its maximal ill-formed part, as ICU and browsers do) yields U+FFFD.
inline char32_t next(std::string_view text, std::size_t& pos) noexcept {
  const auto first = static_cast<unsigned char>(text[pos]);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  return next_multibyte(text, pos);
}

void append_utf8(std::string& out, char32_t cp);

// `text` itself when it is valid UTF-8, else a copy in `storage` with each ill-formed part
// replaced by U+FFFD (what Python's and JavaScript's decoders do).
std::string_view to_valid_utf8(std::string_view text, std::string& storage);

// Removed by BertNormalizer's clean_text: NUL, U+FFFD and control/format/private-use
// characters other than tab, newline and carriage return.
bool is_removed_control(char32_t cp) noexcept;

// The Unicode White_Space property (what the library's whitespace tests use).
inline bool is_white_space(char32_t cp) noexcept {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return is_white_space_slow(cp);
}

// ASCII punctuation or any P* character.
inline bool is_punctuation(char32_t cp) noexcept {
  if (cp < 0x80) {
    return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
           (cp >= 0x7B && cp <= 0x7E);
  }
  return is_punctuation_slow(cp);
}

// CJK ideographs that BertNormalizer pads with spaces.
bool is_chinese(char32_t cp) noexcept;

// Dropped by BertNormalizer's accent stripping (after NFD): category Mn.
bool is_nonspacing_mark(char32_t cp) noexcept;

// Dropped by the standalone StripAccents normalizer: any M* character.
bool is_mark(char32_t cp) noexcept;

// A `\w` character for the Whitespace pre-tokenizer.
bool is_word_char(char32_t cp) noexcept;

// The per-character full lowercase of `cp` (no context rules: final sigma stays σ), written to
// `out`; returns how many characters it has (1 or 2).
std::size_t lowercase(char32_t cp, char32_t (&out)[2]) noexcept;

}  // namespace orvane::common::tokenizer::unicode
