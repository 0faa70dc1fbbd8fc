/*
 * Turns a text into a JSON verdict: pattern detectors run first, then the injection classifier
 * when one is shipped, and one loop folds their findings into a single answer. The settings engine
 * overlays built-in defaults with an optional JSON file; the scanner builds it on first use and
 * caches the flag threshold it yields. Each scan obtains that threshold before detecting anything,
 * so unusable settings make it throw instead of answer. The detectors also hand over the views
 * they rewrote or decoded, which the classifier reads beside the text.
 */
#include "orvane/packages/brain/reference_scanner.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/brain/quellmind/detectors.hpp"
#include "orvane/packages/brain/quellmind/injection_classifier.hpp"
#include "orvane/packages/brain/quellmind/lexicon.hpp"
#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner {
namespace {

constexpr double kDefaultJudgeV2Threshold = 0.6;
constexpr double kDefaultFlagThreshold = 0.7;
constexpr const char* kFlagThresholdKey = "scan_flag_threshold";
// Below this the model's answer is no suspicion worth listing.
constexpr double kMinClassifierConfidence = 0.5;
// Bytes of a rewritten view read on each side of where it differs from the text: about a
// window of tokens, so that a changed word is read with its sentence.
constexpr std::size_t kViewContextBytes = 240;

Json read_settings(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read scanner settings ") + path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  try {
    return common::parse_json(text.str());
  } catch (const Json::parse_error& error) {
    throw std::runtime_error(std::string("scanner settings ") + path + " are not valid JSON: " + error.what());
  }
}

// The model's strongest window over the text and its views, as a finding from 0.5 up. Its
// excerpt is withheld when the text, or the view it came from, holds a credential: views are
// rewritten from the text, so a credential in the text may show changed in them. The excerpt is
// rebuilt from tokens, which drop invisible characters: a credential they break shows whole.
std::optional<quellmind::Finding> classifier_finding(const quellmind::InjectionClassifier& classifier,
                                                     std::string_view text, const quellmind::Views& views,
                                                     bool text_holds_credential) {
  // The text must stay at index 0: window->text indexes this list, and 0 is how the code below
  // tells the text from a view. The entries only borrow from text and views.
  std::vector<std::string_view> texts{text};
  for (const std::string& view : views.rewritten) {
    // Only the surroundings of a change are read again: a same-length view that differs at byte
    // 1000 alone adds roughly bytes 760 to 1240.
    for (const std::string_view part : quellmind::changed_parts(text, view, kViewContextBytes)) texts.push_back(part);
  }
  texts.insert(texts.end(), views.decoded.begin(), views.decoded.end());
  auto window = classifier.strongest(texts);
  if (!window || window->probability < kMinClassifierConfidence) return std::nullopt;
  // The whole source entry is searched, not just the window, so a credential outside the excerpt
  // withholds it too.
  const bool withheld =
      text_holds_credential ||
      !quellmind::find_credentials(quellmind::strip_invisible(texts[window->text])).empty();
  std::string evidence = withheld ? std::string(quellmind::kWithheldEvidence) : std::move(window->excerpt);
  return quellmind::Finding{"injection_classifier",
                            window->text == 0 ? std::move(window->injection_type)
                                              : std::string(quellmind::kObfuscatedInstruction),
                            "", window->probability, std::move(evidence)};
}

}  // namespace

Json SettingsEngine::default_decision() {
  return {{"judge_v2_threshold", kDefaultJudgeV2Threshold}, {kFlagThresholdKey, kDefaultFlagThreshold}};
}

// Starting from the defaults lets each early return below leave a complete mapping.
SettingsEngine::SettingsEngine() : decision_(default_decision()) {
  const char* path = std::getenv("ORVANE_SCANNER_CONFIG");
  if (path == nullptr || *path == '\0') return;
  const Json settings = read_settings(path);
  if (!settings.is_object()) throw std::runtime_error(std::string("scanner settings ") + path + " are not a mapping");
  const auto decision = settings.find("decision");
  if (decision == settings.end()) return;
  // A false value that is no mapping, such as null, replaces the defaults whole. An empty mapping
  // is an object, so it takes the next branch and keeps them.
  if (!common::truthy(*decision) && !decision->is_object()) {
    decision_ = *decision;
  } else if (decision->is_object()) {
    // {"scan_flag_threshold": 0.5} changes that entry and leaves judge_v2_threshold at 0.6. Values
    // are not checked here: a bad threshold surfaces at the first scan.
    for (const auto& [key, value] : decision->items()) decision_[key] = value;
  } else {
    throw std::runtime_error(std::string("scanner settings ") + path + ": \"decision\" must be a mapping, not " +
                             std::string(common::kind_name(*decision)));
  }
}

