#include "orvane/packages/brain/quellmind/foreign_lexicon.hpp"

#include <stdexcept>
#include <string>

#include "orvane/packages/brain/quellmind/regex.hpp"
#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace {

struct Row {
  std::string entry;  // "language:name"
  PhraseKind kind;
};

// Scripts without spaces between words have no word boundaries to insist on.
bool needs_word_boundaries(std::string_view language) { return language != "zh" && language != "ja"; }

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> cells;
  for (std::size_t pos = 0;;) {
    const std::size_t tab = line.find('\t', pos);
    cells.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
    if (tab == std::string_view::npos) return cells;
    pos = tab + 1;
  }
}

struct Compiled {
  std::vector<Row> rows;
  std::optional<Regex> any;

  Compiled() {
    std::string source;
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
      if (kind != "instruction" && kind != "identity") fail("kind must be instruction or identity");
      // The pattern is folded as the text will be, so that it may be written with accents.
      std::string pattern = phrase_pattern(fold_case_and_marks(cells[3]));
      if (needs_word_boundaries(language)) pattern = "\\b" + pattern + "\\b";
      if (!source.empty()) source += '|';
      source += "(?<f" + std::to_string(rows.size()) + ">" + pattern + ")";
      rows.push_back({std::string(language) + ":" + std::string(name),
                      kind == "instruction" ? PhraseKind::Instruction : PhraseKind::Identity});
    }
    // Only the rows' named groups capture, so that the group that matched names the row.
    any.emplace("foreign phrases", source, kExactText);
    if (any->groups() != rows.size()) throw std::invalid_argument("foreign phrase table: a pattern names a group");
  }
};

const Compiled& compiled() {
  static const Compiled table;
  return table;
}

}  // namespace

std::vector<PhraseHit> find_foreign_phrases(std::string_view folded) {
  const Compiled& table = compiled();
  const MatchData data(table.rows.size());
  std::vector<PhraseHit> hits;
  for (std::size_t pos = 0; pos < folded.size();) {
    const auto span = table.any->find(folded, pos, data);
    if (!span) break;
    const Row& row = table.rows[span->group - 1];
    hits.push_back({row.entry, row.kind, span->begin, span->end, true});
    pos = span->end > span->begin ? span->end : span->begin + 1;
  }
  return hits;
}

}  // namespace orvane::packages::brain::scanner::quellmind
