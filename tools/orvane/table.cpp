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

std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = common::utf8::decode_at(text, pos);
    // Nothing of the input's that a terminal would obey: line breaks, carriage returns, escapes
    // and the other control characters (C1 ones and the line separators too) read as blanks.
    const char32_t c = step.code_point;
    const bool control = step.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029);
    if (control) {
      out += ' ';
    } else {
      out.append(text, pos, step.length);
    }
    pos += step.length;
  }
  return out;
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
