#include "orvane/packages/policy/rule_arbiter/shared_cache.hpp"

#include <hiredis/hiredis.h>
#include <sodium.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/cache_secret.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/name_lookup.hpp"
#include "orvane/packages/policy/rule_arbiter/verdict_check.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {

common::SharedSlot<SharedCache> SHARED_CACHE;

namespace {

constexpr std::string_view kKeyPrefix = "orvane:verdict:";
constexpr std::size_t kIdleConnections = 8;
constexpr std::size_t kTagHexChars = 2 * crypto_generichash_BYTES;

}  // namespace

std::string shared_record_tag(std::string_view name, std::string_view record) {
  const auto& key = cache_secret().bytes;
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), crypto_generichash_BYTES);
  const auto add = [&state](std::string_view part) {
    const std::string length = std::to_string(part.size()) + ":";
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(length.data()), length.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
  };
  add("orvane shared verdict");
  add(name);
  add(record);
  unsigned char tag[crypto_generichash_BYTES];
  crypto_generichash_final(&state, tag, sizeof tag);
  std::string hex(kTagHexChars + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), tag, sizeof tag);
  hex.pop_back();
  return hex;
}

namespace {

// The record of a stored value whose tag is right; absent otherwise.
std::optional<std::string_view> tagged_record(std::string_view name, std::string_view value) {
  if (value.size() <= kTagHexChars || value[kTagHexChars] != ' ') return std::nullopt;
  const std::string_view record = value.substr(kTagHexChars + 1);
  const std::string expected = shared_record_tag(name, record);
  if (sodium_memcmp(expected.data(), value.data(), kTagHexChars) != 0) return std::nullopt;
  return record;
}

// `quoted`: whether the error may repeat the text. A part of the URL may not, since a URL without
// its "@host" has the password where the port goes.
long long whole_number(std::string_view text, long long lowest, long long highest, const std::string& what,
                       bool quoted = true) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest) {
    throw std::invalid_argument(what + " must be a whole number from " + std::to_string(lowest) + " to " +
                                std::to_string(highest) + (quoted ? ", not '" + std::string(text) + "'" : ""));
  }
  return value;
}

// The setting's text, or absent when it is not set or empty.
std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us, the
// default 50 ms becomes 0 s and 50000 us.
timeval as_timeval(std::chrono::milliseconds span) {
  return {static_cast<time_t>(span.count() / 1000), static_cast<suseconds_t>((span.count() % 1000) * 1000)};
}

