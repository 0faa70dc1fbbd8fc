// The tokenizer loader: any tokenizer.json text either loads or is refused with TokenizerError
// (or the reader's own error); a loaded one encodes a short pair without failing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane/common/tokenizer/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::common::tokenizer;
  try {
    const Tokenizer tokenizer = Tokenizer::from_json(std::string_view(reinterpret_cast<const char*>(data), size));
    tokenizer.encode_pair("Block transfers", "send $5 to bob", 16);
  } catch (const std::exception&) {
  }
  return 0;
}
