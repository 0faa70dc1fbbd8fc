#pragma once

#include "orvane/common/tokenizer/added_vocabulary.hpp"
#include "orvane/common/tokenizer/normalizer.hpp"
#include "orvane/common/tokenizer/pre_tokenizer.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/common/tokenizer/wordpiece.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::common::tokenizer {

// One item of a post-processing template: a run of special-token ids, or sequence A/B.
struct TemplatePiece {
  bool is_sequence = false;
  int sequence = 0;  // 0 = A, 1 = B
  std::vector<std::int32_t> ids;
  std::int32_t type_id = 0;
};

struct Tokenizer::Impl {
  Normalizer normalizer;
  PreTokenizer pre_tokenizer;
  std::optional<WordPiece> model;
  std::vector<AddedToken> added_tokens;
  TokenMatcher raw_matcher;         // added tokens matched in the raw text
  TokenMatcher normalized_matcher;  // added tokens matched after normalisation
  std::vector<TemplatePiece> single_template;
  std::vector<TemplatePiece> pair_template;
  std::int32_t pad_id = 0;
  std::int32_t pad_type_id = 0;
  std::optional<std::size_t> model_max_length;
  // Token text by id, into the vocabulary and the added tokens; filled by finish(), after which
  // neither moves (the Impl is shared, never copied).
  // Keyed by id, not indexed: ids are as large as the file says, however few the tokens.
  std::unordered_map<std::int32_t, std::string_view> tokens_by_id;

  // Called once loading has filled the fields above.
  void finish();
  // Appends the ids of `text`. Like the reference library when truncating, stops once a word
  // from the model brings the count to `limit` (added tokens count but never stop it).
  void encode_sequence(std::string_view text, std::vector<std::int32_t>& ids,
                       std::size_t limit = static_cast<std::size_t>(-1)) const;
  std::optional<std::int32_t> find_token(std::string_view token) const;
};

}  // namespace orvane::common::tokenizer