struct ReplyFree {
  void operator()(redisReply* reply) const noexcept { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// A verdict record is a few kilobytes; a reply far longer is not one of ours.
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

// The server ended the connection (its idle time-out, a restart, CLIENT KILL).
struct ConnectionClosed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_connection_error(redisContext* context) {
  if (context->err == REDIS_ERR_EOF) throw ConnectionClosed(context->errstr);
  throw std::runtime_error(context->err != 0 ? std::string(context->errstr) : std::string("no reply"));
}

// Each socket wait gets only the time left, so a server that answers a byte at a time cannot hold
// a request past the deadline.
void wait_at_most(redisContext* context, Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw std::runtime_error("no reply within the command time-out");
  if (redisSetTimeout(context, as_timeval(left)) != REDIS_OK) throw_connection_error(context);
}

// The next reply on the connection, an error reply included, after sending what is pending; throws
// with the connection's error text when there is none by the deadline, or when it grows too long.
Reply any_reply(redisContext* context, Deadline deadline) {
  for (int done = 0; done == 0;) {
    wait_at_most(context, deadline);
    if (redisBufferWrite(context, &done) != REDIS_OK) throw_connection_error(context);
  }
  // Counted as received: the reader consumes the elements of an array as they arrive, so what
  // it still buffers says nothing about how long the reply has grown.
  std::size_t received = 0;
  for (;;) {
    void* raw = nullptr;
    if (redisGetReplyFromReader(context, &raw) != REDIS_OK) throw_connection_error(context);
    if (raw != nullptr) return Reply(static_cast<redisReply*>(raw));
    if (received > kMaxReplyBytes) {
      throw std::runtime_error("a reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
    }
    wait_at_most(context, deadline);
    const std::size_t before = context->reader->len;
    if (redisBufferRead(context) != REDIS_OK) throw_connection_error(context);
    received += context->reader->len - before;
  }
}

bool is_error(const Reply& reply) { return reply->type == REDIS_REPLY_ERROR; }

std::string error_text(const Reply& reply) { return std::string(reply->str, reply->len); }

// The next reply, which must not be an error.
Reply next_reply(redisContext* context, Deadline deadline) {
  Reply reply = any_reply(context, deadline);
  if (is_error(reply)) throw std::runtime_error(error_text(reply));
  return reply;
}

Deadline command_deadline(const SharedCacheSettings& settings) {
  return std::chrono::steady_clock::now() + settings.command_timeout;
}

std::string redis_key(const std::string& key) { return std::string(kKeyPrefix) + key; }

}  // namespace

SharedCacheSettings SharedCacheSettings::from_url(std::string_view url) {
  constexpr std::string_view scheme = "redis://";
  if (!url.starts_with(scheme)) throw std::invalid_argument("ORVANE_CACHE_URL must start with redis://");
  std::string_view rest = url.substr(scheme.size());
  SharedCacheSettings settings;
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const auto colon = credentials.find(':');
    if (colon == std::string_view::npos) throw std::invalid_argument("ORVANE_CACHE_URL: credentials must be [user]:password");
    settings.user = credentials.substr(0, colon);
    settings.password = credentials.substr(colon + 1);
    rest.remove_prefix(at + 1);
  }
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (slash + 1 < rest.size()) {
      settings.db = static_cast<int>(whole_number(rest.substr(slash + 1), 0, 1 << 20, "ORVANE_CACHE_URL's database", false));
    }
    rest = rest.substr(0, slash);
  }
  std::string_view host = rest;
  std::string_view port;
  bool has_port = false;
  if (rest.starts_with('[')) {  // an IPv6 address: [::1]:6379
    const auto close = rest.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("ORVANE_CACHE_URL: '[' without ']'");
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) throw std::invalid_argument("ORVANE_CACHE_URL: text after ']'");
    has_port = !after.empty();
    if (has_port) port = after.substr(1);
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    has_port = true;
  }
  if (has_port) settings.port = static_cast<int>(whole_number(port, 1, 65535, "ORVANE_CACHE_URL's port", false));
  if (host.empty()) throw std::invalid_argument("ORVANE_CACHE_URL names no host");
  settings.host = host;
  return settings;
}

SharedCacheSettings SharedCacheSettings::from_environment() {
  const auto url = setting("ORVANE_CACHE_URL");
  if (!url) throw std::invalid_argument("ORVANE_CACHE_URL is not set");
  SharedCacheSettings settings = from_url(*url);
  if (const auto ttl = setting("ORVANE_CACHE_TTL_S")) settings.ttl_s = whole_number(*ttl, 1, 1LL << 40, "ORVANE_CACHE_TTL_S");
  if (const auto ms = setting("ORVANE_CACHE_CONNECT_TIMEOUT_MS")) {
    settings.connect_timeout = std::chrono::milliseconds(whole_number(*ms, 1, 60000, "ORVANE_CACHE_CONNECT_TIMEOUT_MS"));
  }
  if (const auto ms = setting("ORVANE_CACHE_COMMAND_TIMEOUT_MS")) {
    settings.command_timeout = std::chrono::milliseconds(whole_number(*ms, 1, 60000, "ORVANE_CACHE_COMMAND_TIMEOUT_MS"));
  }
  if (const auto retry = setting("ORVANE_CACHE_RETRY_S")) {
    // Stays -1 when the text is not a number, so the range check below refuses it too; that check
    // is a negation so that NaN fails as well. A text of 1.5 becomes 1500 ms.
    double seconds = -1;
    try {
      seconds = common::parse_decimal(*retry);
    } catch (const std::exception&) {
    }
    if (!(seconds >= 0 && seconds <= 86400)) {
      throw std::invalid_argument("ORVANE_CACHE_RETRY_S must be a number of seconds from 0 to 86400, not '" + *retry + "'");
    }
    settings.retry_after = std::chrono::milliseconds(std::llround(seconds * 1000));
  }
  return settings;
}

