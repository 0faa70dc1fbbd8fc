#pragma once

#include <string>

#include "orvane/common/json.hpp"

namespace orvane::common {

// How characters outside ASCII are written. Both forms put everything on one line with
// ", " and ": " separators and keep member order.
enum class NonAscii {
  Keep,    // written as they are (the request document sent to an LLM judge)
  Escape,  // written as \uXXXX with lowercase hex, surrogate pairs beyond U+FFFF (cache file, HTTP bodies)
  // As Keep, and the control characters inside texts (line breaks, tabs, ...) written as they are:
  // no longer JSON, but the text a content check reads, with its words where a reader sees them.
  KeepWithControls,
};

// Throws std::invalid_argument for text that is not valid UTF-8 and for NaN or infinities,
// which JSON cannot represent.
std::string write_json(const Json& value, NonAscii non_ascii);

// Shortest text that reads back to the same double, laid out as Python's repr does
// ("1.0", "0.0001", "1e-05", "1e+16"); "nan", "inf" and "-inf" for the non-finite values.
std::string double_text(double value);

}  // namespace orvane::common
