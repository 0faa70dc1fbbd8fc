// The scanner's views and detectors take any bytes, valid UTF-8 or not, without failing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/packages/brain/quellmind/detectors.hpp"
#include "orvane/packages/brain/quellmind/text_views.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace q = orvane::packages::brain::scanner::quellmind;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // No result is checked here: a run fails only when one of these calls crashes, lets an exception
  // out or trips a sanitizer.
  q::strip_invisible(text, " ");
  q::profile(text);
  q::fold_lookalikes(text);
  q::tag_payloads(text);
  q::overridden_segments(text);
  q::rot13(text);
  q::Views views;
  q::detect(text, &views);
  // Must follow detect, which is given views to fill; an input that yields no rewritten text skips
  // the loop.
  for (const std::string& view : views.rewritten) q::changed_parts(text, view, 16);
  return 0;
}
