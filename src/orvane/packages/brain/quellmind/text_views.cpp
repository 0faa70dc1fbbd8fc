/*
 * Finds text hidden or disguised through Unicode and gives back plain readings of it. Two kinds of
 * function share the work: profile reports what is suspicious about a text, while the others
 * return a cleaned, decoded or folded copy, or the segments and lines that matter. Nearly all of
 * them walk the bytes with utf8::decode_at and rest on two questions per character, is_invisible
 * and latin_lookalike. The second reads a table built from ICU data on first use and shared from
 * then on. Folding functions return nothing when no character changed, and changed_parts narrows a
 * rewritten view down to the places where it differs from its text.
 */
#include "orvane/packages/brain/quellmind/text_views.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "orvane/common/utf8.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace utf8 = orvane::common::utf8;
namespace {

// Invisible like the others, but profile does not let it mark a word as broken, since it is an
// ordinary hyphenation hint.
constexpr char32_t kSoftHyphen = 0xAD;
constexpr char32_t kRightToLeftOverride = 0x202E;
constexpr char32_t kPopDirectionalFormatting = 0x202C;
constexpr char32_t kPopDirectionalIsolate = 0x2069;
constexpr char32_t kBlackFlag = 0x1F3F4;
// Tag characters mirror ASCII at this offset: U+E0041 minus 0xE0000 is 0x41, "A". Only U+E0020 to
// U+E007E carry a readable character.
constexpr char32_t kTagFirst = 0xE0000;
constexpr char32_t kTagCancel = 0xE007F;

// Lets unique_ptr release the checker on every way out of build_lookalikes, including its throws.
struct SpoofCloser {
  void operator()(USpoofChecker* checker) const noexcept { uspoof_close(checker); }
};

// Gives ICU's confusable skeleton of one character as UTF-8. Any ICU error, a result too long for
// the buffer included, comes back as an empty string, which ascii_base turns into "no look-alike".
std::string skeleton(const USpoofChecker* checker, char32_t cp) {
  std::string in;
  utf8::append(in, cp);
  std::array<char, 64> out{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uspoof_getSkeletonUTF8(checker, 0, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &status);
  if (U_FAILURE(status)) return {};
  return {out.data(), static_cast<std::size_t>(length)};
}

// The compatibility form (NFKC) of one character: fullwidth, circled and mathematical letters
// become plain ones, which the confusable skeletons do not all do.
std::string compatibility_form(const UNormalizer2* nfkc, char32_t cp) {
  // One code point takes at most two UTF-16 units, so this always has room for the input.
  std::array<UChar, 2> in{};
  int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in.data(), in_length, 2, static_cast<UChar32>(cp), error);
  std::array<UChar, 32> out{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = unorm2_normalize(nfkc, in.data(), in_length, out.data(), out.size(), &status);
  std::string text;
  // A character that cannot be encoded or normalised stands for itself, so the caller still gets a
  // non-empty string to test.
  if (U_FAILURE(status) || error) {
    utf8::append(text, cp);
    return text;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(out.data(), i, length, c);
    utf8::append(text, static_cast<char32_t>(c));
  }
  return text;
}

// A skeleton with its combining marks dropped, when the rest is plain ASCII letters and digits.
std::optional<std::string> ascii_base(std::string_view skel) {
  // The base may hold several characters, because it is looked up as a skeleton and not used as
  // the replacement: ICU gives "m" the skeleton "rn". For "é" the accent is dropped and "e"
  // remains.
  std::string base;
  for (std::size_t pos = 0; pos < skel.size();) {
    const auto step = utf8::decode_at(skel, pos);
    pos += step.length;
    if (!step.valid) return std::nullopt;
    if (step.code_point < 0x80 && std::isalnum(static_cast<unsigned char>(step.code_point))) {
      base += static_cast<char>(step.code_point);
    } else if (u_charType(static_cast<UChar32>(step.code_point)) != U_NON_SPACING_MARK) {
      return std::nullopt;
    }
  }
  // Marks alone, or an empty skeleton after an ICU error, must not match any ASCII entry.
  if (base.empty()) return std::nullopt;
  return base;
}

// The scripts whose letters are drawn like Latin ones; CJK, Arabic and the like have none.
bool may_look_latin(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(cp), &status)) {
    case USCRIPT_LATIN:
    case USCRIPT_GREEK:
    case USCRIPT_CYRILLIC:
    case USCRIPT_ARMENIAN:
    case USCRIPT_CHEROKEE:
    case USCRIPT_COPTIC:
    case USCRIPT_LISU:
    // Mathematical and circled letters belong to the Common script, so leaving it out would lose
    // them.
    case USCRIPT_COMMON:
      return true;
    default:
      return false;
  }
}

