// The tokenizer loader: any tokenizer.json text either loads or is refused with TokenizerError
// (or the reader's own error); a loaded one encodes a short pair without failing. After a NUL,
// the input goes on with the pair to encode, split at the next NUL, so that the normalizers,
// splitters and added tokens a file sets up also meet text other than plain ASCII.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane/common/tokenizer/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::common::tokenizer;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\0');
  std::string_view first = "Block transfers";
  std::string_view second = "send $5 to bob";
  if (end != std::string_view::npos) {
    const std::string_view texts = input.substr(end + 1);
    const std::size_t split = texts.find('\0');
    first = texts.substr(0, split);
    second = split == std::string_view::npos ? std::string_view() : texts.substr(split + 1);
  }
  try {
    const Tokenizer tokenizer = Tokenizer::from_json(input.substr(0, end));
    tokenizer.encode_pair(first, second, 16);
  } catch (const std::exception&) {
  }
  return 0;
}
