#pragma once

#include <string>
#include <vector>

namespace orvane::tools {

// Each returns the process's exit status: 0 when every line was answered, 2 when a line was
// refused or failed.
int run_judge(const std::vector<std::string>& args);
int run_audit(const std::vector<std::string>& args);
// Serves until SIGTERM or SIGINT, then exits 0.
int run_serve(const std::vector<std::string>& args);
int run_eval(const std::vector<std::string>& args);
int run_audit_eval(const std::vector<std::string>& args);

// Sends module log lines to standard error at `level` (debug, info, warning or error).
void configure_logging(const std::string& level);

}  // namespace orvane::tools
