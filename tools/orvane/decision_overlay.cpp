/*
 * Puts a layer of given settings over the decision mapping that the scanner in use reports.
 * overlay_scanner_decision wraps scanner::current() in an OverlaidScanner and installs it;
 * get_engine then wraps the base's engine in a new OverlaidEngine on each call, and decision()
 * merges the two mappings when asked.
 */
#include "decision_overlay.hpp"

#include <memory>

#include "orvane/packages/brain/scanner.hpp"

namespace orvane::tools {
namespace {

namespace scanner = packages::brain::scanner;
using common::Json;

class OverlaidEngine final : public scanner::ScannerEngine {
 public:
  OverlaidEngine(std::shared_ptr<const scanner::ScannerEngine> base, Json settings)
      : base_(std::move(base)), settings_(std::move(settings)) {}

  Json decision() const override {
    // Without a base engine, or when its decision is not an object, the result holds the settings
    // alone.
    Json decision = base_ ? base_->decision() : Json();
    if (!decision.is_object()) decision = Json::object();
    // Values are replaced whole, not merged: a nested object in the settings hides the base's
    // object under the same key.
    for (const auto& [key, value] : settings_.items()) decision[key] = value;
    return decision;
  }

 private:
  std::shared_ptr<const scanner::ScannerEngine> base_;
  Json settings_;
};

class OverlaidScanner final : public scanner::Scanner {
 public:
  OverlaidScanner(std::shared_ptr<scanner::Scanner> base, Json settings)
      : base_(std::move(base)), settings_(std::move(settings)) {}

  std::shared_ptr<const scanner::ScannerEngine> get_engine() override {
    return std::make_shared<OverlaidEngine>(base_->get_engine(), settings_);
  }
  Json scan_output(std::string_view text) override { return base_->scan_output(text); }

 private:
  std::shared_ptr<scanner::Scanner> base_;
  Json settings_;
};

}  // namespace

void overlay_scanner_decision(const Json& settings) {
  scanner::install(std::make_shared<OverlaidScanner>(scanner::current(), settings));
}

}  // namespace orvane::tools
