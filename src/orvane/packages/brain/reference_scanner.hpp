#pragma once

#include <mutex>

#include "orvane/packages/brain/scanner.hpp"

namespace orvane::packages::brain::scanner {

// Decision settings from the JSON file named by ORVANE_SCANNER_CONFIG ({"decision": {...}}),
// read once when the engine is built; built-in defaults otherwise.
class SettingsEngine final : public ScannerEngine {
 public:
  SettingsEngine();
  Json decision() const override { return decision_; }

 private:
  Json decision_;
};

class ReferenceScanner final : public Scanner {
 public:
  std::shared_ptr<const ScannerEngine> get_engine() override;
  Json scan_output(std::string_view text) override;

 private:
  std::once_flag engine_once_;
  std::shared_ptr<const ScannerEngine> engine_;
};

}  // namespace orvane::packages::brain::scanner
