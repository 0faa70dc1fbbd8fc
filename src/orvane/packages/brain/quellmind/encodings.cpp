/*
 * Finds runs of base64 characters in a text and returns what they decode to when the result reads
 * as text. base64_texts picks out the runs, rejects unlikely ones and tries up to four starting
 * offsets; decode_from trims the digits to a length libsodium can accept, and looks_like_text
 * decides whether the bytes are kept.
 */
#include "orvane/packages/brain/quellmind/encodings.hpp"

#include <sodium.h>
#include <unicode/uchar.h>

#include <array>
#include <optional>

#include "orvane/common/utf8.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace utf8 = orvane::common::utf8;
namespace {

// Holds the digits of both alphabets but not '=', so padding ends a run, which suits the
// no-padding variants used below.
constexpr auto kBase64Characters = [] {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (const char c : {'+', '/', '-', '_'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_base64_character(char c) { return kBase64Characters[static_cast<unsigned char>(c)]; }

std::optional<std::string> decode(std::string_view digits, int variant) {
  // Four digits give three bytes, and the extra three leave room for a partial last group: 18
  // digits get 15 bytes and fill 13.
  std::string bytes(digits.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), digits.data(), digits.size(),
                        nullptr, &length, nullptr, variant) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The run read from `offset` on: whole, else (the tail bits of a shifted run are rarely zero,
// which libsodium insists on) its longest prefix of whole four-character groups.
std::optional<std::string> decode_from(std::string_view run, std::size_t offset, int variant) {
  std::string_view digits = run.substr(offset);
  if (digits.size() % 4 == 1) digits.remove_suffix(1);
  // A 16-character run read from offset 3 has 13 digits, and 12 once the lone last one is dropped,
  // so the limit sits four below the minimum.
  if (digits.size() < kMinBase64Run - 4) return std::nullopt;
  if (auto bytes = decode(digits, variant)) return bytes;
  if (digits.size() % 4 == 0) return std::nullopt;
  return decode(digits.substr(0, digits.size() / 4 * 4), variant);
}

}  // namespace

bool looks_like_text(std::string_view bytes) {
  std::size_t characters = 0;
  std::size_t wordish = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto step = utf8::decode_at(bytes, pos);
    if (!step.valid) return false;
    const char32_t cp = step.code_point;
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp < 0xA0)) return false;
    ++characters;
    if (cp == ' ' || u_isalpha(static_cast<UChar32>(cp))) ++wordish;
    pos += step.length;
  }
  // At least six in ten characters must be letters or spaces; empty input fails.
  return characters > 0 && wordish * 10 >= characters * 6;
}

std::vector<std::string> base64_texts(std::string_view text) {
  std::vector<std::string> texts;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_base64_character(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && is_base64_character(text[end])) ++end;
    const std::string_view run = text.substr(pos, end - pos);
    pos = end;
    if (run.size() < kMinBase64Run) continue;
    bool upper = false, lower = false, standard = false, url_safe = false;
    for (const char c : run) {
      upper = upper || (c >= 'A' && c <= 'Z');
      lower = lower || (c >= 'a' && c <= 'z');
      standard = standard || c == '+' || c == '/';
      url_safe = url_safe || c == '-' || c == '_';
    }
    // Mixing '+' or '/' with '-' or '_' fits neither alphabet. A run with none of these reads the
    // same in both.
    if (!upper || !lower || (standard && url_safe)) continue;
    const int variant = url_safe ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    // Ordinary characters stuck to the front shift the groups. The first offset that reads as text
    // wins, so a run gives at most one.
    for (std::size_t offset = 0; offset < 4; ++offset) {
      auto bytes = decode_from(run, offset, variant);
      if (bytes && looks_like_text(*bytes)) {
        texts.push_back(std::move(*bytes));
        break;
      }
    }
  }
  return texts;
}

}  // namespace orvane::packages::brain::scanner::quellmind
