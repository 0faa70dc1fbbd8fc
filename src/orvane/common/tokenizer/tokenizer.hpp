#pragma once

#include "orvane/common/tokenizer/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::common::tokenizer {

inline constexpr std::size_t kDefaultMaxLength = 160;

// One 1 x max_length batch row: input_ids, token_type_ids and attention_mask, in that order.
struct Encoding {
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> arrays;

  const std::vector<std::int64_t>& input_ids() const { return arrays[0].second; }
  const std::vector<std::int64_t>& token_type_ids() const { return arrays[1].second; }
  const std::vector<std::int64_t>& attention_mask() const { return arrays[2].second; }
};

// A BERT-family tokenizer (WordPiece) loaded from a Hugging Face tokenizer directory; encodes
// as the `tokenizers` library does. Immutable once loaded: copies share the loaded data and
// every method may be called from any number of threads at once.
class Tokenizer {
 public:
  // `path` is a directory holding tokenizer.json, or else vocab.txt with optional
  // tokenizer_config.json and special_tokens_map.json; or a tokenizer.json file itself.
  // Throws TokenizerError naming the path and, when unsupported, the piece not supported.
  static Tokenizer load(const std::filesystem::path& path);

  // Builds from the text of a tokenizer.json; `origin` names it in error messages.
  static Tokenizer from_json(std::string_view tokenizer_json, const std::string& origin = "tokenizer.json");

  // [CLS] A [SEP] B [SEP] (or the file's pair template): longest-first truncation to
  // `max_length` tokens including the special ones, then padded to exactly `max_length`.
  // Truncation matches tokenizers 0.23, which stops encoding a text once it passes
  // max_length tokens (this decides which text counts as longer when both are over).
  // Malformed UTF-8 is read as U+FFFD per ill-formed sequence. Throws std::invalid_argument
  // when `max_length` cannot hold the special tokens.
  Encoding encode_pair(std::string_view text_a, std::string_view text_b,
                       std::size_t max_length = kDefaultMaxLength) const;

  // [CLS] A [SEP] (or the file's single template), truncated and padded the same way.
  Encoding encode(std::string_view text, std::size_t max_length = kDefaultMaxLength) const;

  // Token ids of `text` alone: no special tokens, truncation or padding.
  std::vector<std::int64_t> token_ids(std::string_view text) const;

  // Id of a vocabulary entry or added token.
  std::optional<std::int64_t> token_to_id(std::string_view token) const;

  // The vocabulary entry or added token of an id ("##ing", "[SEP]"); absent for an unknown id.
  // The text lives as long as the tokenizer or a copy of it.
  std::optional<std::string_view> id_to_token(std::int64_t id) const;

  std::int64_t pad_id() const noexcept;
  // tokenizer_config.json's model_max_length, when the directory states a usable one.
  std::optional<std::size_t> model_max_length() const noexcept;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace orvane::common::tokenizer
