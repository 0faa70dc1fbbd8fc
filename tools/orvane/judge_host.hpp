#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "module_library.hpp"
#include "options.hpp"
#include "orvane/common/json.hpp"
#include "orvane/packages/policy/rule_arbiter/module_api.hpp"

namespace orvane::tools {

namespace ra = packages::policy::rule_arbiter;

// The options every judging subcommand takes.
inline const std::set<std::string> kJudgeOptions = {"--models",  "--cache-dir", "--cache-url",        "--ollama",
                                                    "--ollama-host", "--timeout", "--escalate", "--intra-op-threads",
                                                    "--log-level"};

// One request as `orvane judge` reads it.
struct JudgeInput {
  std::string prompt;
  common::Json layer1;
  std::vector<std::string> policies;
  common::Json tools;
};

// Reads {"prompt", "layer1", "policies", "tools"?}; a LineError naming the member that is
// missing or of the wrong type.
JudgeInput judge_input_of(const common::Json& line);

// What one judge_request call returned and how it ended. The scores are the answering local
// tier's violation probability and policy index per verdict entry.
struct JudgeResult {
  ra::VerdictPtr verdict;
  ra::Tier tier = ra::Tier::none;
  std::string_view tier_name = "none";  // the module's own text, valid while it is loaded
  std::chrono::nanoseconds elapsed{0};
  bool escalated = false;
  ra::JudgeCall judge_call = ra::JudgeCall::not_asked;
  std::vector<double> violation_p;
  std::vector<std::size_t> policy_positions;
};

// The verdict in the JSON shape of the judge's reply; null when there is none.
common::Json verdict_json(const ra::VerdictPtr& verdict);

// {"verdict", "tier", "ms"}, with "escalated": true when the verdict went up to the LLM judge.
common::Json result_json(const JudgeResult& result);

// librule_arbiter.so loaded and set up from the judging options: the models root, the cache
// directory, the LLM judge's budget, the escalation band (laid over the scanner's settings), the
// intra-op threads and an Ollama judge. Environment settings are made before the module loads.
class JudgeHost {
 public:
  explicit JudgeHost(const Options& options);

  // Thread-safe; the outcome is taken from the observer on the calling thread.
  JudgeResult judge(const JudgeInput& input) const;

  const ra::ModuleApi& api() const { return *api_; }

 private:
  ModuleLibrary library_;
  const ra::ModuleApi* api_;
};

}  // namespace orvane::tools
