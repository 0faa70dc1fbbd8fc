#pragma once

#include <nlohmann/json.hpp>

namespace orvane::common {

// The loosely typed value of every document the modules read or write; keeps insertion order.
using Json = nlohmann::ordered_json;

}  // namespace orvane::common
