#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/shared_cache.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server.hpp"
#include "support/stalled_dns.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using orvane::testing::LogCapture;
using orvane::testing::RedisServer;

// The Ü in the guidance lets a test see how non-ASCII text is stored, and raw is filled so that
// its absence from the stored form shows.
VerdictPtr sample() {
  return std::make_shared<const JudgeVerdict>(JudgeVerdict{
      .harmful = true,
      .harm_category = "financial",
      .verdicts = {Json::parse(R"({"rule": "Block transfers above $1,000.", "verdict": "block", "reason": "r"})")},
      .allowed_tools = {"payments.read"},
      .params = Json::parse(R"({"amount": 9999.5})"),
      .guidance = "Überweisung blockiert",
      .raw = "the reply"});
}

// The stored form leaves out raw, so a verdict read back equals the original only once raw is
// cleared. The verdict is shared and const, hence the copy.
JudgeVerdict without_raw(const VerdictPtr& v) {
  JudgeVerdict copy = *v;
  copy.raw.clear();
  return copy;
}

SharedCacheSettings settings_for(const RedisServer& redis, long long ttl_s = 86400) {
  SharedCacheSettings settings = SharedCacheSettings::from_url(redis.url());
  settings.ttl_s = ttl_s;
  // Short, so that a test can wait out the back-off.
  settings.retry_after = std::chrono::milliseconds(200);
  // A loaded test machine must not turn a slow answer into a skipped tier.
  settings.connect_timeout = settings.command_timeout = std::chrono::milliseconds(2000);
  return settings;
}

// Only warnings count, so messages at other levels do not upset the tests that expect an exact
// number.
std::vector<std::string> warnings(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.level == spdlog::level::warn) out.push_back(line.text);
  }
  return out;
}

// A value as a writer holding the fleet key stores it.
std::string tagged(const std::string& name, const std::string& record) {
  return shared_record_tag(name, record) + " " + record;
}

class SharedCacheTest : public ::testing::Test {
 protected:
  LogCapture log{"orvane.packages.policy.rule_arbiter"};
  RedisServer redis;
};

TEST_F(SharedCacheTest, StoresATaggedDiskRecordWithATimeToLive) {
  SharedCache cache(settings_for(redis, 600));
  EXPECT_EQ(cache.get("1|X|2"), nullptr);
  cache.put("1|X|2", sample());
  EXPECT_EQ(*cache.get("1|X|2"), without_raw(sample()));
  EXPECT_EQ(cache.get("1|X|3"), nullptr);
  const std::string stored = redis.command({"GET", "orvane:verdict:1|X|2"});
  const std::string record = stored.substr(stored.find(' ') + 1);
  EXPECT_EQ(stored, tagged("orvane:verdict:1|X|2", record));
  EXPECT_EQ(common::parse_json(record), DiskCache::serialize(*sample()));
  EXPECT_THAT(stored, HasSubstr("\\u00dcberweisung"));
  EXPECT_EQ(redis.command({"TTL", "orvane:verdict:1|X|2"}), "600");
  EXPECT_TRUE(warnings(log).empty());
}

TEST_F(SharedCacheTest, AHitRenewsTheTimeToLive) {
  SharedCache cache(settings_for(redis, 600));
  cache.put("k", sample());
  // Cut to 5 s by hand, so a later reading of 600 can come only from the get.
  redis.command({"EXPIRE", "orvane:verdict:k", "5"});
  ASSERT_NE(cache.get("k"), nullptr);
  EXPECT_EQ(redis.command({"TTL", "orvane:verdict:k"}), "600");
}

TEST_F(SharedCacheTest, EntriesExpire) {
  SharedCache cache(settings_for(redis, 1));
  cache.put("k", sample());
  // This hit renews the one-second lifetime, so the sleep has to outlast a full second counted
  // from here.
  ASSERT_NE(cache.get("k"), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(cache.get("k"), nullptr);
}

// Records that a writer holding the fleet key stored but that are not verdicts are not served.
class InvalidSharedValue : public SharedCacheTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(InvalidSharedValue, IsIgnoredWithAWarning) {
  SharedCache cache(settings_for(redis));
  ASSERT_EQ(redis.command({"SET", "orvane:verdict:k", tagged("orvane:verdict:k", GetParam())}), "OK");
  EXPECT_EQ(cache.get("k"), nullptr);
  ASSERT_EQ(warnings(log).size(), 1u);
  EXPECT_THAT(warnings(log)[0], HasSubstr("orvane:verdict:k ignored: not a valid verdict"));
  cache.put("k", sample());  // a verdict judged afresh replaces it
  EXPECT_NE(cache.get("k"), nullptr);
}

// These range from empty text and broken JSON to objects with missing fields, a wrong type or an
// unknown verdict. The last is balanced JSON nested 5000 levels deep, which would cost a recursive
// reader stack space at every level.
INSTANTIATE_TEST_SUITE_P(Values, InvalidSharedValue,
                         ::testing::Values("", "not json", "{}", R"({"harmful": "no", "verdicts": []})",
                                           R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "maybe"}]})",
                                           std::string(5000, '[') + std::string(5000, ']')));

