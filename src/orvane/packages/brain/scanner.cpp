/*
 * Hands out the scanner in use. A shared slot holds what install stored; while it is empty, one
 * ReferenceScanner, built on first need, is returned. scan_output asks current each time, so a
 * replacement takes effect at the next call.
 */
#include "orvane/packages/brain/scanner.hpp"

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/brain/reference_scanner.hpp"

namespace orvane::packages::brain::scanner {
namespace {
common::SharedSlot<Scanner> installed;
}  // namespace

std::shared_ptr<Scanner> current() {
  if (auto scanner = installed.load()) return scanner;
  static const auto reference = std::make_shared<ReferenceScanner>();
  return reference;
}

void install(std::shared_ptr<Scanner> scanner) { installed.store(std::move(scanner)); }

Json scan_output(std::string_view text) { return current()->scan_output(text); }

}  // namespace orvane::packages::brain::scanner

extern "C" void orvane_brain_scanner(std::shared_ptr<orvane::packages::brain::scanner::Scanner>* out) {
  *out = orvane::packages::brain::scanner::current();
}