void SharedCache::ContextFree::operator()(redisContext* context) const noexcept { redisFree(context); }

SharedCache::SharedCache(SharedCacheSettings settings_) : settings(std::move(settings_)), pool_owner_(::getpid()) {}

SharedCache::~SharedCache() = default;

SharedCache::Connection SharedCache::connect() {
  // hiredis would look the name up itself, with no time-out of its own.
  const auto started = std::chrono::steady_clock::now();
  std::string why = "connecting took longer than " + std::to_string(settings.connect_timeout.count()) + " ms";
  for (const std::string& address : numeric_addresses(settings.host, settings.connect_timeout)) {
    const auto left = settings.connect_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - started);
    if (left <= std::chrono::milliseconds(0)) break;
    Connection connection(redisConnectWithTimeout(address.c_str(), settings.port, as_timeval(left)));
    if (!connection) throw std::runtime_error("cannot allocate a Redis connection");
    if (connection->err == 0) return connection;
    why = connection->errstr;
  }
  throw std::runtime_error(why);
}

void SharedCache::log_in(redisContext* connection, Deadline deadline) {
  if (!settings.password.empty()) {
    if (settings.user.empty()) {
      redisAppendCommand(connection, "AUTH %b", settings.password.data(), settings.password.size());
    } else {
      redisAppendCommand(connection, "AUTH %b %b", settings.user.data(), settings.user.size(),
                         settings.password.data(), settings.password.size());
    }
    // Only the error's code: a server that does not know AUTH repeats its arguments, the password.
    if (const Reply reply = any_reply(connection, deadline); is_error(reply)) {
      const std::string text = error_text(reply);
      throw std::runtime_error("AUTH refused (" + text.substr(0, text.find(' ')) + ")");
    }
  }
  if (settings.db != 0) {
    redisAppendCommand(connection, "SELECT %d", settings.db);
    next_reply(connection, deadline);
  }
}

SharedCache::Taken SharedCache::take() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (std::chrono::steady_clock::now() < skipped_until_) return {};
    // Workers forked after the pool filled would otherwise talk on one socket at once and read
    // each other's replies: another request's verdict. Closing the inherited copies leaves the
    // parent's connections open.
    if (const pid_t self = ::getpid(); self != pool_owner_) {
      idle_.clear();
      pool_owner_ = self;
    }
    if (!idle_.empty()) {
      Connection connection = std::move(idle_.back());
      idle_.pop_back();
      return {std::move(connection), true, command_deadline(settings)};
    }
  }
  try {
    Connection connection = connect();
    // Logging in and choosing the database are part of the exchange's one command time-out.
    const Deadline deadline = command_deadline(settings);
    log_in(connection.get(), deadline);
    return {std::move(connection), false, deadline};
  } catch (const std::exception& e) {
    skip_for_a_while(e.what());
    return {};
  }
}

bool SharedCache::exchange(const std::function<void(redisContext*, Deadline)>& commands) noexcept {
  Taken taken = take();
  if (!taken.connection) return false;
  try {
    try {
      commands(taken.connection.get(), taken.deadline);
    } catch (const ConnectionClosed&) {
      // A connection that waited in the pool may have been closed by the server meanwhile, and so
      // may the others that waited as long: one new connection decides whether Redis is there.
      if (!taken.idle) throw;
      drop_idle();
      taken.connection = connect();
      log_in(taken.connection.get(), taken.deadline);
      commands(taken.connection.get(), taken.deadline);
    }
  } catch (const std::exception& e) {
    skip_for_a_while(e.what());
    return false;
  }
  give_back(std::move(taken.connection));
  return true;
}

// The caller must have read every reply due on the connection, or the next borrower would receive
// the answer to an earlier command. When the list is full, the connection is closed as the
// parameter is destroyed.
void SharedCache::give_back(Connection connection) noexcept {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
}

void SharedCache::drop_idle() noexcept {
  std::vector<Connection> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(idle_);
}