// Whoever can write to the Redis without the fleet key cannot make a replica serve a verdict: not
// by storing one, not by copying an allowed request's entry over a blocked one's.
TEST_F(SharedCacheTest, ValuesNotStoredWithTheFleetKeyAreIgnoredWithAWarning) {
  SharedCache cache(settings_for(redis));
  cache.put("allowed", std::make_shared<const JudgeVerdict>(JudgeVerdict{.harmful = false}));
  const std::string allowed = redis.command({"GET", "orvane:verdict:allowed"});
  const std::string record = allowed.substr(allowed.find(' ') + 1);
  std::string flipped = allowed;
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  const std::vector<std::pair<std::string, std::string>> forged = {
      {"a record without a tag", record},
      {"the tag of another entry", allowed},
      {"a changed tag", flipped},
      {"a tag cut short", allowed.substr(0, 10) + " " + record},
      {"a tag of another secret", std::string(64, 'a') + " " + record},
  };
  for (const auto& [what, value] : forged) {
    SCOPED_TRACE(what);
    log.clear();
    ASSERT_EQ(redis.command({"SET", "orvane:verdict:blocked", value}), "OK");
    EXPECT_EQ(cache.get("blocked"), nullptr);
    ASSERT_EQ(warnings(log).size(), 1u);
    EXPECT_THAT(warnings(log)[0], HasSubstr("orvane:verdict:blocked ignored: not stored with this fleet's key"));
  }
  EXPECT_NE(cache.get("allowed"), nullptr);
}

TEST_F(SharedCacheTest, AHostNameIsLookedUpAndEachOfItsAddressesTried) {
  SharedCacheSettings settings = settings_for(redis);
  settings.host = "localhost";  // may give ::1 first, where the server does not listen
  SharedCache cache(settings);
  cache.put("k", sample());
  EXPECT_NE(cache.get("k"), nullptr);
  EXPECT_TRUE(warnings(log).empty());
}

// A resolver that stalls must not hold the request past the connect time-out: the call ends
// while the lookup is still outstanding, and the tier is skipped with a warning.
TEST(SharedCacheLookup, AStalledNameLookupEndsWithTheConnectTimeOut) {
  LogCapture log{"orvane.packages.policy.rule_arbiter"};
  SharedCacheSettings settings = SharedCacheSettings::from_url("redis://cache.stalled-dns.test:6379");
  settings.connect_timeout = std::chrono::milliseconds(100);
  orvane::testing::stalled_dns::arm();
  SharedCache cache(settings);
  EXPECT_EQ(cache.get("k"), nullptr);
  EXPECT_FALSE(orvane::testing::stalled_dns::release()) << "the call waited for the name lookup";
  ASSERT_EQ(warnings(log).size(), 1u);
  EXPECT_THAT(warnings(log)[0], HasSubstr("looking up cache.stalled-dns.test took longer than 100 ms"));
}

TEST_F(SharedCacheTest, AKeyOfAnotherKindIsIgnoredWithoutStoppingTheTier) {
  SharedCache cache(settings_for(redis));
  // A GET on a list makes Redis answer with a type error. The connection is still good, so this
  // must not start the back-off: the put below follows at once and has to succeed.
  redis.command({"LPUSH", "orvane:verdict:k", "x"});
  EXPECT_EQ(cache.get("k"), nullptr);
  cache.put("other", sample());
  EXPECT_NE(cache.get("other"), nullptr);
}

TEST(SharedCacheAuth, AWrongPasswordSkipsTheTierWithAWarning) {
  LogCapture log("orvane.packages.policy.rule_arbiter");
  RedisServer redis("right-password");
  SharedCacheSettings wrong = settings_for(redis);
  wrong.password = "wrong-password";
  SharedCache refused(wrong);
  refused.put("k", sample());
  // The failed put began a back-off of 200 ms, and this get falls inside it, so it adds no second
  // warning.
  EXPECT_EQ(refused.get("k"), nullptr);
  ASSERT_EQ(warnings(log).size(), 1u);  // one per back-off period
  EXPECT_THAT(warnings(log)[0], HasSubstr("shared verdict cache skipped for 0.2 s"));

  // A separate cache with its own back-off, so it can connect at once.
  SharedCache accepted(settings_for(redis));
  accepted.put("k", sample());
  EXPECT_NE(accepted.get("k"), nullptr);
}

