/*
 * Finds or appends object members by name, scanning the vector while it is small and using a hash
 * index of positions from kIndexFrom members on.
 */
#include "orvane/common/member_slots.hpp"

#include <utility>

namespace orvane::common {

// The ordered map is a vector of pairs underneath; reach it as one.
MemberSlots::MemberSlots(Json& object) : members_(object.get_ptr<Json::object_t*>()) {}

Json& MemberSlots::slot(std::string&& name) {
  Json::object_t::Container& members = *members_;
  const auto found = [&]() -> Json* {
    if (members.size() < kIndexFrom) {
      for (auto& [existing, value] : members) {
        if (existing == name) return &value;
      }
      return nullptr;
    }
    if (index_.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(members[i].first, i);
    }
    const auto at = index_.find(name);
    return at == index_.end() ? nullptr : &members[at->second].second;
  }();
  if (found != nullptr) return *found;
  // Done before the append, while size() is still the new member's position and name has not been
  // moved from.
  if (!index_.empty()) index_.emplace(name, members.size());
  members.emplace_back(std::move(name), nullptr);
  return members.back().second;
}

}  // namespace orvane::common
