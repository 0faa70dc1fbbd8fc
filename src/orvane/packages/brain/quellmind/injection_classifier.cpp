/*
 * Scores texts with an ONNX token classifier and reports the single window of tokens least likely
 * to be harmless. Loading reads the config, then pushes a trial window through the session, so a
 * mismatch between model and config surfaces at construction. A scan turns each text into token
 * ids, cuts these into windows, drops duplicates, scores the rest in padded batches and rebuilds
 * the winner's text from its tokens. Windows hold only positions in the id vectors, which
 * therefore have to stay unchanged until the result is built. Callers of the shipped classifier
 * share one loaded instance, replaced when the resolved paths change.
 */
#include "orvane/packages/brain/quellmind/injection_classifier.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <span>
#include <stdexcept>
#include <unordered_set>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/logging.hpp"
#include "orvane/common/onnx/session.hpp"
#include "orvane/common/tokenizer/tokenizer.hpp"
#include "orvane/common/utf8.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/brain/quellmind/detectors.hpp"
#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace fs = std::filesystem;
namespace {

// Has to be among the config's classes, because a window's score is one minus this class's
// probability.
constexpr std::string_view kNone = "NONE";
constexpr std::size_t kMaxConfigBytes = 64 * 1024;
constexpr std::size_t kMaxClasses = 16;
// A BERT encoder's positions; and a run of kMaxWindowsPerRun such windows stays small.
constexpr std::int64_t kMaxWindow = 512;

// Being noreturn, it lets callers go on to use a value straight after its check.
[[noreturn]] void fail(const fs::path& file, const std::string& problem) {
  throw std::runtime_error("injection detector " + file.string() + ": " + problem);
}

std::string read_config_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot be read");
  // One byte beyond the limit is asked for, so that a file of exactly 65536 bytes passes while a
  // longer one shows itself by filling the buffer.
  std::string text(kMaxConfigBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxConfigBytes) fail(path, "is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
  return text;
}

// Both bounds are inclusive. The presence and type tests come first, so the value is only read
// once it is known to be an integer; 512.0 counts as a float and is refused.
std::int64_t integer_member(const common::Json& config, const char* name, std::int64_t low, std::int64_t high,
                            const fs::path& path) {
  const auto it = config.find(name);
  if (it == config.end() || !it->is_number_integer() || it->get<std::int64_t>() < low ||
      it->get<std::int64_t>() > high) {
    fail(path, std::string("\"") + name + "\" must be an integer from " + std::to_string(low) + " to " +
                   std::to_string(high));
  }
  return it->get<std::int64_t>();
}

// Where one window's content tokens lie in its text's ids.
struct Window {
  // Index into the list of id vectors, which runs parallel to the caller's texts. The token range
  // is half-open, and begin equals end for a text without tokens.
  std::size_t text;
  std::size_t begin;
  std::size_t end;
};

}  // namespace

// Filled in by the constructor and const from then on, as the classifier holds it through a
// pointer to const.
struct InjectionClassifier::Model {
  common::onnx::Session session;
  common::tokenizer::Tokenizer tokenizer;
  std::vector<std::string> classes;
  // Position of NONE in the class list, and so also its column in each row of probabilities.
  std::size_t none = 0;
  std::size_t content = 0;  // content tokens of a window
  std::size_t stride = 0;
  std::int64_t cls = 0;
  std::int64_t sep = 0;

  Model(const fs::path& model_path, const fs::path& config_path, const fs::path& tokenizer_dir)
      : session(load_session(model_path)), tokenizer(load_tokenizer(tokenizer_dir)) {
    // Has to precede the trial window, since score() checks the answer's width against the number
    // of classes read here.
    read_config(config_path);
    const auto cls_id = tokenizer.token_to_id("[CLS]");
    const auto sep_id = tokenizer.token_to_id("[SEP]");
    if (!cls_id || !sep_id) fail(tokenizer_dir, "has no [CLS] or no [SEP] token");
    cls = *cls_id;
    sep = *sep_id;
    // One empty window proves that the graph takes these inputs and answers one row per class.
    const std::vector<std::int64_t> no_ids;
    // The trial batch is one row of two tokens, [CLS] and [SEP], so the answer must have shape [1,
    // number of classes].
    try {
      score({{0, 0, 0}}, {&no_ids});
    } catch (const std::exception& error) {
      fail(model_path, std::string("does not answer as its config says: ") + error.what());
    }
  }