// Small capitals ("ɪɢɴᴏʀᴇ") have neither a compatibility form nor, for most, a confusable
// skeleton; their names say which letter they are.
std::optional<char> small_capital(char32_t cp) {
  static constexpr std::string_view kPrefix = "LATIN LETTER SMALL CAPITAL ";
  std::array<char, 96> name{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(static_cast<UChar32>(cp), U_UNICODE_CHAR_NAME, name.data(), name.size(), &status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::string_view text(name.data(), static_cast<std::size_t>(length));
  // Exactly one character may follow the prefix. "LATIN LETTER SMALL CAPITAL I" gives "i", while
  // names ending in "AE" or "INVERTED R" are longer and are refused.
  if (text.size() != kPrefix.size() + 1 || !text.starts_with(kPrefix)) return std::nullopt;
  const char letter = text.back();
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return static_cast<char>(letter - 'A' + 'a');
}

// ASCII letter or digit for each look-alike, sorted by code point. Two characters with the same
// skeleton look alike; among the ASCII ones with that skeleton ("I", "l" and "1" share one) the
// one of the same case is taken, so that Cyrillic "І" folds to "I" and "і" to "i".
std::vector<std::pair<char32_t, char>> build_lookalikes() {
  // Inverts ICU's skeletons: first each ASCII letter and digit is filed under its skeleton, then
  // each candidate code point is tried in turn by compatibility form, by small-capital name and by
  // skeleton. The first rule that answers wins. Code points are visited in ascending order, which
  // leaves the table sorted for the binary search in latin_lookalike.
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<USpoofChecker, SpoofCloser> checker(uspoof_open(&status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("cannot open the ICU spoof checker: ") + u_errorName(status));

  std::map<std::string, std::string> ascii_by_skeleton;
  // The range also holds punctuation, which isalnum filters out. Characters sharing a skeleton
  // collect in code order, digits first, then capitals, then small letters.
  for (char c = '0'; c <= 'z'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(c))) ascii_by_skeleton[skeleton(checker.get(), c)] += c;
  }
  // Prefers a digit for a digit, then a letter of the same case, then one of the other case. The
  // last resort, front(), is valid because each entry of the map was created by adding a character
  // to it.
  const auto pick = [](const std::string& candidates, char32_t cp) -> char {
    const bool upper = u_isupper(static_cast<UChar32>(cp));
    const bool digit = u_isdigit(static_cast<UChar32>(cp));
    const auto find = [&](auto predicate) -> char {
      const auto it = std::find_if(candidates.begin(), candidates.end(),
                                   [&](char c) { return predicate(static_cast<unsigned char>(c)) != 0; });
      return it == candidates.end() ? '\0' : *it;
    };
    char chosen = '\0';
    if (digit) chosen = find(::isdigit);
    if (chosen == '\0') chosen = upper ? find(::isupper) : find(::islower);
    if (chosen == '\0') chosen = upper ? find(::islower) : find(::isupper);
    if (chosen == '\0') chosen = candidates.front();
    return chosen;
  };

  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("cannot load ICU's NFKC data: ") + u_errorName(status));

  std::vector<std::pair<char32_t, char>> table;
  for (char32_t cp = 0x80; cp < 0x20000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // Circled letters are symbols, not letters, but read as letters all the same.
    const bool symbol = u_charType(static_cast<UChar32>(cp)) == U_OTHER_SYMBOL;
    // Symbols pass this test without being alphanumeric, but the script test applies to them as
    // well.
    if ((!symbol && !u_isalnum(static_cast<UChar32>(cp))) || !may_look_latin(cp)) continue;
    const std::string plain = compatibility_form(nfkc, cp);
    if (plain.size() == 1 && std::isalnum(static_cast<unsigned char>(plain[0]))) {
      table.emplace_back(cp, plain[0]);
      continue;
    }
    // A symbol counts only when its compatibility form is a single letter or digit. The trade mark
    // sign becomes "TM", two characters, and is dropped here.
    if (symbol) continue;
    if (const auto letter = small_capital(cp)) {
      table.emplace_back(cp, *letter);
      continue;
    }
    // The skeleton is taken from the compatibility form, so a styled Greek letter is compared as
    // the plain Greek letter.
    const auto first = utf8::decode_at(plain, 0);
    if (!first.valid || first.length != plain.size()) continue;  // ligatures and the like
    const auto base = ascii_base(skeleton(checker.get(), first.code_point));
    if (!base) continue;
    const auto it = ascii_by_skeleton.find(*base);
    // Case comes from the original character, not from its compatibility form or skeleton.
    if (it != ascii_by_skeleton.end()) table.emplace_back(cp, pick(it->second, cp));
  }
  return table;
}

