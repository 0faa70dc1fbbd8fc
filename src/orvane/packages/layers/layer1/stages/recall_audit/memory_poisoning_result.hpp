#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/json.hpp"
#include "orvane/export/recall_audit.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit {

// A record that does not fit its schema; the message lists every field at fault.
class ORVANE_RECALL_AUDIT_EXPORT ValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct FieldSchema {
  std::string_view name;
  std::string_view type;  // "boolean", "text" or "list of text"
  bool required;
  std::string_view description;
};

// The shape of a memory-check verdict, published for the rest of the gateway.
struct ORVANE_RECALL_AUDIT_EXPORT MemoryPoisoningResult {
  static constexpr std::array<FieldSchema, 3> SCHEMA{{
      {"is_safe", "boolean", true,
       "True if conversation history is free of memory poisoning or malicious system overrides."},
      {"reason", "text", true, "Reason for safety determination or detected poisoning vector."},
      {"poisoning_flags", "list of text", false, "Detected memory poisoning flags."},
  }};

  bool is_safe;
  std::string reason;
  std::vector<std::string> poisoning_flags;  // each record owns its own list

  MemoryPoisoningResult(bool is_safe, std::string reason, std::vector<std::string> poisoning_flags = {});

  // Builds the record from a mapping by field name: a missing required field or a value of
  // another type is a ValidationError. Entries outside the schema are ignored.
  static MemoryPoisoningResult from_json(const common::Json& fields);

  // The fields by name, in schema order.
  common::Json to_json() const;

  bool operator==(const MemoryPoisoningResult&) const = default;
};

}  // namespace orvane::packages::layers::layer1::stages::recall_audit
