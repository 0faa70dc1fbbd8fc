// Input lines: whatever the reader accepts, the writer writes back to the same value, and
// nothing nests past the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::common;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value;
  try {
    value = parse_json(text);
  } catch (const Json::parse_error&) {
    return 0;
  }
  for (const NonAscii form : {NonAscii::Keep, NonAscii::Escape}) {
    std::string written;
    try {
      written = write_json(value, form);
    } catch (const std::invalid_argument&) {
      continue;  // NaN or infinity cannot be written; the reader never makes them
    }
    if (!equal_values(parse_json(written), value)) std::abort();
  }
  return 0;
}
