#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A compiled PCRE2 pattern shared by every thread; each search brings its own match data.
namespace orvane::packages::brain::scanner::quellmind {

// Unicode classes and caseless matching; a malformed byte never matches but never stops a search.
inline constexpr std::uint32_t kCaselessText =
    PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF | PCRE2_NO_AUTO_CAPTURE;
// For token shapes whose case is part of the shape.
inline constexpr std::uint32_t kExactText = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NO_AUTO_CAPTURE;

// A phrase written with plain spaces as a pattern source: each space outside a character class
// stands for any run of word separators (white space, "*", "_", "~", "-"), so that markdown
// emphasis and snake_case do not hide a phrase; a space followed by "?" stands for an optional
// run. Classes and escapes stay as written.
std::string phrase_pattern(std::string_view source);

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  // The capturing group that matched: 1 for the first named group, 0 when there is none.
  std::size_t group = 0;
};

class MatchData {
 public:
  explicit MatchData(std::size_t groups);
  pcre2_match_data* get() const noexcept { return data_.get(); }

 private:
  struct Free {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
  };
  std::unique_ptr<pcre2_match_data, Free> data_;
};

class Regex {
 public:
  // Throws std::invalid_argument naming `name` when the source does not compile or JIT-compile.
  Regex(std::string_view name, const std::string& source, std::uint32_t options);

  // The first match at or after byte `from` (for a pattern compiled with PCRE2_ANCHORED, the
  // match starting exactly there; text before `from` still counts for \b), or nothing. Throws std::runtime_error when the
  // engine gives up (a match limit, say), so that a scan never passes by accident.
  std::optional<Span> find(std::string_view subject, std::size_t from, const MatchData& data) const;
  bool contains(std::string_view subject, const MatchData& data) const { return find(subject, 0, data).has_value(); }
  std::size_t groups() const noexcept { return groups_; }

 private:
  struct Free {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
  };
  std::string name_;
  std::unique_ptr<pcre2_code, Free> code_;
  std::size_t groups_ = 0;
};

}  // namespace orvane::packages::brain::scanner::quellmind
