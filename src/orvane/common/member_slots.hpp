#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "orvane/common/json.hpp"

namespace orvane::common {

// Fills an object member by member at a constant cost each: the ordered map looks names up
// linearly on insert, which makes building a large object quadratic. Members are appended to its
// vector of pairs directly; a name index is kept once the object is large. `object` must be an
// object and outlive this, and nothing else may add members to it meanwhile.
class MemberSlots {
 public:
  explicit MemberSlots(Json& object);

  // The value slot of member `name`: a new one (null) at the end, or the one a repeated name
  // already has (its place kept, for the caller to overwrite).
  Json& slot(std::string&& name);

 private:
  static constexpr std::size_t kIndexFrom = 16;

  Json::object_t::Container* members_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace orvane::common
