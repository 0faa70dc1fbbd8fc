#pragma once

#include <stdexcept>

namespace orvane::common::tokenizer {

// A tokenizer directory or file that cannot be loaded: missing, malformed or unsupported.
class TokenizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::common::tokenizer
