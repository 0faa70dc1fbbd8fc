/*
 * Encodes text into id, type and mask arrays of exactly max_length entries. The encode methods
 * work out how many text ids fit beside the template's special tokens, let encode_sequence collect
 * the ids, cut them to that budget and have assemble lay them out with padding. encode_sequence
 * cuts out added tokens before and after normalising, and passes the words in between to the
 * model. All of this reads the shared Impl, whose matchers and id-to-token map exist only once
 * finish() has run on the filled-in fields.
 */
#include "orvane/common/tokenizer/tokenizer_impl.hpp"

#include "orvane/common/tokenizer/unicode.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvane::common::tokenizer {
namespace {

std::size_t special_count(const std::vector<TemplatePiece>& pieces) {
  std::size_t n = 0;
  for (const auto& p : pieces) {
    if (!p.is_sequence) n += p.ids.size();
  }
  return n;
}

// The check keeps the unsigned subtraction from wrapping. With three special ids, a max_length of
// 8 leaves 5 for text, 3 leaves none, and 2 throws.
std::size_t budget_for(const std::vector<TemplatePiece>& pieces, std::size_t max_length) {
  const std::size_t specials = special_count(pieces);
  if (max_length < specials) {
    throw std::invalid_argument("max_length " + std::to_string(max_length) + " cannot hold the " +
                                std::to_string(specials) + " special tokens");
  }
  return max_length - specials;
}

// Longest-first, as the reference library does it: the shorter text keeps what it can, up to
// half the budget; when both are over, the budget is halved and the odd token goes to the
// second text, or to the first when the first is strictly longer. Lengths are as
// encode_sequence leaves them, cut short past max_length the way the library cuts them.
void truncate_longest_first(std::vector<std::int32_t>& a, std::vector<std::int32_t>& b, std::size_t budget) {
  if (a.size() + b.size() <= budget) return;
  const bool swapped = a.size() > b.size();
  // Signed, because total - shorter may go below zero. Lengths 10 and 2 with budget 8 keep 6 and
  // 2; lengths 6 and 5 with budget 7 are both over half and keep 4 and 3; 5 and 5 keep 3 and 4.
  auto shorter = static_cast<std::int64_t>(std::min(a.size(), b.size()));
  const auto total = static_cast<std::int64_t>(budget);
  auto longer = std::max(shorter, total - shorter);
  if (shorter + longer > total) {
    shorter = total / 2;
    longer = shorter + total % 2;
  }
  const auto keep_a = static_cast<std::size_t>(swapped ? longer : shorter);
  const auto keep_b = static_cast<std::size_t>(swapped ? shorter : longer);
  a.resize(std::min(a.size(), keep_a));
  b.resize(std::min(b.size(), keep_b));
}

}  // namespace

void Tokenizer::Impl::finish() {
  std::vector<std::pair<std::string, AddedToken>> raw;
  std::vector<std::pair<std::string, AddedToken>> normalized;
  for (const auto& token : added_tokens) {
    if (!token.normalized) {
      raw.emplace_back(token.content, token);
      continue;
    }
    std::string pattern;
    std::string scratch;
    // The second matcher searches normalised text, so its patterns take the same path: under a
    // lowercasing chain "Foo" has to be searched for as "foo".
    normalizer.apply(token.content, pattern, scratch);
    normalized.emplace_back(std::move(pattern), token);
  }
  raw_matcher = TokenMatcher(raw);
  normalized_matcher = TokenMatcher(normalized);

  const auto name = [this](std::string_view token, std::int32_t id) {
    if (id >= 0 && !token.empty()) tokens_by_id.emplace(id, token);
  };
  // emplace keeps the first name given to an id, so added tokens go before the vocabulary and win
  // where both use the same id.
  for (const auto& token : added_tokens) name(token.content, token.id);
  for (const auto& [token, id] : model->vocab()) name(token, id);
}

