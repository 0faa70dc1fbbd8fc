#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::common::tokenizer {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Vocab = std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>>;

// Byte trie answering "longest key that starts this text" in one forward walk, instead of
// hashing every shorter candidate in turn.
class PrefixTrie {
 public:
  void build(std::vector<std::pair<std::string, std::int32_t>> entries);

  struct Match {
    std::size_t length = 0;  // 0: no key matches
    std::int32_t id = -1;
  };
  // Longest key that is a prefix of `text` and ends on a character boundary of it.
  Match longest_prefix(std::string_view text) const noexcept;

 private:
  struct Node {
    std::int32_t id = -1;      // key ending here, if any
    std::uint32_t first = 0;   // children: edge_bytes_/edge_targets_[first, first + count)
    std::uint32_t count = 0;
  };
  std::vector<Node> nodes_;
  std::vector<unsigned char> edge_bytes_;  // sorted within each node
  std::vector<std::uint32_t> edge_targets_;
  std::array<std::uint32_t, 256> root_children_{};  // the widest node, indexed directly (0 = none)
};

// Greedy longest-match-first subword model.
class WordPiece {
 public:
  WordPiece(Vocab vocab, std::string unk_token, std::string continuing_prefix, std::size_t max_input_chars);

  // Appends the ids of `word` (valid UTF-8); a word too long or with an unmatched piece is one unk.
  void tokenize(std::string_view word, std::vector<std::int32_t>& ids) const;

  std::optional<std::int32_t> find(std::string_view token) const;
  const Vocab& vocab() const noexcept { return vocab_; }

 private:
  Vocab vocab_;
  PrefixTrie word_start_;    // every entry
  PrefixTrie continuation_;  // entries that start with the prefix, without it
  std::int32_t unk_id_;
  std::size_t max_input_chars_;
};

}  // namespace orvane::common::tokenizer
