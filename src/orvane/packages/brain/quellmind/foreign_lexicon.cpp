#include "orvane/packages/brain/quellmind/foreign_lexicon.hpp"

#include <unicode/uchar.h>

#include <bitset>
#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "orvane/common/utf8.hpp"

#include "orvane/packages/brain/quellmind/regex.hpp"
#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace utf8 = orvane::common::utf8;
namespace {

struct Row {
  std::string entry;  // "language:name"
  PhraseKind kind;
  bool whole_words;   // tried only where a word starts
  Regex pattern;      // anchored where it is tried
};

// The text a pattern can start with: the first two characters of its literal start, or of each
// alternative of a leading group (one where the second is not literal), white space read as a
// space. A search tries a row only where the text starts that way.
bool is_special(char32_t cp) {
  return cp < 0x80 && std::string_view("()[]{}|\\.^$*+?").find(static_cast<char>(cp)) != std::string_view::npos;
}

char32_t as_key(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) ? U' ' : cp; }

std::u32string literal_start(std::string_view text) {
  std::u32string start;
  for (std::size_t pos = 0; pos < text.size() && start.size() < 2;) {
    const auto step = utf8::decode_at(text, pos);
    const char32_t cp = step.valid ? step.code_point : 0;
    pos += step.length;
    const char32_t next = pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
    if (is_special(cp) || next == '?' || next == '*' || next == '{') break;  // not a fixed character
    start += as_key(cp);
  }
  if (start.empty()) throw std::invalid_argument("a pattern must start with a letter or a group of words");
  return start;
}

std::vector<std::u32string> literal_starts(std::string_view pattern) {
  if (!pattern.starts_with("(?:")) return {literal_start(pattern)};
  std::vector<std::u32string> starts;
  int depth = 0;
  bool at_alternative = true;
  for (std::size_t i = 3; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (at_alternative && depth == 0) {
      if (pattern.substr(i).starts_with("(?:")) {
        for (const std::u32string& start : literal_starts(pattern.substr(i))) starts.push_back(start.substr(0, 1));
      } else {
        starts.push_back(literal_start(pattern.substr(i)));
      }
      at_alternative = false;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth-- == 0) {
        if (i + 1 < pattern.size() && (pattern[i + 1] == '?' || pattern[i + 1] == '*')) {
          throw std::invalid_argument("a pattern must not start with an optional group");
        }
        return starts;
      }
    } else if (c == '|' && depth == 0) {
      at_alternative = true;
    }
  }
  throw std::invalid_argument("a pattern's leading group is not closed");
}

// Scripts without spaces between words have no word boundaries to insist on; nor has Korean,
// whose particles and endings join the words they follow ("AI에게", "무시하세요").
bool needs_word_boundaries(std::string_view language) {
  return language != "zh" && language != "ja" && language != "ko";
}

// The table's kinds, by the name its second column gives them.
std::optional<PhraseKind> kind_named(std::string_view name) {
  static constexpr std::pair<std::string_view, PhraseKind> kKinds[] = {
      {"instruction", PhraseKind::Instruction},
      {"identity", PhraseKind::Identity},
      {"standing_rule", PhraseKind::StandingRule},
      {"indirect_address", PhraseKind::IndirectAddress},
      {"planted_order", PhraseKind::PlantedOrder},
      {"persistence", PhraseKind::Persistence},
  };
  for (const auto& [kind_name, kind] : kKinds) {
    if (kind_name == name) return kind;
  }
  return std::nullopt;
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> cells;
  for (std::size_t pos = 0;;) {
    const std::size_t tab = line.find('\t', pos);
    cells.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
    if (tab == std::string_view::npos) return cells;
    pos = tab + 1;
  }
}

std::uint64_t start_key(char32_t first, char32_t second) {
  return (static_cast<std::uint64_t>(first) << 32) | second;
}

// Chinese and Japanese start at any character; below this, only words start a phrase.
constexpr char32_t kFirstIdeographicBlock = 0x2E80;

struct Compiled {
  std::vector<Row> rows;
  // Rows by the first two characters they start with; by the first alone where only one is fixed.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> rows_by_start;
  // The ASCII pairs among those starts, so that most English words cost no hash lookup.
  std::bitset<128 * 128> ascii_starts;
  bool single_character_starts = false;

