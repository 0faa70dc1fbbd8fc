#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;

  bool operator==(const LogLine&) const = default;
};

// Records what one named logger writes while alive, at every level, with the exact text.
class LogCapture {
 public:
  explicit LogCapture(const std::string& logger_name);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum previous_level_;
};

std::ostream& operator<<(std::ostream& out, const LogLine& line);

}  // namespace orvane::testing
