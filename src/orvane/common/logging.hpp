#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace orvane::common::logging {

// The logger that every module logger copies its sinks and level from when it is created.
// A host configures it before loading the modules; by default it writes WARNING and above to
// standard error as "LEVEL logger: message".
inline constexpr const char* kRootLoggerName = "orvane";

std::shared_ptr<spdlog::logger> root_logger();

// The named module logger, created on first use and shared through spdlog's registry.
std::shared_ptr<spdlog::logger> module_logger(const std::string& name);

// "LEVEL logger: message" with the level names DEBUG, INFO, WARNING, ERROR, CRITICAL; line breaks
// and other control characters of the message are written as \n, \r and \xNN, so one message
// is one line.
std::unique_ptr<spdlog::formatter> make_line_formatter();

// printf-style message, formatted only when the level is enabled.
void logf(spdlog::logger& logger, spdlog::level::level_enum level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvane::common::logging
