#include "json_lines.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/utf8.hpp"

namespace orvane::tools {
namespace {

// The reader's message without the bytes it last read: those are the input's own and may be
// huge or not even UTF-8.
std::string parse_error_text(const common::Json::parse_error& error) {
  std::string text = error.what();
  // "unexpected end of input; last read: 'abc'" is cut to "unexpected end of input".
  if (const auto last_read = text.find("; last read: "); last_read != std::string::npos) text.erase(last_read);
  return text;
}

common::Json error_answer(int number, std::string_view message) {
  return common::Json{{"error", "line " + std::to_string(number) + ": " + safe_excerpt(message, 300)}};
}

}  // namespace

std::string safe_excerpt(std::string_view text, std::size_t max_bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    if (out.size() >= max_bytes) return out + "...";
    const auto step = common::utf8::decode_at(text, pos);
    // Line breaks and other controls too: the excerpt also goes to standard error, where a quoted
    // line break would start a line of the input's making.
    if (!step.valid || step.code_point < 0x20 || step.code_point == 0x7F) {
      out += "\\x";
      constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(text[pos]);
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      pos += 1;
      continue;
    }
    out.append(text.substr(pos, step.length));
    pos += step.length;
  }
  return out;
}

int process_json_lines(const std::optional<std::string>& path,
                       const std::function<common::Json(const common::Json& line)>& handle, const AnswerSink& sink) {
  std::ifstream file;
  if (path) {
    file.open(*path);
    if (!file) throw std::runtime_error("cannot read " + *path);
  }
  std::istream& in = path ? file : std::cin;

  int errors = 0;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    common::Json line;
    common::Json answer;
    try {
      try {
        line = common::parse_json(text);
      } catch (const common::Json::parse_error& e) {
        throw LineError("not valid JSON (" + parse_error_text(e) + ")");
      }
      if (!line.is_object()) throw LineError("expected a JSON object");
      answer = handle(line);
    } catch (const std::exception& e) {
      ++errors;
      answer = error_answer(number, e.what());
    }
    try {
      sink(line, answer);
    } catch (const std::exception& e) {
      // An answer that cannot be written still gets its line an answer.
      ++errors;
      sink(nullptr, error_answer(number, std::string("cannot write the answer: ") + e.what()));
    }
  }
  // getline stops alike at the end and on a read error (a folder, an I/O fault): only the
  // stream's state tells them apart, and half an input must not pass for all of it.
  if (in.bad() || (!path && std::ferror(stdin))) {
    throw std::runtime_error("cannot read " + (path ? *path : std::string("standard input")));
  }
  return errors;
}

AnswerSink json_lines_sink(std::ostream& out) {
  return [&out](const common::Json&, const common::Json& answer) {
    // Flushed per answer, so a program reading through a pipe gets each one at once.
    out << common::write_json(answer, common::NonAscii::Keep) << '\n' << std::flush;
  };
}

// The reference points into line and is valid only as long as line is.
const common::Json& required_member(const common::Json& line, const char* name) {
  const auto found = line.find(name);
  if (found == line.end()) throw LineError(std::string("missing \"") + name + "\"");
  return *found;
}

}  // namespace orvane::tools
