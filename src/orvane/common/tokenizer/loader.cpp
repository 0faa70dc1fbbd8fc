// Reading Hugging Face tokenizer directories into a Tokenizer::Impl.
#include "orvane/common/tokenizer/tokenizer_impl.hpp"

#include "orvane/common/json_parse.hpp"

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace orvane::common::tokenizer {
namespace {

using Json = orvane::common::Json;
namespace fs = std::filesystem;

// [[noreturn]] lets parse_file_json end after its catch block without returning a value. The
// origin leads the message, so the user sees which file is at fault.
[[noreturn]] void fail(const std::string& origin, const std::string& what) { throw TokenizerError(origin + ": " + what); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TokenizerError("cannot read '" + path.string() + "'");
  std::ostringstream text;
  // An empty file inserts no characters, which sets the fail state of `text` but not of `in`; the
  // result is then an empty string, not an error.
  text << in.rdbuf();
  if (in.bad()) throw TokenizerError("cannot read '" + path.string() + "'");
  return std::move(text).str();
}

// Syntax errors leave here as TokenizerError, so a Json::exception caught further up means a
// missing key or a wrongly typed value.
Json parse_file_json(std::string_view text, const std::string& origin) {
  try {
    return common::parse_json(text);
  } catch (const Json::exception& e) {
    fail(origin, std::string("invalid JSON: ") + e.what());
  }
}

// A side file that is absent, or whose status cannot be read, gives nullopt, since the error_code
// overload returns false instead of throwing. A file that exists but holds invalid JSON still
// fails the load.
std::optional<Json> read_optional_json(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return parse_file_json(read_file(path), path.string());
}

// The placeholder for a missing or non-string type ends up in the "unsupported" messages, and
// parse_model compares against it to recognise old files, so both places must keep the same
// spelling.
std::string type_of(const Json& j) {
  if (j.is_object()) {
    const auto it = j.find("type");
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return "(untyped)";
}

// Absent and null both mean the fallback. Any other non-boolean, such as 1 or "true", makes
// get<bool> throw a Json::exception, which the callers up the stack turn into a TokenizerError.
bool flag(const Json& j, const char* key, bool fallback) {
  const auto it = j.find(key);
  return it == j.end() || it->is_null() ? fallback : it->get<bool>();
}

// A whole number of the file. Reading a float as an integer is undefined beyond the range.
std::int64_t whole_number(const Json& j, const std::string& origin, const char* what) {
  if (!j.is_number_integer()) fail(origin, std::string(what) + " " + j.dump() + " is not a whole number");
  return j.get<std::int64_t>();
}

// A token or type id: a whole number from 0 to INT32_MAX.
std::int32_t to_id(const Json& j, const std::string& origin, const char* what = "token id") {
  const auto id = whole_number(j, origin, what);
  // An unsigned value beyond INT64_MAX turns negative when read as int64 (2^64-1 becomes -1), so
  // the lower bound rejects it as well.
  if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) fail(origin, std::string(what) + " " + std::to_string(id) + " out of range");
  return static_cast<std::int32_t>(id);
}

std::int32_t to_type_id(const Json& j, const std::string& origin) { return to_id(j, origin, "type id"); }

// Real files chain a handful of steps; each step is a level of recursion when encoding.
constexpr std::size_t kMaxSteps = 64;

// BertNormalizer's steps in the library's order: clean, Chinese, accents, lowercase.
void add_bert_normalizer(Normalizer& out, bool clean, bool chinese, std::optional<bool> strip_accents, bool lowercase) {
  if (clean) out.add(Normalizer::Op::CleanText);
  if (chinese) out.add(Normalizer::Op::ChineseChars);
  if (strip_accents.value_or(lowercase)) {  // unset follows lowercase
    // The decomposition has to come first: "é" as one character is no mark and would survive, but
    // as "e" plus U+0301 it loses the mark and leaves "e".
    out.add(Normalizer::Op::Nfd);
    out.add(Normalizer::Op::StripNonspacing);
  }
  if (lowercase) out.add(Normalizer::Op::Lowercase);
}

// Appends to `out` and never clears it, so steps run in the order they are met. A null leaves the
// chain as it is, and an unknown type is an error because leaving a step out would change the
// resulting ids.
void parse_normalizer(const Json& j, Normalizer& out, const std::string& origin) {
  if (j.is_null()) return;
  const std::string type = type_of(j);
  if (type == "BertNormalizer") {
    // Stays unset for an absent or null field, so that add_bert_normalizer can let it follow
    // lowercase. With no fields at all, the object adds five steps: CleanText, ChineseChars, Nfd,
    // StripNonspacing and Lowercase.
    std::optional<bool> strip;
    if (const auto it = j.find("strip_accents"); it != j.end() && !it->is_null()) strip = it->get<bool>();
    add_bert_normalizer(out, flag(j, "clean_text", true), flag(j, "handle_chinese_chars", true), strip,
                        flag(j, "lowercase", true));
  } else if (type == "Lowercase") {
    out.add(Normalizer::Op::Lowercase);
  } else if (type == "StripAccents") {
    // No decomposition is added here: a precomposed "é" keeps its accent unless the file puts an
    // NFD or NFKD step earlier in the chain.
    out.add(Normalizer::Op::StripMarks);
  } else if (type == "NFD") {
    out.add(Normalizer::Op::Nfd);
  } else if (type == "NFC") {
    out.add(Normalizer::Op::Nfc);
  } else if (type == "NFKD") {
    out.add(Normalizer::Op::Nfkd);
  } else if (type == "NFKC") {
    out.add(Normalizer::Op::Nfkc);
  } else if (type == "Sequence") {
    // Nested sequences are flattened into the one chain, so steps() counts the leaves however
    // deeply the file nests them.
    for (const auto& inner : j.at("normalizers")) parse_normalizer(inner, out, origin);
  } else {
    fail(origin, "unsupported normalizer '" + type + "'");
  }
}

void parse_pre_tokenizer(const Json& j, PreTokenizer& out, const std::string& origin) {
  if (j.is_null()) return;
  const std::string type = type_of(j);
  if (type == "BertPreTokenizer") {
    out.add(PreTokenizer::Kind::Bert);
  } else if (type == "WhitespaceSplit") {
    out.add(PreTokenizer::Kind::WhitespaceSplit);
  } else if (type == "Whitespace") {
    out.add(PreTokenizer::Kind::Whitespace);
  } else if (type == "Sequence") {
    // Flattened like the normalizer's sequence; each kind added later splits the words that the
    // earlier ones produced.
    for (const auto& inner : j.at("pretokenizers")) parse_pre_tokenizer(inner, out, origin);
  } else {
    fail(origin, "unsupported pre-tokenizer '" + type + "'");
  }
}

// Turns the template's items into pieces in output order. A sequence piece stands for the text's
// own ids and carries none itself; a special-token piece carries its ids, looked up by name in
// `specials`.
std::vector<TemplatePiece> parse_template(const Json& items, const Json& specials, const std::string& origin) {
  std::vector<TemplatePiece> pieces;
  bool seen[2] = {false, false};
  for (const auto& item : items) {
    TemplatePiece piece;
    if (const auto seq = item.find("Sequence"); seq != item.end()) {
      const auto which = seq->at("id").get<std::string>();
      if (which != "A" && which != "B") fail(origin, "post-processor template names unknown sequence '" + which + "'");
      piece.is_sequence = true;
      piece.sequence = which == "A" ? 0 : 1;
      // Truncation leaves room for each text once.
      if (seen[piece.sequence]) fail(origin, "post-processor template repeats sequence '" + which + "'");
      seen[piece.sequence] = true;
      piece.type_id = to_type_id(seq->at("type_id"), origin);
    } else if (const auto special = item.find("SpecialToken"); special != item.end()) {
      const auto name = special->at("id").get<std::string>();
      const auto def = specials.find(name);
      if (def == specials.end()) fail(origin, "post-processor template uses undefined special token '" + name + "'");
      // One special token may stand for several ids. They all share the piece's type id, and
      // special_count counts each of them against max_length.
      for (const auto& id : def->at("ids")) piece.ids.push_back(to_id(id, origin));
      piece.type_id = to_type_id(special->at("type_id"), origin);
    } else {
      fail(origin, "unsupported post-processor template item " + item.dump());
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<TemplatePiece> bert_single(std::int32_t cls, std::int32_t sep) {
  // Piece fields in order: is_sequence, sequence, ids, type_id. This reads cls, text, sep, all
  // with type id 0.
  return {{false, 0, {cls}, 0}, {true, 0, {}, 0}, {false, 0, {sep}, 0}};
}

std::vector<TemplatePiece> bert_pair(std::int32_t cls, std::int32_t sep) {
  // The separator after the second text belongs to that text's segment. With two ids for the first
  // text and one for the second, the types come out as 0 0 0 0 1 1.
  return {{false, 0, {cls}, 0}, {true, 0, {}, 0}, {false, 0, {sep}, 0}, {true, 1, {}, 1}, {false, 0, {sep}, 1}};
}

void parse_post_processor(const Json& j, Tokenizer::Impl& impl, const std::string& origin) {
  if (j.is_null()) {  // no special tokens; the second text still gets type id 1
    impl.single_template = {{true, 0, {}, 0}};
    impl.pair_template = {{true, 0, {}, 0}, {true, 1, {}, 1}};
    return;
  }
  const std::string type = type_of(j);
  if (type == "TemplateProcessing") {
    const Json& specials = j.at("special_tokens");
    impl.single_template = parse_template(j.at("single"), specials, origin);
    impl.pair_template = parse_template(j.at("pair"), specials, origin);
  } else if (type == "BertProcessing") {
    // Both fields are arrays of token and id, so "sep": ["[SEP]", 3] gives 3. The name is not
    // compared with the vocabulary.
    const std::int32_t sep = to_id(j.at("sep").at(1), origin);
    const std::int32_t cls = to_id(j.at("cls").at(1), origin);
    impl.single_template = bert_single(cls, sep);
    impl.pair_template = bert_pair(cls, sep);
  } else {
    fail(origin, "unsupported post-processor '" + type + "'");
  }
}

void parse_model(const Json& j, Tokenizer::Impl& impl, const std::string& origin) {
  std::string type = type_of(j);
  // Old files leave out the type; WordPiece is the one with a subword prefix and no merges.
  if (type == "(untyped)" && j.is_object() && j.contains("continuing_subword_prefix") && !j.contains("merges")) {
    type = "WordPiece";
  }
  if (type != "WordPiece") fail(origin, "unsupported tokenizer model '" + type + "'");
  const Json& entries = j.at("vocab");
  // items() also walks arrays, with the index as key, so without this check a vocab of [5, 6]
  // would load as tokens "0" and "1".
  if (!entries.is_object()) fail(origin, "malformed tokenizer file: the WordPiece vocab is not an object");
  Vocab vocab;
  for (const auto& [token, id] : entries.items()) vocab.insert_or_assign(token, to_id(id, origin));
  const auto prefix = j.value("continuing_subword_prefix", std::string("##"));
  // An absent or null limit in the file keeps 100, the same figure from_vocab_txt passes.
  std::size_t max_chars = 100;
  if (const auto it = j.find("max_input_chars_per_word"); it != j.end() && !it->is_null()) {
    max_chars = static_cast<std::size_t>(whole_number(*it, origin, "max_input_chars_per_word"));
  }
  try {
    impl.model.emplace(std::move(vocab), j.value("unk_token", std::string("[UNK]")), prefix, max_chars);
  } catch (const TokenizerError& e) {
    // The constructor's message does not know the file, so it is rethrown with the origin in
    // front.
    fail(origin, e.what());
  }
}

// Content and id are required and throw when missing; the flags are optional.
AddedToken parse_added_token(const Json& j, const std::string& origin) {
  AddedToken t;
  t.content = j.at("content").get<std::string>();
  t.id = to_id(j.at("id"), origin);
  t.special = flag(j, "special", false);
  t.single_word = flag(j, "single_word", false);
  t.lstrip = flag(j, "lstrip", false);
  t.rstrip = flag(j, "rstrip", false);
  // Needs t.special to be set already: without the field, a special token is matched in the raw
  // text and an ordinary one in the normalised text.
  t.normalized = flag(j, "normalized", !t.special);
  return t;
}

// Directory-level settings from transformers' files, when present.
struct DirectoryConfig {
  std::optional<Json> config;       // tokenizer_config.json
  std::optional<Json> special_map;  // special_tokens_map.json

  static DirectoryConfig read(const fs::path& dir) {
    return {read_optional_json(dir / "tokenizer_config.json"), read_optional_json(dir / "special_tokens_map.json")};
  }

  // A special token (e.g. "pad_token") as a plain string or {"content": ...}; the map wins.
  std::optional<std::string> special(const char* key) const {
    // A source that is missing, is not an object, or holds null or another unusable value under
    // the key is passed over. A null pad_token in the map therefore still lets
    // tokenizer_config.json supply one.
    for (const auto* source : {&special_map, &config}) {
      if (!source->has_value() || !(*source)->is_object()) continue;
      const auto it = (*source)->find(key);
      if (it == (*source)->end()) continue;
      if (it->is_string()) return it->get<std::string>();
      if (it->is_object() && it->contains("content")) return it->at("content").get<std::string>();
    }
    return std::nullopt;
  }

  std::optional<std::size_t> model_max_length() const {
    if (!config || !config->is_object()) return std::nullopt;
    const auto it = config->find("model_max_length");
    if (it == config->end()) return std::nullopt;
    // transformers writes a huge float for "no limit".
    if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() > 0)) {
      const auto v = it->get<std::uint64_t>();
      if (v < (std::uint64_t{1} << 40)) return static_cast<std::size_t>(v);
    }
    return std::nullopt;
  }
};

// Looks the token up through find_token, so the model and the added tokens must be in place before
// the call. An explicit pad_id in the file wins over any pad_token of the directory.
void resolve_padding(Tokenizer::Impl& impl, const Json* padding, const DirectoryConfig& dir, const std::string& origin) {
  if (padding != nullptr && padding->is_object()) {
    // Applied even when pad_id is absent, in which case the id still comes from the token's name
    // below.
    if (const auto it = padding->find("pad_type_id"); it != padding->end()) impl.pad_type_id = to_type_id(*it, origin);
    if (const auto it = padding->find("pad_id"); it != padding->end()) {
      impl.pad_id = to_id(*it, origin);
      return;
    }
  }
  const std::string pad = dir.special("pad_token").value_or("[PAD]");
  const auto id = impl.find_token(pad);
  if (!id) fail(origin, "padding token '" + pad + "' is neither an added token nor in the vocabulary");
  impl.pad_id = *id;
}

// Fills the Impl section by section and finishes it. Errors raised through fail() are
// TokenizerErrors and pass the catch below untouched; only missing keys and wrong types get the
// "malformed" wording.
std::shared_ptr<Tokenizer::Impl> from_tokenizer_json(std::string_view text, const std::string& origin,
                                                     const DirectoryConfig& dir) {
  const Json root = parse_file_json(text, origin);
  if (!root.is_object()) fail(origin, "not a tokenizer file (expected a JSON object)");
  auto impl = std::make_shared<Tokenizer::Impl>();
  try {
    parse_model(root.at("model"), *impl, origin);
    // An absent section becomes a null Json, which the parsers treat the same as an explicit null.
    parse_normalizer(root.value("normalizer", Json()), impl->normalizer, origin);
    parse_pre_tokenizer(root.value("pre_tokenizer", Json()), impl->pre_tokenizer, origin);
    // Checked after flattening, so it counts single steps: twelve default BertNormalizers make 60
    // and pass, thirteen make 65 and fail.
    if (impl->normalizer.steps() > kMaxSteps || impl->pre_tokenizer.steps() > kMaxSteps) {
      fail(origin, "the normalizer or pre-tokenizer chains more than " + std::to_string(kMaxSteps) + " steps");
    }
    parse_post_processor(root.value("post_processor", Json()), *impl, origin);
    if (const auto it = root.find("added_tokens"); it != root.end() && !it->is_null()) {
      for (const auto& token : *it) impl->added_tokens.push_back(parse_added_token(token, origin));
    }
    const auto padding = root.find("padding");
    // Comes after the model and added_tokens because the padding token may be in either. The
    // pointer refers into `root`, which outlives the call.
    resolve_padding(*impl, padding == root.end() ? nullptr : &*padding, dir, origin);
  } catch (const Json::exception& e) {
    fail(origin, std::string("malformed tokenizer file: ") + e.what());
  }
  impl->model_max_length = dir.model_max_length();
  // Has to be last: it builds the matchers and the id-to-token map from the normalizer, the added
  // tokens and the model filled in above.
  impl->finish();
  return impl;
}

// vocab.txt: one token per line, id = line number (a later duplicate wins).
Vocab read_vocab_txt(const fs::path& path) {
  const std::string text = read_file(path);
  Vocab vocab;
  std::int32_t id = 0;
  // A final newline starts no further line, so "a\nb\n" gives a=0 and b=1. A blank line in the
  // middle still uses up an id, as an empty token, which keeps later ids equal to their line
  // numbers.
  for (std::size_t start = 0; start < text.size(); ++id) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    vocab.insert_or_assign(std::string(line), id);
    start = end + 1;
  }
  return vocab;
}

// What transformers builds for a BERT tokenizer that ships only vocab.txt.
std::shared_ptr<Tokenizer::Impl> from_vocab_txt(const fs::path& dir_path, const DirectoryConfig& dir) {
  const std::string origin = (dir_path / "vocab.txt").string();
  Vocab vocab = read_vocab_txt(dir_path / "vocab.txt");
  // Without tokenizer_config.json an empty object stands in, so every flag below takes its
  // default.
  const Json config = dir.config.value_or(Json::object());
  auto impl = std::make_shared<Tokenizer::Impl>();
  try {
    std::optional<bool> strip;
    if (const auto it = config.find("strip_accents"); it != config.end() && !it->is_null()) strip = it->get<bool>();
    add_bert_normalizer(impl->normalizer, true, flag(config, "tokenize_chinese_chars", true), strip,
                        flag(config, "do_lower_case", true));
  } catch (const Json::exception& e) {
    fail(dir_path.string() + "/tokenizer_config.json", std::string("malformed: ") + e.what());
  }
  impl->pre_tokenizer.add(PreTokenizer::Kind::Bert);

  // Special tokens become added tokens, matched in raw text; absent ones get fresh ids.
  std::int32_t next_id = static_cast<std::int32_t>(vocab.size());
  // The size alone is too low when lines repeat: "a", "b", "b" leaves two entries with b=2, so the
  // first fresh id has to be 3, not 2.
  for (const auto& [token, id] : vocab) next_id = std::max(next_id, id + 1);
  // Looks in the vocabulary, then among the tokens already added, and only then hands out a new
  // id. It reads `vocab` by reference, so it must not be called once the vocabulary has been moved
  // into the model.
  const auto special_id = [&](const std::string& content) {
    if (const auto it = vocab.find(content); it != vocab.end()) return it->second;
    for (const auto& t : impl->added_tokens) {
      if (t.content == content) return t.id;
    }
    return next_id++;
  };
  // A content seen before is skipped, so a bos_token equal to the cls_token yields one entry.
  const auto add_special = [&](const std::string& content) {
    for (const auto& t : impl->added_tokens) {
      if (t.content == content) return;
    }
    AddedToken t;
    t.content = content;
    t.id = special_id(content);
    t.special = true;
    impl->added_tokens.push_back(std::move(t));
  };
  const std::string unk = dir.special("unk_token").value_or("[UNK]");
  const std::string sep = dir.special("sep_token").value_or("[SEP]");
  const std::string pad = dir.special("pad_token").value_or("[PAD]");
  const std::string cls = dir.special("cls_token").value_or("[CLS]");
  const std::string mask = dir.special("mask_token").value_or("[MASK]");
  for (const char* key : {"bos_token", "eos_token"}) {
    if (const auto t = dir.special(key)) add_special(*t);
  }
  // The order decides the fresh ids. If ten distinct lines contain [UNK] but none of the other
  // defaults, and no bos or eos is set, [SEP] gets 10, [PAD] 11, [CLS] 12 and [MASK] 13.
  for (const auto& t : {unk, sep, pad, cls, mask}) add_special(t);
  if (dir.special_map && dir.special_map->is_object()) {
    // Entries may be plain strings or objects with a content; other kinds are skipped. A content
    // that is not a string throws a Json::exception, which load() reports.
    if (const auto it = dir.special_map->find("additional_special_tokens"); it != dir.special_map->end() && it->is_array()) {
      for (const auto& t : *it) {
        if (t.is_string()) add_special(t.get<std::string>());
        else if (t.is_object() && t.contains("content")) add_special(t.at("content").get<std::string>());
      }
    }
  }

  // Both tokens were registered above, so this returns their existing ids, even those missing from
  // the vocabulary, and creates none.
  const std::int32_t cls_id = special_id(cls);
  const std::int32_t sep_id = special_id(sep);
  impl->single_template = bert_single(cls_id, sep_id);
  impl->pair_template = bert_pair(cls_id, sep_id);
  try {
    impl->model.emplace(std::move(vocab), unk, "##", 100);
  } catch (const TokenizerError& e) {
    fail(origin, e.what());
  }
  // The padding token is already among the added tokens, so this lookup finds it.
  resolve_padding(*impl, nullptr, dir, origin);
  impl->model_max_length = dir.model_max_length();
  impl->finish();
  return impl;
}

}  // namespace

// With no directory there are no side files: padding falls back to "[PAD]" unless the JSON gives a
// pad_id, and model_max_length stays empty.
Tokenizer Tokenizer::from_json(std::string_view tokenizer_json, const std::string& origin) {
  return Tokenizer(from_tokenizer_json(tokenizer_json, origin, DirectoryConfig{}));
}

// A path to a file is parsed as tokenizer JSON whatever its name, with side files taken from its
// parent directory. vocab.txt is read only when the path is a directory without a tokenizer.json.
Tokenizer Tokenizer::load(const fs::path& path) {
  std::error_code ec;
  try {
    if (fs::is_regular_file(path, ec)) {
      return Tokenizer(from_tokenizer_json(read_file(path), path.string(), DirectoryConfig::read(path.parent_path())));
    }
    if (!fs::is_directory(path, ec)) throw TokenizerError("tokenizer directory '" + path.string() + "' does not exist");
    const DirectoryConfig dir = DirectoryConfig::read(path);
    if (fs::is_regular_file(path / "tokenizer.json", ec)) {
      const fs::path file = path / "tokenizer.json";
      return Tokenizer(from_tokenizer_json(read_file(file), file.string(), dir));
    }
    if (fs::is_regular_file(path / "vocab.txt", ec)) return Tokenizer(from_vocab_txt(path, dir));
  } catch (const Json::exception& e) {
    // A wrongly typed value in one of the side files.
    throw TokenizerError(path.string() + ": malformed tokenizer files: " + e.what());
  }
  throw TokenizerError("'" + path.string() + "' holds neither tokenizer.json nor vocab.txt");
}

}  // namespace orvane::common::tokenizer
