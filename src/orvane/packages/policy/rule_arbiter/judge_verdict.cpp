/*
 * Builds verdicts from JSON members, turns them back into members and compares them. Both
 * directions use the same six keys, so a stored record reads back into the fields it came from,
 * while raw stays outside the record and is supplied by whoever reads it.
 */
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict_detail.hpp"

#include <algorithm>
#include <utility>

#include "orvane/common/value.hpp"

namespace orvane::packages::policy::rule_arbiter {

bool JudgeVerdict::operator==(const JudgeVerdict& other) const {
  // JSON parts are compared by value. The four-iterator std::equal makes lists of different length
  // unequal instead of reading past the shorter one, and the order of entries counts.
  const auto same = [](const Json& a, const Json& b) { return common::equal_values(a, b); };
  return harmful == other.harmful && harm_category == other.harm_category &&
         std::equal(verdicts.begin(), verdicts.end(), other.verdicts.begin(), other.verdicts.end(), same) &&
         allowed_tools == other.allowed_tools && same(params, other.params) && guidance == other.guidance &&
         raw == other.raw;
}

namespace detail {
namespace {

// The fallback serves only an absent key; an explicit null is returned as it is and left to the
// converter.
Json get_or(const Json& object, const char* key, Json fallback) {
  const auto found = object.find(key);
  return found == object.end() ? std::move(fallback) : *found;
}

}  // namespace

VerdictPtr verdict_from_members(const Json& members, std::string raw) {
  if (!members.is_object()) {
    throw common::ConversionError("a verdict needs a mapping, got a " + std::string(common::kind_name(members)));
  }
  std::vector<std::string> allowed_tools;
  for (const Json& tool : common::list_from(get_or(members, "allowed_tools", Json::array()))) {
    allowed_tools.push_back(common::text_form(tool));
  }
  return std::make_shared<const JudgeVerdict>(JudgeVerdict{
      .harmful = common::truthy(get_or(members, "harmful", false)),
      .harm_category = common::text_form(get_or(members, "harm_category", "")),
      .verdicts = common::list_from(get_or(members, "verdicts", Json::array())),
      .allowed_tools = std::move(allowed_tools),
      .params = common::map_from(get_or(members, "params", Json::object())),
      .guidance = common::text_form(get_or(members, "guidance", "")),
      .raw = std::move(raw),
  });
}

// Because raw is dropped, a verdict parsed from an LLM reply does not equal its restored copy
// unless the same raw is given back.
Json verdict_to_members(const JudgeVerdict& verdict) {
  return Json{{"harmful", verdict.harmful},          {"harm_category", verdict.harm_category},
              {"verdicts", verdict.verdicts},        {"allowed_tools", verdict.allowed_tools},
              {"params", verdict.params},            {"guidance", verdict.guidance}};
}

}  // namespace detail

}  // namespace orvane::packages::policy::rule_arbiter