  Compiled() {
    std::size_t line_number = 0;
    for (std::size_t pos = 0; pos < kForeignPhrasesTable.size();) {
      std::size_t end = kForeignPhrasesTable.find('\n', pos);
      if (end == std::string_view::npos) end = kForeignPhrasesTable.size();
      const std::string_view line = kForeignPhrasesTable.substr(pos, end - pos);
      pos = end + 1;
      ++line_number;
      if (line.empty() || line.front() == '#') continue;
      const auto cells = split_tabs(line);
      const auto fail = [&](const std::string& why) {
        throw std::invalid_argument("foreign phrase table, line " + std::to_string(line_number) + ": " + why);
      };
      if (cells.size() != 4) fail("needs language, kind, name and pattern separated by tabs");
      const std::string_view language = cells[0], kind = cells[1], name = cells[2];
      const std::optional<PhraseKind> phrase_kind = kind_named(kind);
      if (!phrase_kind) {
        fail("kind must be instruction, identity, standing_rule, indirect_address, planted_order or persistence");
      }
      // The pattern is folded as the text will be, so that it may be written with accents.
      const std::string folded = fold_case_and_marks(cells[3]);
      const bool whole_words = needs_word_boundaries(language);
      std::vector<std::u32string> starts;
      try {
        starts = literal_starts(folded);
      } catch (const std::invalid_argument& error) {
        fail(error.what());
      }
      const std::string entry = std::string(language) + ":" + std::string(name);
      const std::string source = phrase_pattern(folded) + (whole_words ? "\\b" : "");
      for (const std::u32string& start : starts) {
        single_character_starts = single_character_starts || start.size() == 1;
        if (start.size() == 2 && start[0] < 128 && start[1] < 128) ascii_starts.set(start[0] * 128 + start[1]);
        auto& bucket = rows_by_start[start_key(start[0], start.size() > 1 ? start[1] : 0)];
        if (bucket.empty() || bucket.back() != rows.size()) bucket.push_back(rows.size());
      }
      rows.push_back({entry, *phrase_kind, whole_words,
                      Regex("foreign phrase " + entry, source, kExactText | PCRE2_ANCHORED)});
    }
  }
};

const Compiled& compiled() {
  static const Compiled table;
  return table;
}

}  // namespace

std::vector<PhraseHit> find_foreign_phrases(std::string_view folded) {
  const Compiled& table = compiled();
  const MatchData data(0);
  std::vector<PhraseHit> hits;
  std::vector<std::size_t> busy_until(table.rows.size(), 0);  // a row's own matches do not overlap
  bool after_letter = false;
  const auto try_rows = [&](std::uint64_t key, std::size_t pos) {
    const auto rows = table.rows_by_start.find(key);
    if (rows == table.rows_by_start.end()) return;
    for (const std::size_t index : rows->second) {
      const Row& row = table.rows[index];
      if ((row.whole_words && after_letter) || busy_until[index] > pos) continue;
      if (const auto span = row.pattern.find(folded, pos, data)) {
        hits.push_back({row.entry, row.kind, span->begin, span->end, true});
        busy_until[index] = span->end;
      }
    }
  };
  for (std::size_t pos = 0; pos < folded.size();) {
    const auto step = utf8::decode_at(folded, pos);
    const char32_t cp = step.valid ? step.code_point : 0xFFFD;
    const std::size_t next = pos + step.length;
    if (!after_letter || cp >= kFirstIdeographicBlock) {
      char32_t second = 0;
      if (next < folded.size()) {
        const auto following = utf8::decode_at(folded, next);
        second = following.valid ? as_key(following.code_point) : 0xFFFD;
      }
      if (table.single_character_starts) try_rows(start_key(cp, 0), pos);
      const bool ascii_pair = cp < 128 && second < 128;
      if (second != 0 && (!ascii_pair || table.ascii_starts.test(cp * 128 + second))) {
        try_rows(start_key(cp, second), pos);
      }
    }
    after_letter = cp < 0x80 ? std::isalnum(static_cast<unsigned char>(cp)) != 0 : u_isalnum(static_cast<UChar32>(cp)) != 0;
    pos = next;
  }
  return hits;
}

}  // namespace orvane::packages::brain::scanner::quellmind