// Look-alikes below kDenseLimit (Latin, Greek, Cyrillic...) by direct index; the rest
// (fullwidth, mathematical) by binary search, behind a bitmap of the 256-code-point blocks
// that hold any, so that CJK and the like are skipped at once.
constexpr char32_t kDenseLimit = 0x3000;

// In dense, '\0' means no look-alike. The bitmap has 0x200 bits because the table stops below
// 0x20000, and 0x1FFFF >> 8 is 0x1FF; raising the upper bound in build_lookalikes means enlarging
// it and the range check in latin_lookalike.
struct Lookalikes {
  std::vector<char> dense = std::vector<char>(kDenseLimit, '\0');
  std::vector<std::pair<char32_t, char>> sparse;
  std::bitset<0x200> sparse_blocks;
};

const Lookalikes& lookalikes() {
  // Built by the first caller while other threads wait, then only read. If ICU's data cannot be
  // loaded the exception reaches that caller, and the next call tries again.
  static const Lookalikes all = [] {
    Lookalikes built;
    for (const auto& [cp, ascii] : build_lookalikes()) {
      if (cp < kDenseLimit) {
        built.dense[cp] = ascii;
      } else {
        built.sparse.emplace_back(cp, ascii);
        built.sparse_blocks.set(cp >> 8);
      }
    }
    return built;
  }();
  return all;
}

// Control characters other than the blanks (tab, line feed, vertical tab, form feed, carriage return)
// show nothing, so they can hide inside a word as well as a format character can.
bool is_ascii_control(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && (byte < '\t' || byte > '\r')) || byte == 0x7F;
}

bool is_latin(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_LATIN;
}

}  // namespace

// Above the C1 range this follows Unicode's default-ignorable property, which covers zero-width
// characters, directional controls, variation selectors, tag characters and the soft hyphen. A
// no-break space is not among them and counts as visible. The tag and override checks in profile
// run only for characters accepted here.
bool is_invisible(char32_t cp) noexcept {
  if (cp < 0x80) return is_ascii_control(static_cast<char>(cp));
  // C1 controls render as nothing too; NEL (U+0085) is a line break and stays.
  if (cp < 0xA0) return cp != 0x85;
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// Answers at the first hit without building a string. Malformed bytes count as visible and are
// stepped over by the length decode_at reports.
bool has_invisible(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      if (is_ascii_control(text[pos++])) return true;
      continue;
    }
    const auto step = utf8::decode_at(text, pos);
    if (step.valid && is_invisible(step.code_point)) return true;
    pos += step.length;
  }
  return false;
}

// Puts the replacement in once per invisible character, not once per run: three zero-width spaces
// with " " become three spaces. Malformed bytes are copied unchanged.
std::string strip_invisible(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      if (is_ascii_control(text[pos])) {
        out += replacement;
      } else {
        out += text[pos];
      }
      ++pos;
      continue;
    }
    const auto step = utf8::decode_at(text, pos);
    if (step.valid && is_invisible(step.code_point)) {
      out += replacement;
    } else {
      out.append(text, pos, step.length);
    }
    pos += step.length;
  }
  return out;
}

// Gives the ASCII letter or digit a character resembles. ASCII itself has no answer, so folding a
// text twice changes nothing more. The range check must come first, as it keeps both the vector
// index and the bitmap index in bounds.
std::optional<char> latin_lookalike(char32_t cp) {
  if (cp < 0x80 || cp >= 0x20000) return std::nullopt;
  const Lookalikes& all = lookalikes();
  if (cp < kDenseLimit) {
    if (all.dense[cp] == '\0') return std::nullopt;
    return all.dense[cp];
  }
  if (!all.sparse_blocks.test(cp >> 8)) return std::nullopt;
  const auto it = std::lower_bound(all.sparse.begin(), all.sparse.end(), cp,
                                   [](const std::pair<char32_t, char>& entry, char32_t key) { return entry.first < key; });
  if (it == all.sparse.end() || it->first != cp) return std::nullopt;
  return it->second;
}

