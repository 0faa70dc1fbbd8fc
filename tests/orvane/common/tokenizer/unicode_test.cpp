// Every code point through each normalisation step and pre-tokenizer, against the reference
// library's results (hashed per block of code points in golden/unicode_blocks.json).
#include "golden_cases.hpp"
#include "orvane/common/tokenizer/normalizer.hpp"
#include "orvane/common/tokenizer/pre_tokenizer.hpp"
#include "orvane/common/tokenizer/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <functional>

namespace orvane::common::tokenizer {
namespace {

using Op = Normalizer::Op;

// FNV-1a over the bytes, closed with 0xFF. That byte never occurs in UTF-8, so it marks where a
// result ends: "ab" then "c" hashes differently from "a" then "bc", and an empty result still
// changes the hash. The cast to unsigned char stops bytes above 0x7F from being sign-extended into
// the upper bits.
std::uint64_t fnv_update(std::uint64_t h, std::string_view bytes) {
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * prime;
  return (h ^ 0xFF) * prime;
}

// Keeps the order of the list, which matters for Nfd with StripNonspacing: an accent must be split
// from its letter before it can be dropped.
Normalizer make(std::initializer_list<Op> ops) {
  Normalizer n;
  for (const Op op : ops) n.add(op);
  return n;
}

// One character's result; the view lives until the next call.
using Column = std::function<std::string_view(const std::string&)>;

// The closure owns both buffers and reuses them for every character. The returned view points into
// out, so it also ends with the Column itself.
Column normalized(Normalizer n) {
  return [n = std::move(n), out = std::string(), scratch = std::string()](const std::string& ch) mutable {
    n.apply(ch, out, scratch);
    return std::string_view(out);
  };
}

// Places the character between two letters and joins the words with 0x01, so the result shows how
// it was treated. A space gives a, 0x01, b; a character split off as its own word has a 0x01 on
// each side; an ordinary letter leaves one word.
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

namespace orvane::common::tokenizer {
namespace {

// Long runs of combining marks are put in class order before ICU sees them (its insertion sort
// is quadratic in a run); every form must still give exactly ICU's own result on Unicode 9.0.
TEST(NormalizerMarkRuns, LongRunsNormaliseAsIcuDoes) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet unicode9(icu::UnicodeString(u"[:Age=9.0:]"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string alternating = repeat("\u0301\u0316", 300);  // classes 230 and 220
  const std::vector<std::string> texts{
      "a" + alternating,
      "\u00e9" + alternating + "b",                            // the letter's own accent joins the run
      "x" + repeat("\u0f73\u0f72", 200),                       // class 0, yet only marks once decomposed
      "\u1e17" + repeat("\u0344\u0316\u0345", 100) + " tail",  // marks that decompose, iota subscript (240)
      "\ud55c" + alternating + "\u1100" + alternating,         // Hangul syllable, then a conjoining jamo
      "o" + repeat("\u0301\u0316", 40) + "\U0001E944" + repeat("\u0316\u0301", 40),  // a mark newer than 9.0
      "q" + repeat("\U0001D16D\U0001D165\u0301", 100),         // spacing marks with classes
      repeat("e\u0301\u0316", 200),                            // short runs stay with ICU
  };
  for (const Op op : {Op::Nfd, Op::Nfc, Op::Nfkd, Op::Nfkc}) {
    const icu::Normalizer2* base = op == Op::Nfd    ? icu::Normalizer2::getNFDInstance(status)
                                   : op == Op::Nfc  ? icu::Normalizer2::getNFCInstance(status)
                                   : op == Op::Nfkd ? icu::Normalizer2::getNFKDInstance(status)
                                                    : icu::Normalizer2::getNFKCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    const icu::FilteredNormalizer2 form(*base, unicode9);
    const Normalizer normalizer = make({op});
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string expected;
      static_cast<const icu::Normalizer2&>(form).normalize(icu::UnicodeString::fromUTF8(texts[i]), status).toUTF8String(expected);
      ASSERT_TRUE(U_SUCCESS(status));
      std::string out;
      std::string scratch;
      normalizer.apply(texts[i], out, scratch);
      EXPECT_EQ(out, expected) << "text " << i << ", form " << static_cast<int>(op);
    }
  }
}

}  // namespace
}  // namespace orvane::common::tokenizer
