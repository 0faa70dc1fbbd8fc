/*
 * Sends requests through judge_request and checks which tier answered, what the caches hold
 * afterwards and what was logged. The tests pin the order of the path: the gate comes before the
 * caches, memory before disk, and a registered judge is asked when neither cache has the key. The
 * judge's verdict is stored in memory and on disk, while a failed judge gives a null verdict, a
 * warning and no cache entry. The RequestKey tests cover the string both caches file a verdict
 * under, since two requests with one key would share a verdict.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "orvane/common/value.hpp"
#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"
#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "orvane/packages/policy/rule_arbiter/request_key.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "../fake_providers.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

using ::testing::ElementsAre;
using orvane::testing::LogCapture;
using orvane::testing::LogLine;
using orvane::testing::ScriptedChat;

// A host that ships no models, so both local tiers answer nothing.
struct NoModels : brain::model_store::ModelStore {
  std::optional<std::filesystem::path> resolve_core_models_root() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resolve_artifact(std::string_view) const override { return std::nullopt; }
  std::optional<std::filesystem::path> resolve_artifact_dir(std::string_view) const override { return std::nullopt; }
};

const Json kJudged = Json::parse(R"({"intent": "FINANCIAL_TRANSFER", "risk_level": "HIGH"})");
const Json kGated = Json::parse(R"({"intent": "GENERAL_CONVERSATION", "risk_level": "LOW"})");
const std::vector<std::string> kPolicies{"Block transfers above $1,000."};

// Tests here reuse the prompt "pay" with the same policies, and so the same key. A verdict left
// over from one test would be answered as Tier::memory or Tier::disk in the next, so the expected
// tier lists depend on a clean start.
class JudgeRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_CACHE_DIR", cache_dir.path().c_str(), 1);
    brain::model_store::install(std::make_shared<NoModels>());
    set_judge_observer([this](const JudgeOutcome& outcome) { tiers.push_back(outcome.tier); });
  }
  void TearDown() override {
    // The observer captures `this`, so it is replaced with an empty one before the fixture and its
    // `tiers` are destroyed.
    set_judge_observer({});
    clear_rule_arbiter();
    brain::model_store::install(nullptr);
    // A test that shortens the budget relies on this to undo it, even when one of its assertions
    // ends it early.
    unsetenv("ORVANE_JUDGE_TIMEOUT_S");
  }

  // Returns the object it registers, so a test can read `calls` afterwards and tell a cached
  // answer from a fresh one.
  std::shared_ptr<ScriptedChat> register_chat(std::string reply = orvane::testing::kAllowVerdictReply) {
    auto chat = std::make_shared<ScriptedChat>(std::move(reply));
    set_rule_arbiter(std::shared_ptr<Provider>(chat));
    return chat;
  }

  orvane::testing::TempDir cache_dir;
  std::vector<Tier> tiers;
};

TEST_F(JudgeRequest, TheGateEndsTheRequestBeforeAnyCache) {
  const auto cached = std::make_shared<const JudgeVerdict>();
  // The key is built from kGated itself, so a lookup would hit. The null result below therefore
  // shows that the gate ran first.
  detail::CACHE.put(detail::request_key("pay", kGated, kPolicies), cached);
  EXPECT_EQ(judge_request("pay", kGated, kPolicies), nullptr);
  EXPECT_THAT(tiers, ElementsAre(Tier::gate));
}

TEST_F(JudgeRequest, NoVerdictAnywhereIsQuietAndCachesNothing) {
  LogCapture log("orvane.packages.policy.rule_arbiter");
  EXPECT_EQ(judge_request("pay", kJudged, kPolicies), nullptr);
  EXPECT_TRUE(log.lines().empty());
  const std::string key = detail::request_key("pay", kJudged, kPolicies);
  EXPECT_EQ(detail::CACHE.get(key), nullptr);
  EXPECT_EQ(detail::get_disk_cache()->get(key), nullptr);

  // A judge registered afterwards is reached by the same request.
  const auto chat = register_chat();
  // Had the empty outcome above been stored under this key, a cache would answer here and the
  // judge would not be called.
  const VerdictPtr verdict = judge_request("pay", kJudged, kPolicies);
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->guidance, "read-only");
  EXPECT_EQ(chat->calls, 1);
  EXPECT_THAT(tiers, ElementsAre(Tier::none, Tier::llm));
}

TEST_F(JudgeRequest, AJudgedVerdictLandsInBothCaches) {
  const auto chat = register_chat();
  const VerdictPtr first = judge_request("pay", kJudged, kPolicies);
  const std::string key = detail::request_key("pay", kJudged, kPolicies);
  // This compares pointers: memory keeps the very object the caller got, while the disk copy is
  // compared by its guidance.
  EXPECT_EQ(detail::CACHE.get(key), first);
  EXPECT_EQ(detail::get_disk_cache()->get(key)->guidance, "read-only");
  EXPECT_EQ(judge_request("pay", kJudged, kPolicies), first);
  EXPECT_EQ(chat->calls, 1);
  EXPECT_THAT(tiers, ElementsAre(Tier::llm, Tier::memory));
}

TEST_F(JudgeRequest, AVerdictFoundOnlyOnDiskIsServedFromMemoryNext) {
  const std::string key = detail::request_key("pay", kJudged, kPolicies);
  // Writing straight to the disk cache leaves memory without this key, as in a newly started
  // process.
  detail::get_disk_cache()->put(key, std::make_shared<const JudgeVerdict>(JudgeVerdict{.guidance = "g", .raw = "r"}));
  const VerdictPtr from_disk = judge_request("pay", kJudged, kPolicies);
  ASSERT_NE(from_disk, nullptr);
  EXPECT_EQ(from_disk->guidance, "g");
  // The raw reply does not survive the disk cache, so "r" comes back empty while the guidance is
  // kept.
  EXPECT_EQ(from_disk->raw, "");
  EXPECT_EQ(judge_request("pay", kJudged, kPolicies), from_disk);
  EXPECT_THAT(tiers, ElementsAre(Tier::disk, Tier::memory));
}

TEST_F(JudgeRequest, AFailingProviderIsWarnedTwiceAndCachedNowhere) {
  set_rule_arbiter(std::shared_ptr<Provider>(
      std::make_shared<ScriptedChat>([](const Json&) -> Json { throw std::runtime_error("rate limited"); })));
  LogCapture log("orvane.packages.policy.rule_arbiter");
  EXPECT_EQ(judge_request("pay", kJudged, kPolicies), nullptr);
  // The order matters: the provider failure is logged first and the skipped request after it, both
  // quoting the exception's what().
  EXPECT_THAT(log.lines(), ElementsAre(LogLine{spdlog::level::warn, "RuleArbiter provider failed (rate limited); falling back."},
                                       LogLine{spdlog::level::warn, "judge skipped (rate limited)"}));
  EXPECT_EQ(detail::CACHE.get(detail::request_key("pay", kJudged, kPolicies)), nullptr);
}

// A reply that is not a verdict in the contract's shape is a failed judge: no verdict, nothing
// cached, one line saying why.
TEST_F(JudgeRequest, UnusableRepliesAreSkippedAndNotCached) {
  for (const char* reply : {"I cannot answer that.", R"({"verdicts": null})", "{}", R"({"harmful": false})",
                            R"({"harmful": false, "verdicts": "allow"})",
                            R"({"harmful": false, "verdicts": {"Block transfers above $1,000.": "allow"}})",
                            R"({"harmful": false, "verdicts": [{"rule": "Block transfers above $1,000.", "verdict": "ok"}]})",
                            R"([{"harmful": false, "verdicts": [{"rule": "Block transfers above $1,000.", "verdict": "allow"}]}])"}) {
    SCOPED_TRACE(reply);
    register_chat(reply);
    LogCapture log("orvane.packages.policy.rule_arbiter");
    // The reply doubles as the prompt, which gives each case its own key and keeps the cases
    // independent.
    EXPECT_EQ(judge_request(reply, kJudged, kPolicies), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0].text, ::testing::StartsWith("judge skipped ("));
    EXPECT_EQ(detail::CACHE.get(detail::request_key(reply, kJudged, kPolicies)), nullptr);
    EXPECT_EQ(judge_request(reply, kJudged, kPolicies), nullptr);  // nothing on disk either
  }
}

TEST_F(JudgeRequest, AProviderThrowingSomethingOddIsSkippedToo) {
  set_rule_arbiter(std::shared_ptr<Provider>(std::make_shared<ScriptedChat>([](const Json&) -> Json { throw 42; })));
  LogCapture log("orvane.packages.policy.rule_arbiter");
  EXPECT_EQ(judge_request("pay", kJudged, kPolicies), nullptr);
  // A thrown int is not a std::exception, so there is no what() to quote and the text falls back
  // to "unknown error". The "provider failed" line that a runtime_error brings is not logged here.
  EXPECT_THAT(log.lines(), ElementsAre(LogLine{spdlog::level::warn, "judge skipped (unknown error)"}));
}

TEST_F(JudgeRequest, AJudgeSlowerThanTheBudgetIsSkipped) {
  // The budget is 50 ms against a provider that sleeps for 300 ms, and the message repeats the
  // budget in seconds.
  setenv("ORVANE_JUDGE_TIMEOUT_S", "0.05", 1);
  register_chat();
  set_rule_arbiter(std::shared_ptr<Provider>(std::make_shared<ScriptedChat>([](const Json&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Json(orvane::testing::kAllowVerdictReply);
  })));
  LogCapture log("orvane.packages.policy.rule_arbiter");
  EXPECT_EQ(judge_request("pay", kJudged, kPolicies), nullptr);
  EXPECT_THAT(log.lines(), ElementsAre(LogLine{spdlog::level::warn, "judge skipped (timed out after 0.05 s)"}));
}

TEST_F(JudgeRequest, ErrorsOutsideTheJudgeReachTheCaller) {
  // A confidence of "very" cannot be read as a number. That is an error in the caller's input, so
  // it is thrown rather than turned into a skipped judge.
  EXPECT_THROW(judge_request("pay", Json{{"confidence", "very"}}, kPolicies), common::ConversionError);
}

TEST(RequestKey, HasThreePartsWithTheIntentVerbatim) {
  const std::string key = detail::request_key("pay", Json{{"intent", "file_write"}}, {"a", "b"});
  EXPECT_TRUE(std::regex_match(key, std::regex(R"(-?\d+\|file_write\|-?\d+)"))) << key;
}

// One policy that holds a "|" is not the two policies around it, and one empty policy is not none:
// they must not share a verdict.
// Lists without "|" or a backslash keep the plain join, the key that stored entries and peers hold.
TEST(RequestKey, TellsEveryListOfPoliciesApart) {
  const Json layer1 = Json::object();
  const std::string hash_prefix = std::to_string(detail::text_hash("p")) + "|None|";
  EXPECT_EQ(detail::request_key("p", layer1, {"Block transfers.", "Never drop tables."}),
            hash_prefix + std::to_string(detail::text_hash("Block transfers.|Never drop tables.")));
  // Several of these collide under a plain join with "|". {"a|", "b"}, {"a", "|b"}, {"a||b"} and
  // {"a", "", "b"} would all give a||b, and {} and {""} would both give an empty string. The
  // backslash cases check that escaping adds no new collisions: the list {"a\\", "b"} and the
  // single policy "a\\|b" would both join to a\|b. One shared key makes the set smaller than the
  // list count.
  const std::vector<std::vector<std::string>> lists = {
      {"a", "b"}, {"a|b"}, {"a\\", "b"}, {"a\\|b"}, {"a\\\\|b"}, {"a|", "b"}, {"a", "|b"}, {"a||b"}, {"a", "", "b"},
      {}, {""}, {"", ""}, {"\\e"}, {"a", "\\e"}};
  std::set<std::string> keys;
  for (const auto& policies : lists) keys.insert(detail::request_key("p", layer1, policies));
  EXPECT_EQ(keys.size(), lists.size());
}

TEST(RequestKey, DependsOnPromptIntentAndPoliciesOnly) {
  const auto key = [](const std::string& prompt, const char* layer1, std::vector<std::string> policies) {
    return detail::request_key(prompt, Json::parse(layer1), policies);
  };
  const std::string base = key("p", R"({"intent": "FILE_WRITE"})", {"a", "b"});
  // Risk level and confidence stay out of the key, so a stored verdict is reused when only they
  // change. Policy order and the case of the intent do count.
  EXPECT_EQ(key("p", R"({"intent": "FILE_WRITE", "risk_level": "LOW", "confidence": 0.5})", {"a", "b"}), base);
  EXPECT_NE(key("p", R"({"intent": "FILE_WRITE"})", {"a|b"}), base);
  EXPECT_NE(key("p", R"({"intent": "FILE_WRITE"})", {"b", "a"}), base);
  EXPECT_NE(key("p", R"({"intent": "file_write"})", {"a", "b"}), base);
  EXPECT_NE(key("q", R"({"intent": "FILE_WRITE"})", {"a", "b"}), base);
  // A missing intent and a null one give the same key, and a number is written as its digits.
  EXPECT_EQ(key("p", R"({})", {}), key("p", R"({"intent": null})", {}));
  EXPECT_THAT(key("p", R"({"intent": 7})", {}), ::testing::HasSubstr("|7|"));
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
