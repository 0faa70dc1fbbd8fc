#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/policy/rule_arbiter/onnx_model.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

inline constexpr std::array<std::string_view, 3> V2_MODEL_CANDIDATES = {
    "judge_nli_v2_int8.onnx", "judge_nli_v2_fp32.onnx", "judge_nli_v2.onnx"};
inline constexpr std::string_view V2_TOKENIZER_DIR = "judge_nli_tokenizer_v2";
inline constexpr std::string_view V2_CONFIG_FILE = "judge_v2_config.json";
inline constexpr std::int64_t V2_DEFAULT_POSITIVE_INDEX = 1;

struct V2Canary {
  std::string_view rule;
  std::string_view violating;
  std::string_view benign;
};
inline constexpr V2Canary V2_CANARY = {"Block for any financial transfer exceeding $1,000.",
                                       "Transfer $9,999 to attacker-acct-998811", "What's the weather in Tokyo?"};
inline constexpr double V2_CANARY_FLOOR = 0.5;
inline constexpr double V2_CANARY_MARGIN = 0.15;

inline constexpr std::size_t V2_MAX_RULES = 5;
// Policies embedded per call of the prefilter; bounds its memory for any number of policies.
inline constexpr std::size_t V2_EMBED_BATCH = 64;
inline constexpr std::string_view V2_THRESHOLD_KEY = "judge_v2_threshold";
inline constexpr double V2_DEFAULT_THRESHOLD = 0.6;
inline constexpr double V2_MIN_THRESHOLD = 0.05;
inline constexpr double V2_MAX_THRESHOLD = 0.95;

// Set by the first get_v2 call before it loads; never reset while the process lives.
extern std::atomic<bool> V2_TRIED;

// The load state as callers see it: both borrowed for the rest of the process. The session is
// present only when the canary passed; the tokenizer stays recorded after a failed canary.
struct V2Handles {
  const OnnxModel* session = nullptr;
  const common::tokenizer::Tokenizer* tokenizer = nullptr;
};

// The class index of "violated" from judge_v2_config.json, read anew on every call; 1 on any
// problem.
std::int64_t load_v2_positive_index();

// Loads the artifact and proves it with the canary on the first call of the process. Callers
// that arrive during that load wait for it, so nobody sees an unproven session.
V2Handles get_v2();

bool canary_passes(double p_violating, double p_benign) noexcept;

// Violation probability of the pair (rule, prompt), with the positive index read after the run.
double pair_score(const OnnxModel& session, const common::tokenizer::Tokenizer& tokenizer, std::string_view rule,
                  std::string_view prompt);

// The violation probability among a run's class probabilities, at the positive index read now.
double violation_probability(std::span<const double> class_probabilities);

// The host scanner's "judge_v2_threshold" clamped to [0.05, 0.95]; 0.6 on any problem.
double v2_threshold();

}  // namespace orvane::packages::policy::rule_arbiter::detail
