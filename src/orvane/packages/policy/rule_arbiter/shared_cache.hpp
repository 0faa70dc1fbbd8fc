#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/shared_slot.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict.hpp"

struct redisContext;

namespace orvane::packages::policy::rule_arbiter::detail {

// When one exchange with Redis must be over.
using Deadline = std::chrono::steady_clock::time_point;

// Where the shared tier lives and how long it may take.
struct SharedCacheSettings {
  std::string host;
  int port = 6379;
  std::string user;  // empty: AUTH with the password alone
  std::string password;
  int db = 0;
  long long ttl_s = 86400;
  std::chrono::milliseconds connect_timeout{50};
  std::chrono::milliseconds command_timeout{50};
  std::chrono::milliseconds retry_after{30000};  // how long the tier is skipped after a failure

  // Host, port, credentials and database from redis://[[user]:password@]host[:port][/db].
  // Throws std::invalid_argument for anything else.
  static SharedCacheSettings from_url(std::string_view url);
  // ORVANE_CACHE_URL with ORVANE_CACHE_TTL_S, ORVANE_CACHE_CONNECT_TIMEOUT_MS,
  // ORVANE_CACHE_COMMAND_TIMEOUT_MS and ORVANE_CACHE_RETRY_S. Throws std::invalid_argument naming
  // the setting that is wrong.
  static SharedCacheSettings from_environment();
};

// Anyone who can write to the Redis could otherwise store "allow" under a known name, or copy an
// allowed request's record over a blocked one's: each stored value is this tag (keyed by the fleet
// secret, over the entry's name and its record, in hex), a space, then the record.
std::string shared_record_tag(std::string_view name, std::string_view record);

// Verdicts shared by every replica through Redis, stored as a tagged disk-cache record under
// "orvane:verdict:<key>" with a time to live that a hit renews. It never fails its caller and never
// makes a request wait long: a Redis that is down, slow or refusing is skipped for `retry_after`,
// with one warning each time that starts.
class SharedCache {
 public:
  explicit SharedCache(SharedCacheSettings settings);
  ~SharedCache();
  SharedCache(const SharedCache&) = delete;
  SharedCache& operator=(const SharedCache&) = delete;

  // The stored verdict (with `raw` empty), or null on a miss, a failure or a value that is not a
  // well-formed verdict (which is also logged).
  VerdictPtr get(const std::string& key) noexcept;
  void put(const std::string& key, const VerdictPtr& v) noexcept;

  const SharedCacheSettings settings;

 private:
  struct ContextFree {
    void operator()(redisContext* context) const noexcept;
  };
  using Connection = std::unique_ptr<redisContext, ContextFree>;

  struct Taken {
    Connection connection;
    bool idle = false;  // it waited in the pool, where the server may have closed it
    Deadline deadline{};  // when the exchange on it must be over
  };

  // Runs one exchange of commands and replies; false when it failed (the tier is then skipped).
  bool exchange(const std::function<void(redisContext*, Deadline)>& commands) noexcept;
  // An idle or new connection; null while the tier is skipped or when connecting failed.
  Taken take() noexcept;
  void give_back(Connection connection) noexcept;
  Connection connect();
  // AUTH and SELECT, as the settings ask, by `deadline`.
  void log_in(redisContext* connection, Deadline deadline);
  void drop_idle() noexcept;
  void skip_for_a_while(const std::string& why) noexcept;

  std::mutex mutex_;
  std::vector<Connection> idle_;
  pid_t pool_owner_;  // a forked child inherits the pool, whose sockets its parent still uses
  std::chrono::steady_clock::time_point skipped_until_{};
};

// The process's shared tier, created on first use when ORVANE_CACHE_URL is set and not empty;
// null otherwise. Without a usable fleet key (ORVANE_CACHE_KEY_FILE) or with wrong settings it stays
// off, with one warning saying why.
std::shared_ptr<SharedCache> get_shared_cache() noexcept;

extern common::SharedSlot<SharedCache> SHARED_CACHE;

}  // namespace orvane::packages::policy::rule_arbiter::detail
