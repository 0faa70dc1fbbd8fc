#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::tools {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "--name value" options and "--flag" switches of one subcommand; anything else is a UsageError.
class Options {
 public:
  Options(const std::vector<std::string>& args, const std::set<std::string>& valued, const std::set<std::string>& flags);

  std::optional<std::string> value(const std::string& name) const;
  bool flag(const std::string& name) const { return flags_.count(name) > 0; }

  // The option as a number; a UsageError naming the option when it is not one.
  std::optional<double> number(const std::string& name) const;
  // The option as a whole number in decimal digits with an optional "-"; a UsageError naming
  // the option otherwise, also when it does not fit 64 bits.
  std::optional<std::int64_t> integer(const std::string& name) const;

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
};

}  // namespace orvane::tools
