#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvane/common/json.hpp"

namespace orvane::packages::policy::rule_arbiter {

using Json = common::Json;

// The one verdict of every judging tier and of both caches. Built once, then shared read-only.
struct JudgeVerdict {
  bool harmful = false;
  std::string harm_category;
  // One entry per rule, normally {"rule", "verdict" ("allow" | "block" | "approve"), "reason"};
  // entries from an LLM reply pass unchecked and may have other shapes.
  std::vector<Json> verdicts;
  std::vector<std::string> allowed_tools;
  Json params = Json::object();
  std::string guidance;
  // The whole LLM reply the verdict was parsed from; empty for local tiers and disk-cache reads.
  std::string raw;

  // Mappings compare without regard to member order, as values.
  bool operator==(const JudgeVerdict& other) const;
};

using VerdictPtr = std::shared_ptr<const JudgeVerdict>;

namespace detail {

// A verdict from the members of a judge's reply or of a stored record, with `raw` as given.
// Throws common::ConversionError when `members` is not a mapping or a member cannot become its field.
VerdictPtr verdict_from_members(const Json& members, std::string raw);

// Every field but `raw`, in field order: the form in which verdicts are stored.
Json verdict_to_members(const JudgeVerdict& verdict);

}  // namespace detail

}  // namespace orvane::packages::policy::rule_arbiter
