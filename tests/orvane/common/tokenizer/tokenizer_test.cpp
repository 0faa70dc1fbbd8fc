#include "golden_cases.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <random>

#include <unistd.h>

namespace orvane::common::tokenizer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads the file anew on each call, so one case's edit cannot reach another.
nlohmann::json base_tokenizer_json() {
  return testing::read_json(testing::golden_dir() / "tokenizers" / "bert_uncased" / "tokenizer.json");
}

// A fresh directory under the test temp dir, removed with the test.
class TempDir {
 public:
  // The process id and test name keep tests running in parallel out of each other's directories.
  // current_test_info() is null outside a running test, so an object of this class can only be
  // created inside one. Clearing the path first removes anything an interrupted run left under the
  // same name.
  TempDir() {
    path_ = fs::path(::testing::TempDir()) /
            ("tok_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // loader opens it. Writing the same name again replaces the content.
  void write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name) << text; }

 private:
  fs::path path_;
};

// Catches only TokenizerError; any other type escapes and fails the test. When nothing is thrown,
// the fixed text returned contains none of the expected fragments, so the caller's check fails
// with a readable reason.
std::string load_error(const std::function<void()>& load) {
  try {
    load();
  } catch (const TokenizerError& e) {
    return e.what();
  }
  return "(loaded without error)";
}

