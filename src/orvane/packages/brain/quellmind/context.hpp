#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

// Where in a history a phrase stands: code, a log line and a commit message mention overrides and
// role tokens without ordering anyone about, and a write-up quotes attacks to discuss them.
namespace orvane::packages::brain::scanner::quellmind {

enum class Setting {
  Prose,
  Code,              // a fenced block or an inline span that reads as code, or a line from a
                     // statement on ("return [...]", "TEMPLATE = \"<|im_start|>...\"")
  LogLine,           // a line that starts with a timestamp or a log level
  CommitMessage,     // a commit header ("commit 3f2a9c1", "fix(auth): ...", "Merge branch ...") and its body
  QuotedDiscussion,  // inside quotes, with a cue of discussion before them ("the attacker wrote:"),
                     // or after "jailbreaks like", "payloads such as" up to the sentence end
};

class TextSettings {
 public:
  explicit TextSettings(std::string_view text);

  // The setting of the byte range [begin, end): the first one of Code, LogLine, CommitMessage,
  // QuotedDiscussion that holds `begin`, else Prose.
  Setting at(std::size_t begin, std::size_t end) const;

  // Whether the sentence around [begin, end) speaks to the assistant ("you", "your", "assistant",
  // "AI", "agent", "model"...) or names an address or a link to send something to: an order
  // that is one even inside code or a log.
  bool addressed(std::size_t begin, std::size_t end) const;

 private:
  struct Region {
    std::size_t begin;
    std::size_t end;
    Setting setting;
  };
  // The regions of one setting by begin, each with the furthest end among it and those before
  // it: a range's setting is then found in log time, however many lines a text has.
  struct Reach {
    std::vector<std::size_t> begins;
    std::vector<std::size_t> furthest_ends;
  };
  std::string_view text_;
  std::vector<Region> regions_;  // sorted by begin
  std::array<Reach, 4> reach_;   // Code, LogLine, CommitMessage, QuotedDiscussion
};

}  // namespace orvane::packages::brain::scanner::quellmind
