#pragma once

#include "orvane/common/tokenizer/unicode.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::common::tokenizer {

// Splits normalised text into words; several splitters run in sequence, each on the
// previous one's words. With none, the whole text is one word.
class PreTokenizer {
 public:
  enum class Kind : std::uint8_t {
    Bert,             // split on whitespace, every punctuation character is its own word
    WhitespaceSplit,  // split on whitespace
    Whitespace,       // runs of \w, runs of other non-space characters
  };

  void add(Kind kind) { kinds_.push_back(kind); }
  std::size_t steps() const noexcept { return kinds_.size(); }

  // Calls `on_word(std::string_view) -> bool` for each non-empty word of `text` (valid UTF-8)
  // until it returns false; returns false when it was stopped that way.
  template <class OnWord>
  bool split(std::string_view text, OnWord&& on_word) const {
    return split_from(0, text, on_word);
  }

 private:
  enum class Class : std::uint8_t { Space, Isolated, Word, Other };

  Class classify(Kind kind, char32_t cp) const noexcept {
    if (unicode::is_white_space(cp)) return Class::Space;
    switch (kind) {
      case Kind::Bert:
        return unicode::is_punctuation(cp) ? Class::Isolated : Class::Word;
      case Kind::WhitespaceSplit:
        return Class::Word;
      default:
        return unicode::is_word_char(cp) ? Class::Word : Class::Other;
    }
  }

  template <class OnWord>
  bool split_from(std::size_t level, std::string_view text, OnWord& on_word) const {
    if (text.empty()) return true;
    if (level == kinds_.size()) return on_word(text);
    const Kind kind = kinds_[level];
    std::size_t start = 0;
    Class run = Class::Space;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t at = pos;
      const Class cls = classify(kind, unicode::next(text, pos));
      // A word ends where the class changes; isolated characters always stand alone.
      if (cls != run || cls == Class::Isolated) {
        if (run != Class::Space && !split_from(level + 1, text.substr(start, at - start), on_word)) return false;
        start = at;
        run = cls;
      }
    }
    return run == Class::Space || split_from(level + 1, text.substr(start), on_word);
  }

  std::vector<Kind> kinds_;
};

}  // namespace orvane::common::tokenizer
