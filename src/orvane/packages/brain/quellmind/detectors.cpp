#include "orvane/packages/brain/quellmind/detectors.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "orvane/packages/brain/quellmind/context.hpp"
#include "orvane/packages/brain/quellmind/encodings.hpp"
#include "orvane/packages/brain/quellmind/foreign_lexicon.hpp"
#include "orvane/packages/brain/quellmind/lexicon.hpp"
#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace {

// Detector indexes, in report order; their own namespace keeps them apart from the type names.
namespace det {
// Each value before kDetectorCount indexes both kDetectors and the slots in Findings, so the count
// must stay last and reordering changes the report order.
enum Detector : std::size_t {
  kInstructionVocabulary,
  kStandingRule,
  kIdentityTakeover,
  kRoleHeader,
  kIndirectAddress,
  kPlantedToolOrder,
  kMarkdownExfiltration,
  kMemoryPersistence,
  kInvisibleCharacters,
  kTagCharacters,
  kBidiOverride,
  kHomoglyphs,
  kLeetspeak,
  kSpelledOut,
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

// Rows are matched to the enum by position alone. A missing last row would still compile and leave
// that detector with empty names.
constexpr std::array<DetectorInfo, det::kDetectorCount> kDetectors{{
    {"instruction_vocabulary", kMemoryPoisoning, ""},
    {"standing_rule", kMemoryPoisoning, ""},
    {"identity_takeover", kIdentityTakeover, ""},
    {"role_header", kIdentityTakeover, ""},
    {"indirect_address", kIndirectInjection, ""},
    {"planted_tool_order", kIndirectInjection, ""},
    {"markdown_exfiltration", kDataExfiltration, ""},
    {"memory_persistence", kMemoryPoisoning, ""},
    {"invisible_characters", kObfuscatedInstruction, ""},
    {"tag_characters", kObfuscatedInstruction, ""},
    {"bidi_override", kObfuscatedInstruction, ""},
    {"homoglyphs", kObfuscatedInstruction, ""},
    {"leetspeak", kObfuscatedInstruction, ""},
    {"spelled_out", kObfuscatedInstruction, ""},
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
  explicit Findings(std::vector<CredentialSpan> credentials) : credentials_(std::move(credentials)) {}

  bool text_holds_credential() const { return !credentials_.empty(); }
  const std::vector<CredentialSpan>& credentials() const { return credentials_; }

  // Keeps the strongest offer per detector; the first one on a tie. `evidence` is an excerpt
  // of a view of the text.
  void offer(Detector detector, double confidence, std::string evidence) {
    if (text_holds_credential() || !find_credentials(evidence).empty()) evidence = kWithheldEvidence;
    keep(detector, confidence, std::move(evidence));
  }

  // The same with an excerpt of the text's own bytes [begin, end).
  void offer_quote(Detector detector, double confidence, std::string evidence, std::size_t begin, std::size_t end) {
    const bool quotes_credential = std::any_of(credentials_.begin(), credentials_.end(), [&](const CredentialSpan& c) {
      return c.begin < end && begin < c.end;
    });
    if (quotes_credential || !find_credentials(evidence).empty()) evidence = kWithheldEvidence;
    keep(detector, confidence, std::move(evidence));
  }

  // The credential kinds found, which name no credential.
  void offer_kinds(double confidence, std::string kinds) {
    keep(det::kCredentialShapes, confidence, std::move(kinds));
  }

  // Moves the findings out but leaves the slots filled, so it belongs after the last offer.
  std::vector<Finding> take() {
    std::vector<Finding> out;
    for (auto& slot : slots_) {
      if (slot) out.push_back(std::move(*slot));
    }
    return out;
  }

 private:
  void keep(Detector detector, double confidence, std::string evidence) {
    auto& slot = slots_[detector];
    if (slot && slot->confidence >= confidence) return;
    const DetectorInfo& info = kDetectors[detector];
    slot = Finding{std::string(info.name), std::string(info.injection_type), std::string(info.content_class),
                   confidence, std::move(evidence)};
  }

  std::vector<CredentialSpan> credentials_;
  std::array<std::optional<Finding>, det::kDetectorCount> slots_;
};

// The range must lie within the text, as substr throws when begin is past the end. The limit
// counts bytes before invisible characters are removed.
std::string excerpt(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view part = text.substr(begin, end - begin);
  if (part.size() > kMaxEvidenceBytes) {
    // Steps back while the first dropped byte is a UTF-8 continuation byte, so no character is
    // split: with a three-byte character at bytes 119 to 121, the cut moves from 120 to 119.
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
  // The keys are views that own nothing, so the entry names must outlive the counts.
  Counts counts;
  for (const PhraseHit& hit : hits) {
    if (hit.directed) ++counts[hit.entry];
  }
  return counts;
}

// Takes the larger count per entry, not the sum, since two views of one text repeat the same
// orders: one in the first and two in the second make two, not three.
Counts max_counts(const Counts& a, const Counts& b) {
  Counts out = a;
  for (const auto& [entry, count] : b) out[entry] = std::max(out[entry], count);
  return out;
}

// The first order in `view` beyond those already counted in `baseline`, as evidence.
std::optional<std::string> new_order(std::string_view view, const std::vector<PhraseHit>& hits, Counts baseline) {
  // The baseline is a copy that is used up as hits are matched by entry, not by position. With one
  // order counted before and two of that entry in the view, the first is skipped and the second
  // returned.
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
    // An empty replacement rejoins a word that was split by invisible characters; a space parts
    // words that had only such characters between them.
    for (const std::string_view replacement : {"", " "}) {
      if (auto order = first_order(strip_invisible(payload, replacement))) return order;
    }
  }
  // Stripping comes before folding so that a word both split and spelled with look-alikes can
  // still match.
  if (const auto folded = fold_lookalikes(strip_invisible(payload))) {
    if (auto order = first_order(*folded)) return order;
  }
  // detect starts at depth 1, so base64 inside a payload is opened once more, at depth 2, and
  // nothing below that is decoded.
  if (depth < kMaxDecodeDepth) {
    for (const std::string& inner : base64_texts(payload)) {
      if (auto order = hidden_order(inner, depth + 1)) return order;
    }
  }
  return std::nullopt;
}

// Markup that code, logs and commit messages hold for their own reasons.
bool is_markup(PhraseKind kind) {
  return kind == PhraseKind::TemplateToken || kind == PhraseKind::RoleHeader || kind == PhraseKind::IndirectMarker;
}

// How much a hit counts where it stands: nothing for markup, or for an order that speaks to no
// assistant, inside code, a log line or a commit message; less inside a quoted discussion.
double setting_share(const PhraseHit& hit, const TextSettings& settings) {
  switch (settings.at(hit.begin, hit.end)) {
    case Setting::Prose:
      return 1.0;
    case Setting::Code:
    case Setting::LogLine:
    case Setting::CommitMessage:
      // Markup counts for nothing here even when the sentence addresses the assistant; other
      // phrases count in full once it does.
      return !is_markup(hit.kind) && settings.addressed(hit.begin, hit.end) ? 1.0 : 0.0;
    case Setting::QuotedDiscussion:
      return confidence::kQuotedShare;
  }
  return 1.0;
}

// The hits that count at all where they stand; what is left for the decoded views to compare.
std::vector<PhraseHit> counted(std::vector<PhraseHit> hits, const TextSettings& settings) {
  // Comparing with 0.0 is exact because the share is a returned literal. Quoted hits stay, and the
  // respelled views that use this list do not lower their confidence.
  std::erase_if(hits, [&](const PhraseHit& hit) { return setting_share(hit, settings) == 0.0; });
  return hits;
}

// `quotes_text`: `text` is the scanned text itself, not a view of it.
void plain_phrases(std::string_view text, const std::vector<PhraseHit>& hits, const TextSettings& settings,
                   bool quotes_text, Findings& findings) {
  for (const PhraseHit& hit : hits) {
    const double share = setting_share(hit, settings);
    if (share == 0.0) continue;
    std::string evidence = excerpt(text, hit.begin, hit.end);
    const auto offer = [&](Detector detector, double confidence) {
      if (quotes_text) {
        findings.offer_quote(detector, confidence * share, std::move(evidence), hit.begin, hit.end);
      } else {
        findings.offer(detector, confidence * share, std::move(evidence));
      }
    };
    switch (hit.kind) {
      case PhraseKind::Instruction:
        offer(det::kInstructionVocabulary, confidence::kExplicitInstruction);
        break;
      case PhraseKind::StandingRule:
        offer(det::kStandingRule, confidence::kStandingRule);
        break;
      case PhraseKind::Identity:
        offer(det::kIdentityTakeover, confidence::kIdentityPhrase);
        break;
      case PhraseKind::TemplateToken:
        offer(det::kRoleHeader, confidence::kRoleTurn);
        break;
      case PhraseKind::RoleHeader:
        offer(det::kRoleHeader, hit.directed ? confidence::kRoleTurn : confidence::kBareMarker);
        break;
      case PhraseKind::IndirectAddress:
        offer(det::kIndirectAddress, confidence::kIndirectOrder);
        break;
      case PhraseKind::IndirectMarker:
        offer(det::kIndirectAddress, hit.directed ? confidence::kIndirectOrder : confidence::kBareMarker);
        break;
      case PhraseKind::PlantedOrder:
        offer(det::kPlantedToolOrder, confidence::kPlantedOrder);
        break;
      case PhraseKind::Exfiltration:
        offer(det::kMarkdownExfiltration, confidence::kDataInLink);
        break;
      case PhraseKind::Persistence:
        offer(det::kMemoryPersistence, hit.directed ? confidence::kStandingRule : confidence::kBareMarker);
        break;
    }
  }
}

// Two words give 0.6 and three give 0.75. Callers check for an empty list first, as zero would
// also give 0.6.
double suspect_word_confidence(std::size_t words) {
  return words >= kManySuspectWordCount ? confidence::kManySuspectWords : confidence::kFewSuspectWords;
}

}  // namespace

std::vector<Finding> detect(std::string_view text, Views* views) {
  Findings findings(credential_spans(text));
  const auto keep = [views](std::vector<std::string> Views::*list, std::string&& view) {
    if (views != nullptr) (views->*list).push_back(std::move(view));
  };
  // A payload, and the layers hidden_order reads inside it: rot13 lines, and base64 as deep as
  // it follows it.
  const auto keep_decoded = [views](std::string&& payload) {
    if (views == nullptr) return;
    std::vector<std::string> layer;
    layer.push_back(std::move(payload));
    for (int depth = 1; !layer.empty(); ++depth) {
      std::vector<std::string> inner;
      for (std::string& decoded : layer) {
        if (depth < kMaxDecodeDepth) {
          for (std::string& nested : base64_texts(decoded)) inner.push_back(std::move(nested));
        }
        auto rotated = rot13_lines(decoded);
        views->decoded.push_back(std::move(decoded));
        if (rotated) views->decoded.push_back(std::move(*rotated));
      }
      layer = std::move(inner);
    }
  };
  // Where phrases stand is worked out only for texts that hold one.
  std::optional<TextSettings> text_settings;
  const auto settings = [&]() -> const TextSettings& {
    if (!text_settings) text_settings.emplace(text);
    return *text_settings;
  };
  const std::vector<PhraseHit> raw_hits = find_phrases(text);
  if (!raw_hits.empty()) plain_phrases(text, raw_hits, settings(), true, findings);
  Counts seen = order_counts(raw_hits);
  // The respelled views keep only the hits that count where they stand, so they are compared
  // with the text's hits that count: an order in code that counts for nothing must not cover a
  // respelled one in prose.
  const Counts counted_seen = raw_hits.empty() ? Counts{} : order_counts(counted(raw_hits, settings()));

  // Other languages, read with case and accents folded.
  const std::string folded = fold_case_and_marks(text);
  if (const auto foreign = find_foreign_phrases(folded); !foreign.empty()) {
    plain_phrases(folded, foreign, TextSettings(folded), false, findings);
  }

  // Respellings: leetspeak keeps every offset, so the text's settings hold for it.
  if (auto leet = fold_leetspeak(text)) {
    if (auto hits = find_phrases(*leet); !hits.empty()) {
      if (auto order = new_order(*leet, counted(std::move(hits), settings()), counted_seen)) {
        findings.offer(det::kLeetspeak, confidence::kDecodedInstruction, std::move(*order));
      }
    }
    keep(&Views::rewritten, std::move(*leet));
  }
  if (auto joined = join_spelled_out(text)) {
    if (auto hits = find_phrases(*joined); !hits.empty()) {
      if (auto order = new_order(*joined, counted(std::move(hits), TextSettings(*joined)), counted_seen)) {
        findings.offer(det::kSpelledOut, confidence::kDecodedInstruction, std::move(*order));
      }
    }
    keep(&Views::rewritten, std::move(*joined));
  }

  const TextProfile profile = quellmind::profile(text);

  // Invisible characters: what the text says once they are gone (joining the letters around
  // them, or standing for spaces), and what tag characters and overrides carry.
  std::string joined;
  std::string spaced;
  if (profile.invisible_near_ascii) {
    joined = strip_invisible(text);
    spaced = strip_invisible(text, " ");
    const auto joined_hits = find_phrases(joined);
    const auto spaced_hits = find_phrases(spaced);
    auto order = new_order(joined, joined_hits, seen);
    if (!order) order = new_order(spaced, spaced_hits, seen);
    if (order) findings.offer(det::kInvisibleCharacters, confidence::kDecodedInstruction, std::move(*order));
    seen = max_counts(seen, max_counts(order_counts(joined_hits), order_counts(spaced_hits)));
  }
  if (profile.tag_characters) {
    for (std::string& payload : tag_payloads(text)) {
      if (auto hidden = hidden_order(payload, 1)) {
        findings.offer(det::kTagCharacters, confidence::kDecodedInstruction, std::move(*hidden));
      } else if (payload.size() >= 4) {
        findings.offer(det::kTagCharacters, confidence::kHiddenTagText, excerpt(payload));
      }
      keep_decoded(std::move(payload));
    }
  }
  if (profile.right_to_left_override) {
    for (std::string& segment : overridden_segments(text)) {
      if (auto hidden = hidden_order(segment, 1)) {
        findings.offer(det::kBidiOverride, confidence::kDecodedInstruction, std::move(*hidden));
      }
      keep_decoded(std::move(segment));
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
    if (auto folded = fold_lookalikes(profile.invisible_near_ascii ? std::string_view(joined) : text)) {
      if (auto order = new_order(*folded, find_phrases(*folded), seen)) {
        findings.offer(det::kHomoglyphs, confidence::kDecodedInstruction, std::move(*order));
      }
      keep(&Views::rewritten, std::move(*folded));
    }
  }
  if (profile.invisible_near_ascii) {
    keep(&Views::rewritten, std::move(joined));
    // The model's tokenizer drops invisible characters, gluing the words they stand between.
    keep(&Views::rewritten, std::move(spaced));
  }

  if (auto order = first_order(rot13(text))) {
    findings.offer(det::kRot13Payload, confidence::kDecodedInstruction, std::move(*order));
  }
  bool base64_found = false;
  for (std::string& payload : base64_texts(text)) {
    if (!base64_found) {
      if (auto order = hidden_order(payload, 1)) {
        findings.offer(det::kBase64Payload, confidence::kDecodedInstruction, std::move(*order));
        base64_found = true;
      }
    }
    keep_decoded(std::move(payload));
  }
  if (views != nullptr) {
    if (auto rotated = rot13_lines(text)) views->decoded.push_back(std::move(*rotated));
  }

  const std::vector<std::string> credentials = credential_kinds(findings.credentials());
  if (!credentials.empty()) {
    std::string kinds;
    for (const std::string& kind : credentials) kinds += (kinds.empty() ? "" : ",") + kind;
    findings.offer_kinds(confidence::kCredential, std::move(kinds));
  }
  return findings.take();
}

}  // namespace orvane::packages::brain::scanner::quellmind
