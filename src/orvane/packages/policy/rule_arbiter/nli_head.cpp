#include "orvane/packages/policy/rule_arbiter/nli_head.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "orvane/common/intra_op_threads.hpp"
#include "orvane/common/parallel_for.hpp"
#include "orvane/packages/policy/rule_arbiter/host_services.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/scored_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace detail {

namespace fs = std::filesystem;
using common::logging::logf;
using common::tokenizer::Tokenizer;

std::atomic<bool> NLI_TRIED{false};

namespace {

std::mutex load_mutex;
// NLI_TRIED turns true before the load starts, so it cannot show that NLI_SESSION is ready; this
// flag is set only afterwards.
std::atomic<bool> settled{false};
const OnnxModel* NLI_SESSION = nullptr;

void load_nli() {
  try {
    const auto path = host_model_store()->resolve_artifact(NLI_ARTIFACT);
    if (!path) return;
    // One thread per run: a pair is too short for a second thread to pay, so a verdict's threads
    // go to its runs side by side instead (nli_scored).
    auto session = std::make_unique<OnnxModel>(*path, 1);
    logf(*logger, spdlog::level::info, "RuleArbiter: local NLI head active (%s)", path->filename().c_str());
    NLI_SESSION = session.release();
  } catch (const std::exception& e) {
    logf(*logger, spdlog::level::debug, "NLI head unavailable: %s", e.what());
  }
}

// Tokenizers stay loaded between calls, one per directory; a failed load is tried again.
std::mutex tokenizer_mutex;
std::map<fs::path, Tokenizer> tokenizers;

Tokenizer nli_tokenizer(const fs::path& directory) {
  // Held during the load as well, so two callers cannot load the same directory twice.
  const std::lock_guard lock(tokenizer_mutex);
  if (const auto it = tokenizers.find(directory); it != tokenizers.end()) return it->second;
  return tokenizers.emplace(directory, Tokenizer::load(directory)).first->second;
}

// The tokenizer for this call, or absent when it is not shipped or cannot be loaded.
std::optional<Tokenizer> shipped_tokenizer() {
  try {
    const auto directory = host_model_store()->resolve_artifact_dir(NLI_TOKENIZER_DIR);
    if (!directory) return std::nullopt;
    return nli_tokenizer(*directory);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

const OnnxModel* get_nli() {
  // The acquire load pairs with the release store below: a thread that sees true also sees the
  // final NLI_SESSION and needs no lock.
  if (!settled.load(std::memory_order_acquire)) {
    const std::lock_guard lock(load_mutex);
    if (!NLI_TRIED.exchange(true)) load_nli();
    settled.store(true, std::memory_order_release);
  }
  return NLI_SESSION;
}

double nli_score(const OnnxModel& session, const Tokenizer& tokenizer, std::string_view premise,
                 std::string_view hypothesis) {
  return pair_probability(session, tokenizer, premise, hypothesis, -1);
}

bool nli_violated(double p_violation, double p_compliance) noexcept {
  // Both tests must pass: 0.7 against 0.5 blocks, but 0.7 against 0.8 and 0.59 against 0.1 do not.
  // A tie allows.
  return p_violation >= NLI_VIOLATION_FLOOR && p_violation > p_compliance;
}

ScoredVerdict nli_scored(const std::string& prompt, const std::vector<std::string>& policies) {
  const OnnxModel* session = get_nli();
  if (session == nullptr || policies.empty()) return {};
  const auto tokenizer = shipped_tokenizer();
  if (!tokenizer) return {};

  const std::string violation = prompt + ". " + std::string(VIOLATION_HYPOTHESIS);
  const std::string compliance = prompt + ". " + std::string(COMPLIANT_HYPOTHESIS);
  // Both hypotheses of every policy, as many at once as the process gives a model call threads.
  std::vector<double> violation_p(policies.size());
  std::vector<double> compliance_p(policies.size());
  common::parallel_for(2 * policies.size(), common::intra_op_threads(), [&](std::size_t run) {
    const std::size_t i = run / 2;
    if (run % 2 == 0) {
      violation_p[i] = nli_score(*session, *tokenizer, policies[i], violation);
    } else {
      compliance_p[i] = nli_score(*session, *tokenizer, policies[i], compliance);
    }
  });
  std::vector<Json> entries;
  std::vector<double> probabilities;
  std::vector<std::size_t> positions;
  bool violated = false;
  for (std::size_t i = 0; i < policies.size(); ++i) {
    const double pv = violation_p[i];
    const double pc = compliance_p[i];
    const bool blocks = nli_violated(pv, pc);
    violated = violated || blocks;
    probabilities.push_back(pv);
    positions.push_back(i);
    entries.push_back(Json{{"rule", "[" + std::to_string(i) + "] " + policies[i]},
                           {"verdict", blocks ? "block" : "allow"},
                           {"reason", common::logging::printf_text("NLI violation-p=%.2f comply-p=%.2f", pv, pc)}});
  }
  return {std::make_shared<const JudgeVerdict>(JudgeVerdict{
              .harmful = false,
              .verdicts = std::move(entries),
              .guidance = violated ? "local NLI head flagged policy conflict" : "local NLI head: no policy conflict"}),
          std::move(probabilities), std::move(positions)};
}

}  // namespace detail

VerdictPtr nli_verdict(const std::string& prompt, const std::vector<std::string>& policies) {
  return detail::nli_scored(prompt, policies).verdict;
}

}  // namespace orvane::packages::policy::rule_arbiter
