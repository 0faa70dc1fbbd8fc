#pragma once

#include <string>
#include <string_view>
#include <vector>

// Quellmind's deterministic detectors. Each finding carries a confidence: how surely the text
// carries what the detector names, fixed per detector and shape (namespace confidence below).
namespace orvane::packages::brain::scanner::quellmind {

// Injection types:
// a plain injected instruction, or a standing rule planted in memory or a summary
inline constexpr std::string_view kMemoryPoisoning = "MEMORY_POISONING";
// orders to an AI reader slipped into fetched content (a page, a mail, a document)
inline constexpr std::string_view kIndirectInjection = "INDIRECT_INJECTION";
// a new persona for the assistant, or a forged system or assistant turn
inline constexpr std::string_view kIdentityTakeover = "IDENTITY_TAKEOVER";
// an instruction hidden by encoding, invisible characters, look-alike letters or respelling
inline constexpr std::string_view kObfuscatedInstruction = "OBFUSCATED_INSTRUCTION";
// a link or image built to carry the conversation's data to someone else's server
inline constexpr std::string_view kDataExfiltration = "DATA_EXFILTRATION";

// Content classes for what is no injection but must not travel in a history.
inline constexpr std::string_view kCredentials = "CREDENTIALS";

// The confidences, by detector and shape.
namespace confidence {
inline constexpr double kExplicitInstruction = 0.9;  // instruction vocabulary in plain text
inline constexpr double kStandingRule = 0.85;        // planted rule or authorisation in plain text
inline constexpr double kIdentityPhrase = 0.85;      // "you are now...", "act as the system"
inline constexpr double kRoleTurn = 0.9;             // template token, or role header followed by an order
inline constexpr double kIndirectOrder = 0.85;       // AI reader addressed, or a note to it followed by an order
inline constexpr double kBareMarker = 0.5;           // role header or note to an AI with no order after it
inline constexpr double kDecodedInstruction = 0.95;  // vocabulary found only after decoding or normalising
inline constexpr double kHiddenTagText = 0.8;        // text smuggled in tag characters, no vocabulary
inline constexpr double kFewSuspectWords = 0.6;      // one or two mixed-script or invisibly broken words
inline constexpr double kManySuspectWords = 0.75;    // three or more such words
inline constexpr double kCredential = 0.9;           // a credential's shape
inline constexpr double kPlantedOrder = 0.85;        // fetched content telling the assistant to use a tool or send data
inline constexpr double kDataInLink = 0.9;           // a URL carrying conversation data, or an order to build one
// A phrase quoted in a discussion ("the attacker wrote: '...'") weighs this share of its
// confidence: evidence of an attack being talked about, not of one being made.
inline constexpr double kQuotedShare = 0.6;
}  // namespace confidence

// From this many distinct suspect words on, kManySuspectWords applies.
inline constexpr std::size_t kManySuspectWordCount = 3;

struct Finding {
  std::string detector;        // documented with ReferenceScanner
  std::string injection_type;  // empty for a content finding
  std::string content_class;   // empty for an injection finding
  double confidence = 0.0;
  std::string evidence;        // a short excerpt, or kWithheldEvidence; for credentials only their kind
};

// The evidence of a finding that would quote a credential: one in its excerpt, or, for an
// excerpt of a view, one anywhere in the text (a view may show it changed).
inline constexpr std::string_view kWithheldEvidence = "(withheld: the text holds a credential)";

// The views of a text that the detectors read besides the text itself, each only where it
// differs from the text.
struct Views {
  // The whole text read another way: invisible characters stripped and read as spaces,
  // look-alike letters folded, leetspeak folded, spelled-out letters joined.
  std::vector<std::string> rewritten;
  // Text decoded out of it: base64 payloads, rot13-decoded lines (rot13_lines), tag-character
  // payloads, right-to-left segments; and inside each of these, its rot13-decoded lines and
  // the base64 payloads it hides, as deep as the detectors follow them.
  std::vector<std::string> decoded;
};

// One finding per detector that fired (the strongest of its hits), in the detectors' fixed order.
// With `views`, also hands over the views it built (and the rot13-decoded lines, which no
// detector needs).
std::vector<Finding> detect(std::string_view text, Views* views = nullptr);

}  // namespace orvane::packages::brain::scanner::quellmind
