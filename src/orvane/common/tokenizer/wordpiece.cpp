/*
 * Splits a word into vocabulary pieces by taking the longest piece that fits at each position. The
 * constructor builds two byte tries from the vocabulary: word_start_ for the front of a word, and
 * continuation_ for what follows, with the continuing prefix stripped from its keys. tokenize()
 * walks the word through them and appends ids, falling back to a single unknown id if some
 * position has no match.
 */
#include "orvane/common/tokenizer/wordpiece.hpp"

#include "orvane/common/tokenizer/error.hpp"

#include <algorithm>
#include <limits>

namespace orvane::common::tokenizer {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void PrefixTrie::build(std::vector<std::pair<std::string, std::int32_t>> entries) {
  // std::string compares bytes as unsigned, so this order groups keys sharing a prefix, puts a key
  // before its extensions and leaves each node's edge bytes ascending, which lower_bound in
  // longest_prefix needs.
  std::sort(entries.begin(), entries.end());
  nodes_.assign(1, Node{});
  edge_bytes_.clear();
  edge_targets_.clear();
  // Breadth-first over ranges of the sorted keys sharing a prefix, so each node's
  // children are laid out next to each other.
  struct Pending {
    std::uint32_t node;
    std::size_t begin, end, depth;
  };
  std::vector<Pending> queue{{0, 0, entries.size(), 0}};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    // Copied, because push_back below may reallocate the queue.
    const Pending p = queue[q];
    std::size_t i = p.begin;
    // One entry is taken per node, so keys must be distinct. With keys a, ab and b, the root gets
    // children for a and b; node a takes its id here and gets one child for ab.
    if (i < p.end && entries[i].first.size() == p.depth) nodes_[p.node].id = entries[i++].second;
    nodes_[p.node].first = static_cast<std::uint32_t>(edge_bytes_.size());
    while (i < p.end) {
      const auto byte = static_cast<unsigned char>(entries[i].first[p.depth]);
      std::size_t j = i;
      while (j < p.end && static_cast<unsigned char>(entries[j].first[p.depth]) == byte) ++j;
      const auto child = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(Node{});
      edge_bytes_.push_back(byte);
      edge_targets_.push_back(child);
      queue.push_back({child, i, j, p.depth + 1});
      i = j;
    }
    nodes_[p.node].count = static_cast<std::uint32_t>(edge_bytes_.size()) - nodes_[p.node].first;
  }
  root_children_.fill(0);
  for (std::uint32_t e = nodes_[0].first; e < nodes_[0].first + nodes_[0].count; ++e) {
    root_children_[edge_bytes_[e]] = edge_targets_[e];
  }
}

PrefixTrie::Match PrefixTrie::longest_prefix(std::string_view text) const noexcept {
  Match best;
  if (nodes_.empty() || text.empty()) return best;
  // Node 0 is the root and never a child, so 0 can stand for a missing edge.
  std::uint32_t node = root_children_[static_cast<unsigned char>(text[0])];
  for (std::size_t i = 0; node != 0; ++i) {
    const std::size_t length = i + 1;
    // A match may end only at a character boundary, so the next piece cannot begin inside a
    // multi-byte character.
    if (nodes_[node].id >= 0 && (length == text.size() || !is_continuation_byte(text[length]))) {
      best = {length, nodes_[node].id};
    }
    if (length == text.size()) break;
    const Node& n = nodes_[node];
    const auto byte = static_cast<unsigned char>(text[length]);
    const auto* begin = edge_bytes_.data() + n.first;
    const auto* end = begin + n.count;
    const auto* it = n.count <= 8 ? std::find(begin, end, byte) : std::lower_bound(begin, end, byte);
    node = (it == end || *it != byte) ? 0 : edge_targets_[static_cast<std::size_t>(it - edge_bytes_.data())];
  }
  return best;
}

WordPiece::WordPiece(Vocab vocab, std::string unk_token, std::string continuing_prefix, std::size_t max_input_chars)
    : vocab_(std::move(vocab)), max_input_chars_(max_input_chars) {
  const auto unk = vocab_.find(unk_token);
  if (unk == vocab_.end()) throw TokenizerError("unknown token '" + unk_token + "' is not in the vocabulary");
  unk_id_ = unk->second;
  std::vector<std::pair<std::string, std::int32_t>> all;
  std::vector<std::pair<std::string, std::int32_t>> continuing;
  all.reserve(vocab_.size());
  for (const auto& [token, id] : vocab_) {
    if (token.empty()) continue;
    all.emplace_back(token, id);
    // A token equal to the prefix would leave an empty key, so it is left out. With prefix ##, the
    // token ##ing is stored whole in all and as ing here.
    if (token.size() > continuing_prefix.size() && token.starts_with(continuing_prefix)) {
      continuing.emplace_back(token.substr(continuing_prefix.size()), id);
    }
  }
  word_start_.build(std::move(all));
  continuation_.build(std::move(continuing));
}

std::optional<std::int32_t> WordPiece::find(std::string_view token) const {
  const auto it = vocab_.find(token);
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

void WordPiece::tokenize(std::string_view word, std::vector<std::int32_t>& ids) const {
  if (word.empty()) return;
  const std::size_t chars = static_cast<std::size_t>(
      std::count_if(word.begin(), word.end(), [](char c) { return !is_continuation_byte(c); }));
  if (chars > max_input_chars_) {
    ids.push_back(unk_id_);
    return;
  }
  const std::size_t mark = ids.size();
  for (std::size_t start = 0; start < word.size();) {
    // If play and ##ing are the longest fits, playing takes 4 bytes from word_start_, then ing
    // from continuation_.
    const PrefixTrie& table = start == 0 ? word_start_ : continuation_;
    const PrefixTrie::Match m = table.longest_prefix(word.substr(start));
    if (m.length == 0) {
      // Drops the pieces already added for this word; ids of earlier words, below mark, stay.
      ids.resize(mark);
      ids.push_back(unk_id_);
      return;
    }
    ids.push_back(m.id);
    start += m.length;
  }
}

}  // namespace orvane::common::tokenizer
