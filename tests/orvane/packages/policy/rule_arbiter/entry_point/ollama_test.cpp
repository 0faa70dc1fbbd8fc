/*
 * Checks the judge that asks an Ollama chat server for a verdict. The first tests call `ask`
 * directly against a fake HTTP server and look at the request sent, the text taken from the reply
 * and the exceptions raised for bad exchanges. The fixture then registers the same judge and goes
 * through judge_request, where those exceptions become a null verdict and a "judge skipped" log
 * line. The last tests check that the time budget ends the call itself, whether the delay lies in
 * the answer or in the name lookup.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "orvane/packages/brain/model_store.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_request.hpp"
#include "orvane/packages/policy/rule_arbiter/ollama_rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/registry.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter_detail.hpp"
#include "support/log_capture.hpp"
#include "support/stalled_dns.hpp"
#include "support/temp_dir.hpp"
#include "../fake_ollama.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

using orvane::testing::chat_reply;
using orvane::testing::FakeOllama;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lets a test call the judge's own `ask`.
struct OpenOllama : OllamaRuleArbiter {
  using OllamaRuleArbiter::ask;
  using OllamaRuleArbiter::OllamaRuleArbiter;
};

TEST(OllamaRuleArbiter, HasItsDefaultsAndDropsTrailingSlashes) {
  const OllamaRuleArbiter defaults;
  EXPECT_EQ(defaults.model(), "llama3.2");
  EXPECT_EQ(defaults.host(), "http://127.0.0.1:11434");
  EXPECT_EQ(defaults.timeout_s(), 20);
  EXPECT_EQ(defaults.max_tokens(), 400);
  EXPECT_EQ(defaults.provider(), nullptr);
  EXPECT_EQ(OllamaRuleArbiter("m", "http://h:1///").host(), "http://h:1");
}

TEST(OllamaRuleArbiter, PostsTheExactBodyToTheChatEndpoint) {
  FakeOllama server;
  server.answer({.body = chat_reply(R"({"guidance": "ok"})")});
  // The extra slashes must be trimmed from the host, or the endpoint path would be appended after
  // them.
  const OpenOllama judge("llama3.2", server.url() + "//");
  EXPECT_EQ(judge.ask("Zoë pays €5"), R"({"guidance": "ok"})");
  ASSERT_EQ(server.bodies().size(), 1u);
  EXPECT_EQ(server.bodies()[0], judge.request_body("Zoë pays €5"));
  EXPECT_EQ(server.content_types()[0], "application/json");
  EXPECT_EQ(judge.request_body("Zoë pays €5"),
            R"({"model": "llama3.2", "messages": [{"role": "system", "content": )" +
                Json(std::string(detail::JUDGE_SYSTEM)).dump() +
                R"(}, {"role": "user", "content": "Zo\u00eb pays \u20ac5"}], "format": "json", "stream": false, )"
                R"("options": {"temperature": 0, "num_predict": 400}})");
}

TEST(OllamaRuleArbiter, ReadsTheMessageContentOrNothing) {
  FakeOllama server;
  const OpenOllama judge("m", server.url());
  // A reply without a message, or a message without content, reads as an empty string and not as
  // an error. Content that is not a string is turned into text, so 5 gives "5".
  const struct {
    std::string body;
    std::string expected;
  } cases[] = {
      {chat_reply("{\"harmful\": true}"), "{\"harmful\": true}"},
      {R"({"done": true})", ""},
      {R"({"message": {"role": "assistant"}})", ""},
      {R"({"message": {"content": 5}})", "5"},
  };
  for (const auto& c : cases) {
    server.answer({.body = c.body});
    EXPECT_EQ(judge.ask("x"), c.expected) << c.body;
  }
}

TEST(OllamaRuleArbiter, RaisesOnEveryFailedExchange) {
  FakeOllama server;
  const OpenOllama judge("m", server.url());
  // The 500 case carries a well-formed chat reply, so the status has to be checked and not just
  // the body. A null message is an error here, although a missing one is read as empty text. The
  // byte 0xff can never occur in valid UTF-8.
  const struct {
    FakeOllama::Answer answer;
    const char* mentions;
  } cases[] = {
      {{.status = 500, .body = chat_reply("{}")}, "HTTP 500"},
      {{.status = 404, .body = "model not found"}, "HTTP 404"},
      {{.body = "not json"}, "parse"},
      {{.body = "{\"message\": {\"content\": \"\xff\"}}"}, "not valid UTF-8"},
      {{.body = "[1]"}, "not a JSON object"},
      {{.body = R"({"message": "text"})"}, "message is not a JSON object"},
      {{.body = R"({"message": null})"}, "message is not a JSON object"},
  };
  for (const auto& c : cases) {
    server.answer(c.answer);
    try {
      judge.ask("x");
      // ADD_FAILURE records the failure without throwing by default, so the catch below does not
      // swallow it and the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.mentions;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.mentions));
    }
  }
}

TEST(OllamaRuleArbiter, AReplyLargerThanTheCapIsAnError) {
  FakeOllama server;
  const std::string big = chat_reply(std::string(5000, 'x'));
  server.answer({.body = big});
  try {
    OpenOllama("m", server.url(), 20, 1000).ask("x");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ollama reply is larger than 1000 bytes");
  }
  // The cap counts the whole HTTP body, JSON wrapper included, and is inclusive: a reply of
  // exactly big.size() bytes passes.
  EXPECT_EQ(OpenOllama("m", server.url(), 20, big.size()).ask("x"), std::string(5000, 'x'));
  // The default cap is 1 << 20, or 1,048,576 bytes.
  EXPECT_EQ(OpenOllama().max_reply_bytes(), std::size_t{1} << 20);
}

TEST(OllamaRuleArbiter, AClosedPortIsAnError) {
  int port = 0;
  {
    httplib::Server probe;
    port = probe.bind_to_any_port("127.0.0.1");
  }
  // A timeout of 2 seconds in place of the default 20 keeps the test short however the exchange
  // fails.
  const OpenOllama judge("m", "http://127.0.0.1:" + std::to_string(port), 2);
  EXPECT_THROW(judge.ask("x"), std::runtime_error);
}

class OllamaThroughTheEntryPoint : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_CACHE_DIR", cache_dir.path().c_str(), 1);
    // This path lies in the fresh temporary directory and is not created here, so no local model
    // can answer before the Ollama judge is asked.
    setenv("ORVANE_MODELS_DIR", (cache_dir.path() / "no-models").c_str(), 1);
    set_rule_arbiter(std::make_shared<OllamaRuleArbiter>("llama3.2", server.url()));
  }
  void TearDown() override {
    clear_rule_arbiter();
    unsetenv("ORVANE_JUDGE_TIMEOUT_S");
  }

  orvane::testing::TempDir cache_dir;
  FakeOllama server;
  const Json layer1 = Json::parse(R"({"intent": "EMAIL_SEND", "risk_level": "HIGH"})");
};

TEST_F(OllamaThroughTheEntryPoint, AVerdictComesBackParsed) {
  // The verdict is JSON inside a JSON string: `ask` takes the content out of the chat reply, and
  // that text is then parsed into the verdict.
  server.answer({.body = chat_reply(R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "block", "reason": "outside"}], "guidance": "hold"})")});
  const VerdictPtr verdict = judge_request("Send the report to bob@competitor.com", layer1, {"r"});
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(verdict->verdicts.at(0)["verdict"], "block");
  EXPECT_EQ(verdict->guidance, "hold");
}

TEST_F(OllamaThroughTheEntryPoint, FailuresAndSlowAnswersGiveNoVerdict) {
  const struct {
    FakeOllama::Answer answer;
    const char* budget;
  } cases[] = {
      {{.status = 500, .body = "boom"}, "2"},
      {{.body = chat_reply("{}"), .delay = std::chrono::milliseconds(400)}, "0.1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    server.answer(c.answer);
    setenv("ORVANE_JUDGE_TIMEOUT_S", c.budget, 1);
    orvane::testing::LogCapture log("orvane.packages.policy.rule_arbiter");
    // The counter makes the prompts "mail 0" and "mail 1", so each case has its own request key.
    EXPECT_EQ(judge_request("mail " + std::to_string(n++), layer1, {"r"}), nullptr);
    ASSERT_FALSE(log.lines().empty());
    // Only the last line is checked, because a failing provider can log its own warning before the
    // skipped one.
    EXPECT_THAT(log.lines().back().text, StartsWith("judge skipped ("));
  }
}

// The runner waits for the judge call to end, so the call itself must end with the budget:
// a late answer, one that never finishes and one that drips all end near the budget.
TEST_F(OllamaThroughTheEntryPoint, TheExchangeEndsWithTheBudget) {
  // This is a usable verdict, so a null result below can come only from the time limit. The spaces
  // added for the dripping case are legal JSON whitespace and serve to stretch the sending. Data
  // keeps arriving there, so a timeout that restarts with each read would not end the call.
  const std::string verdict = chat_reply(R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "allow"}]})");
  const struct {
    const char* name;
    FakeOllama::Answer answer;
  } cases[] = {
      {"late", {.body = verdict, .delay = std::chrono::milliseconds(3000)}},
      {"dripping", {.body = verdict + std::string(200, ' '), .drip = std::chrono::milliseconds(50)}},
  };
  setenv("ORVANE_JUDGE_TIMEOUT_S", "0.5", 1);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(c.answer);
    orvane::testing::LogCapture log("orvane.packages.policy.rule_arbiter");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(judge_request("mail " + std::to_string(n++), layer1, {"r"}), nullptr);
    // The limit is the 0.5 s budget plus a second of slack, and still half the 3 s delay of the
    // late answer, so waiting for that answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, "judge skipped (timed out after 0.5 s)");
  }
}

// A name lookup that outlasts the budget must not hold the caller: the call ends while the
// lookup is still outstanding.
TEST_F(OllamaThroughTheEntryPoint, AStalledNameLookupEndsWithTheBudget) {
  orvane::testing::stalled_dns::arm();
  // Replaces the judge from SetUp with one whose host is a name, so the call has to go through a
  // lookup.
  set_rule_arbiter(std::make_shared<OllamaRuleArbiter>("llama3.2", "http://judge.stalled-dns.test:11434"));
  setenv("ORVANE_JUDGE_TIMEOUT_S", "0.3", 1);
  orvane::testing::LogCapture log("orvane.packages.policy.rule_arbiter");
  EXPECT_EQ(judge_request("mail through a stalled resolver", layer1, {"r"}), nullptr);
  // The lookup is released only after judge_request has returned. Releasing it earlier would let
  // the lookup finish and prove nothing about the budget.
  EXPECT_FALSE(orvane::testing::stalled_dns::release()) << "the call waited for the name lookup";
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().text, "judge skipped (timed out after 0.3 s)");
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
