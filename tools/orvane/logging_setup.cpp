#include <spdlog/sinks/stdout_sinks.h>

#include "commands.hpp"
#include "options.hpp"
#include "orvane/common/logging.hpp"

namespace orvane::tools {

void configure_logging(const std::string& level) {
  static const std::pair<const char*, spdlog::level::level_enum> kLevels[] = {
      {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err}};
  for (const auto& [name, value] : kLevels) {
    if (level == name) {
      // Module loggers copy the root's level when they are created, that is when loaded.
      common::logging::root_logger()->set_level(value);
      return;
    }
  }
  throw UsageError("--log-level takes debug, info, warning or error, not '" + level + "'");
}

}  // namespace orvane::tools
