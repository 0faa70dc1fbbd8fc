#include "orvane/packages/brain/reference_scanner.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvane::packages::brain::scanner {

SettingsEngine::SettingsEngine() : decision_({{"judge_v2_threshold", 0.6}}) {
  const char* path = std::getenv("ORVANE_SCANNER_CONFIG");
  if (path == nullptr || *path == '\0') return;
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read scanner settings ") + path);
  const Json settings = Json::parse(in);
  if (settings.contains("decision")) decision_ = settings.at("decision");
}

std::shared_ptr<const ScannerEngine> ReferenceScanner::get_engine() {
  std::call_once(engine_once_, [this] { engine_ = std::make_shared<SettingsEngine>(); });
  return engine_;
}

Json ReferenceScanner::scan_output(std::string_view) {
  return {{"is_safe", true}, {"injection_type", "NONE"}, {"confidence", 0.0}, {"content_class", "SAFE"}};
}

}  // namespace orvane::packages::brain::scanner
