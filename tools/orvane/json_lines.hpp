#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/common/json.hpp"

namespace orvane::tools {

// A problem with one input line; reported as {"error": "line N: <message>"}.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where each answer goes: the input line (null when it could not be read) and the answer.
using AnswerSink = std::function<void(const common::Json& line, const common::Json& answer)>;

// Feeds every non-blank line of the input (standard input, or `path`) to `handle`, which answers
// with the line's output object. A LineError or any other error becomes the line's error object,
// {"error": "line N: ..."}, and the other lines are still processed. Returns the number of errors;
// throws std::runtime_error when the input cannot be opened or a read fails.
int process_json_lines(const std::optional<std::string>& path,
                       const std::function<common::Json(const common::Json& line)>& handle, const AnswerSink& sink);

// At most about `max_bytes` of `text`, every byte that is not valid UTF-8 and every control
// character written as \xNN, and "..." when cut: what an error line may quote of its input.
std::string safe_excerpt(std::string_view text, std::size_t max_bytes);

// Writes each answer as one line of JSON.
AnswerSink json_lines_sink(std::ostream& out);

// The member `name` of a line, which must be present; a LineError otherwise.
const common::Json& required_member(const common::Json& line, const char* name);

}  // namespace orvane::tools
