#include "table.hpp"

#include <ostream>

#include "orvane/common/utf8.hpp"

namespace orvane::tools {
namespace {

std::string fit(const std::string& cell, std::size_t width) {
  const std::string text = one_line(cell);
  const std::size_t length = common::utf8::count_code_points(text);
  if (length <= width) return text + std::string(width - length, ' ');
  return std::string(common::utf8::prefix(text, width - 1)) + "…";
}

}  // namespace

std::string one_line(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

void Table::row(std::ostream& out, const std::vector<std::string>& cells) const {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const bool last = i + 1 == cells.size() || i >= widths_.size();
    out << (last ? one_line(cells[i]) : fit(cells[i], widths_[i]) + "  ");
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
