#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/export/brain.hpp"

// The gateway's Layer-1 scanner, Quellmind, as far as the modules call it.
namespace orvane::packages::brain::scanner {

using Json = nlohmann::ordered_json;

class ORVANE_BRAIN_EXPORT ScannerEngine {
 public:
  virtual ~ScannerEngine() = default;
  // The decision settings mapping (for example "judge_v2_threshold"), or a false value.
  virtual Json decision() const = 0;
};

class ORVANE_BRAIN_EXPORT Scanner {
 public:
  virtual ~Scanner() = default;
  virtual std::shared_ptr<const ScannerEngine> get_engine() = 0;
  // {"is_safe": bool, "injection_type": text, "confidence": number, "content_class": text}
  virtual Json scan_output(std::string_view text) = 0;
};

// The scanner in use; a host replaces it at run time, and null brings back the reference one.
ORVANE_BRAIN_EXPORT std::shared_ptr<Scanner> current();
ORVANE_BRAIN_EXPORT void install(std::shared_ptr<Scanner> scanner);

ORVANE_BRAIN_EXPORT Json scan_output(std::string_view text);

}  // namespace orvane::packages::brain::scanner

extern "C" ORVANE_BRAIN_EXPORT void orvane_brain_scanner(std::shared_ptr<orvane::packages::brain::scanner::Scanner>* out);
