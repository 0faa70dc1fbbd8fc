// The encoder of the shipped judge tokenizer: any bytes, split into a pair at the first NUL,
// encode to exactly max_length ids of the vocabulary with a well-formed mask.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvane/common/tokenizer/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::common::tokenizer;
  static const Tokenizer tokenizer =
      Tokenizer::load(std::string(ORVANE_SOURCE_MODELS_DIR) + "/judge_nli_tokenizer_v2");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\0');
  const std::string_view first = text.substr(0, split);
  const std::string_view second = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  const std::size_t max_length = 8 + size % 160;
  const Encoding pair = tokenizer.encode_pair(first, second, max_length);
  const Encoding single = tokenizer.encode(text, max_length);
  for (const Encoding* encoding : {&pair, &single}) {
    if (encoding->input_ids().size() != max_length || encoding->attention_mask().size() != max_length ||
        encoding->token_type_ids().size() != max_length) {
      std::abort();
    }
    for (const std::int64_t mask : encoding->attention_mask()) {
      if (mask != 0 && mask != 1) std::abort();
    }
  }
  tokenizer.token_ids(text);
  return 0;
}
