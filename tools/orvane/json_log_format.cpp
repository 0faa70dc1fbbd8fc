/*
 * Formats spdlog records as one JSON object per line and tags them with the request being handled.
 * The two halves meet in a thread-local pointer: a scope object sets it on construction and clears
 * it on destruction, and the formatter reads it while it builds a line. The id is therefore right
 * only when formatting runs on the thread that logged.
 */
#include "json_log_format.hpp"

#include <spdlog/formatter.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "orvane/common/json_text.hpp"
#include "orvane/common/logging.hpp"
#include "orvane/common/utf8.hpp"

namespace orvane::tools {
namespace {

using common::Json;

// Borrowed, not owned: the string handed to RequestIdScope must outlive the scope.
thread_local const std::string* current_request_id = nullptr;

std::string level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "OFF";
  }
}

std::string utc_time(spdlog::log_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Only the part below a second: 1234 ms since the epoch gives 1 second above and 234 here,
  // printed as ".234Z".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return text;
}

class JsonLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    Json line{{"time", utc_time(msg.time)},
              {"level", level_name(msg.level)},
              {"logger", std::string(msg.logger_name.data(), msg.logger_name.size())},
              {"message", common::utf8::with_replacements({msg.payload.data(), msg.payload.size()})}};
    if (current_request_id != nullptr) line["request_id"] = *current_request_id;
    // The newline is added here because a custom formatter replaces the one that would have ended
    // the line.
    const std::string text = common::write_json(line, common::NonAscii::Escape) + "\n";
    dest.append(text.data(), text.data() + text.size());
  }
  // The formatter has no members, so a new one is a full copy.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<JsonLineFormatter>(); }
};

}  // namespace

void use_json_log_lines() { common::logging::root_logger()->set_formatter(std::make_unique<JsonLineFormatter>()); }

// One scope per thread at a time: the end of a scope clears the pointer and does not restore an
// earlier id.
RequestIdScope::RequestIdScope(const std::string& id) { current_request_id = &id; }
RequestIdScope::~RequestIdScope() { current_request_id = nullptr; }

}  // namespace orvane::tools
