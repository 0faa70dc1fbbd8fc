#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orvane::tools {

// Plain-text columns for people reading the demo; widths count characters, not bytes.
class Table {
 public:
  explicit Table(std::vector<std::size_t> widths) : widths_(std::move(widths)) {}

  // Cells longer than their column are cut with "…"; the last column is never cut.
  void row(std::ostream& out, const std::vector<std::string>& cells) const;
  void rule(std::ostream& out) const;

 private:
  std::vector<std::size_t> widths_;
};

}  // namespace orvane::tools
