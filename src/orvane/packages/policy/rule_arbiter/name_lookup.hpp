#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvane::packages::policy::rule_arbiter::detail {

// The numeric addresses of `host`, as getaddrinfo orders them. A lookup still running after
// `within` is left to finish on its own thread and this throws std::runtime_error, as it does
// when the name does not resolve: a stalled resolver must not hold a request for its own
// time-outs (seconds), when the connection it is for may take only milliseconds.
std::vector<std::string> numeric_addresses(const std::string& host, std::chrono::milliseconds within);

}  // namespace orvane::packages::policy::rule_arbiter::detail