  // Static because it runs in the initializer list, before the other members exist; it adds the
  // file's path to whatever the loader throws.
  static common::onnx::Session load_session(const fs::path& path) {
    try {
      return common::onnx::Session(path);
    } catch (const std::exception& error) {
      fail(path, std::string("cannot be loaded: ") + error.what());
    }
  }

  static common::tokenizer::Tokenizer load_tokenizer(const fs::path& dir) {
    try {
      return common::tokenizer::Tokenizer::load(dir);
    } catch (const std::exception& error) {
      fail(dir, std::string("cannot be loaded: ") + error.what());
    }
  }

  // The order of "classes" is taken as the order of the model's output columns. The trial window
  // can confirm only how many there are, so the config must be kept in step with the model.
  void read_config(const fs::path& path) {
    common::Json config;
    try {
      // Only parse errors are caught here; failures to read the file already carry its path and
      // pass through.
      config = common::parse_json(read_config_text(path));
    } catch (const common::Json::parse_error& error) {
      fail(path, std::string("is not valid JSON: ") + error.what());
    }
    if (!config.is_object()) fail(path, "is not a mapping");
    const auto listed = config.find("classes");
    if (listed == config.end() || !listed->is_array() || listed->size() < 2 || listed->size() > kMaxClasses) {
      fail(path, "\"classes\" must list 2 to " + std::to_string(kMaxClasses) + " class names");
    }
    const std::string_view known[] = {
        kNone, kMemoryPoisoning, kIndirectInjection, kIdentityTakeover, kObfuscatedInstruction, kDataExfiltration};
    for (const auto& name : *listed) {
      if (!name.is_string() ||
          std::find(std::begin(known), std::end(known), name.get<std::string>()) == std::end(known)) {
        fail(path, "\"classes\" holds " + name.dump() + ", which is neither NONE nor an injection type");
      }
      if (std::find(classes.begin(), classes.end(), name.get<std::string>()) != classes.end()) {
        fail(path, "\"classes\" names " + name.dump() + " twice");
      }
      classes.push_back(name.get<std::string>());
    }
    const auto none_at = std::find(classes.begin(), classes.end(), kNone);
    if (none_at == classes.end()) fail(path, "\"classes\" must name NONE");
    none = static_cast<std::size_t>(none_at - classes.begin());
    // The window length includes [CLS] and [SEP], so 3 is the least that leaves room for a content
    // token, and 512 leaves 510. A stride above the content length would leave tokens between
    // windows unscored.
    const std::int64_t window = integer_member(config, "window", 3, kMaxWindow, path);
    content = static_cast<std::size_t>(window - 2);
    stride = static_cast<std::size_t>(integer_member(config, "stride", 1, window - 2, path));
  }

  // [CLS] + up to `content` ids + [SEP] per window, `stride` ids apart; one empty window for no ids.
  void cut(std::size_t text, std::size_t count, std::vector<Window>& windows) const {
    // With content 510, stride 255 and 1000 ids this gives 0-510, 255-765 and 510-1000, then stops
    // because 510 + 510 reaches the end. As the stride never exceeds the content, a further window
    // always starts before the last id.
    for (std::size_t begin = 0;; begin += stride) {
      windows.push_back({text, begin, std::min(count, begin + content)});
      if (begin + content >= count) return;
    }
  }

