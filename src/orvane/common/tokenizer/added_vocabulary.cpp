/*
 * Builds the index behind TokenMatcher::split and judges each candidate match for it. The
 * constructor sorts the patterns and files them by first byte; split then asks longest_at for a
 * hit, stands_alone whether a single_word token may match there, and the strip functions how much
 * whitespace the match swallows.
 */
#include "orvane/common/tokenizer/added_vocabulary.hpp"

#include "orvane/common/tokenizer/unicode.hpp"

#include <algorithm>

namespace orvane::common::tokenizer {
namespace {

// Start of the character that ends at `end` (text is valid UTF-8).
std::size_t char_start_before(std::string_view text, std::size_t end) {
  // Steps back at least once, so `end` must be above 0. For a three-byte character ending at 5 it
  // passes the continuation bytes at 4 and 3 and returns 2.
  do --end;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  return end;
}

}  // namespace

TokenMatcher::TokenMatcher(const std::vector<std::pair<std::string, AddedToken>>& patterns) {
  for (const auto& [pattern, token] : patterns) {
    if (!pattern.empty()) entries_.push_back(Entry{pattern, token.id, token.single_word, token.lstrip, token.rstrip});
  }
  // The buckets filled below inherit this order, which is why longest_at can return its first hit.
  // Being stable, the sort lets the earlier of two equal patterns win.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.pattern.size() > b.pattern.size(); });
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    const auto first = static_cast<unsigned char>(entries_[i].pattern.front());
    by_first_byte_[first].push_back(i);
    starts_[first] = true;
  }
}

const TokenMatcher::Entry* TokenMatcher::longest_at(std::string_view text, std::size_t pos) const {
  for (const std::uint32_t i : by_first_byte_[static_cast<unsigned char>(text[pos])]) {
    const Entry& e = entries_[i];
    if (text.compare(pos, e.pattern.size(), e.pattern) == 0) return &e;
  }
  return nullptr;
}

bool TokenMatcher::stands_alone(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0) {
    std::size_t at = char_start_before(text, start);
    if (unicode::is_word_char(unicode::next(text, at))) return false;
  }
  if (end < text.size()) {
    std::size_t at = end;
    if (unicode::is_word_char(unicode::next(text, at))) return false;
  }
  return true;
}

// split passes the end of the last piece as `floor`, so text already handed out is not taken
// again.
std::size_t TokenMatcher::strip_left(std::string_view text, std::size_t start, std::size_t floor) {
  while (start > floor) {
    std::size_t at = char_start_before(text, start);
    std::size_t probe = at;
    if (!unicode::is_white_space(unicode::next(text, probe))) break;
    start = at;
  }
  return start;
}

std::size_t TokenMatcher::strip_right(std::string_view text, std::size_t end) {
  while (end < text.size()) {
    std::size_t probe = end;
    if (!unicode::is_white_space(unicode::next(text, probe))) break;
    end = probe;
  }
  return end;
}

}  // namespace orvane::common::tokenizer
