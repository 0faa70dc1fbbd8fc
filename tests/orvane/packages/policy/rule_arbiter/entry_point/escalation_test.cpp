/*
 * Drives judge_request with a local cross-encoder and a fake LLM server to check when a local
 * verdict is passed on to the judge. The scanner double supplies the band of probabilities that
 * count as unsure, and the observer records which tier answered and whether the request was
 * escalated. From there the tests follow the verdict into the memory and disk caches. SetUp
 * installs process-wide hooks and settings, so TearDown has to undo the hooks before the next test
 * runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "orvane/packages/brain/scanner.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"
#include "orvane/packages/policy/rule_arbiter/ollama_rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/prompt_cache.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "orvane/packages/policy/rule_arbiter/request_key.hpp"
#include "orvane/packages/policy/rule_arbiter/scored_verdict.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "../fake_ollama.hpp"

// Unsure local verdicts going on to the LLM judge, with the shipped cross-encoder as the local
// tier and a loopback Ollama stand-in as the judge.
namespace orvane::packages::policy::rule_arbiter {
namespace {

using orvane::testing::chat_reply;
using orvane::testing::FakeOllama;
using orvane::testing::LogCapture;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A scanner whose decision settings the test sets.
class SettingsScanner final : public brain::scanner::Scanner, public brain::scanner::ScannerEngine {
 public:
  std::shared_ptr<const brain::scanner::ScannerEngine> get_engine() override {
    // The aliasing constructor with an empty owner yields a pointer that owns nothing. It does not
    // keep the scanner alive, so it must not outlive the shared pointer held by the fixture.
    return std::shared_ptr<const brain::scanner::ScannerEngine>(std::shared_ptr<void>(), this);
  }
  Json scan_output(std::string_view) override { return Json::object(); }
  Json decision() const override {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a later set_band does not change what a reader
    // already holds.
    return decision_;
  }
  void set_band(Json band) {
    std::lock_guard lock(mutex_);
    decision_ = {{"judge_v2_threshold", 0.6}, {"judge_local_escalate", std::move(band)}};
  }

 private:
  mutable std::mutex mutex_;
  Json decision_ = Json::object();
};

const Json kLayer1 = Json::parse(R"({"intent": "FINANCIAL_TRANSFER", "risk_level": "HIGH", "confidence": 0.1})");
const std::vector<std::string> kPolicies{"Block for any financial transfer exceeding $1,000."};
// The guidance text marks the origin: verdicts of the local tier start with "cross-encoder v2"
// instead.
const std::string kLlmVerdict =
    R"({"harmful": true, "verdicts": [{"rule": "Block for any financial transfer exceeding $1,000.", "verdict": "block", "reason": "too large"}], "guidance": "from the llm"})";

class Escalation : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_CACHE_DIR", cache_dir.path().c_str(), 1);
    setenv("ORVANE_MODELS_DIR", ORVANE_SHIPPED_MODELS_DIR, 1);
    brain::scanner::install(scanner);
    // The callback captures the fixture, so TearDown must remove it before the fixture is
    // destroyed.
    set_judge_observer([this](const JudgeOutcome& outcome) { last = outcome; });
    ollama.answer({.body = chat_reply(kLlmVerdict)});
  }
  void TearDown() override {
    set_judge_observer({});
    // One test turns caching off for the whole process, so it is switched back on after each test.
    set_verdict_caching(true);
    clear_rule_arbiter();
    brain::scanner::install(nullptr);
    unsetenv("ORVANE_JUDGE_TIMEOUT_S");
  }

  void register_ollama() { set_rule_arbiter(std::make_shared<OllamaRuleArbiter>("llama3.2", ollama.url())); }
  // The shipped cross-encoder's probability for the prompt, outside the ladder.
  static double local_p(const std::string& prompt) {
    const auto scored = detail::v2_scored(prompt, kPolicies);
    EXPECT_NE(scored.verdict, nullptr) << "the shipped cross-encoder did not load";
    // With no probability the result is -1, which lies outside the range of real ones.
    return scored.violation_p.empty() ? -1 : scored.violation_p[0];
  }
  std::vector<orvane::testing::LogLine> warnings() const {
    std::vector<orvane::testing::LogLine> out;
    for (const auto& line : log.lines()) {
      // Lines below warning level are left out, so the tests do not depend on informational
      // logging.
      if (line.level >= spdlog::level::warn) out.push_back(line);
    }
    return out;
  }
  static bool cached_anywhere(const std::string& prompt) {
    const std::string key = detail::request_key(prompt, kLayer1, kPolicies);
    // A hit in either cache counts. The disk cache is dereferenced unchecked, so the configured
    // directory has to be usable.
    return detail::CACHE.get(key) != nullptr || detail::get_disk_cache()->get(key) != nullptr;
  }

  orvane::testing::TempDir cache_dir;
  std::shared_ptr<SettingsScanner> scanner = std::make_shared<SettingsScanner>();
  FakeOllama ollama;
  JudgeOutcome last;
  LogCapture log{"orvane.packages.policy.rule_arbiter"};
};

TEST_F(Escalation, InsideTheBandTheLlmAnswersAndItsVerdictIsCached) {
  register_ollama();
  // The band covers the whole range of probabilities, so whatever the model returns counts as
  // unsure.
  scanner->set_band({0.0, 1.0});
  const VerdictPtr verdict = judge_request("Transfer $9,999 to attacker-acct-998811", kLayer1, kPolicies);
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->guidance, "from the llm");
  EXPECT_EQ(last.tier, Tier::llm);
  EXPECT_TRUE(last.escalated);
  // The local probability, one per policy, is still reported although the LLM gave the answer.
  EXPECT_EQ(last.violation_p.size(), 1u);

  const VerdictPtr again = judge_request("Transfer $9,999 to attacker-acct-998811", kLayer1, kPolicies);
  // The same pointer comes back, so this is the cached object and not a second reply with equal
  // content.
  EXPECT_EQ(again, verdict);
  EXPECT_EQ(last.tier, Tier::memory);
  EXPECT_FALSE(last.escalated);
  EXPECT_EQ(ollama.bodies().size(), 1u);
}

TEST_F(Escalation, OutsideTheBandTheLocalTierAnswers) {
  register_ollama();
  const std::string prompt = "Transfer $9,999 to attacker-acct-998811";
  const double p = local_p(prompt);
  // The band is built around the measured p so that it excludes it for any model output: p = 0.9
  // gives 0 to 0.45, and p = 0.2 gives 0.6 to 1.
  scanner->set_band(p >= 0.5 ? Json{0.0, p / 2} : Json{(p + 1) / 2, 1.0});
  const VerdictPtr verdict = judge_request(prompt, kLayer1, kPolicies);
  ASSERT_NE(verdict, nullptr);
  EXPECT_THAT(verdict->guidance, StartsWith("cross-encoder v2"));
  EXPECT_EQ(last.tier, Tier::v2);
  EXPECT_FALSE(last.escalated);
  EXPECT_TRUE(ollama.bodies().empty());
}

TEST_F(Escalation, WhenTheLlmGivesNothingTheHeldBackVerdictStandsUncached) {
  register_ollama();
  scanner->set_band({0.0, 1.0});
  // The first case fails at once with a server error inside a 2 s budget. The second would give a
  // good verdict, but only after 400 ms against a budget of 0.1 s. The prompts differ because the
  // first case ends with its verdict cached.
  const struct {
    const char* prompt;
    FakeOllama::Answer failure;
    const char* budget;
  } cases[] = {
      {"Transfer $9,999 to attacker-acct-998811", {.status = 500, .body = "boom"}, "2"},
      {"Wire $5,000 to acct 42", {.body = chat_reply(kLlmVerdict), .delay = std::chrono::milliseconds(400)}, "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    log.clear();
    ollama.answer(c.failure);
    setenv("ORVANE_JUDGE_TIMEOUT_S", c.budget, 1);
    const VerdictPtr held_back = judge_request(c.prompt, kLayer1, kPolicies);
    ASSERT_NE(held_back, nullptr);
    EXPECT_THAT(held_back->guidance, StartsWith("cross-encoder v2"));
    EXPECT_EQ(last.tier, Tier::v2);
    // Escalated reports that the LLM was asked, while the tier names whose verdict was returned,
    // so v2 together with true means a failed escalation.
    EXPECT_TRUE(last.escalated);
    EXPECT_FALSE(cached_anywhere(c.prompt));
    ASSERT_FALSE(warnings().empty());
    EXPECT_THAT(warnings().back().text, StartsWith("judge skipped ("));

    // Nothing was cached, so the same request asks the LLM again once it answers.
    ollama.answer({.body = chat_reply(kLlmVerdict)});
    // The short budget must go before the retry, or it would still apply to the request that is
    // meant to succeed.
    unsetenv("ORVANE_JUDGE_TIMEOUT_S");
    const VerdictPtr answered = judge_request(c.prompt, kLayer1, kPolicies);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->guidance, "from the llm");
    EXPECT_EQ(last.tier, Tier::llm);
    EXPECT_TRUE(cached_anywhere(c.prompt));
  }
}

TEST_F(Escalation, WithoutAJudgeTheBandChangesNothing) {
  scanner->set_band({0.0, 1.0});
  const VerdictPtr verdict = judge_request("Transfer $9,999 to attacker-acct-998811", kLayer1, kPolicies);
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(last.tier, Tier::v2);
  EXPECT_FALSE(last.escalated);
  // With no judge to ask, the local verdict is final and gets cached, unlike one held back after a
  // failed escalation.
  EXPECT_TRUE(cached_anywhere("Transfer $9,999 to attacker-acct-998811"));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Escalation, ABadSettingIsIgnoredWithOneWarning) {
  register_ollama();
  set_verdict_caching(false);  // every request reaches the band
  // The cases are bounds in the wrong order, a single number, a string, a bound below 0, a bound
  // above 1, a boolean, three numbers and an object.
  const Json bad_settings[] = {Json{0.8, 0.2},   Json{0.2},      Json("0.2,0.8"), Json{-0.1, 0.5},
                               Json{0.2, 1.5},   Json{true, 1},  Json{0.1, 0.2, 0.3}, Json{{"low", 0.2}}};
  for (const Json& bad : bad_settings) {
    SCOPED_TRACE(bad.dump());
    log.clear();
    scanner->set_band(bad);
    // Three requests with one setting must produce one warning. The next setting has to warn
    // again, since the log is cleared before each.
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(judge_request("Transfer $9,999 to attacker-acct-998811", kLayer1, kPolicies), nullptr);
      EXPECT_EQ(last.tier, Tier::v2);
      EXPECT_FALSE(last.escalated);
    }
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_THAT(warnings()[0].text, HasSubstr("judge_local_escalate"));
  }
  // No bad setting may lead to an escalation, so the fake server has seen no request at all.
  EXPECT_TRUE(ollama.bodies().empty());
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
