#include "orvane/packages/policy/rule_arbiter/request_key.hpp"

#include <sodium.h>

#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/cache_secret.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

std::int64_t text_hash(std::string_view text) {
  unsigned char digest[crypto_shorthash_BYTES];
  crypto_shorthash(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), cache_secret().bytes.data());
  std::uint64_t bits = 0;
  // The last byte goes in first, so digest[0] ends up lowest whatever the machine's byte order:
  // bytes 1, 2 and then zeros give 513.
  for (int i = crypto_shorthash_BYTES - 1; i >= 0; --i) bits = (bits << 8) | digest[i];  // little-endian
  return static_cast<std::int64_t>(bits);
}

std::string request_key(const std::string& prompt, const common::Json& layer1, const std::vector<std::string>& policies) {
  if (!layer1.is_object()) {
    throw common::ConversionError("Layer-1 signals must be a mapping, got a " + std::string(common::kind_name(layer1)));
  }
  // A "|" or a backslash inside a policy is escaped, and an empty policy is written as a backslash
  // and "e", so ["a|b"] and ["a", "b"], or [""] and [], cannot share a key (and a verdict). Lists of
  // non-empty policies without either character join exactly as before: stored entries and peers
  // that build keys the plain way still meet ours.
  std::string joined;
  for (std::size_t i = 0; i < policies.size(); ++i) {
    if (i > 0) joined += '|';
    if (policies[i].empty()) joined += "\\e";
    for (const char c : policies[i]) {
      if (c == '|' || c == '\\') joined += '\\';
      joined += c;
    }
  }
  const auto intent = layer1.find("intent");
  return std::to_string(text_hash(prompt)) + "|" + common::text_form(intent == layer1.end() ? common::Json() : *intent) +
         "|" + std::to_string(text_hash(joined));
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
