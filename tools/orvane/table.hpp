#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orvane::tools {

// Plain-text columns for people reading the demo; widths count characters, not bytes.
class Table {
 public:
  explicit Table(std::vector<std::size_t> widths) : widths_(std::move(widths)) {}

  // Cells longer than their column are cut with "…"; the last column is never cut. Control
  // characters of a cell are written as spaces, so that one row stays one line.
  void row(std::ostream& out, const std::vector<std::string>& cells) const;
  void rule(std::ostream& out) const;

 private:
  std::vector<std::size_t> widths_;
};

// `text` with line breaks, tabs and other control characters (C0, DEL, C1, U+2028, U+2029) as
// spaces: quoted input on one line.
std::string one_line(const std::string& text);

}  // namespace orvane::tools
