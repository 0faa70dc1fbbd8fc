#pragma once

#include <string>

namespace orvane::tools {

// Switches every log line to one JSON object per line: "time" (UTC, ISO 8601 with
// milliseconds), "level", "logger", "message", and "request_id" when the line was written while
// a request was being handled on that thread. Call before the modules load: their loggers copy
// the root logger's sinks.
void use_json_log_lines();

// Marks the log lines written on this thread while it lives with a request id.
class RequestIdScope {
 public:
  explicit RequestIdScope(const std::string& id);
  ~RequestIdScope();
  RequestIdScope(const RequestIdScope&) = delete;
  RequestIdScope& operator=(const RequestIdScope&) = delete;
};

}  // namespace orvane::tools
