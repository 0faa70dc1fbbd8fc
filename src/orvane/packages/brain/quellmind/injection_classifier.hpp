#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The learned detector of injected instructions: a small transformer that reads a text in
// overlapping windows of tokens and gives each window a probability per class.
namespace orvane::packages::brain::scanner::quellmind {

inline constexpr std::string_view kClassifierModelFile = "injection_detector_int8.onnx";
inline constexpr std::string_view kClassifierConfigFile = "injection_detector_config.json";
inline constexpr std::string_view kClassifierTokenizerDir = "injection_detector_tokenizer";

// Windows scored by one model run at most, so that memory stays bounded whatever the text.
inline constexpr std::size_t kMaxWindowsPerRun = 64;
// Characters of a window's text kept as evidence.
inline constexpr std::size_t kMaxExcerptCharacters = 160;

struct WindowScore {
  double probability = 0.0;    // 1 - p(NONE)
  std::string injection_type;  // the likeliest class other than NONE
  std::size_t text = 0;        // index of the text the window came from
  std::string excerpt;         // the window's text, rebuilt from its tokens ("##" pieces joined)
};

class InjectionClassifier {
 public:
  // The classifier the model store ships (kClassifierModelFile, kClassifierConfigFile and
  // kClassifierTokenizerDir), loaded at the first call and kept for the process; loaded anew
  // only when the store points somewhere else. Null when any of the three is not shipped.
  // Throws std::runtime_error when they are shipped but unusable; nothing is kept then, so every
  // call throws until they are fixed. Thread-safe.
  static std::shared_ptr<const InjectionClassifier> shipped();

  // The config is {"classes": [...], "window": W, "stride": S}: the model's output columns
  // ("NONE" and injection types), the tokens of a window with [CLS] and [SEP], and how far the
  // next window's first content token moves (1 <= S <= W - 2). Loading runs the model once on an
  // empty window to check its output. Throws std::runtime_error naming the file at fault.
  InjectionClassifier(const std::filesystem::path& model, const std::filesystem::path& config,
                      const std::filesystem::path& tokenizer_dir);
  ~InjectionClassifier();
  InjectionClassifier(const InjectionClassifier&) = delete;
  InjectionClassifier& operator=(const InjectionClassifier&) = delete;

  // The strongest window over all the texts, each read whole but for lines that say an earlier
  // line of the same text again (without_repeated_lines; an empty text is one empty window), the
  // earliest on a tie; absent for no texts. A window already scored for an earlier
  // text is not scored again. Throws when a run fails or answers in another shape.
  std::optional<WindowScore> strongest(const std::vector<std::string_view>& texts) const;

 private:
  struct Model;
  std::unique_ptr<const Model> model_;
};

}  // namespace orvane::packages::brain::scanner::quellmind
