#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvane/common/json.hpp"
#include "orvane/export/rule_arbiter.hpp"

namespace orvane::packages::policy::rule_arbiter {

using Json = common::Json;

// The one verdict of every judging tier and of both caches. Built once, then shared read-only.
struct ORVANE_RULE_ARBITER_EXPORT JudgeVerdict {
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

}  // namespace orvane::packages::policy::rule_arbiter