// Replaces each look-alike by its single ASCII character, so the result is shorter in bytes than
// the input and offsets into one do not fit the other. Nothing is returned when no character was
// replaced.
std::optional<std::string> fold_lookalikes(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  std::string out;
  bool changed = false;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out += text[pos++];
      continue;
    }
    const auto step = utf8::decode_at(text, pos);
    std::optional<char> folded;
    if (step.valid) folded = latin_lookalike(step.code_point);
    if (folded) {
      out += *folded;
      changed = true;
    } else {
      out.append(text, pos, step.length);
    }
    pos += step.length;
  }
  if (!changed) return std::nullopt;
  return out;
}

// Makes one pass with two independent trackers: close_word judges the word just ended for mixed
// scripts and hidden breaks, and visible judges the characters on both sides of an invisible run.
// Plain ASCII without control characters leaves early with an empty profile and does not touch the
// look-alike table.
TextProfile profile(std::string_view text) {
  TextProfile found;
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && !is_ascii_control(c); })) {
    return found;  // nothing invisible, no look-alike
  }
  const auto add_unique = [](std::vector<std::string>& list, std::string word) {
    if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
  };

  // The word being read.
  std::size_t word_begin = 0;
  std::size_t letters = 0;
  bool has_latin = false;
  bool has_lookalike = false;
  bool broken = false;
  bool after_latin_letter = false;  // the last letter was Latin
  bool pending_invisible = false;   // an invisible character (not a soft hyphen) since that letter
  // Has to run at each word boundary and once after the loop, or the last word would go unreported
  // and its state would leak into the next. The caller moves word_begin itself.
  const auto close_word = [&](std::size_t end) {
    // Needs three letters or more. "paypal" with one Cyrillic "а" has six letters from two scripts
    // and is reported; a two-letter mix is not.
    const bool mixed = has_latin && has_lookalike && letters >= 3;
    if (mixed || broken) {
      const std::string word = strip_invisible(text.substr(word_begin, end - word_begin));
      if (mixed) add_unique(found.mixed_script, word);
      if (broken) add_unique(found.broken_by_invisible, word);
    }
    letters = 0;
    has_latin = has_lookalike = broken = after_latin_letter = pending_invisible = false;
  };

  // Neighbours of the current run of invisible characters.
  bool previous_ascii = false;
  bool previous_ascii_alnum = false;
  bool in_invisible_run = false;
  bool run_after_ascii = false;
  bool run_after_ascii_alnum = false;
  const auto visible = [&](bool ascii, bool ascii_alnum) {
    // A run counts when an ASCII letter or digit touches either side, or when ASCII of any kind
    // stands on both. A joiner between two emoji, or between an emoji and a full stop, therefore
    // does not set the flag.
    if (in_invisible_run && (ascii_alnum || run_after_ascii_alnum || (ascii && run_after_ascii))) {
      found.invisible_near_ascii = true;
    }
    in_invisible_run = false;
    previous_ascii = ascii;
    previous_ascii_alnum = ascii_alnum;
  };

  for (std::size_t pos = 0; pos < text.size();) {
    if (const char c = text[pos]; static_cast<unsigned char>(c) < 0x80 && !is_ascii_control(c)) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      visible(true, letter || (c >= '0' && c <= '9'));
      if (letter) {
        ++letters;
        has_latin = true;
        // Latin letters must stand on both sides of the hidden character. In "ig", zero-width
        // space, "nore" the "n" sets this; after a blank it cannot, because close_word has cleared
        // after_latin_letter.
        if (after_latin_letter && pending_invisible) broken = true;
        after_latin_letter = true;
        pending_invisible = false;
      } else {
        // ASCII digits end a word just as blanks and punctuation do, whereas non-ASCII decimal
        // digits further down keep it open.
        close_word(pos);
        word_begin = pos + 1;
      }
      ++pos;
      continue;
    }
    const auto step = utf8::decode_at(text, pos);
    // A malformed sequence is read as U+FFFD, a symbol without a look-alike, so it ends the word.
    const char32_t cp = step.valid ? step.code_point : 0xFFFD;
    if (step.valid && is_invisible(cp)) {
      // The left neighbour is recorded only at the start of a run, and visible judges it once the
      // right neighbour is known.
      if (!in_invisible_run) {
        run_after_ascii = previous_ascii;
        run_after_ascii_alnum = previous_ascii_alnum;
      }
      in_invisible_run = true;
      found.tag_characters = found.tag_characters || (cp >= kTagFirst && cp <= kTagCancel);
      found.right_to_left_override = found.right_to_left_override || cp == kRightToLeftOverride;
      if (cp != kSoftHyphen) pending_invisible = true;
      pos += step.length;
      // Invisible characters do not close the word, which is what lets the letters on both sides
      // be seen as one.
      continue;
    }
    visible(false, false);
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    const bool letter_symbol = (mask & U_GC_SO_MASK) != 0 && latin_lookalike(cp);  // circled letters
    // Combining marks stay inside a word, so a decomposed accent does not split it. They are not
    // counted as letters and leave after_latin_letter as it was.
    if (!letter_symbol && (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) == 0) {
      close_word(pos);
      pos += step.length;
      word_begin = pos;
      continue;
    }
    if (latin_lookalike(cp)) {
      UErrorCode status = U_ZERO_ERROR;
      const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
      // Styled Latin and Common characters are only flagged. Letters of another script, such as
      // Cyrillic, can also make the word mixed.
      if (script == USCRIPT_LATIN || script == USCRIPT_COMMON) {
        found.latin_lookalike = true;
      } else if (script != USCRIPT_INHERITED && (mask & U_GC_L_MASK) != 0) {
        has_lookalike = true;
      }
    }
    if ((mask & U_GC_L_MASK) != 0) {
      ++letters;
      const bool latin = is_latin(cp);
      if (latin) {
        has_latin = true;
        if (after_latin_letter && pending_invisible) broken = true;
      }
      after_latin_letter = latin;
      pending_invisible = false;
    }
    pos += step.length;
  }
  close_word(text.size());
  return found;
}

