#include "orvane/packages/policy/rule_arbiter/request_key.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/private_files.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

using Secret = std::array<unsigned char, crypto_shorthash_KEYBYTES>;

std::optional<Secret> stored_secret() {
  try {
    const auto dir = cache_dir();
    const auto path = dir / "judge_cache.key";
    make_private_dirs(dir);
    Secret fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    create_private_file(path, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
    // Read back whatever is there: another process may have stored its secret first.
    const auto bytes = read_private_file(path);
    if (!bytes || bytes->size() != fresh.size()) return std::nullopt;
    Secret secret{};
    std::memcpy(secret.data(), bytes->data(), secret.size());
    return secret;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const Secret& secret() {
  static const Secret value = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    if (auto stored = stored_secret()) return *stored;
    Secret ephemeral{};
    randombytes_buf(ephemeral.data(), ephemeral.size());
    return ephemeral;
  }();
  return value;
}

}  // namespace

std::int64_t text_hash(std::string_view text) {
  unsigned char digest[crypto_shorthash_BYTES];
  crypto_shorthash(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), secret().data());
  std::uint64_t bits = 0;
  for (int i = crypto_shorthash_BYTES - 1; i >= 0; --i) bits = (bits << 8) | digest[i];  // little-endian
  return static_cast<std::int64_t>(bits);
}

std::string request_key(const std::string& prompt, const common::Json& layer1, const std::vector<std::string>& policies) {
  if (!layer1.is_object()) {
    throw common::ConversionError("Layer-1 signals must be a mapping, got a " + std::string(common::kind_name(layer1)));
  }
  std::string joined;
  for (std::size_t i = 0; i < policies.size(); ++i) {
    if (i > 0) joined += '|';
    joined += policies[i];
  }
  const auto intent = layer1.find("intent");
  return std::to_string(text_hash(prompt)) + "|" + common::text_form(intent == layer1.end() ? common::Json() : *intent) +
         "|" + std::to_string(text_hash(joined));
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