// Appends to `ids` and tests the limit only after a whole word, so the result can overshoot: with
// limit 8 and 7 ids present, a word of three pieces leaves 10. The callers trim.
void Tokenizer::Impl::encode_sequence(std::string_view text, std::vector<std::int32_t>& ids, std::size_t limit) const {
  std::string valid_storage;
  const std::string_view valid = unicode::to_valid_utf8(text, valid_storage);
  std::string normalized;
  std::string scratch;
  const std::size_t start = ids.size();
  const auto push_id = [&ids](std::int32_t id) { ids.push_back(id); };
  const auto on_word = [&](std::string_view word) {
    model->tokenize(word, ids);
    return ids.size() - start < limit;
  };
  raw_matcher.split(
      valid,
      [&](std::string_view piece) {
        // Both buffers are reused, so the parts handed on below are valid only until the next raw
        // piece.
        normalizer.apply(piece, normalized, scratch);
        return normalized_matcher.split(
            normalized, [&](std::string_view part) { return pre_tokenizer.split(part, on_word); }, push_id);
      },
      push_id);
}

std::optional<std::int32_t> Tokenizer::Impl::find_token(std::string_view token) const {
  for (const auto& added : added_tokens) {
    if (added.content == token) return added.id;
  }
  return model->find(token);
}

namespace {

Encoding assemble(const Tokenizer::Impl& impl, const std::vector<TemplatePiece>& pieces,
                  const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, std::size_t max_length) {
  // Prefilled with padding, so the positions past the last piece need no further work. `put` does
  // not check bounds: the callers must have trimmed `a` and `b` to the budget. In eight slots, a
  // BERT pair of two ids and one fills six and leaves a mask of 1 1 1 1 1 1 0 0.
  std::vector<std::int64_t> ids(max_length, impl.pad_id);
  std::vector<std::int64_t> types(max_length, impl.pad_type_id);
  std::vector<std::int64_t> mask(max_length, 0);
  std::size_t n = 0;
  const auto put = [&](std::int32_t id, std::int32_t type) {
    ids[n] = id;
    types[n] = type;
    mask[n] = 1;
    ++n;
  };
  for (const auto& piece : pieces) {
    const auto& run = piece.is_sequence ? (piece.sequence == 0 ? a : b) : piece.ids;
    for (const std::int32_t id : run) put(id, piece.type_id);
  }
  Encoding out;
  out.arrays.reserve(3);
  out.arrays.emplace_back("input_ids", std::move(ids));
  out.arrays.emplace_back("token_type_ids", std::move(types));
  out.arrays.emplace_back("attention_mask", std::move(mask));
  return out;
}

}  // namespace

Encoding Tokenizer::encode_pair(std::string_view text_a, std::string_view text_b, std::size_t max_length) const {
  const std::size_t budget = budget_for(impl_->pair_template, max_length);
  std::vector<std::int32_t> a;
  std::vector<std::int32_t> b;
  a.reserve(max_length);
  b.reserve(max_length);
  // The limit is max_length, not the smaller budget, because truncation compares the two lengths
  // to decide which text gives way.
  impl_->encode_sequence(text_a, a, max_length);
  impl_->encode_sequence(text_b, b, max_length);
  truncate_longest_first(a, b, budget);
  return assemble(*impl_, impl_->pair_template, a, b, max_length);
}

Encoding Tokenizer::encode(std::string_view text, std::size_t max_length) const {
  const std::size_t budget = budget_for(impl_->single_template, max_length);
  std::vector<std::int32_t> a;
  a.reserve(max_length);
  impl_->encode_sequence(text, a, max_length);
  // The guard matters: resize on a shorter vector would append zeros as if they were ids.
  if (a.size() > budget) a.resize(budget);
  return assemble(*impl_, impl_->single_template, a, {}, max_length);
}

// Applies no template, padding or truncation, though added tokens written in the text still become
// their ids.
std::vector<std::int64_t> Tokenizer::token_ids(std::string_view text) const {
  std::vector<std::int32_t> ids;
  impl_->encode_sequence(text, ids);
  return {ids.begin(), ids.end()};
}

std::optional<std::int64_t> Tokenizer::token_to_id(std::string_view token) const {
  if (const auto id = impl_->find_token(token)) return *id;
  return std::nullopt;
}

std::optional<std::string_view> Tokenizer::id_to_token(std::int64_t id) const {
  // Tested before narrowing, since 4294967301 would otherwise be looked up as 5.
  if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const auto found = impl_->tokens_by_id.find(static_cast<std::int32_t>(id));
  if (found == impl_->tokens_by_id.end()) return std::nullopt;
  return found->second;
}

std::int64_t Tokenizer::pad_id() const noexcept { return impl_->pad_id; }

std::optional<std::size_t> Tokenizer::model_max_length() const noexcept { return impl_->model_max_length; }

}  // namespace orvane::common::tokenizer