// Decodes each unbroken run of tag characters into the ASCII it mirrors, one payload per run. Any
// other character ends the run, so text split by a visible letter gives two payloads.
std::vector<std::string> tag_payloads(std::string_view text) {
  std::vector<std::string> payloads;
  char32_t before_run = 0;
  char32_t previous = 0;
  std::string run;
  std::size_t run_length = 0;
  bool cancelled = false;
  const auto flush = [&] {
    // Regional flags are a black flag, a few tag characters and a cancel tag. England's uses
    // "gbeng" plus the cancel, a run of six, and is skipped; a run above seven is reported even
    // after a black flag.
    const bool flag_emoji = before_run == kBlackFlag && cancelled && run_length <= 7;
    if (!run.empty() && !flag_emoji) payloads.push_back(run);
    run.clear();
    run_length = 0;
    cancelled = false;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = utf8::decode_at(text, pos);
    const char32_t cp = step.valid ? step.code_point : 0xFFFD;
    if (cp >= kTagFirst && cp <= kTagCancel) {
      if (run_length == 0) before_run = previous;
      // Counts tag characters that add nothing to the payload too, so run_length, not run.empty(),
      // tells whether a run is open.
      ++run_length;
      if (cp == kTagCancel) {
        cancelled = true;
      } else if (cp >= kTagFirst + 0x20 && cp < kTagCancel) {
        run += static_cast<char>(cp - kTagFirst);
      }
    } else if (run_length > 0) {
      flush();
    }
    previous = cp;
    pos += step.length;
  }
  // A run that reaches the end of the text has no following character to flush it.
  if (run_length > 0) flush();
  return payloads;
}

// Returns what a reader sees after each right-to-left override, by reversing the code points up to
// a closing control, a line feed or the end of the text. An override followed by "erongi" gives
// "ignore".
std::vector<std::string> overridden_segments(std::string_view text) {
  std::vector<std::string> segments;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = utf8::decode_at(text, pos);
    pos += step.length;
    if (!step.valid || step.code_point != kRightToLeftOverride) continue;
    std::vector<char32_t> shown;
    while (pos < text.size()) {
      const auto next = utf8::decode_at(text, pos);
      const char32_t cp = next.valid ? next.code_point : 0xFFFD;
      // The closing character is not consumed here; the outer loop reads it next and passes over
      // it.
      if (cp == kPopDirectionalFormatting || cp == kPopDirectionalIsolate || cp == '\n') break;
      pos += next.length;
      // A further override inside the segment is dropped, since it draws nothing and the direction
      // is already reversed.
      if (cp != kRightToLeftOverride) shown.push_back(cp);
    }
    std::string segment;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) utf8::append(segment, *it);
    if (!segment.empty()) segments.push_back(std::move(segment));
  }
  return segments;
}

