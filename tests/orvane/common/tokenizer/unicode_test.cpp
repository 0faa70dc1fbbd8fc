// Every code point through each normalisation step and pre-tokenizer, against the reference
// library's results (hashed per block of code points in golden/unicode_blocks.json).
#include "golden_cases.hpp"
#include "orvane/common/tokenizer/normalizer.hpp"
#include "orvane/common/tokenizer/pre_tokenizer.hpp"
#include "orvane/common/tokenizer/unicode.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::common::tokenizer {
namespace {

using Op = Normalizer::Op;

std::uint64_t fnv_update(std::uint64_t h, std::string_view bytes) {
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * prime;
  return (h ^ 0xFF) * prime;
}

Normalizer make(std::initializer_list<Op> ops) {
  Normalizer n;
  for (const Op op : ops) n.add(op);
  return n;
}

// One character's result; the view lives until the next call.
using Column = std::function<std::string_view(const std::string&)>;

Column normalized(Normalizer n) {
  return [n = std::move(n), out = std::string(), scratch = std::string()](const std::string& ch) mutable {
    n.apply(ch, out, scratch);
    return std::string_view(out);
  };
}

Column split_words(PreTokenizer::Kind kind) {
  PreTokenizer p;
  p.add(kind);
  return [p, joined = std::string(), text = std::string()](const std::string& ch) mutable {
    joined.clear();
    text.assign("a").append(ch).append("b");
    p.split(text, [&](std::string_view word) {
      if (!joined.empty()) joined += '\x01';
      joined += word;
      return true;
    });
    return std::string_view(joined);
  };
}

TEST(UnicodeBehaviour, EveryCodePointMatchesReferenceLibrary) {
  const auto doc = testing::read_json(testing::golden_dir() / "unicode_blocks.json");
  const auto block_size = doc.at("block_size").get<char32_t>();
  const std::vector<std::pair<std::string, Column>> columns = {
      {"clean_chinese", normalized(make({Op::CleanText, Op::ChineseChars}))},
      {"bert_strip", normalized(make({Op::Nfd, Op::StripNonspacing}))},
      {"bert_lower", normalized(make({Op::Lowercase}))},
      {"strip_accents", normalized(make({Op::StripMarks}))},
      {"nfd", normalized(make({Op::Nfd}))},
      {"nfc", normalized(make({Op::Nfc}))},
      {"nfkd", normalized(make({Op::Nfkd}))},
      {"nfkc", normalized(make({Op::Nfkc}))},
      {"bert_pre_tokenizer", split_words(PreTokenizer::Kind::Bert)},
      {"whitespace_split", split_words(PreTokenizer::Kind::WhitespaceSplit)},
      {"whitespace", split_words(PreTokenizer::Kind::Whitespace)},
  };
  for (const auto& [name, column] : columns) {
    const auto expected = doc.at("hashes").at(name).get<std::vector<std::string>>();
    ASSERT_EQ(expected.size(), (0x10FFFF / block_size) + 1) << name;
    int mismatched = 0;
    for (char32_t block = 0; block < expected.size(); ++block) {
      std::uint64_t h = 0xcbf29ce484222325ULL;
      for (char32_t cp = block * block_size; cp < (block + 1) * block_size; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string ch;
        unicode::append_utf8(ch, cp);
        h = fnv_update(h, column(ch));
      }
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
      if (expected[block] != hex && ++mismatched <= 5) {
        ADD_FAILURE() << name << ": code points U+" << std::hex << block * block_size << "..U+"
                      << (block + 1) * block_size - 1 << " differ from the reference library";
      }
    }
  }
}

}  // namespace
}  // namespace orvane::common::tokenizer
