#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::common::tokenizer {

// A chain of normalisation steps, applied in order to UTF-8 text.
class Normalizer {
 public:
  enum class Op : std::uint8_t {
    CleanText,           // drop controls, map whitespace to a space
    ChineseChars,        // pad CJK ideographs with spaces
    StripNonspacing,     // drop Mn (BertNormalizer's accent stripping, after NFD)
    StripMarks,          // drop any mark (the StripAccents normalizer)
    Lowercase,
    Nfd,
    Nfc,
    Nfkd,
    Nfkc,
  };

  void add(Op op);
  bool empty() const noexcept { return stages_.empty(); }
  std::size_t steps() const noexcept {
    std::size_t n = 0;
    for (const auto& stage : stages_) n += stage.ops.size();
    return n;
  }

  // Writes the normalised `in` (valid UTF-8, under 2 GiB) to `out`; `scratch` is a work buffer.
  void apply(std::string_view in, std::string& out, std::string& scratch) const;

 private:
  struct Stage {
    bool per_char;
    bool lowercase;       // per-char stage that lowercases (for the ASCII fast path)
    std::vector<Op> ops;  // one whole-text form when !per_char
  };
  std::vector<Stage> stages_;
  // What the whole chain does to ASCII text, which no other step changes.
  bool ascii_clean_ = false;
  bool ascii_lowercase_ = false;
};

}  // namespace orvane::common::tokenizer
