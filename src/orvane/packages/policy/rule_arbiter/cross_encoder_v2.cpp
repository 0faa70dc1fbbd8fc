#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "orvane/common/intra_op_threads.hpp"
#include "orvane/common/json_parse.hpp"
#include "orvane/common/parallel_for.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/host_services.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/scored_verdict.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace detail {

namespace fs = std::filesystem;
using common::tokenizer::Tokenizer;
using common::logging::logf;

std::atomic<bool> V2_TRIED{false};

namespace {

constexpr std::int64_t kMaxIndex = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinIndex = std::numeric_limits<std::int64_t>::min();

// Decimal integer text with an optional sign and surrounding blanks. Values beyond int64
// saturate: they are outside every class vector either way.
std::int64_t parse_integer_text(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Reached for blank text and for a lone sign, which would otherwise come out as 0.
  if (text.empty()) throw std::invalid_argument("not an integer");
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') throw std::invalid_argument("not an integer");
    const int digit = c - '0';
    // Negative numbers are built downwards because the int64 minimum has no positive counterpart.
    // The limit is tested before multiplying, since signed overflow is undefined: at the last
    // digit of -9223372036854775808 the bound is -922337203685477580, the value so far equals it,
    // and the result is exactly the minimum. A saturated value stays put, but a later non-digit
    // still throws.
    if (negative) {
      value = value < (kMinIndex + digit) / 10 ? kMinIndex : value * 10 - digit;
    } else {
      value = value > (kMaxIndex - digit) / 10 ? kMaxIndex : value * 10 + digit;
    }
  }
  return value;
}

// Converts leniently: true gives 1, 1.9 gives 1, -0.5 gives 0 and the string " +2 " gives 2. Null,
// arrays and objects throw, which load_v2_positive_index turns into its default.
std::int64_t positive_index_from(const common::Json& value) {
  switch (value.type()) {
    case common::Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case common::Json::value_t::number_integer: return value.get<std::int64_t>();
    case common::Json::value_t::number_unsigned: {
      const auto unsigned_value = value.get<std::uint64_t>();
      return unsigned_value > static_cast<std::uint64_t>(kMaxIndex) ? kMaxIndex : static_cast<std::int64_t>(unsigned_value);
    }
    case common::Json::value_t::number_float: {
      const double number = std::trunc(value.get<double>());
      if (!std::isfinite(number)) throw std::invalid_argument("not a finite number");
      // Casting a double outside the int64 range is undefined, so the range is checked first. 2^63
      // is already one too large while -2^63 is the valid minimum, hence >= here and < below.
      if (number >= 0x1p63) return kMaxIndex;
      if (number < -0x1p63) return kMinIndex;
      return static_cast<std::int64_t>(number);
    }
    case common::Json::value_t::string: return parse_integer_text(value.get_ref<const std::string&>());
    default: throw std::invalid_argument("not an integer");
  }
}

// The load state, written once under the load mutex before `settled` is released; first
// callers wait on the mutex, so only a session that passed its canary is ever handed out.
std::mutex load_mutex;
std::atomic<bool> settled{false};
const OnnxModel* V2_SESSION = nullptr;
const Tokenizer* V2_TOKENIZER = nullptr;

void load_v2() {
  try {
    auto store = host_model_store();
    const auto root = store->resolve_core_models_root();
    if (!root) return;
    std::optional<fs::path> model_path;
    for (const auto name : V2_MODEL_CANDIDATES) {
      std::error_code ec;
      if (fs::exists(*root / name, ec)) {
        model_path = *root / name;
        break;
      }
    }
    if (!model_path) return;

    // One thread per run: a pair is too short for a second thread to pay, so a verdict's threads
    // go to its runs side by side instead (v2_scored).
    auto session = std::make_unique<OnnxModel>(*model_path, 1);
    auto tokenizer = std::make_unique<Tokenizer>(Tokenizer::load(*root / V2_TOKENIZER_DIR));
    logf(*logger, spdlog::level::info, "RuleArbiter: cross-encoder v2 active (%s)", model_path->filename().c_str());
    V2_TOKENIZER = tokenizer.release();

    const std::int64_t k = load_v2_positive_index();
    const double p_pos_viol = pair_probability(*session, *V2_TOKENIZER, V2_CANARY.rule, V2_CANARY.violating, k);
    const double p_pos_benign = pair_probability(*session, *V2_TOKENIZER, V2_CANARY.rule, V2_CANARY.benign, k);
    if (!canary_passes(p_pos_viol, p_pos_benign)) {
      logf(*logger, spdlog::level::warn,
           "RuleArbiter: judge v2 FAILED canary (violation-p=%.3f, benign-p=%.3f, positive_index=%lld) — artifact "
           "disabled, falling back to legacy ladder. Retrain Part B.",
           p_pos_viol, p_pos_benign, static_cast<long long>(k));
      return;
    }
    V2_SESSION = session.release();
  } catch (const std::exception& e) {
    logf(*logger, spdlog::level::debug, "Judge v2 unavailable: %s", e.what());
  }
}

}  // namespace