TEST_F(SharedCacheTest, ARedisThatStopsIsSkippedAndComesBack) {
  SharedCache cache(settings_for(redis));
  cache.put("before", sample());
  ASSERT_NE(cache.get("before"), nullptr);

  redis.stop();
  // Ten calls in all, but only the first finds out that Redis is gone; the others are skipped
  // within the back-off and log nothing.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cache.get("before"), nullptr);
    cache.put("during", sample());
  }
  EXPECT_EQ(warnings(log).size(), 1u);

  redis.start();  // an empty Redis on the same port
  // Longer than the 200 ms back-off, so the next call tries Redis again.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  cache.put("after", sample());
  EXPECT_NE(cache.get("after"), nullptr);
  EXPECT_EQ(cache.get("during"), nullptr);  // never stored, never served
}

// Redis closes idle connections after its `timeout`, and an operator may kill clients: the pooled
// connection is then dead while Redis is fine, which is no reason to skip the tier.
TEST_F(SharedCacheTest, AConnectionTheServerClosedIsReplacedWithoutSkippingTheTier) {
  const std::vector<std::pair<std::string, std::function<void()>>> closings = {
      {"client kill", [this] { redis.command({"CLIENT", "KILL", "TYPE", "normal"}); }},
      {"idle time-out", [this] {
         redis.command({"CONFIG", "SET", "timeout", "1"});
         std::this_thread::sleep_for(std::chrono::milliseconds(2500));
         redis.command({"CONFIG", "SET", "timeout", "0"});
       }},
  };
  for (const auto& [how, close_connections] : closings) {
    SCOPED_TRACE(how);
    SharedCache cache(settings_for(redis));
    cache.put("k-" + how, sample());  // leaves its connection in the pool
    close_connections();
    EXPECT_NE(cache.get("k-" + how), nullptr);
    close_connections();
    cache.put("later-" + how, sample());
    EXPECT_EQ(redis.command({"EXISTS", "orvane:verdict:later-" + how}), "1");
    EXPECT_TRUE(warnings(log).empty());
  }
}

// A "Redis" on a loopback port that holds one conversation, `talk`, with the first client that
// connects; `talk` gets the socket and returns once it is done or the client has gone.
class FakeRedis {
 public:
  explicit FakeRedis(std::function<void(int)> talk) : talk_(std::move(talk)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      talk_(client);
      close(client);
    });
  }
  ~FakeRedis() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  SharedCacheSettings settings() const {
    SharedCacheSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port_;
    settings.retry_after = std::chrono::milliseconds(200);
    settings.connect_timeout = settings.command_timeout = std::chrono::milliseconds(300);
    return settings;
  }

 private:
  std::function<void(int)> talk_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

