/*
 * Prints rows of text by padding or cutting cells to their column widths, with two spaces between
 * columns.
 */
#include "table.hpp"

#include <ostream>

#include "orvane/common/utf8.hpp"

namespace orvane::tools {
namespace {

std::string fit(const std::string& text, std::size_t width) {
  const std::size_t length = common::utf8::count_code_points(text);
  if (length <= width) return text + std::string(width - length, ' ');
  // One character is given up for the ellipsis: at width 5, "abcdef" becomes "abcd…".
  return std::string(common::utf8::prefix(text, width - 1)) + "…";
}

}  // namespace

void Table::row(std::ostream& out, const std::vector<std::string>& cells) const {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // A cell beyond the configured widths also counts as last, so it prints whole and later cells
    // are dropped.
    const bool last = i + 1 == cells.size() || i >= widths_.size();
    out << (last ? cells[i] : fit(cells[i], widths_[i]) + "  ");
    if (last) break;
  }
  out << '\n';
}

void Table::rule(std::ostream& out) const {
  std::size_t total = 0;
  for (const std::size_t width : widths_) total += width + 2;
  out << std::string(total + 20, '-') << '\n';
}

}  // namespace orvane::tools
