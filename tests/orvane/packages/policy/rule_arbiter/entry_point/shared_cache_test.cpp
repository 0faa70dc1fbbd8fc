#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "orvane/common/json_parse.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/shared_cache.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

using ::testing::HasSubstr;
using orvane::testing::LogCapture;
using orvane::testing::RedisServer;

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

JudgeVerdict without_raw(const VerdictPtr& v) {
  JudgeVerdict copy = *v;
  copy.raw.clear();
  return copy;
}

SharedCacheSettings settings_for(const RedisServer& redis, long long ttl_s = 86400) {
  SharedCacheSettings settings = SharedCacheSettings::from_url(redis.url());
  settings.ttl_s = ttl_s;
  settings.retry_after = std::chrono::milliseconds(200);
  // A loaded test machine must not turn a slow answer into a skipped tier.
  settings.connect_timeout = settings.command_timeout = std::chrono::milliseconds(2000);
  return settings;
}

std::vector<std::string> warnings(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.level == spdlog::level::warn) out.push_back(line.text);
  }
  return out;
}

class SharedCacheTest : public ::testing::Test {
 protected:
  LogCapture log{"orvane.packages.policy.rule_arbiter"};
  RedisServer redis;
};

TEST_F(SharedCacheTest, StoresTheDiskRecordFormWithATimeToLive) {
  SharedCache cache(settings_for(redis, 600));
  EXPECT_EQ(cache.get("1|X|2"), nullptr);
  cache.put("1|X|2", sample());
  EXPECT_EQ(*cache.get("1|X|2"), without_raw(sample()));
  EXPECT_EQ(cache.get("1|X|3"), nullptr);
  const std::string stored = redis.command({"GET", "orvane:verdict:1|X|2"});
  EXPECT_EQ(common::parse_json(stored), DiskCache::serialize(*sample()));
  EXPECT_THAT(stored, HasSubstr("\\u00dcberweisung"));
  EXPECT_EQ(redis.command({"TTL", "orvane:verdict:1|X|2"}), "600");
  EXPECT_TRUE(warnings(log).empty());
}

TEST_F(SharedCacheTest, AHitRenewsTheTimeToLive) {
  SharedCache cache(settings_for(redis, 600));
  cache.put("k", sample());
  redis.command({"EXPIRE", "orvane:verdict:k", "5"});
  ASSERT_NE(cache.get("k"), nullptr);
  EXPECT_EQ(redis.command({"TTL", "orvane:verdict:k"}), "600");
}

TEST_F(SharedCacheTest, EntriesExpire) {
  SharedCache cache(settings_for(redis, 1));
  cache.put("k", sample());
  ASSERT_NE(cache.get("k"), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(cache.get("k"), nullptr);
}

// Values that another writer put under our names are not served.
class InvalidSharedValue : public SharedCacheTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(InvalidSharedValue, IsIgnoredWithAWarning) {
  SharedCache cache(settings_for(redis));
  ASSERT_EQ(redis.command({"SET", "orvane:verdict:k", GetParam()}), "OK");
  EXPECT_EQ(cache.get("k"), nullptr);
  ASSERT_EQ(warnings(log).size(), 1u);
  EXPECT_THAT(warnings(log)[0], HasSubstr("orvane:verdict:k ignored: not a valid verdict"));
  cache.put("k", sample());  // a verdict judged afresh replaces it
  EXPECT_NE(cache.get("k"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Values, InvalidSharedValue,
                         ::testing::Values("", "not json", "{}", R"({"harmful": "no", "verdicts": []})",
                                           R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "maybe"}]})",
                                           std::string(5000, '[') + std::string(5000, ']')));

TEST_F(SharedCacheTest, AKeyOfAnotherKindIsIgnoredWithoutStoppingTheTier) {
  SharedCache cache(settings_for(redis));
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
  EXPECT_EQ(refused.get("k"), nullptr);
  ASSERT_EQ(warnings(log).size(), 1u);  // one per back-off period
  EXPECT_THAT(warnings(log)[0], HasSubstr("shared verdict cache skipped for 0.2 s"));

  SharedCache accepted(settings_for(redis));
  accepted.put("k", sample());
  EXPECT_NE(accepted.get("k"), nullptr);
}

TEST_F(SharedCacheTest, ARedisThatStopsIsSkippedAndComesBack) {
  SharedCache cache(settings_for(redis));
  cache.put("before", sample());
  ASSERT_NE(cache.get("before"), nullptr);

  redis.stop();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cache.get("before"), nullptr);
    cache.put("during", sample());
  }
  EXPECT_EQ(warnings(log).size(), 1u);

  redis.start();  // an empty Redis on the same port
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
  for (const char* bad : {"http://host:6379", "redis://", "redis://host:0", "redis://host:port", "redis://host/x",
                          "redis://password@host"}) {
    EXPECT_THROW(SharedCacheSettings::from_url(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter::detail
