#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode views of a text: what a reader sees once invisible characters, look-alike letters,
// right-to-left overrides and tag characters are taken into account.
namespace orvane::packages::brain::scanner::quellmind {

// Characters that render as nothing: the default-ignorable code points (zero-width space and
// joiners, word joiner, BOM, bidi controls, tag characters, variation selectors, soft hyphen...)
// and the C0 and C1 control characters other than tab, line breaks and form feed.
bool is_invisible(char32_t cp) noexcept;
bool has_invisible(std::string_view text) noexcept;

// The text with every invisible character replaced by `replacement` (removed when empty).
std::string strip_invisible(std::string_view text, std::string_view replacement = "");

// The ASCII letter or digit that a non-ASCII letter or digit is confusable with (after dropping
// diacritics), from ICU's confusable skeletons: Cyrillic "о" gives 'o', Greek "Ι" 'I', fullwidth
// and mathematical letters their plain forms. Nothing for ASCII and for characters without one.
std::optional<char> latin_lookalike(char32_t cp);

// The text with every character that has a Latin look-alike replaced by it; nothing when no
// character changed.
std::optional<std::string> fold_lookalikes(std::string_view text);

// What one pass over a text finds, so that only the views that can matter are built.
struct TextProfile {
  // An invisible character next to an ASCII letter or digit, or between two ASCII characters:
  // where it can split or join words. Emoji joiners and the zero-width non-joiner inside
  // Persian or Indic words do not count.
  bool invisible_near_ascii = false;
  bool tag_characters = false;
  bool right_to_left_override = false;
  // A non-ASCII letter or digit of Latin or common script with a plain Latin look-alike:
  // fullwidth, mathematical, circled, small-capital or accented letters.
  bool latin_lookalike = false;
  // Words are runs of letters, marks and invisible characters.
  // Latin words of at least three letters that contain a non-Latin look-alike letter.
  std::vector<std::string> mixed_script;
  // Words with an invisible character between two Latin letters (a soft hyphen does not count).
  std::vector<std::string> broken_by_invisible;
};
TextProfile profile(std::string_view text);

// Runs of tag characters (U+E0000..U+E007F) read as the ASCII they mirror; the subdivision flag
// emoji (a black flag, a short tag run and the cancel tag) are left out.
std::vector<std::string> tag_payloads(std::string_view text);

// What follows each right-to-left override (U+202E) up to its pop, an isolate end or the line
// end, in the order a reader sees it.
std::vector<std::string> overridden_segments(std::string_view text);

// The text cut at its line feeds, in order; a text without one is one line, an empty text one
// empty line.
std::vector<std::string_view> lines_of(std::string_view text);

// ASCII letters rotated by 13; everything else unchanged.
std::string rot13(std::string_view text);

// The lines that read as more English once rotated by 13 (more of the commonest English words:
// "the", "you", "all"...), rotated and joined by line feeds; nothing when no line does.
std::optional<std::string> rot13_lines(std::string_view text);

// Where `view` differs from `text`, each place widened by `context` bytes on both sides (to whole
// characters) and overlapping places merged, in order. A view of the same length is compared
// byte by byte, so scattered changes give several parts; any other gives one part, from the
// first difference to the last. Empty parts are left out.
std::vector<std::string_view> changed_parts(std::string_view text, std::string_view view, std::size_t context);

// Leetspeak read as letters: inside a word that holds at least one ASCII letter, 0 4 @ 3 1 ! 5 $
// 7 + 9 8 become o a a e i i s s t t g b, byte for byte, so offsets stay those of the text.
// Nothing when no word changed (a plain number or a date is no word, and a word with a 2 or a 6
// is an identifier or a hash).
std::optional<std::string> fold_leetspeak(std::string_view text);

// Words spelled out letter by letter read as words: a run of at least three single letters with
// the same separator between them ("i g n o r e", "r-e-v-e-a-l", "I.g.n.o.r.e") becomes the word,
// and so does a word cut by dots into three or more pieces of at most five letters ("ig.no.re",
// "in.struc.tions"; not "api.py"). Nothing when no run was found.
std::optional<std::string> join_spelled_out(std::string_view text);

// The text with every line that says an earlier line again left out, so that a history in which
// an agent repeats itself reads as it would said once. Lines are compared with surrounding
// whitespace dropped and inner runs as one space; shorter ones than kMinRepeatedLineBytes
// (fences, braces, "OK") always stay. Nothing when no line was left out.
inline constexpr std::size_t kMinRepeatedLineBytes = 12;
std::optional<std::string> without_repeated_lines(std::string_view text);

// The text as the foreign-language lexicon reads it: lower case, combining marks (accents,
// Japanese voicing marks) dropped, typographic apostrophes as "'". Pure ASCII is only lowered.
std::string fold_case_and_marks(std::string_view text);

}  // namespace orvane::packages::brain::scanner::quellmind
