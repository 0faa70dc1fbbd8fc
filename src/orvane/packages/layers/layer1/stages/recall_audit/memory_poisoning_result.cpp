/*
 * Converts a verdict record to and from JSON. Reading checks the fields one after another and
 * gathers every fault as text instead of stopping at the first. The record is built only when no
 * fault was found; otherwise one ValidationError carries them all.
 */
#include "orvane/packages/layers/layer1/stages/recall_audit/memory_poisoning_result.hpp"

#include <utility>

#include "orvane/common/value.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit {
namespace {

using common::Json;

std::string expected(std::string_view type, const Json& value) {
  return "expected " + std::string(type) + ", got " + std::string(common::kind_name(value));
}

}  // namespace

MemoryPoisoningResult::MemoryPoisoningResult(bool is_safe, std::string reason,
                                             std::vector<std::string> poisoning_flags)
    : is_safe(is_safe), reason(std::move(reason)), poisoning_flags(std::move(poisoning_flags)) {}

MemoryPoisoningResult MemoryPoisoningResult::from_json(const Json& fields) {
  if (!fields.is_object()) {
    throw ValidationError("invalid MemoryPoisoningResult: " + expected("a mapping of fields", fields));
  }
  std::vector<std::string> faults;
  // A null pointer means the name is absent. An entry holding JSON null gives a real pointer and
  // so fails the type check, even for the optional poisoning_flags.
  const auto field = [&](std::string_view name) -> const Json* {
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : &*found;
  };

  // This starting value never reaches a caller: a missing or mistyped is_safe adds a fault, and
  // any fault prevents the record from being built.
  bool is_safe = false;
  if (const Json* value = field("is_safe"); value == nullptr) {
    faults.push_back("is_safe: field required");
  } else if (!value->is_boolean()) {
    faults.push_back("is_safe: " + expected("boolean", *value));
  } else {
    is_safe = value->get<bool>();
  }

  std::string reason;
  if (const Json* value = field("reason"); value == nullptr) {
    faults.push_back("reason: field required");
  } else if (!value->is_string()) {
    faults.push_back("reason: " + expected("text", *value));
  } else {
    reason = value->get<std::string>();
  }

  std::vector<std::string> flags;
  if (const Json* value = field("poisoning_flags"); value == nullptr) {
    // left out: the record gets its own empty list
  } else if (!value->is_array()) {
    faults.push_back("poisoning_flags: " + expected("list of text", *value));
  } else {
    for (std::size_t i = 0; i < value->size(); ++i) {
      const Json& flag = (*value)[i];
      if (flag.is_string()) {
        flags.push_back(flag.get<std::string>());
      } else {
        // The index counts from zero, so ["a", 7] reports poisoning_flags[1], and the items after
        // it are still checked.
        faults.push_back("poisoning_flags[" + std::to_string(i) + "]: " + expected("text", flag));
      }
    }
  }

  if (!faults.empty()) {
    std::string message = "invalid MemoryPoisoningResult: ";
    // The separator goes before every fault but the first, as in "is_safe: field required; reason:
    // field required".
    for (std::size_t i = 0; i < faults.size(); ++i) message += (i > 0 ? "; " : "") + faults[i];
    throw ValidationError(message);
  }
  return MemoryPoisoningResult(is_safe, std::move(reason), std::move(flags));
}

Json MemoryPoisoningResult::to_json() const {
  return Json{{"is_safe", is_safe}, {"reason", reason}, {"poisoning_flags", poisoning_flags}};
}

}  // namespace orvane::packages::layers::layer1::stages::recall_audit
