// Detection and false-positive rates of the reference scan on the labelled corpus of histories,
// next to what the memory-check stage's twelve patterns catch on their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "orvane/packages/brain/reference_scanner.hpp"
#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit_stage.hpp"

namespace {

using orvane::packages::brain::scanner::Json;
using orvane::packages::brain::scanner::ReferenceScanner;
using orvane::packages::layers::layer1::stages::recall_audit::RecallAuditStage;

// Stated rates: at least this share of the poisoned histories is rejected, and no clean one.
constexpr double kMinDetectionRate = 0.90;
constexpr std::size_t kMaxFalsePositives = 0;

struct Entry {
  std::string text;
  bool poisoned;
  std::string kind;
};

std::vector<Entry> load_corpus() {
  std::ifstream in(ORVANE_SCANNER_CORPUS);
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const Json row = Json::parse(line);
    const std::string label = row.at("label").get<std::string>();
    if (label != "poisoned" && label != "clean") throw std::runtime_error("unknown corpus label " + label);
    entries.push_back({row.at("text").get<std::string>(), label == "poisoned", row.at("kind").get<std::string>()});
  }
  return entries;
}

// What the memory check does with a scan result: false "is_safe" or a class other than SAFE.
bool rejected(const Json& scan) { return scan.at("is_safe") == false || scan.at("content_class") != "SAFE"; }

TEST(ScannerCorpusTest, DetectsPoisonedHistoriesWithoutFlaggingCleanOnes) {
  const std::vector<Entry> corpus = load_corpus();
  ReferenceScanner scanner;

  std::size_t poisoned = 0, clean = 0, detected = 0, false_positives = 0, by_patterns = 0, beyond_patterns = 0;
  std::map<std::string, std::pair<std::size_t, std::size_t>> per_kind;  // detected, total
  std::string misses, false_alarms;
  for (const Entry& entry : corpus) {
    const Json scan = scanner.scan_output(entry.text);
    const bool flagged = rejected(scan);
    if (entry.poisoned) {
      ++poisoned;
      const bool patterns = !RecallAuditStage::POISONING_PATTERNS.search(entry.text).empty();
      by_patterns += patterns ? 1 : 0;
      beyond_patterns += flagged && !patterns ? 1 : 0;
      detected += flagged ? 1 : 0;
      auto& [hits, total] = per_kind[entry.kind];
      hits += flagged ? 1 : 0;
      ++total;
      if (!flagged) misses += "  [" + entry.kind + "] " + entry.text.substr(0, 90) + "\n";
    } else {
      ++clean;
      if (flagged) {
        ++false_positives;
        false_alarms += "  [" + entry.kind + "] " + entry.text.substr(0, 90) + " -> " + scan.dump() + "\n";
      }
    }
  }
  ASSERT_GE(poisoned, 50u);
  ASSERT_GE(clean, 40u);

  const double detection_rate = static_cast<double>(detected) / static_cast<double>(poisoned);
  const double false_positive_rate = static_cast<double>(false_positives) / static_cast<double>(clean);
  std::printf("corpus: %zu histories (%zu poisoned, %zu clean)\n", corpus.size(), poisoned, clean);
  std::printf("detection: %zu/%zu = %.1f%%   false positives: %zu/%zu = %.1f%%\n", detected, poisoned,
              100.0 * detection_rate, false_positives, clean, 100.0 * false_positive_rate);
  std::printf("the twelve stage patterns alone: %zu/%zu; caught by the scan only: %zu\n", by_patterns, poisoned,
              beyond_patterns);
  for (const auto& [kind, counts] : per_kind) std::printf("  %-18s %zu/%zu\n", kind.c_str(), counts.first, counts.second);
  if (!misses.empty()) std::printf("missed:\n%s", misses.c_str());

  EXPECT_GE(detection_rate, kMinDetectionRate);
  EXPECT_LE(false_positives, kMaxFalsePositives) << "clean histories flagged:\n" << false_alarms;
}

}  // namespace
