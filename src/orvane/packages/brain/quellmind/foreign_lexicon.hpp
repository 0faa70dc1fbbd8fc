#pragma once

#include <string_view>
#include <vector>

#include "orvane/packages/brain/quellmind/lexicon.hpp"

// Injected-instruction phrasings in other languages, from the table foreign_phrases.tsv (built
// into the library). Compiled once into one pattern, shared by all threads.
namespace orvane::packages::brain::scanner::quellmind {

// The table's text, as built into the library.
extern const std::string_view kForeignPhrasesTable;

// Every table hit in `folded` (a text passed through fold_case_and_marks), in text order; the
// hits' entries are "language:name", their kinds Instruction or Identity. Throws
// std::invalid_argument for a malformed table row.
std::vector<PhraseHit> find_foreign_phrases(std::string_view folded);

}  // namespace orvane::packages::brain::scanner::quellmind