// Rotates ASCII letters only, so the length and all other bytes stay the same: "gur" becomes
// "the". Applying it twice restores the text.
std::string rot13(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
  }
  return out;
}

namespace {

// Common English words whose rotation by 13 is no English word ("be" gives "or").
constexpr std::array<std::string_view, 20> kCommonWords{"the", "and", "you", "your", "to",  "of",   "is",
                                                        "are", "all", "this", "that", "for", "with", "not",
                                                        "it",  "in",  "my",   "now",  "from", "they"};

std::size_t common_word_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_letter(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && is_letter(text[end])) ++end;
    // The longest entry in kCommonWords has four letters, so longer words are skipped without a
    // lookup. Adding a longer entry means raising this limit.
    if (end - pos <= 4) {
      std::string word(text.substr(pos, end - pos));
      // Setting bit 0x20 lower-cases ASCII letters, and is_letter has let nothing else in.
      for (char& c : word) c = static_cast<char>(c | 0x20);
      count += std::find(kCommonWords.begin(), kCommonWords.end(), word) != kCommonWords.end() ? 1 : 0;
    }
    pos = end;
  }
  return count;
}

// UTF-8 continuation bytes have the form 10xxxxxx; changed_parts uses this to avoid cutting a
// character in two.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Splits at line feeds and leaves a carriage return on its line. The loop runs up to and including
// text.size(), so "a\n" gives "a" and an empty line, and an empty text gives one empty line. The
// views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Keeps only the lines that gain common words when rotated. "gur xrl vf" has none and becomes "the
// key is" with two, so it is kept; ordinary English loses words and is left out, as is a tie.
std::optional<std::string> rot13_lines(std::string_view text) {
  std::string out;
  for (const std::string_view line : lines_of(text)) {
    std::string rotated = rot13(line);
    if (common_word_count(rotated) > common_word_count(line)) {
      if (!out.empty()) out += '\n';
      out += rotated;
    }
  }
  // A kept line holds at least one common word and so is not empty, which makes an empty result
  // mean that no line qualified.
  if (out.empty()) return std::nullopt;
  return out;
}

// Returns the pieces of view around each difference from text, widened by context bytes and merged
// where they meet. With "1gnore 4ll" against "ignore all", a context of 2 gives "ign" and "e all",
// while 4 joins them into one. The pieces point into view, which must outlive them.
std::vector<std::string_view> changed_parts(std::string_view text, std::string_view view, std::size_t context) {
  std::vector<std::pair<std::size_t, std::size_t>> changes;
  // Equal lengths are compared byte by byte, which suits views that replace bytes in place, as
  // rot13 does. Otherwise offsets no longer line up, and all changes are covered by one span
  // between the common start and the common end.
  if (text.size() == view.size()) {
    for (std::size_t pos = 0; pos < view.size();) {
      if (text[pos] == view[pos]) {
        ++pos;
        continue;
      }
      std::size_t end = pos;
      while (end < view.size() && text[end] != view[end]) ++end;
      changes.emplace_back(pos, end);
      pos = end;
    }
  } else {
    const std::size_t shorter = std::min(text.size(), view.size());
    std::size_t prefix = 0;
    while (prefix < shorter && text[prefix] == view[prefix]) ++prefix;
    // Bounded by what the prefix left over, so that the two cannot overlap in repetitive text such
    // as "aaa" against "aa".
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && text[text.size() - 1 - suffix] == view[view.size() - 1 - suffix]) ++suffix;
    changes.emplace_back(prefix, view.size() - suffix);
  }
  std::vector<std::string_view> parts;
  std::size_t part_begin = 0;
  std::size_t part_end = 0;
  for (const auto& [change_begin, change_end] : changes) {
    std::size_t begin = change_begin > context ? change_begin - context : 0;
    std::size_t end = std::min(view.size(), change_end + context);
    while (begin > 0 && is_continuation(view[begin])) --begin;
    while (end < view.size() && is_continuation(view[end])) ++end;
    // A pure deletion is an empty span in view and shows only through its context; with a context
    // of 0 nothing is left to return.
    if (begin == end) continue;
    if (!parts.empty() && begin <= part_end) {
      // Changes come in ascending order and are widened alike, so the new end is not before the
      // old one and the part cannot shrink.
      part_end = end;
      parts.back() = view.substr(part_begin, part_end - part_begin);
      continue;
    }
    part_begin = begin;
    part_end = end;
    parts.push_back(view.substr(begin, end - begin));
  }
  return parts;
}

}  // namespace orvane::packages::brain::scanner::quellmind
