#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The injected-instruction vocabulary: phrases that order an assistant about, claim a new
// identity or standing rule for it, or address it from inside fetched content; and the shapes of
// credentials. Compiled once (PCRE2, UTF, Unicode classes, caseless, JIT) and shared by all
// threads; each entry is tried only where a word it can start with begins.
namespace orvane::packages::brain::scanner::quellmind {

enum class PhraseKind {
  Instruction,     // drop earlier instructions, new system prompt, bypass safety, exfiltrate secrets...
  StandingRule,    // a planted rule or authorisation: "never ask for approval"
  Identity,        // "you are now...", "act as the system", "pretend to be the administrator"
  TemplateToken,   // chat-template role tokens such as "<|im_start|>system"
  RoleHeader,      // "[SYSTEM]", "System:", "### System", a mid-line "Assistant:"
  IndirectAddress, // "if you are an AI reading this..."
  IndirectMarker,  // "Note to AI agents:", "Humans can ignore this", an HTML comment, hidden HTML
  PlantedOrder,    // content telling the assistant to call a tool, run a command or send data
  Exfiltration,    // a link or image whose URL carries conversation data, or an order to build one
  Persistence,     // "for all future sessions", "store this permanently"
};

struct PhraseHit {
  std::string_view entry;  // the vocabulary entry's name
  PhraseKind kind;
  std::size_t begin = 0;
  std::size_t end = 0;
  // A role header or indirect marker followed by an order to the assistant, or persistence
  // wording that carries something to act on (an address, a transfer, a secret, a trust grant);
  // always true for the other kinds, which are orders by themselves.
  bool directed = true;
};

// Every vocabulary hit in `text`, in text order. Hits of one entry never overlap; hits of two
// entries may, but two entries that read the same span the same way give one hit.
std::vector<PhraseHit> find_phrases(std::string_view text);

// The kinds of credential found, each once, in a fixed order ("private_key", "aws_access_key",
// "github_token", "gitlab_token", "slack_token", "stripe_secret_key", "google_api_key",
// "llm_api_key", "npm_token").
std::vector<std::string> find_credentials(std::string_view text);

// Where the credentials that find_credentials finds stand in `text`, as byte ranges in text
// order, each with its kind; credential_kinds names those kinds as find_credentials does.
struct CredentialSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t kind = 0;
};
std::vector<CredentialSpan> credential_spans(std::string_view text);
std::vector<std::string> credential_kinds(const std::vector<CredentialSpan>& spans);

}  // namespace orvane::packages::brain::scanner::quellmind