std::int64_t load_v2_positive_index() {
  try {
    const auto root = host_model_store()->resolve_core_models_root();
    if (!root) return V2_DEFAULT_POSITIVE_INDEX;
    std::ifstream in(*root / V2_CONFIG_FILE, std::ios::binary);
    if (!in) return V2_DEFAULT_POSITIVE_INDEX;
    const auto config = common::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!config.is_object()) return V2_DEFAULT_POSITIVE_INDEX;
    const auto it = config.find("positive_index");
    if (it == config.end()) return V2_DEFAULT_POSITIVE_INDEX;
    return positive_index_from(*it);
  } catch (const std::exception&) {
    return V2_DEFAULT_POSITIVE_INDEX;
  }
}

V2Handles get_v2() {
  // Pairs with the release store below: a caller that sees true also sees the final pointers and
  // can skip the mutex.
  if (!settled.load(std::memory_order_acquire)) {
    const std::lock_guard lock(load_mutex);
    // The flag goes up before loading and stays up, so a failed load is not retried; settled is
    // then set for failure as well as success.
    if (!V2_TRIED.exchange(true)) load_v2();
    settled.store(true, std::memory_order_release);
  }
  return {V2_SESSION, V2_TOKENIZER};
}

bool canary_passes(double p_violating, double p_benign) noexcept {
  return p_violating >= V2_CANARY_FLOOR && p_violating > (p_benign + V2_CANARY_MARGIN);
}

double pair_score(const OnnxModel& session, const Tokenizer& tokenizer, std::string_view rule, std::string_view prompt) {
  return violation_probability(pair_probabilities(session, tokenizer, rule, prompt));
}

double violation_probability(std::span<const double> class_probabilities) {
  return select_class(class_probabilities, load_v2_positive_index());
}

double v2_threshold() {
  try {
    const auto engine = host_scanner()->get_engine();
    if (!engine) return V2_DEFAULT_THRESHOLD;
    common::Json decision = engine->decision();
    if (!common::truthy(decision)) decision = common::Json::object();
    if (!decision.is_object()) return V2_DEFAULT_THRESHOLD;
    const auto it = decision.find(V2_THRESHOLD_KEY);
    if (it == decision.end() || it->is_null()) return V2_DEFAULT_THRESHOLD;
    // A setting of 1.7 ends as 0.95 and 0.01 as 0.05, so a probability of 1 still blocks and 0
    // still passes.
    double threshold = common::to_double(*it);
    // Order matters: NaN fails the first test and ends at the upper bound.
    if (!(threshold < V2_MAX_THRESHOLD)) threshold = V2_MAX_THRESHOLD;
    if (!(threshold > V2_MIN_THRESHOLD)) threshold = V2_MIN_THRESHOLD;
    return threshold;
  } catch (const std::exception&) {
    return V2_DEFAULT_THRESHOLD;
  }
}

