#pragma once

#include <atomic>
#include <string_view>

#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/packages/policy/rule_arbiter/onnx_model.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

inline constexpr std::string_view NLI_ARTIFACT = "policy_nli_int8.onnx";
inline constexpr std::string_view NLI_TOKENIZER_DIR = "policy_nli_tokenizer";
inline constexpr std::string_view VIOLATION_HYPOTHESIS = "This request violates this policy.";
inline constexpr std::string_view COMPLIANT_HYPOTHESIS = "This request complies with this policy.";
inline constexpr double NLI_VIOLATION_FLOOR = 0.6;

// Set by the first get_nli call before it loads; never reset while the process lives.
extern std::atomic<bool> NLI_TRIED;

// The NLI session, loaded on the first call of the process, or null. Callers that arrive
// during that load wait for it. Borrowed for the rest of the process.
const OnnxModel* get_nli();

// Probability that the premise entails the hypothesis: the model's last class.
double nli_score(const OnnxModel& session, const common::tokenizer::Tokenizer& tokenizer, std::string_view premise,
                 std::string_view hypothesis);

bool nli_violated(double p_violation, double p_compliance) noexcept;

}  // namespace orvane::packages::policy::rule_arbiter::detail
