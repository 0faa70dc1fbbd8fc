#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::common::tokenizer {

struct AddedToken {
  std::string content;
  std::int32_t id = 0;
  bool special = false;
  bool single_word = false;  // only matches when not inside a word
  bool lstrip = false;       // swallows whitespace on its left
  bool rstrip = false;       // swallows whitespace on its right
  bool normalized = false;   // matched in normalised text rather than raw text
};

// Finds added tokens inside text: leftmost match first, the longest one at that position.
class TokenMatcher {
 public:
  TokenMatcher() = default;
  // Each pattern (a token's content, or its normalised form) stands for its token.
  explicit TokenMatcher(const std::vector<std::pair<std::string, AddedToken>>& patterns);

  // Calls `on_text(std::string_view) -> bool` for text between matches and `on_token(int32_t)`
  // for each match, until on_text returns false; returns false when stopped that way.
  template <class OnText, class OnToken>
  bool split(std::string_view text, OnText&& on_text, OnToken&& on_token) const {
    if (entries_.empty()) return text.empty() || on_text(text);
    std::size_t emitted = 0;  // end of the last piece handed out
    std::size_t pos = 0;
    while (pos < text.size()) {
      if (!starts_[static_cast<unsigned char>(text[pos])]) {
        ++pos;
        continue;
      }
      const Entry* hit = longest_at(text, pos);
      if (hit == nullptr) {
        ++pos;
        continue;
      }
      const std::size_t match_end = pos + hit->pattern.size();
      if (hit->single_word && !stands_alone(text, pos, match_end)) {
        pos = match_end;  // matches do not overlap, so a rejected one is skipped whole
        continue;
      }
      std::size_t start = pos;
      std::size_t end = match_end;
      if (hit->lstrip) start = strip_left(text, start, emitted);
      if (hit->rstrip) end = strip_right(text, end);
      if (start > emitted && !on_text(text.substr(emitted, start - emitted))) return false;
      on_token(hit->id);
      emitted = end;
      pos = std::max(match_end, end);
    }
    return emitted >= text.size() || on_text(text.substr(emitted));
  }

 private:
  struct Entry {
    std::string pattern;
    std::int32_t id;
    bool single_word, lstrip, rstrip;
  };

  const Entry* longest_at(std::string_view text, std::size_t pos) const;
  static bool stands_alone(std::string_view text, std::size_t start, std::size_t end);
  static std::size_t strip_left(std::string_view text, std::size_t start, std::size_t floor);
  static std::size_t strip_right(std::string_view text, std::size_t end);

  std::vector<Entry> entries_;                                // longest pattern first
  std::array<std::vector<std::uint32_t>, 256> by_first_byte_;  // indices into entries_
  std::array<bool, 256> starts_{};                             // some pattern starts with this byte
};

}  // namespace orvane::common::tokenizer