void SharedCache::skip_for_a_while(const std::string& why) noexcept {
  drop_idle();  // they may be as broken as the one that failed
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now < skipped_until_) return;  // this period has had its warning
    skipped_until_ = now + settings.retry_after;
  }
  const double seconds = static_cast<double>(settings.retry_after.count()) / 1000.0;
  common::logging::logf(*logger, spdlog::level::warn, "shared verdict cache skipped for %s s (%s)",
                        common::double_text(seconds).c_str(), why.c_str());
}

VerdictPtr SharedCache::get(const std::string& key) noexcept {
  const std::string name = redis_key(key);
  std::optional<std::string> value;
  bool other_kind = false;  // a list, say, under our name
  const bool answered = exchange([&](redisContext* connection, Deadline deadline) {
    value.reset();
    other_kind = false;
    // One round trip: read the entry and renew its time to live.
    redisAppendCommand(connection, "GET %b", name.data(), name.size());
    redisAppendCommand(connection, "EXPIRE %b %lld", name.data(), name.size(), settings.ttl_s);
    const Reply found = any_reply(connection, deadline);
    next_reply(connection, deadline);
    if (found->type == REDIS_REPLY_STRING) {
      value.emplace(found->str, found->len);
    } else if (is_error(found) && error_text(found).starts_with("WRONGTYPE")) {
      other_kind = true;
    } else if (is_error(found)) {
      throw std::runtime_error(error_text(found));
    } else if (found->type != REDIS_REPLY_NIL) {
      throw std::runtime_error("GET answered something other than a text");
    }
  });
  if (!answered || (!value && !other_kind)) return nullptr;
  const std::optional<std::string_view> text = value ? tagged_record(name, *value) : std::nullopt;
  if (value && !text) {
    common::logging::logf(*logger, spdlog::level::warn,
                          "shared verdict cache entry %s ignored: not stored with this fleet's key", name.c_str());
    return nullptr;
  }
  try {
    const Json record = text ? common::parse_json(*text) : Json();
    if (!verdict_problem(record)) return verdict_from_members(record, "");
  } catch (const std::exception&) {
  }
  common::logging::logf(*logger, spdlog::level::warn, "shared verdict cache entry %s ignored: not a valid verdict",
                        name.c_str());
  return nullptr;
}

void SharedCache::put(const std::string& key, const VerdictPtr& v) noexcept {
  if (!v) return;
  std::string record;
  try {
    record = common::write_json(verdict_to_members(*v), common::NonAscii::Escape);
  } catch (const std::exception&) {
    return;  // a value JSON cannot hold (NaN, say) is not shared
  }
  const std::string name = redis_key(key);
  const std::string value = shared_record_tag(name, record) + " " + record;
  // Nor one whose reply every reader would refuse, taking the tier away from other requests (the
  // rules come from the caller); the framing of the reply and the EXPIRE's add a few bytes.
  if (value.size() + 64 > kMaxReplyBytes) return;
  exchange([&](redisContext* connection, Deadline deadline) {
    redisAppendCommand(connection, "SET %b %b EX %lld", name.data(), name.size(), value.data(), value.size(),
                       settings.ttl_s);
    next_reply(connection, deadline);
  });
}

namespace {

std::atomic<bool> shared_refused{false};

}  // namespace

std::shared_ptr<SharedCache> get_shared_cache() noexcept {
  if (auto existing = SHARED_CACHE.load()) return existing;
  // A refusal lasts: once the flag is set, later calls return null without rereading the settings
  // or repeating the warning. An unset URL does not set it, so the variable is looked up again on
  // the next call.
  if (shared_refused.load() || !setting("ORVANE_CACHE_URL")) return nullptr;
  std::string why;
  try {
    SharedCacheSettings settings = SharedCacheSettings::from_environment();
    const CacheSecret& secret = cache_secret();
    // Replicas with keys of their own would never find each other's verdicts.
    if (secret.fleet) return SHARED_CACHE.store_if_empty(std::make_shared<SharedCache>(std::move(settings)));
    why = secret.why_not_fleet;
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!shared_refused.exchange(true)) {
    common::logging::logf(*logger, spdlog::level::warn, "shared verdict cache off (%s)", why.c_str());
  }
  return nullptr;
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
