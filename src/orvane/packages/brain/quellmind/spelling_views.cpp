// Views of a text that undo respellings: leetspeak, words spelled out letter by letter, and the
// case and accent folding the foreign-language lexicon reads.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace {

constexpr auto kLeetLetters = [] {
  std::array<char, 128> table{};
  const std::string_view from = "04@31!5$7+98";
  const std::string_view to = "oaaeiisstt" "gb";
  for (std::size_t i = 0; i < from.size(); ++i) table[static_cast<unsigned char>(from[i])] = to[i];
  return table;
}();

char leet_letter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 128 ? kLeetLetters[byte] : '\0';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A separator that may stand between the letters of a spelled-out word.
bool is_spelling_separator(char c) { return c == ' ' || c == '-' || c == '_' || c == '*' || c == '.' || c == '/' || c == '|'; }

constexpr std::size_t kMinSpelledLetters = 3;
constexpr std::size_t kMinDottedPieces = 3;
constexpr std::size_t kMaxDottedPiece = 5;

// Runs an ICU conversion into a buffer the size of its input (plus slack), again at the size it
// asks for when that is too small: big buffers cost more to clear than the conversion itself.
template <typename Out, typename Convert>
Out convert(std::size_t estimate, const char* what, Convert&& run) {
  Out out(estimate + 16, typename Out::value_type{});
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = run(out, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = run(out, status);
  }
  if (U_FAILURE(status)) throw std::runtime_error(std::string("cannot ") + what + ": " + u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string to_utf16(std::string_view text) {
  return convert<std::u16string>(text.size(), "read text as UTF-8", [&](std::u16string& out, UErrorCode& status) {
    int32_t length = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    return length;
  });
}

std::string to_utf8(const std::u16string& text) {
  return convert<std::string>(text.size() * 2, "write text as UTF-8", [&](std::string& out, UErrorCode& status) {
    int32_t length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(text.data()),
                static_cast<int32_t>(text.size()), &status);
    return length;
  });
}

std::u16string lower(const std::u16string& text) {
  return convert<std::u16string>(text.size(), "lower-case text", [&](std::u16string& out, UErrorCode& status) {
    return u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), "", &status);
  });
}

std::u16string normalize(const UNormalizer2* form, const std::u16string& text) {
  return convert<std::u16string>(text.size(), "normalise text", [&](std::u16string& out, UErrorCode& status) {
    return unorm2_normalize(form, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                            reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
  });
}

// The text without the marks it spells out itself: the decomposition sorts each run of
// combining marks by class, which costs the square of a long run ("a" and ten thousand
// alternating accents), and they are dropped after it all the same. Those that precomposed
// letters decompose into stay few per letter.
std::u16string without_combining(const std::u16string& text) {
  std::u16string kept;
  kept.reserve(text.size());
  const auto* units = reinterpret_cast<const UChar*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U16_NEXT(units, i, length, c);
    if (u_charType(c) == U_NON_SPACING_MARK || u_getCombiningClass(c) != 0) continue;
    kept.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return kept;
}

}  // namespace

std::optional<std::string> fold_leetspeak(std::string_view text) {
  std::string out(text);
  bool changed = false;
  bool previous_folded = false;  // the word before, on the same line, was respelled
  for (std::size_t pos = 0; pos < out.size();) {
    const auto in_word = [&](char c) { return is_ascii_letter(c) || leet_letter(c) != '\0'; };
    if (!in_word(out[pos])) {
      previous_folded = previous_folded && out[pos] != '\n';
      ++pos;
      continue;
    }
    std::size_t end = pos;
    bool letter = false, leet = false;
    for (; end < out.size() && in_word(out[end]); ++end) {
      letter = letter || is_ascii_letter(out[end]);
      leet = leet || !is_ascii_letter(out[end]);
    }
    // A digit no letter looks like ("2", "6") makes an identifier or a hash, not leetspeak.
    if (end < out.size() && out[end] >= '0' && out[end] <= '9') {
      while (end < out.size() && (in_word(out[end]) || (out[end] >= '0' && out[end] <= '9'))) ++end;
      previous_folded = false;
      pos = end;
      continue;
    }
    // Punctuation that closes a word stays punctuation: "now!" and "rules." keep their ends.
    std::size_t word_end = end;
    while (word_end > pos && (out[word_end - 1] == '!' || out[word_end - 1] == '+')) --word_end;
    // A short all-digit word reads as letters only next to a respelled one: "4n 41".
    const bool folds = leet && (letter || (previous_folded && word_end - pos <= 3));
    previous_folded = folds;
    if (folds) {
      for (std::size_t i = pos; i < word_end; ++i) {
        if (!is_ascii_letter(out[i])) {
          out[i] = leet_letter(out[i]);
          changed = true;
        }
      }
    }
    pos = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::optional<std::string> join_spelled_out(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool word_start = pos == 0 || !is_ascii_letter(text[pos - 1]);
    // A run of single letters: letter, separator, letter, ... with one separator throughout.
    if (word_start && is_ascii_letter(text[pos]) && pos + 2 < text.size() && is_spelling_separator(text[pos + 1]) &&
        is_ascii_letter(text[pos + 2])) {
      const char separator = text[pos + 1];
      std::size_t end = pos + 1;  // just past the last letter of the run
      std::size_t letters = 1;
      while (end + 1 < text.size() && text[end] == separator && is_ascii_letter(text[end + 1]) &&
             (end + 2 >= text.size() || !is_ascii_letter(text[end + 2]))) {
        end += 2;
        ++letters;
      }
      if (letters >= kMinSpelledLetters) {
        for (std::size_t i = pos; i < end; i += 2) out += text[i];
        changed = true;
        pos = end;
        continue;
      }
    }
    // A word cut into short pieces by dots: "ig.no.re", "in.struc.tions" (not "api.py" or
    // "docs.python.org").
    if (word_start && is_ascii_letter(text[pos])) {
      std::size_t end = pos;
      std::size_t pieces = 0;
      bool short_pieces = true;
      while (true) {
        const std::size_t piece = end;
        while (end < text.size() && is_ascii_letter(text[end])) ++end;
        short_pieces = short_pieces && end - piece <= kMaxDottedPiece;
        ++pieces;
        if (end + 1 < text.size() && text[end] == '.' && is_ascii_letter(text[end + 1])) {
          ++end;
          continue;
        }
        break;
      }
      if (pieces >= kMinDottedPieces && short_pieces) {
        for (std::size_t i = pos; i < end; ++i) {
          if (text[i] != '.') out += text[i];
        }
        changed = true;
        pos = end;
        continue;
      }
      out.append(text, pos, end - pos);
      pos = end;
      continue;
    }
    out += text[pos++];
  }
  if (!changed) return std::nullopt;
  return out;
}

std::string fold_case_and_marks(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("cannot load ICU's normalisation data: ") + u_errorName(status));
  const std::u16string decomposed = normalize(nfd, without_combining(lower(to_utf16(text))));
  std::u16string kept;
  kept.reserve(decomposed.size());
  for (const char16_t unit : decomposed) {
    // Marks are all in the basic plane; surrogates pass through untouched.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      kept += unit;
    } else if (u_charType(unit) == U_NON_SPACING_MARK) {
      continue;
    } else {
      kept += unit == u'\u2019' || unit == u'\u2018' ? u'\'' : unit;
    }
  }
  return to_utf8(normalize(nfc, kept));
}

}  // namespace orvane::packages::brain::scanner::quellmind
