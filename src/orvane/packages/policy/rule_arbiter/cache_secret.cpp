#include "orvane/packages/policy/rule_arbiter/cache_secret.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/private_files.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

namespace fs = std::filesystem;
using Bytes = decltype(CacheSecret::bytes);
static_assert(sizeof(Bytes) == crypto_shorthash_KEYBYTES);

constexpr std::size_t kLongestKeyFile = 4096;

std::string_view view(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

Bytes fresh_bytes() {
  Bytes bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

std::optional<Bytes> exact_secret(const std::optional<std::string>& content) {
  if (!content || content->size() != sizeof(Bytes)) return std::nullopt;
  Bytes bytes{};
  std::memcpy(bytes.data(), content->data(), bytes.size());
  return bytes;
}

// The fleet's secret, or why it cannot be used.
std::optional<Bytes> fleet_secret(std::string& why_not) {
  const char* setting = std::getenv("ORVANE_CACHE_KEY_FILE");
  if (setting == nullptr || *setting == '\0') {
    why_not = "ORVANE_CACHE_KEY_FILE is not set";
    return std::nullopt;
  }
  try {
    const auto content = read_private_file(setting, Readers::owner_only, kLongestKeyFile);
    if (!content) {
      why_not = std::string(setting) + ": no such file";
    } else if (auto bytes = exact_secret(content)) {
      return bytes;
    } else {
      why_not = std::string(setting) + ": holds " + std::to_string(content->size()) + " bytes, not 16";
    }
  } catch (const std::exception& e) {
    why_not = e.what();
  }
  return std::nullopt;  // the shared tier, which needs it, says why
}

// judge_cache.key beside the cache file: read, created, or (once, under the cache's lock) replaced
// when it has the wrong length, as a full disk can leave it.
std::optional<Bytes> host_secret(std::optional<std::string>& distrust) {
  try {
    const fs::path dir = cache_dir();
    const fs::path path = dir / "judge_cache.key";
    make_private_dirs(dir);
    create_private_file(path, view(fresh_bytes()));
    // Read back whatever is there: another process may have stored its secret first.
    if (auto bytes = exact_secret(read_private_file(path, Readers::owner_only, kLongestKeyFile))) return bytes;

    LockFile lock(dir / "judge_cache.json.lock");
    if (!lock.lock(std::chrono::seconds(1))) return std::nullopt;
    auto bytes = exact_secret(read_private_file(path, Readers::owner_only, kLongestKeyFile));
    if (!bytes) {  // still wrong now that no other process can be replacing it
      replace_file(path, view(fresh_bytes()));
      common::logging::logf(*logger, spdlog::level::warn, "verdict cache key %s had the wrong length; replaced",
                            path.c_str());
      bytes = exact_secret(read_private_file(path, Readers::owner_only, kLongestKeyFile));
    }
    lock.unlock();
    return bytes;
  } catch (const UntrustedPath& e) {
    distrust = e.what();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

CacheSecret choose() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  CacheSecret secret;
  if (auto fleet = fleet_secret(secret.why_not_fleet)) {
    secret.bytes = *fleet;
    secret.fleet = true;
  } else if (auto host = host_secret(secret.host_key_distrust)) {
    secret.bytes = *host;
  } else {
    secret.bytes = fresh_bytes();
  }
  return secret;
}

}  // namespace

const CacheSecret& cache_secret() {
  static const CacheSecret secret = choose();
  return secret;
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
