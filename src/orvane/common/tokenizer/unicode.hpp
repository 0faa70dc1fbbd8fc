#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Character rules of the BERT pipeline. The reference library classifies characters with
// older Unicode data than ICU carries, so these helpers pin ICU's answers to that data.
namespace orvane::common::tokenizer::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `pos` and advances it. A malformed or truncated sequence
// (its maximal ill-formed part, as ICU and browsers do) yields U+FFFD.
char32_t next(std::string_view text, std::size_t& pos) noexcept;

void append_utf8(std::string& out, char32_t cp);

// Removed by BertNormalizer's clean_text: NUL, U+FFFD and control/format/private-use
// characters other than tab, newline and carriage return.
bool is_removed_control(char32_t cp) noexcept;

// The Unicode White_Space property (what the library's whitespace tests use).
bool is_white_space(char32_t cp) noexcept;

// ASCII punctuation or any P* character.
bool is_punctuation(char32_t cp) noexcept;

// CJK ideographs that BertNormalizer pads with spaces.
bool is_chinese(char32_t cp) noexcept;

// Dropped by BertNormalizer's accent stripping (after NFD): category Mn.
bool is_nonspacing_mark(char32_t cp) noexcept;

// Dropped by the standalone StripAccents normalizer: any M* character.
bool is_mark(char32_t cp) noexcept;

// A `\w` character for the Whitespace pre-tokenizer.
bool is_word_char(char32_t cp) noexcept;

// Appends the per-character full lowercase of `cp` (no context rules: final sigma stays σ).
void append_lowercase(std::string& out, char32_t cp);

}  // namespace orvane::common::tokenizer::unicode
