/*
 * Turns the recorded fixtures into GoldenCase values that tests can compare directly with a
 * tokenizer's output. load_golden_cases restores the padding that the fixture leaves out,
 * golden_tokenizer supplies the tokenizer a case names, and encode_case runs the case through it.
 * valid_utf8 is separate: it gives the text that an ill-formed byte string should be read as. The
 * functions are inline because several test sources include this header.
 */
#pragma once

#include "orvane/common/tokenizer/tokenizer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// The library-generated fixtures in golden/ (see golden/make_golden.js).
namespace orvane::common::tokenizer::testing {

inline std::filesystem::path golden_dir() { return ORVANE_TOKENIZER_GOLDEN_DIR; }

// A missing file throws here and malformed content throws from the parser, so a broken fixture
// cannot pass for an empty one.
inline nlohmann::json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return nlohmann::json::parse(in);
}

// Hex lets a JSON fixture carry bytes that are not valid UTF-8. Two digits make one byte, and an
// odd digit at the end is ignored: "c3a" gives the single byte C3.
inline std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// UTF-8 decoding with U+FFFD for each ill-formed part, written out as the WHATWG Encoding
// standard states it (an independent check of what the tokenizer does with such bytes).
inline std::string valid_utf8(const std::string& bytes) {
  std::string out;
  // Appends one code point in its shortest form. U+00E9 takes two bytes: 0xE9 >> 6 is 3, giving
  // C3, and the low six bits 0x29 give A9.
  const auto emit = [&out](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
  };
  // needed is the number of continuation bytes the lead byte calls for and seen the number taken
  // so far. lower and upper bound the next byte only and go back to 80..BF after it.
  int needed = 0, seen = 0;
  char32_t cp = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        emit(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The narrowed range for the second byte rules out overlong forms after E0 and F0,
        // surrogates after ED, and values above U+10FFFF after F4.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        emit(0xFFFD);
      }
      continue;
    }
    // The part read so far becomes one U+FFFD and the current byte is read again as a possible
    // lead. E4 B8 41 thus gives U+FFFD followed by the letter A, which would be lost without
    // stepping back.
    if (b < lower || b > upper) {
      needed = seen = 0;
      cp = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(0xFFFD);
      --i;  // the byte starts over
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: for E4 B8 AD, cp goes from 4 to 0x138 to 0x4E2D.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      emit(cp);
      needed = seen = 0;
      cp = 0;
    }
  }
  // Text that ends inside a sequence gives one U+FFFD for the whole unfinished part, however many
  // bytes it has.
  if (needed != 0) emit(0xFFFD);
  return out;
}

// An absent text_b means a single-text encoding; an empty one is still encoded as a pair.
struct GoldenCase {
  std::string tokenizer;
  std::string label;
  std::size_t max_length = 0;
  std::string text_a;
  std::optional<std::string> text_b;
  std::vector<std::int64_t> input_ids;       // full length, padding included
  std::vector<std::int64_t> token_type_ids;
  std::vector<std::int64_t> attention_mask;
};

inline void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.tokenizer << ": " << c.label; }

inline std::vector<GoldenCase> load_golden_cases() {
  const auto doc = read_json(golden_dir() / "encodings.json");
  std::vector<GoldenCase> cases;
  for (const auto& c : doc.at("cases")) {
    GoldenCase g;
    g.tokenizer = c.at("tokenizer").get<std::string>();
    g.label = c.at("label").get<std::string>();
    g.max_length = c.at("max_length").get<std::size_t>();
    g.text_a = c.contains("text_a_hex") ? from_hex(c.at("text_a_hex")) : c.at("text_a").get<std::string>();
    if (c.contains("text_b_hex")) g.text_b = from_hex(c.at("text_b_hex"));
    else if (c.contains("text_b")) g.text_b = c.at("text_b").get<std::string>();
    // The fixture keeps the real tokens; padding is the pad id, type 0, mask 0.
    const auto pad = doc.at("pad_ids").at(g.tokenizer).get<std::int64_t>();
    g.input_ids = c.at("input_ids").get<std::vector<std::int64_t>>();
    g.token_type_ids = c.at("token_type_ids").get<std::vector<std::int64_t>>();
    // The mask takes its ones from the unpadded length, so this must come before input_ids is
    // resized. Five ids with max_length 8 give five ones and then three zeros.
    g.attention_mask.assign(g.input_ids.size(), 1);
    g.input_ids.resize(g.max_length, pad);
    g.token_type_ids.resize(g.max_length, 0);
    g.attention_mask.resize(g.max_length, 0);
    cases.push_back(std::move(g));
  }
  return cases;
}

// Each fixture tokenizer, loaded once for the whole test program.
inline const Tokenizer& golden_tokenizer(const std::string& name) {
  // A function-local static is initialised once even when threads arrive together, and the
  // references handed out stay valid afterwards. The keys are directory names, and at() throws for
  // a name that has no directory.
  static const std::map<std::string, Tokenizer> all = [] {
    std::map<std::string, Tokenizer> m;
    for (const auto& entry : std::filesystem::directory_iterator(golden_dir() / "tokenizers")) {
      m.emplace(entry.path().filename().string(), Tokenizer::load(entry.path()));
    }
    return m;
  }();
  return all.at(name);
}

inline Encoding encode_case(const GoldenCase& c) {
  const Tokenizer& t = golden_tokenizer(c.tokenizer);
  return c.text_b ? t.encode_pair(c.text_a, *c.text_b, c.max_length) : t.encode(c.text_a, c.max_length);
}

}  // namespace orvane::common::tokenizer::testing