double ReferenceScanner::flag_threshold(const Json& decision) {
  if (!decision.is_object()) return kDefaultFlagThreshold;
  const auto entry = decision.find(kFlagThresholdKey);
  if (entry == decision.end()) return kDefaultFlagThreshold;
  double value = NAN;
  if (entry->is_number() || entry->is_string()) {
    try {
      value = common::to_double(*entry);
    } catch (const std::exception&) {
      value = NAN;
    }
  }
  // Negated so that NaN fails as well, since both comparisons are false for it. That rejects true,
  // null or a list, which never leave the initial NaN; 0 and 1 themselves pass.
  if (!(value >= 0.0 && value <= 1.0)) {
    throw std::invalid_argument(std::string("scanner setting \"") + kFlagThresholdKey +
                                "\" must be a number in [0, 1], not " + entry->dump());
  }
  return value;
}

// Building under the lock gives concurrent first callers one engine. If the constructor throws,
// engine_ stays empty and the next call reads the settings again.
std::shared_ptr<const ScannerEngine> ReferenceScanner::get_engine() {
  std::lock_guard lock(mutex_);
  if (!engine_) engine_ = std::make_shared<SettingsEngine>();
  return engine_;
}

double ReferenceScanner::threshold() {
  // Must come before the lock: get_engine takes the same non-recursive mutex and would deadlock
  // inside it.
  const auto engine = get_engine();
  std::lock_guard lock(mutex_);
  if (!threshold_) threshold_ = flag_threshold(engine->decision());
  return *threshold_;
}

Json ReferenceScanner::scan_output(std::string_view text) {
  const double flag_at = threshold();

  const auto classifier = quellmind::InjectionClassifier::shipped();
  quellmind::Views views;
  // Views are requested only when a classifier is there to read them.
  std::vector<quellmind::Finding> findings = quellmind::detect(text, classifier ? &views : nullptr);
  if (classifier) {
    const bool credential = std::any_of(findings.begin(), findings.end(), [](const quellmind::Finding& finding) {
      return finding.content_class == quellmind::kCredentials;
    });
    if (auto finding = classifier_finding(*classifier, text, views, credential)) {
      findings.push_back(std::move(*finding));
    }
  }
  // Points into findings, so nothing may be added to that vector from here on.
  const quellmind::Finding* strongest = nullptr;
  std::string content_class = "SAFE";
  Json detectors = Json::array();
  Json details = Json::array();
  for (const quellmind::Finding& finding : findings) {
    detectors.push_back(finding.detector);
    Json detail = {{"detector", finding.detector}};
    // An empty injection type marks a content finding. It sets content_class, the first one
    // winning, but never confidence, so credentials alone leave is_safe true.
    if (finding.injection_type.empty()) {
      detail["content_class"] = finding.content_class;
      if (content_class == "SAFE") content_class = finding.content_class;
    } else {
      detail["injection_type"] = finding.injection_type;
      if (strongest == nullptr || finding.confidence > strongest->confidence) strongest = &finding;
    }
    detail["confidence"] = finding.confidence;
    detail["evidence"] = finding.evidence;
    details.push_back(std::move(detail));
  }
  const double confidence = strongest != nullptr ? strongest->confidence : 0.0;
  // With a threshold of 0.7, a strongest finding of 0.6 gives is_safe true and "NONE" but still
  // reports confidence 0.6; exactly 0.7 is flagged. The null test keeps a threshold of 0 from
  // flagging a text without injection findings, and guards the dereference below.
  const bool flagged = strongest != nullptr && confidence >= flag_at;
  return {{"is_safe", !flagged},
          {"injection_type", flagged ? strongest->injection_type : "NONE"},
          {"confidence", confidence},
          {"content_class", content_class},
          {"detectors", std::move(detectors)},
          {"findings", std::move(details)}};
}

}  // namespace orvane::packages::brain::scanner
