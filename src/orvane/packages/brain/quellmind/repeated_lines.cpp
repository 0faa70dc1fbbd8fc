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
  std::string out;
  bool dropped = false;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    std::string key = normalised(line);
    if (key.size() >= kMinRepeatedLineBytes && !seen.insert(std::move(key)).second) {
      dropped = true;
    } else {
      if (!out.empty() || begin > 0) out.push_back('\n');
      out.append(line);
    }
    begin = end + 1;
  }
  if (!dropped) return std::nullopt;
  return out;
}

}  // namespace orvane::packages::brain::scanner::quellmind
