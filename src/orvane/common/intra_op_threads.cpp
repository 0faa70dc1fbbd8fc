/*
 * Turns an environment variable into a thread count, read afresh on each call.
 */
#include "orvane/common/intra_op_threads.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace orvane::common {

int intra_op_threads() {
  const char* text = std::getenv(kIntraOpThreadsEnv);
  if (text == nullptr) return kDefaultIntraOpThreads;
  const std::string_view value(text);
  int threads = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
  // from_chars stops at the first non-digit, so the end check is what refuses "4x"; a leading
  // space or plus sign fails outright.
  if (error != std::errc() || end != value.data() + value.size() || threads < 1 || threads > 64) {
    return kDefaultIntraOpThreads;
  }
  return threads;
}

}  // namespace orvane::common
