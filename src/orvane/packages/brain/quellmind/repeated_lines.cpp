#include <cctype>
#include <string>
#include <unordered_set>

#include "orvane/packages/brain/quellmind/text_views.hpp"

namespace orvane::packages::brain::scanner::quellmind {
namespace {

// The line with leading and trailing whitespace dropped and every inner run as one space.
std::string normalised(std::string_view line) {
  std::string out;
  bool space = false;
  for (const char c : line) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> without_repeated_lines(std::string_view text) {
  std::unordered_set<std::string> seen;
  std::optional<std::string> out;  // begun at the first line left out: most texts repeat none
  std::size_t begin = 0;
  for (const std::string_view line : lines_of(text)) {
    std::string key = normalised(line);
    if (key.size() >= kMinRepeatedLineBytes && !seen.insert(std::move(key)).second) {
      if (!out) out.emplace(text.substr(0, begin - 1));  // a repeat is never the first line
    } else if (out) {
      out->push_back('\n');
      out->append(line);
    }
    begin += line.size() + 1;
  }
  return out;
}

}  // namespace orvane::packages::brain::scanner::quellmind
