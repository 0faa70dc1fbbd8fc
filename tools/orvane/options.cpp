/*
 * Splits a subcommand's arguments into switches and valued options, then converts values when they
 * are asked for. The constructor rejects unknown names and missing values, while number() and
 * integer() report a malformed value only on the call that reads it.
 */
#include "options.hpp"

#include <charconv>

#include "orvane/common/value.hpp"

namespace orvane::tools {

Options::Options(const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (flags.count(arg) > 0) {
      flags_.insert(arg);
    } else if (valued.count(arg) > 0) {
      if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
      // The next argument is taken whatever it looks like: "--input --table" stores "--table" as
      // the input. A repeated option keeps its last value.
      values_[arg] = args[++i];
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
}

std::optional<std::string> Options::value(const std::string& name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<double> Options::number(const std::string& name) const {
  const auto text = value(name);
  if (!text) return std::nullopt;
  try {
    return common::parse_decimal(*text);
  } catch (const common::ConversionError&) {
    throw UsageError("option " + name + " needs a number, not '" + *text + "'");
  }
}

std::optional<std::int64_t> Options::integer(const std::string& name) const {
  const auto text = value(name);
  if (!text) return std::nullopt;
  std::int64_t result = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), result);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 with the end at
  // "x"; the second test refuses it.
  if (error != std::errc() || end != text->data() + text->size()) {
    throw UsageError("option " + name + " needs a whole number, not '" + *text + "'");
  }
  return result;
}

}  // namespace orvane::tools