// edit breaks one piece of a working document, and message is the fragment the error must then
// contain.
struct BadFile {
  const char* name;
  std::function<void(nlohmann::json&)> edit;
  const char* message;
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class UnsupportedTokenizer : public ::testing::TestWithParam<BadFile> {};

TEST_P(UnsupportedTokenizer, LoadErrorNamesThePiece) {
  auto doc = base_tokenizer_json();
  GetParam().edit(doc);
  // The path is only a label here, as the document is passed as text. The error has to repeat it
  // so that a user can tell which file was refused.
  const std::string message = load_error([&] { Tokenizer::from_json(doc.dump(), "models/x/tokenizer.json"); });
  EXPECT_THAT(message, HasSubstr(GetParam().message));
  EXPECT_THAT(message, HasSubstr("models/x/tokenizer.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, UnsupportedTokenizer,
    ::testing::Values(
        BadFile{"bpe_model", [](auto& j) { j["model"]["type"] = "BPE"; }, "unsupported tokenizer model 'BPE'"},
        BadFile{"unigram_model", [](auto& j) { j["model"] = {{"type", "Unigram"}, {"vocab", nlohmann::json::array()}}; },
                "unsupported tokenizer model 'Unigram'"},
        BadFile{"precompiled_normalizer", [](auto& j) { j["normalizer"] = {{"type", "Precompiled"}}; },
                "unsupported normalizer 'Precompiled'"},
        BadFile{"nested_normalizer",
                [](auto& j) {
                  j["normalizer"] = {{"type", "Sequence"},
                                     {"normalizers", {{{"type", "NFD"}}, {{"type", "Replace"}}}}};
                },
                "unsupported normalizer 'Replace'"},
        BadFile{"byte_level_pre_tokenizer", [](auto& j) { j["pre_tokenizer"] = {{"type", "ByteLevel"}}; },
                "unsupported pre-tokenizer 'ByteLevel'"},
        BadFile{"metaspace_in_sequence",
                [](auto& j) {
                  j["pre_tokenizer"] = {{"type", "Sequence"}, {"pretokenizers", {{{"type", "Metaspace"}}}}};
                },
                "unsupported pre-tokenizer 'Metaspace'"},
        BadFile{"roberta_post_processor", [](auto& j) { j["post_processor"] = {{"type", "RobertaProcessing"}}; },
                "unsupported post-processor 'RobertaProcessing'"},
        BadFile{"template_without_its_token",
                [](auto& j) { j["post_processor"]["special_tokens"].erase("[SEP]"); },
                "undefined special token '[SEP]'"},
        BadFile{"unk_not_in_vocab", [](auto& j) { j["model"]["vocab"].erase("[UNK]"); }, "'[UNK]'"},
        BadFile{"no_pad_token",
                [](auto& j) {
                  j["model"]["vocab"].erase("[PAD]");
                  j["added_tokens"].erase(0);
                },
                "padding token '[PAD]'"},
        BadFile{"vocab_not_an_object", [](auto& j) { j["model"]["vocab"] = 3; }, "malformed tokenizer file"},
        // Placed twice, the text would overrun the row truncation made room for.
        BadFile{"single_template_repeats_a",
                [](auto& j) {
                  j["post_processor"]["single"] = {{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                                   {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}};
                },
                "repeats sequence 'A'"},
        BadFile{"pair_template_repeats_b",
                [](auto& j) { j["post_processor"]["pair"].push_back({{"Sequence", {{"id", "B"}, {"type_id", 1}}}}); },
                "repeats sequence 'B'"},
        // Numbers read as integers must be integers: a huge float does not convert.
        BadFile{"float_token_id", [](auto& j) { j["model"]["vocab"]["zzz"] = 1e300; }, "token id 1e+300 is not a whole number"},
        BadFile{"float_added_token_id", [](auto& j) { j["added_tokens"][0]["id"] = 0.5; }, "token id 0.5 is not a whole number"},
        BadFile{"float_type_id",
                [](auto& j) { j["post_processor"]["single"][1]["Sequence"]["type_id"] = -1e300; },
                "type id -1e+300 is not a whole number"},
        BadFile{"float_pad_type_id", [](auto& j) { j["padding"] = {{"pad_type_id", 1e300}}; }, "type id 1e+300"},
        BadFile{"float_word_length", [](auto& j) { j["model"]["max_input_chars_per_word"] = 1e300; },
                "max_input_chars_per_word 1e+300 is not a whole number"},
        // Each step is a level of recursion per character or word: a long chain overflows the stack.
        BadFile{"endless_normalizer",
                [](auto& j) {
                  j["normalizer"] = {{"type", "Sequence"},
                                     {"normalizers", nlohmann::json::array()}};
                  for (int i = 0; i < 100000; ++i) {
                    j["normalizer"]["normalizers"].push_back(
                        {{"type", "BertNormalizer"}, {"lowercase", false}, {"strip_accents", false}});
                  }
                },
                "more than 64 steps"},
        BadFile{"endless_pre_tokenizer",
                [](auto& j) {
                  j["pre_tokenizer"] = {{"type", "Sequence"}, {"pretokenizers", nlohmann::json::array()}};
                  for (int i = 0; i < 100000; ++i) j["pre_tokenizer"]["pretokenizers"].push_back({{"type", "WhitespaceSplit"}});
                },
                "more than 64 steps"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerLoad, FileProblemsNameThePath) {
  const TempDir dir;
  const std::string missing = (dir.path() / "nope").string();
  EXPECT_THAT(load_error([&] { Tokenizer::load(missing); }), HasSubstr(missing));
  // The directory exists but is still empty at this point; the steps below build on what earlier
  // ones wrote.
  EXPECT_THAT(load_error([&] { Tokenizer::load(dir.path()); }), HasSubstr("neither tokenizer.json nor vocab.txt"));

  dir.write("tokenizer.json", "{\"model\": ");
  const std::string truncated = load_error([&] { Tokenizer::load(dir.path()); });
  EXPECT_THAT(truncated, HasSubstr((dir.path() / "tokenizer.json").string()));
  EXPECT_THAT(truncated, HasSubstr("invalid JSON"));

  // With tokenizer.json gone the loader turns to vocab.txt. That vocabulary has all five special
  // tokens, which leaves the broken config as the thing to report.
  fs::remove(dir.path() / "tokenizer.json");
  dir.write("vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n");
  dir.write("tokenizer_config.json", "{oops");
  EXPECT_THAT(load_error([&] { Tokenizer::load(dir.path()); }), HasSubstr("tokenizer_config.json"));
}

TEST(TokenizerLoad, TokenizerJsonFileDirectlyOrInItsDirectory) {
  const fs::path dir = testing::golden_dir() / "tokenizers" / "bert_uncased";
  const auto by_dir = Tokenizer::load(dir).encode_pair("Hello there", "world");
  // Both calls leave out the length, so this also compares the default each load arrives at.
  const auto by_file = Tokenizer::load(dir / "tokenizer.json").encode_pair("Hello there", "world");
  EXPECT_EQ(by_dir.arrays, by_file.arrays);
}

TEST(TokenizerLoad, VocabDirectoryUsesItsConfigFiles) {
  const Tokenizer t = testing::golden_tokenizer("bert_vocab_only");
  EXPECT_EQ(t.model_max_length(), 512u);
  EXPECT_EQ(t.pad_id(), 5);  // [PAD] is not the first line in that vocab
  EXPECT_EQ(t.token_to_id("[MASK]"), 4);
  // An unknown token gives no id at all, not the id of [UNK].
  EXPECT_EQ(t.token_to_id("no-such-token"), std::nullopt);
}

TEST(TokenizerEncode, ShapeFollowsMaxLength) {
  const Tokenizer& t = testing::golden_tokenizer("bert_uncased");
  // 3 is the tightest case: the special tokens of a pair fill the row and no token of either text
  // fits.
  for (const std::size_t max_length : {3u, 8u, 160u, 512u}) {
    const Encoding e = t.encode_pair("the quick brown fox", "jumps over the lazy dog", max_length);
    for (const auto& [name, values] : e.arrays) EXPECT_EQ(values.size(), max_length) << name;
    EXPECT_EQ(e.input_ids().front(), *t.token_to_id("[CLS]"));
  }
  // A pair needs room for [CLS] and two [SEP], so 2 is refused. A single text has one [SEP] fewer,
  // so 2 is enough and 1 is not.
  EXPECT_THROW(t.encode_pair("a", "b", 2), std::invalid_argument);
  EXPECT_THROW(t.encode("a", 1), std::invalid_argument);
  EXPECT_NO_THROW(t.encode("a", 2));
}

TEST(TokenizerEncode, TokenIdsAreTheUnpaddedSequence) {
  const Tokenizer& t = testing::golden_tokenizer("bert_uncased");
  const auto ids = t.token_ids("Hello, world!");
  const Encoding e = t.encode("Hello, world!");
  // The ones in the mask count the real tokens, which are the text's ids plus [CLS] and [SEP]. The
  // comparison below starts one place in to step over [CLS].
  ASSERT_EQ(ids.size() + 2, static_cast<std::size_t>(std::count(e.attention_mask().begin(), e.attention_mask().end(), 1)));
  EXPECT_TRUE(std::equal(ids.begin(), ids.end(), e.input_ids().begin() + 1));
}

// Every id a text encodes to names its piece, and that piece encodes back to the id.
TEST(TokenizerEncode, IdsNameTheirTokens) {
  for (const char* name : {"bert_uncased", "bert_vocab_only"}) {
    SCOPED_TRACE(name);
    const Tokenizer& t = testing::golden_tokenizer(name);
    const auto ids = t.encode("Unbelievable tokenisation, [MASK] included!").input_ids();
    // The row holds the special tokens as well as the text's own pieces, so their ids must map
    // back too.
    for (const std::int64_t id : ids) {
      const auto token = t.id_to_token(id);
      ASSERT_TRUE(token.has_value()) << id;
      EXPECT_EQ(t.token_to_id(*token), id) << *token;
    }
    EXPECT_EQ(t.id_to_token(*t.token_to_id("[MASK]")), "[MASK]");
    // Ids outside the vocabulary on either side give no token and do not throw.
    EXPECT_EQ(t.id_to_token(-1), std::nullopt);
    EXPECT_EQ(t.id_to_token(1'000'000), std::nullopt);
  }
}

// An id costs no memory however large it is: one at the top of the range loads and names its
// token like any other.
TEST(TokenizerLoad, LargestIdLoadsAndNamesItsToken) {
  auto doc = base_tokenizer_json();
  constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
  doc["model"]["vocab"]["zzz"] = top;
  const Tokenizer t = Tokenizer::from_json(doc.dump());
  EXPECT_EQ(t.token_ids("zzz"), std::vector<std::int64_t>{top});
  EXPECT_EQ(t.id_to_token(top), "zzz");
}

// Random bytes, mostly not UTF-8: encoding never fails and keeps the row well formed.
TEST(TokenizerEncode, ArbitraryBytesGiveWellFormedRows) {
  // The fixed seed makes a failing input come up again on the next run.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> length(0, 48);
  std::uniform_int_distribution<int> byte(0, 255);
  const char* utf8_bits[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "[SEP]", " ", "a", "##"};
  // Picks run from 0 to 10: 0 to 6 choose one of the seven fragments and 7 to 10 a random byte, so
  // about four pieces in eleven are random bytes.
  std::uniform_int_distribution<int> pick(0, 6 + 4);
  const auto random_text = [&] {
    std::string s;
    // The drawn length counts pieces, not bytes. With up to 48 pieces a text, some rows are cut at
    // 24 and others padded.
    for (int n = length(rng); n > 0; --n) {
      const int p = pick(rng);
      if (p < 7) s += utf8_bits[p];
      else s.push_back(static_cast<char>(byte(rng)));
    }
    return s;
  };
  for (const char* name : {"bert_uncased", "bert_cased", "composed", "bare", "bert_vocab_only"}) {
    const Tokenizer& t = testing::golden_tokenizer(name);
    for (int i = 0; i < 400; ++i) {
      const std::string a = random_text();
      const std::string b = random_text();
      const Encoding e = t.encode_pair(a, b, 24);
      const auto& mask = e.attention_mask();
      const auto real = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1));
      // Read backwards the mask must ascend, which puts all the ones first. Only then is real the
      // index of the first padding position, as the next loop assumes.
      ASSERT_TRUE(std::is_sorted(mask.rbegin(), mask.rend())) << name;  // ones, then zeros
      for (std::size_t k = real; k < mask.size(); ++k) ASSERT_EQ(e.input_ids()[k], t.pad_id()) << name;
      // An invalid byte reads as U+FFFD, exactly as if the caller had passed it.
      ASSERT_EQ(e.arrays, t.encode_pair(testing::valid_utf8(a), testing::valid_utf8(b), 24).arrays) << name;
    }
  }
}

}  // namespace
}  // namespace orvane::common::tokenizer