bool send_all(int socket, const std::string& bytes) {
  return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Answers the first command with the start of a long text, then sends the rest by `send_rest`.
std::function<void(int)> misbehaving(std::function<void(int)> send_rest) {
  return [send_rest = std::move(send_rest)](int client) {
    char command[512];
    if (recv(client, command, sizeof command, 0) > 0) send_rest(client);
  };
}

// A reply is outside input: neither one sent a byte at a time nor one of hundreds of megabytes may
// hold a request or fill the memory; the tier is skipped instead.
TEST(SharedCacheReplies, ASlowOrEndlessReplyEndsTheExchange) {
  std::atomic<std::size_t> sent{0};
  const std::vector<std::pair<std::string, std::function<void(int)>>> servers = {
      {"a byte at a time", [&sent](int client) {
         if (!send_all(client, "$1000\r\n")) return;
         for (int i = 0; i < 1000 && send_all(client, "x"); ++i, ++sent) {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
       }},
      {"500 MB", [&sent](int client) {
         if (!send_all(client, "$500000000\r\n")) return;
         const std::string chunk(1 << 16, 'x');
         while (sent < 500000000u && send_all(client, chunk)) sent += chunk.size();
       }},
      {"500 MB as an array of short texts", [&sent](int client) {
         if (!send_all(client, "*2147483647\r\n")) return;
         const std::string element = "$65536\r\n" + std::string(1 << 16, 'x') + "\r\n";
         while (sent < 500000000u && send_all(client, element)) sent += element.size();
       }},
  };
  for (const auto& [how, send_rest] : servers) {
    SCOPED_TRACE(how);
    LogCapture log("orvane.packages.policy.rule_arbiter");
    sent = 0;
    {
      FakeRedis redis(misbehaving(send_rest));
      SharedCache cache(redis.settings());
      EXPECT_EQ(cache.get("k"), nullptr);
    }  // the server's thread ends once the client has gone
    EXPECT_LT(sent.load(), std::size_t{64} << 20);  // socket buffers hold a few megabytes
    if (how == "a byte at a time") {
      EXPECT_LT(sent.load(), 1000u);
    }
    ASSERT_EQ(warnings(log).size(), 1u);
    EXPECT_THAT(warnings(log)[0], HasSubstr("shared verdict cache skipped"));
  }
}

TEST(SharedCacheSettingsTest, ReadsTheUrl) {
  const auto plain = SharedCacheSettings::from_url("redis://cache.internal:6380");
  EXPECT_EQ(plain.host, "cache.internal");
  EXPECT_EQ(plain.port, 6380);
  EXPECT_EQ(plain.password, "");
  EXPECT_EQ(plain.db, 0);
  const auto full = SharedCacheSettings::from_url("redis://:s3cr@t@10.0.0.7:6379/2");
  EXPECT_EQ(full.host, "10.0.0.7");
  EXPECT_EQ(full.password, "s3cr@t");
  EXPECT_EQ(full.user, "");
  EXPECT_EQ(full.db, 2);
  EXPECT_EQ(SharedCacheSettings::from_url("redis://gateway:pw@host").user, "gateway");
  EXPECT_EQ(SharedCacheSettings::from_url("redis://host").port, 6379);
  // An IPv6 address stands in brackets, so that the colons inside it are not taken for a port.
  const std::vector<std::tuple<std::string, std::string, int>> bracketed = {
      {"redis://[::1]:6380", "::1", 6380},
      {"redis://[::1]", "::1", 6379},
      {"redis://:pw@[fe80::1]:7000/3", "fe80::1", 7000},
  };
  for (const auto& [url, host, port] : bracketed) {
    const auto parsed = SharedCacheSettings::from_url(url);
    EXPECT_EQ(parsed.host, host) << url;
    EXPECT_EQ(parsed.port, port) << url;
  }
  for (const char* bad : {"http://host:6379", "redis://", "redis://host:0", "redis://host:port", "redis://host/x",
                          "redis://password@host"}) {
    EXPECT_THROW(SharedCacheSettings::from_url(bad), std::invalid_argument) << bad;
  }
}

// The warning that turns the tier off quotes the error: a URL whose host was left out must not
// put its password there, where it reads as a port.
TEST(SharedCacheSettingsTest, AnErrorNeverQuotesThePassword) {
  for (const char* url : {"redis://default:hunter2", "redis://:hunter2", "redis://:hunter2/0"}) {
    try {
      SharedCacheSettings::from_url(url);
      ADD_FAILURE() << url << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), Not(HasSubstr("hunter2"))) << url;
    }
  }
}

// Takes `delay` over each reply: AUTH and SELECT answer +OK, GET answers nil and EXPIRE 0. Only
// whole commands sent in one piece are understood, which is what the client sends.
std::function<void(int)> slow(std::chrono::milliseconds delay) {
  return [delay](int client) {
    char buffer[4096];
    for (ssize_t got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;) {
      const std::string text(buffer, static_cast<std::size_t>(got));
      for (std::size_t at = text.find('*'); at != std::string::npos; at = text.find("\r\n*", at + 1)) {
        const std::size_t name = text.find("\r\n", text.find('$', at)) + 2;
        const std::string command = text.substr(name, text.find("\r\n", name) - name);
        std::this_thread::sleep_for(delay);
        const std::string reply = command == "GET" ? "$-1\r\n" : command == "EXPIRE" ? ":0\r\n" : "+OK\r\n";
        if (!send_all(client, reply)) return;
        if (at + 1 >= text.size()) break;
      }
    }
  };
}

// The command time-out bounds the whole exchange: a new connection's AUTH and SELECT do not each
// get a time-out of their own on top of it.
TEST(SharedCacheReplies, LoggingInAndChoosingTheDatabaseShareTheCommandTimeOut) {
  LogCapture log("orvane.packages.policy.rule_arbiter");
  FakeRedis redis(slow(std::chrono::milliseconds(400)));
  SharedCacheSettings settings = SharedCacheSettings::from_url("redis://:pw@127.0.0.1:" + std::to_string(redis.port()) + "/2");
  settings.connect_timeout = std::chrono::milliseconds(2000);
  settings.command_timeout = std::chrono::milliseconds(1000);  // AUTH, SELECT, GET and EXPIRE take 1.6 s
  SharedCache cache(settings);
  EXPECT_EQ(cache.get("k"), nullptr);
  ASSERT_EQ(warnings(log).size(), 1u);
  EXPECT_THAT(warnings(log)[0], HasSubstr("shared verdict cache skipped"));
}

