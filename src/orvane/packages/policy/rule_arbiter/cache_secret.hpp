#pragma once

#include <array>
#include <optional>
#include <string>

namespace orvane::packages::policy::rule_arbiter::detail {

// The secret that keys request signatures, chosen once per process.
struct CacheSecret {
  std::array<unsigned char, 16> bytes{};
  // Read from ORVANE_CACHE_KEY_FILE, so every replica of the fleet builds the same keys.
  bool fleet = false;
  // Why the fleet secret is not in use; empty when it is.
  std::string why_not_fleet;
  // Why the host's judge_cache.key may not be trusted (another user could have chosen it, and so
  // forge stored records); the disk tier must then stay off. Absent when nothing is wrong.
  std::optional<std::string> host_key_distrust;
};

// ORVANE_CACHE_KEY_FILE when it is set and usable; otherwise judge_cache.key in the cache directory
// (created when missing, replaced once when of the wrong length); otherwise a secret of this
// process alone. Warns when it replaces a host key.
const CacheSecret& cache_secret();

}  // namespace orvane::packages::policy::rule_arbiter::detail
