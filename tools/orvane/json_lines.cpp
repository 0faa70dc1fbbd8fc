#include "json_lines.hpp"

#include <fstream>
#include <iostream>

#include "orvane/common/json_text.hpp"

namespace orvane::tools {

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
        line = common::Json::parse(text);
      } catch (const common::Json::parse_error& e) {
        throw LineError(std::string("not valid JSON (") + e.what() + ")");
      }
      if (!line.is_object()) throw LineError("expected a JSON object");
      answer = handle(line);
    } catch (const std::exception& e) {
      ++errors;
      answer = common::Json{{"error", "line " + std::to_string(number) + ": " + e.what()}};
    }
    sink(line, answer);
  }
  return errors;
}

AnswerSink json_lines_sink(std::ostream& out) {
  return [&out](const common::Json&, const common::Json& answer) {
    out << common::write_json(answer, common::NonAscii::Keep) << '\n' << std::flush;
  };
}

const common::Json& required_member(const common::Json& line, const char* name) {
  const auto found = line.find(name);
  if (found == line.end()) throw LineError(std::string("missing \"") + name + "\"");
  return *found;
}

}  // namespace orvane::tools