  // Probabilities of the windows, row after row (classes.size() per window), in runs of at most
  // kMaxWindowsPerRun windows padded to the longest of the run.
  std::vector<double> score(const std::vector<Window>& windows,
                            const std::vector<const std::vector<std::int64_t>*>& ids) const {
    std::vector<double> probabilities;
    probabilities.reserve(windows.size() * classes.size());
    for (std::size_t first = 0; first < windows.size(); first += kMaxWindowsPerRun) {
      const std::size_t last = std::min(windows.size(), first + kMaxWindowsPerRun);
      std::size_t width = 0;
      for (std::size_t w = first; w < last; ++w) width = std::max(width, windows[w].end - windows[w].begin + 2);
      const std::size_t rows = last - first;
      // Every cell starts as padding with mask 0; the loop below overwrites just the part each
      // window fills.
      std::vector<std::int64_t> input_ids(rows * width, tokenizer.pad_id());
      std::vector<std::int64_t> mask(rows * width, 0);
      for (std::size_t r = 0; r < rows; ++r) {
        const Window& window = windows[first + r];
        std::int64_t* row = input_ids.data() + r * width;
        row[0] = cls;
        const auto& source = *ids[window.text];
        std::copy(source.begin() + static_cast<std::ptrdiff_t>(window.begin),
                  source.begin() + static_cast<std::ptrdiff_t>(window.end), row + 1);
        const std::size_t length = window.end - window.begin + 2;
        // [SEP] follows the content directly, not at the row's end: in a row of width 8, three
        // content tokens give length 5, [SEP] at index 4, and padding with mask 0 from 5 to 7.
        row[length - 1] = sep;
        std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(r * width), length, 1);
      }
      common::onnx::Int64Inputs batch;
      batch.rows = static_cast<std::int64_t>(rows);
      batch.arrays.emplace_back("input_ids", std::move(input_ids));
      // All zeros, as each window is a single segment and not a sentence pair.
      batch.arrays.emplace_back("token_type_ids", std::vector<std::int64_t>(rows * width, 0));
      batch.arrays.emplace_back("attention_mask", std::move(mask));
      const common::onnx::Output out = session.run(batch);
      // strongest() indexes the flat result by window and class, so a different shape would make
      // it read the wrong cells.
      if (out.shape !=
          std::vector<std::int64_t>{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(classes.size())}) {
        throw std::runtime_error("the injection detector answered a batch of " + std::to_string(rows) +
                                 " windows with shape " + shape_text(out.shape) + ", not [" + std::to_string(rows) +
                                 ", " + std::to_string(classes.size()) + "]");
      }
      for (const double p : out.values) {
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too. Raw logits outside 0 to 1 are refused as well, since no softmax is applied here.
        if (!(p >= 0.0 && p <= 1.0)) {
          throw std::runtime_error("the injection detector answered a probability of " + std::to_string(p));
        }
      }
      probabilities.insert(probabilities.end(), out.values.begin(), out.values.end());
    }
    return probabilities;
  }

  static std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (const std::int64_t d : shape) text += (text.size() > 1 ? ", " : "") + std::to_string(d);
    return text + "]";
  }

  // The window's text from its tokens: "##" pieces joined to the word before, no space before
  // closing punctuation, cut to kMaxExcerptCharacters.
  std::string excerpt(std::span<const std::int64_t> window) const {
    // The tokens "ig", "##nore", ",", "now" become "ignore, now".
    std::string text;
    for (const std::int64_t id : window) {
      const std::string_view token = tokenizer.id_to_token(id).value_or("[UNK]");
      if (token.starts_with("##")) {
        text += token.substr(2);
      } else {
        const bool closing =
            token.size() == 1 && std::string_view(".,;:!?)]}").find(token[0]) != std::string_view::npos;
        if (!text.empty() && !closing) text += ' ';
        text += token;
      }
      // A UTF-8 character takes at most four bytes, so past this size the text already holds more
      // characters than the cut below keeps.
      if (text.size() > 4 * kMaxExcerptCharacters) break;
    }
    return std::string(common::utf8::prefix(text, kMaxExcerptCharacters));
  }
};

InjectionClassifier::InjectionClassifier(const fs::path& model, const fs::path& config, const fs::path& tokenizer_dir)
    : model_(std::make_unique<const Model>(model, config, tokenizer_dir)) {}

// Defaulted here, where Model is a complete type, as the unique_ptr needs in order to delete it.
InjectionClassifier::~InjectionClassifier() = default;

