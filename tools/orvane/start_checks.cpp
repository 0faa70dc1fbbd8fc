/*
 * Probes the filesystem and one environment variable at start and logs a warning for settings that
 * would leave a model tier, the disk cache or the LLM judge off. The three checks share no state
 * and can run in any order. They return nothing, so the log is the only place a problem shows. The
 * filesystem queries take an error_code, so a path that cannot be examined counts as absent
 * instead of throwing.
 */
#include "start_checks.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "orvane/common/logging.hpp"
#include "orvane/common/value.hpp"

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;

// The model files the local tiers load; a folder without any of them gives no local verdicts.
constexpr const char* kModelFiles[] = {"judge_nli_v2_int8.onnx", "judge_nli_v2_fp32.onnx", "judge_nli_v2.onnx",
                                       "policy_nli_int8.onnx"};

void warn(const std::string& message) { common::logging::root_logger()->warn(message); }

// The nearest folder that exists on the way up to `path`: where a missing folder would be made.
fs::path nearest_existing(fs::path path) {
  std::error_code ec;
  // With only "/a" present, "/a/b/c" steps to "/a/b" and then stops at "/a"; a missing relative
  // "cache" has an empty parent, which ends the loop and gives ".".
  while (!path.empty() && !fs::exists(path, ec)) {
    const fs::path parent = path.parent_path();
    // The root is its own parent, so without this an unreadable root would loop forever.
    if (parent == path) break;
    path = parent;
  }
  return path.empty() ? fs::path(".") : path;
}

}  // namespace

void warn_about_models_dir(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    warn("models folder " + dir + " does not exist; the local model tiers are off");
    return;
  }
  for (const char* file : kModelFiles) {
    if (fs::is_regular_file(fs::path(dir) / file, ec)) return;
  }
  warn("models folder " + dir + " holds no model file (judge_nli_v2_int8.onnx or policy_nli_int8.onnx); " +
       "the local model tiers are off");
}

void warn_about_cache_dir(const std::string& dir) {
  std::error_code ec;
  const fs::path existing = nearest_existing(dir);
  if (!fs::is_directory(existing, ec)) {
    warn("cache directory " + dir + " cannot be made: " + existing.string() + " is not a folder; verdicts are not kept on disk");
  } else if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    warn("cache directory " + dir + " is not writable (" + existing.string() + "); verdicts are not kept on disk");
  }
}

void warn_about_judge_timeout() {
  const char* budget = std::getenv("ORVANE_JUDGE_TIMEOUT_S");
  if (budget == nullptr) return;
  try {
    // The parsed value is dropped; only whether parsing throws matters.
    common::parse_decimal(budget);
  } catch (const common::ConversionError&) {
    warn(std::string("ORVANE_JUDGE_TIMEOUT_S is not a number ('") + budget + "'); the LLM judge is off");
  }
}

}  // namespace orvane::tools
