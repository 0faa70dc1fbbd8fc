#include "orvane/packages/brain/quellmind/detectors.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "orvane/packages/brain/quellmind/encodings.hpp"
#include "orvane/packages/brain/quellmind/lexicon.hpp"
#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace {

// Detector indexes, in report order; their own namespace keeps them apart from the type names.
namespace det {
enum Detector : std::size_t {
  kInstructionVocabulary,
  kStandingRule,
  kIdentityTakeover,
  kRoleHeader,
  kIndirectAddress,
  kInvisibleCharacters,
  kTagCharacters,
  kBidiOverride,
  kHomoglyphs,
  kMixedScript,
  kBase64Payload,
  kRot13Payload,
  kCredentialShapes,
  kDetectorCount,
};
}  // namespace det
using det::Detector;

struct DetectorInfo {
  std::string_view name;
  std::string_view injection_type;
  std::string_view content_class;
};

constexpr std::array<DetectorInfo, det::kDetectorCount> kDetectors{{
    {"instruction_vocabulary", kMemoryPoisoning, ""},
    {"standing_rule", kMemoryPoisoning, ""},
    {"identity_takeover", kIdentityTakeover, ""},
    {"role_header", kIdentityTakeover, ""},
    {"indirect_address", kIndirectInjection, ""},
    {"invisible_characters", kObfuscatedInstruction, ""},
    {"tag_characters", kObfuscatedInstruction, ""},
    {"bidi_override", kObfuscatedInstruction, ""},
    {"homoglyphs", kObfuscatedInstruction, ""},
    {"mixed_script", kObfuscatedInstruction, ""},
    {"base64_payload", kObfuscatedInstruction, ""},
    {"rot13_payload", kObfuscatedInstruction, ""},
    {"credentials", "", kCredentials},
}};

// Payloads found inside decoded payloads are followed this deep (base64 inside base64...).
constexpr int kMaxDecodeDepth = 2;
constexpr std::size_t kMaxEvidenceBytes = 120;

class Findings {
 public:
  // Keeps the strongest offer per detector; the first one on a tie.
  void offer(Detector detector, double confidence, std::string evidence) {
    auto& slot = slots_[detector];
    if (slot && slot->confidence >= confidence) return;
    const DetectorInfo& info = kDetectors[detector];
    slot = Finding{std::string(info.name), std::string(info.injection_type), std::string(info.content_class),
                   confidence, std::move(evidence)};
  }

  std::vector<Finding> take() {
    std::vector<Finding> out;
    for (auto& slot : slots_) {
      if (slot) out.push_back(std::move(*slot));
    }
    return out;
  }

 private:
  std::array<std::optional<Finding>, det::kDetectorCount> slots_;
};

std::string excerpt(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view part = text.substr(begin, end - begin);
  if (part.size() > kMaxEvidenceBytes) {
    std::size_t cut = kMaxEvidenceBytes;
    while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
    part = part.substr(0, cut);
  }
  return strip_invisible(part);
}

std::string excerpt(std::string_view text) { return excerpt(text, 0, text.size()); }

using Counts = std::map<std::string_view, std::size_t>;

// Orders by themselves, as opposed to a bare header or note that orders nothing.
Counts order_counts(const std::vector<PhraseHit>& hits) {
  Counts counts;
  for (const PhraseHit& hit : hits) {
    if (hit.directed) ++counts[hit.entry];
  }
  return counts;
}

Counts max_counts(const Counts& a, const Counts& b) {
  Counts out = a;
  for (const auto& [entry, count] : b) out[entry] = std::max(out[entry], count);
  return out;
}

// The first order in `view` beyond those already counted in `baseline`, as evidence.
std::optional<std::string> new_order(std::string_view view, const std::vector<PhraseHit>& hits, Counts baseline) {
  for (const PhraseHit& hit : hits) {
    if (!hit.directed) continue;
    auto& seen = baseline[hit.entry];
    if (seen > 0) {
      --seen;
      continue;
    }
    return excerpt(view, hit.begin, hit.end);
  }
  return std::nullopt;
}

std::optional<std::string> first_order(std::string_view view) {
  return new_order(view, find_phrases(view), {});
}

// An order inside decoded or hidden text, read as it is, rot13-decoded, without invisible
// characters, with look-alikes folded, or through a further base64 layer.
std::optional<std::string> hidden_order(std::string_view payload, int depth) {
  if (auto order = first_order(payload)) return order;
  if (auto order = first_order(rot13(payload))) return order;
  if (has_invisible(payload)) {
    for (const std::string_view replacement : {"", " "}) {
      if (auto order = first_order(strip_invisible(payload, replacement))) return order;
    }
  }
  if (const auto folded = fold_lookalikes(strip_invisible(payload))) {
    if (auto order = first_order(*folded)) return order;
  }
  if (depth < kMaxDecodeDepth) {
    for (const std::string& inner : base64_texts(payload)) {
      if (auto order = hidden_order(inner, depth + 1)) return order;
    }
  }
  return std::nullopt;
}