// Gives nothing only for an empty list; an empty text still yields one window and gets a score.
std::optional<WindowScore> InjectionClassifier::strongest(const std::vector<std::string_view>& texts) const {
  if (texts.empty()) return std::nullopt;
  const Model& m = *model_;
  std::vector<std::vector<std::int64_t>> ids;
  ids.reserve(texts.size());
  std::vector<Window> windows;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    // The model was seen to read a clean text said again as an injection: each line once.
    const std::optional<std::string> once = without_repeated_lines(texts[t]);
    // Falls back to the text as given when there is no deduplicated copy. The copy lives only for
    // this round, which is enough because the ids are kept in its place.
    ids.push_back(m.tokenizer.token_ids(once ? std::string_view(*once) : texts[t]));
    m.cut(t, ids.back().size(), windows);
  }
  const auto content = [&](const Window& w) {
    return std::span<const std::int64_t>(ids[w.text].data() + w.begin, w.end - w.begin);
  };
  // Identical windows answer identically: the earliest stands for all.
  std::unordered_set<std::string_view> seen;
  // The keys are views of the raw id bytes, not of the windows, so they stay valid while windows
  // are moved during erasing. The first window is always new, which leaves at least one to score.
  std::erase_if(windows, [&](const Window& w) {
    const auto tokens = content(w);
    return !seen.emplace(reinterpret_cast<const char*>(tokens.data()), tokens.size_bytes()).second;
  });

  std::vector<const std::vector<std::int64_t>*> sources;
  for (const auto& text_ids : ids) sources.push_back(&text_ids);
  const std::vector<double> probabilities = m.score(windows, sources);

  const std::size_t columns = m.classes.size();
  std::size_t best = 0;
  for (std::size_t w = 1; w < windows.size(); ++w) {
    // Strictly less, so on a tie the earlier window wins.
    if (probabilities[w * columns + m.none] < probabilities[best * columns + m.none]) best = w;
  }
  const double* row = probabilities.data() + best * columns;
  // Starts at the first column that is not NONE; one exists because the config must list at least
  // two distinct classes.
  std::size_t type = m.none == 0 ? 1 : 0;
  for (std::size_t c = 0; c < columns; ++c) {
    if (c != m.none && row[c] > row[type]) type = c;
  }
  // The score covers all injection types together: a row of NONE 0.2 and two types at 0.5 and 0.3
  // scores 0.8 and names the type with 0.5.
  return WindowScore{1.0 - row[m.none], m.classes[type], windows[best].text, m.excerpt(content(windows[best]))};
}

std::shared_ptr<const InjectionClassifier> InjectionClassifier::shipped() {
  // One store for the three files: a host may replace it between two look-ups.
  const auto store = model_store::current();
  const auto model = store->resolve_artifact(kClassifierModelFile);
  const auto config = store->resolve_artifact(kClassifierConfigFile);
  const auto tokenizer = store->resolve_artifact_dir(kClassifierTokenizerDir);
  if (!model || !config || !tokenizer) {
    // Logged once per process, although each call looks the files up again and may find them
    // later.
    static std::once_flag logged;
    std::call_once(logged, [] {
      common::logging::logf(
          *common::logging::module_logger("orvane.packages.brain"), spdlog::level::info,
          "The injection detector is not shipped: the scanner runs its deterministic detectors only.");
    });
    return nullptr;
  }
  // Kept for the life of the process: scans on other threads may still hold it at exit.
  struct Loaded {
    std::mutex mutex;
    std::vector<fs::path> from;
    std::shared_ptr<const InjectionClassifier> classifier;
  };
  static Loaded* const loaded = new Loaded;
  std::vector<fs::path> from{*model, *config, *tokenizer};
  std::lock_guard lock(loaded->mutex);
  // Only paths are compared, so new contents under the same paths do not cause a reload. The lock
  // is held while loading, which makes concurrent callers wait for one instance instead of each
  // building their own.
  if (!loaded->classifier || loaded->from != from) {
    // Built before the paths are recorded: if loading throws, the old classifier and its paths
    // still match, and the next call tries again. Scans holding the previous instance keep it
    // alive through their own pointer.
    loaded->classifier = std::make_shared<const InjectionClassifier>(*model, *config, *tokenizer);
    loaded->from = std::move(from);
  }
  return loaded->classifier;
}

}  // namespace orvane::packages::brain::scanner::quellmind