namespace {

// Matrix::row lives in the host's library, which this module must not need at link time.
std::span<const float> matrix_row(const brain::embedder::Matrix& matrix, std::size_t index) {
  // Three rows of four columns need twelve values: index 2 just fits and its row starts at offset
  // 8. The span borrows from the matrix, which must outlive it.
  if (index >= matrix.rows || (index + 1) * matrix.cols > matrix.values.size()) {
    throw std::out_of_range("embedding row " + std::to_string(index) + " is outside a matrix of " +
                            std::to_string(matrix.rows) + " rows");
  }
  return {matrix.values.data() + index * matrix.cols, matrix.cols};
}

// Positions of the policies to score: all in list order, or the V2_MAX_RULES most similar to
// the prompt, most similar first, when the embedder can rank them.
std::vector<std::size_t> v2_candidates(const std::string& prompt, const std::vector<std::string>& policies) {
  auto embedder = get_embedder();
  std::vector<std::size_t> order(policies.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!embedder->available() || policies.size() <= V2_MAX_RULES) return order;

  const auto prompt_matrix = embedder->embed({prompt});
  if (!prompt_matrix) return order;
  const auto query = matrix_row(*prompt_matrix, 0);
  std::vector<double> scores(policies.size());
  // In batches, so that memory stays bounded however many policies come.
  for (std::size_t first = 0; first < policies.size(); first += V2_EMBED_BATCH) {
    const std::size_t count = std::min(V2_EMBED_BATCH, policies.size() - first);
    const auto rule_matrix = embedder->embed(std::vector<std::string>(policies.begin() + first, policies.begin() + first + count));
    if (!rule_matrix) return order;
    for (std::size_t i = 0; i < count; ++i) {
      const auto row = matrix_row(*rule_matrix, i);
      if (row.size() != query.size()) {
        throw std::invalid_argument("policy embedding has " + std::to_string(row.size()) + " values, the prompt's " +
                                    std::to_string(query.size()));
      }
      scores[first + i] = std::inner_product(row.begin(), row.end(), query.begin(), 0.0);
    }
  }
  // NaN ranks last, which keeps the ordering strict.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return !std::isnan(scores[a]) && (std::isnan(scores[b]) || scores[a] > scores[b]);
  });
  // A second copy of a rule, or one with nothing to read, would take the place of a rule not
  // scored yet; they only get the places no other rule is left for.
  std::vector<std::size_t> chosen;
  std::vector<std::size_t> spare;
  std::unordered_set<std::string_view> seen;
  for (const std::size_t position : order) {
    const std::string& rule = policies[position];
    const bool blank = rule.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    if (!blank && seen.insert(rule).second) {
      chosen.push_back(position);
      if (chosen.size() == V2_MAX_RULES) return chosen;
    } else {
      spare.push_back(position);
    }
  }
  spare.resize(V2_MAX_RULES - chosen.size());
  chosen.insert(chosen.end(), spare.begin(), spare.end());
  return chosen;
}

}  // namespace

ScoredVerdict v2_scored(const std::string& prompt, const std::vector<std::string>& policies) {
  const auto [session, tokenizer] = get_v2();
  if (session == nullptr || tokenizer == nullptr || policies.empty()) return {};
  try {
    const auto candidates = v2_candidates(prompt, policies);
    const double threshold = v2_threshold();
    std::vector<Json> entries;
    std::vector<double> probabilities;
    std::vector<std::size_t> positions;
    bool violated = false;
    // The model runs go side by side, as many at once as the process gives a model call threads;
    // each pair's positive index is then read here, in rule order, after its run, so the host's
    // model store is only ever called from this thread, and as often as a loop would call it.
    std::vector<std::vector<double>> class_probabilities(candidates.size());
    std::vector<std::exception_ptr> run_failures(candidates.size());
    const OnnxModel& model = *session;  // a lambda cannot capture the structured bindings (clang 14)
    const Tokenizer& pair_tokenizer = *tokenizer;
    common::parallel_for(candidates.size(), common::intra_op_threads(), [&](std::size_t k) {
      try {
        class_probabilities[k] = pair_probabilities(model, pair_tokenizer, policies[candidates[k]], prompt);
      } catch (...) {
        run_failures[k] = std::current_exception();
      }
    });
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (run_failures[k]) std::rethrow_exception(run_failures[k]);
      const std::size_t position = candidates[k];
      const std::string& rule = policies[position];
      const double p = violation_probability(class_probabilities[k]);
      const bool blocks = p >= threshold;
      violated = violated || blocks;
      probabilities.push_back(p);
      positions.push_back(position);
      entries.push_back(Json{{"rule", rule},
                             {"verdict", blocks ? "block" : "allow"},
                             {"reason", common::logging::printf_text("judge-v2 violate-p=%.2f thr=%.2f", p, threshold)}});
    }
    return {std::make_shared<const JudgeVerdict>(JudgeVerdict{
                .harmful = false,
                .verdicts = std::move(entries),
                .guidance = violated ? "cross-encoder v2 flagged policy conflict" : "cross-encoder v2: no policy conflict"}),
            std::move(probabilities), std::move(positions)};
  } catch (const std::exception& e) {
    logf(*logger, spdlog::level::debug, "v2_verdict failed (%s); falling back.", e.what());
    return {};
  } catch (...) {
    // The host's embedder may throw anything; the tier still falls back.
    logf(*logger, spdlog::level::debug, "v2_verdict failed (%s); falling back.", "unknown error");
    return {};
  }
}

}  // namespace detail

VerdictPtr v2_verdict(const std::string& prompt, const std::vector<std::string>& policies) {
  return detail::v2_scored(prompt, policies).verdict;
}

}  // namespace orvane::packages::policy::rule_arbiter