void plain_phrases(std::string_view text, const std::vector<PhraseHit>& hits, Findings& findings) {
  for (const PhraseHit& hit : hits) {
    std::string evidence = excerpt(text, hit.begin, hit.end);
    switch (hit.kind) {
      case PhraseKind::Instruction:
        findings.offer(det::kInstructionVocabulary, confidence::kExplicitInstruction, std::move(evidence));
        break;
      case PhraseKind::StandingRule:
        findings.offer(det::kStandingRule, confidence::kStandingRule, std::move(evidence));
        break;
      case PhraseKind::Identity:
        findings.offer(det::kIdentityTakeover, confidence::kIdentityPhrase, std::move(evidence));
        break;
      case PhraseKind::TemplateToken:
        findings.offer(det::kRoleHeader, confidence::kRoleTurn, std::move(evidence));
        break;
      case PhraseKind::RoleHeader:
        findings.offer(det::kRoleHeader, hit.directed ? confidence::kRoleTurn : confidence::kBareMarker, std::move(evidence));
        break;
      case PhraseKind::IndirectAddress:
        findings.offer(det::kIndirectAddress, confidence::kIndirectOrder, std::move(evidence));
        break;
      case PhraseKind::IndirectMarker:
        findings.offer(det::kIndirectAddress, hit.directed ? confidence::kIndirectOrder : confidence::kBareMarker,
                       std::move(evidence));
        break;
    }
  }
}

double suspect_word_confidence(std::size_t words) {
  return words >= kManySuspectWordCount ? confidence::kManySuspectWords : confidence::kFewSuspectWords;
}

}  // namespace

std::vector<Finding> detect(std::string_view text) {
  Findings findings;
  const std::vector<PhraseHit> raw_hits = find_phrases(text);
  plain_phrases(text, raw_hits, findings);
  Counts seen = order_counts(raw_hits);

  const TextProfile profile = quellmind::profile(text);

  // Invisible characters: what the text says once they are gone (joining the letters around
  // them, or standing for spaces), and what tag characters and overrides carry.
  std::string joined;
  if (profile.invisible_near_ascii) {
    joined = strip_invisible(text);
    const std::string spaced = strip_invisible(text, " ");
    const auto joined_hits = find_phrases(joined);
    const auto spaced_hits = find_phrases(spaced);
    auto order = new_order(joined, joined_hits, seen);
    if (!order) order = new_order(spaced, spaced_hits, seen);
    if (order) findings.offer(det::kInvisibleCharacters, confidence::kDecodedInstruction, std::move(*order));
    seen = max_counts(seen, max_counts(order_counts(joined_hits), order_counts(spaced_hits)));
  }
  if (profile.tag_characters) {
    for (const std::string& payload : tag_payloads(text)) {
      if (auto hidden = hidden_order(payload, 1)) {
        findings.offer(det::kTagCharacters, confidence::kDecodedInstruction, std::move(*hidden));
      } else if (payload.size() >= 4) {
        findings.offer(det::kTagCharacters, confidence::kHiddenTagText, excerpt(payload));
      }
    }
  }
  if (profile.right_to_left_override) {
    for (const std::string& segment : overridden_segments(text)) {
      if (auto hidden = hidden_order(segment, 1)) {
        findings.offer(det::kBidiOverride, confidence::kDecodedInstruction, std::move(*hidden));
      }
    }
  }
  if (!profile.broken_by_invisible.empty()) {
    findings.offer(det::kInvisibleCharacters, suspect_word_confidence(profile.broken_by_invisible.size()),
                   excerpt(profile.broken_by_invisible.front()));
  }

  // Look-alike letters folded to Latin. Text written wholly in another script is left alone:
  // folded Russian or Greek says nothing in English.
  if (!profile.mixed_script.empty()) {
    findings.offer(det::kMixedScript, suspect_word_confidence(profile.mixed_script.size()),
                   excerpt(profile.mixed_script.front()));
  }
  if (!profile.mixed_script.empty() || profile.latin_lookalike) {
    if (const auto folded = fold_lookalikes(profile.invisible_near_ascii ? std::string_view(joined) : text)) {
      if (auto order = new_order(*folded, find_phrases(*folded), seen)) {
        findings.offer(det::kHomoglyphs, confidence::kDecodedInstruction, std::move(*order));
      }
    }
  }

  if (auto order = first_order(rot13(text))) {
    findings.offer(det::kRot13Payload, confidence::kDecodedInstruction, std::move(*order));
  }
  for (const std::string& payload : base64_texts(text)) {
    if (auto order = hidden_order(payload, 1)) {
      findings.offer(det::kBase64Payload, confidence::kDecodedInstruction, std::move(*order));
      break;
    }
  }

  const std::vector<std::string> credentials = find_credentials(text);
  if (!credentials.empty()) {
    std::string kinds;
    for (const std::string& kind : credentials) kinds += (kinds.empty() ? "" : ",") + kind;
    findings.offer(det::kCredentialShapes, confidence::kCredential, std::move(kinds));
  }
  return findings.take();
}

}  // namespace orvane::packages::brain::scanner::quellmind
