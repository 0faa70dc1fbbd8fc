#pragma once

#include <optional>
#include <string>

// What the judge host checks once at start: settings that would otherwise turn a tier off
// without a word. Each problem is one WARNING naming the path or variable; nothing is fatal.
namespace orvane::tools {

// A --models folder that is missing or holds none of the shipped model files.
void warn_about_models_dir(const std::string& dir);

// A --cache-dir that cannot be created or written to.
void warn_about_cache_dir(const std::string& dir);

// An ORVANE_JUDGE_TIMEOUT_S that is not a number, which switches the LLM judge off.
void warn_about_judge_timeout();

}  // namespace orvane::tools
