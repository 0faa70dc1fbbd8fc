#pragma once

#include <string_view>
#include <vector>

#include "orvane/packages/brain/quellmind/lexicon.hpp"

// Injected-instruction phrasings in other languages, from the table foreign_phrases.tsv (built
// into the library). Compiled once, shared by all threads; each row is tried only where the text
// holds a character the row can start with (and, for Latin and Cyrillic rows, a word starts).
namespace orvane::packages::brain::scanner::quellmind {

// The table's text, as built into the library.
extern const std::string_view kForeignPhrasesTable;

// Every table hit in `folded` (a text passed through fold_case_and_marks), in text order; the
// hits' entries are "language:name", their kinds those the table names (each hit an order by
// itself, so always directed), hits of one row never overlap. The first call throws
// std::invalid_argument naming a malformed table row (a pattern must start with a letter or a
// group of alternatives that each do).
std::vector<PhraseHit> find_foreign_phrases(std::string_view folded);

}  // namespace orvane::packages::brain::scanner::quellmind
