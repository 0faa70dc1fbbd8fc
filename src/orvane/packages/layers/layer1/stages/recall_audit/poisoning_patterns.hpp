#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/export/recall_audit.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit {

// A pattern source that PCRE2 cannot compile; the message names the pattern and the fault.
class ORVANE_RECALL_AUDIT_EXPORT PatternError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An ordered list of regular expressions, compiled once when the list is built (UTF, Unicode
// classes, caseless, JIT) and shared by every copy. Searching is thread-safe.
class ORVANE_RECALL_AUDIT_EXPORT PatternList {
 public:
  explicit PatternList(std::vector<std::string> sources);
  PatternList(std::initializer_list<std::string_view> sources);

  const std::vector<std::string>& sources() const noexcept;
  std::size_t size() const noexcept { return sources().size(); }
  const std::string& operator[](std::size_t index) const { return sources().at(index); }

  // The sources of the patterns found anywhere in `text`, in list order. Every pattern is tried.
  // Malformed UTF-8 never matches but does not stop the search; an engine failure (a match
  // limit, say) throws std::runtime_error.
  std::vector<std::string> search(std::string_view text) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// "['a\\s+b', 'c']": square brackets, each source in single quotes with its backslashes
// doubled, ", " between them.
ORVANE_RECALL_AUDIT_EXPORT std::string list_display(const std::vector<std::string>& sources);

}  // namespace orvane::packages::layers::layer1::stages::recall_audit