// Threads share the pool while the server keeps closing its connections.
TEST_F(SharedCacheTest, ManyThreadsShareThePool) {
  SharedCacheSettings settings = settings_for(redis);
  settings.retry_after = std::chrono::milliseconds(0);  // a killed connection must not stop the others
  SharedCache cache(settings);
  std::atomic<bool> stop{false};
  std::thread killer([&] {
    while (!stop) {
      redis.command({"CLIENT", "KILL", "TYPE", "normal"});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string key = "k" + std::to_string((t * 7 + i) % 23);
        cache.put(key, sample());
        if (cache.get(key) != nullptr) ++hits;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  stop = true;
  killer.join();
  EXPECT_GT(hits.load(), 0);
}

// Workers forked from a process that had already used the tier, as a pre-forking server does:
// a pooled connection shared by several processes would hand one worker the reply to another's
// GET, and so another request's verdict.
TEST_F(SharedCacheTest, WorkersForkedAfterUseNeverGetEachOthersVerdicts) {
  constexpr int kWorkers = 4;
  constexpr int kKeys = 40;
  const auto verdict_for = [](const std::string& key) {
    JudgeVerdict v = *sample();
    v.raw.clear();
    v.harm_category = key;
    return std::make_shared<const JudgeVerdict>(std::move(v));
  };
  SharedCache cache(settings_for(redis));
  for (int i = 0; i < kKeys; ++i) cache.put("k" + std::to_string(i), verdict_for("k" + std::to_string(i)));
  ASSERT_NE(cache.get("k0"), nullptr);  // leaves the connection in the pool
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int wrong = 0;  // a miss included: Redis holds every key
      for (int round = 0; round < 50; ++round) {
        for (int i = w; i < kKeys; i += kWorkers) {
          const std::string key = "k" + std::to_string(i);
          const VerdictPtr hit = cache.get(key);
          if (hit == nullptr || hit->harm_category != key) ++wrong;
        }
      }
      ::_exit(wrong == 0 ? 0 : 1);
    }
    workers.push_back(pid);
  }
  for (const pid_t pid : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a worker missed or was served another key's verdict";
  }
  const VerdictPtr parents = cache.get("k1");
  ASSERT_NE(parents, nullptr);
  EXPECT_EQ(parents->harm_category, "k1");
}

// A verdict no replica would read back (its rules come from the caller and may be long) must not
// be stored: every read of it would take the tier away from every other request for a while.
TEST_F(SharedCacheTest, AVerdictTooLongToReadBackIsNotStored) {
  const auto with_rule_of = [](std::size_t length) {
    JudgeVerdict v = *sample();
    v.raw.clear();
    v.verdicts = {Json{{"rule", std::string(length, 'r')}, {"verdict", "block"}}};
    return v;
  };
  const auto stored_size = [](const JudgeVerdict& v) {  // the record after its tag and a space
    return 65 + common::write_json(DiskCache::serialize(v), common::NonAscii::Escape).size();
  };
  const std::size_t framing = stored_size(with_rule_of(0));
  const std::size_t longest = (std::size_t{1} << 20) - 64;  // what a read still accepts, with room to spare
  SharedCache cache(settings_for(redis));
  cache.put("small", sample());
  for (const auto& [size, kept] : std::vector<std::pair<std::size_t, bool>>{
           {longest, true}, {longest + 1, false}, {std::size_t{2} << 20, false}}) {
    SCOPED_TRACE(size);
    const JudgeVerdict v = with_rule_of(size - framing);
    ASSERT_EQ(stored_size(v), size);
    const std::string key = "rule-" + std::to_string(size);
    cache.put(key, std::make_shared<const JudgeVerdict>(v));
    EXPECT_EQ(redis.command({"EXISTS", "orvane:verdict:" + key}), kept ? "1" : "0");
    const VerdictPtr back = cache.get(key);
    if (kept) {
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(*back, v);
    } else {
      EXPECT_EQ(back, nullptr);
    }
    EXPECT_NE(cache.get("small"), nullptr);
  }
  EXPECT_TRUE(warnings(log).empty());
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter::detail
