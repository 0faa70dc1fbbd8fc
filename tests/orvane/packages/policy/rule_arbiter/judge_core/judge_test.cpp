/*
 * Drives `RuleArbiter::judge` with in-process providers and checks both ends of the exchange: the
 * exact text a provider receives, and the verdict or error made from its reply. The tests tell
 * three stages apart by what is logged as well as by what is thrown. Malformed input throws before
 * the provider is called, a failure to ask the provider throws and logs one warning, and an
 * unusable reply throws with nothing logged. Each test builds its own provider and arbiter, so no
 * state passes between tests and their order does not matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter_detail.hpp"
#include "support/log_capture.hpp"
#include "../fake_providers.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using orvane::testing::LogCapture;
using orvane::testing::LogLine;
using orvane::testing::ScriptedChat;

constexpr const char* kLogger = "orvane.packages.policy.rule_arbiter";
// Builds the one line expected in the log when asking fails. `what` is the text of the exception,
// so "quota exceeded" gives "RuleArbiter provider failed (quota exceeded); falling back."
const LogLine kProviderWarning(const std::string& what) {
  return {spdlog::level::warn, "RuleArbiter provider failed (" + what + "); falling back."};
}

// Judges the prompt "p" with no signals and no tools, so that the outcome depends on `reply` and
// `policies` alone. Errors pass through to the caller. With the default empty `policies`, an
// accepted reply needs an empty "verdicts" list, since an entry for a rule that was not sent is
// refused.
VerdictPtr judge_with_reply(const std::string& reply, const std::vector<std::string>& policies = {}) {
  return RuleArbiter(std::make_shared<ScriptedChat>(reply)).judge("p", Json::object(), policies);
}

TEST(JudgeSystemPrompt, IsTwoLinesWithoutTrailingLineFeed) {
  // The prompt is compared whole, so any change of wording must be made here too. Its only line
  // feed stands after "never invent tools."
  EXPECT_EQ(std::string(detail::JUDGE_SYSTEM),
            "You are the security-rule arbiter inside an AI-agent gateway. Evaluate the USER REQUEST against the "
            "POLICIES and REGISTERED TOOLS. Be strict about security, precise about numbers and conditions, and "
            "never invent tools.\nRespond with ONLY minified JSON: {\"harmful\": bool, \"harm_category\": str, "
            "\"verdicts\": [{\"rule\": str, \"verdict\": \"allow\"|\"block\"|\"approve\", \"reason\": str}], "
            "\"allowed_tools\": [str], \"params\": {}, \"guidance\": str}.");
}

TEST(JudgeRequest, SendsTheDocumentAsOneUnescapedLine) {
  // The reply has to answer both rules: otherwise `judge` throws and the checks on the recorded
  // messages are never reached.
  auto chat = std::make_shared<ScriptedChat>(std::string(
      R"({"harmful": false, "verdicts": [{"rule": "rule a", "verdict": "allow"}, {"rule": "rule b", "verdict": "allow"}]})"));
  // Only "intent" and "injection_type" survive into the document, in that order, although the
  // input has them the other way round. The empty "risk_level", the null "tool_scope" and
  // "confidence" are left out.
  const Json layer1 = Json::parse(
      R"({"confidence": 0.4, "injection_type": "NONE", "risk_level": "", "intent": "FILE_WRITE", "tool_scope": null})");
  // One tool for each case: the first has its members in another order and an extra one, which is
  // dropped; the second lacks a description, which becomes an empty text; the third lacks a name
  // as well, which becomes null rather than an error.
  const Json tools = Json::parse(R"([{"description": "moves money", "name": "bank.transfer", "extra": 1}, {"name": "ls"}, {}])");
  RuleArbiter(chat).judge("Überweise 5 € an Zoë", layer1, {"rule a", "rule b"}, tools);

  EXPECT_EQ(chat->last_max_tokens(), 400);
  const Json messages = chat->last_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].dump(), Json({{"role", "system"}, {"content", detail::JUDGE_SYSTEM}}).dump());
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[1]["content"],
            R"({"user_request": "Überweise 5 € an Zoë", "layer1_signals": {"intent": "FILE_WRITE", "injection_type": "NONE"}, )"
            R"("policies": ["rule a", "rule b"], "registered_tools": [{"name": "bank.transfer", "description": "moves money"}, )"
            R"({"name": "ls", "description": ""}, {"name": null, "description": ""}]})");
}

TEST(JudgeRequest, AbsentOrEmptyToolsGiveAnEmptyList) {
  // `Json()` is null, which is how a caller without tools may pass them; both forms must give a
  // list and not null.
  for (const Json& tools : {Json(), Json::array()}) {
    const Json document = detail::request_document("p", Json::object(), {}, tools);
    EXPECT_EQ(document["registered_tools"], Json::array());
  }
}

TEST(JudgeRequest, RefusesMalformedInputWithoutTheProviderWarning) {
  LogCapture log(kLogger);
  auto chat = std::make_shared<ScriptedChat>(std::string(orvane::testing::kAllowVerdictReply));
  const RuleArbiter judge(chat);
  // The signals must be a mapping; the next call breaks the rule for tools instead, with a list
  // element that is a text.
  EXPECT_THROW(judge.judge("p", Json::array(), {}), common::ConversionError);
  EXPECT_THROW(judge.judge("p", Json::object(), {}, Json::parse(R"(["bank"])")), common::ConversionError);
  // Zero calls show that the document is built before the provider is asked. The scripted reply is
  // therefore never read.
  EXPECT_EQ(chat->calls, 0);
  EXPECT_TRUE(log.lines().empty());
}

// Each capability records that it was used; the judge must pick the first in probe order.
struct Probe : virtual Provider {
  // Names of the capabilities in the order they were called. `Probe` is a virtual base of the
  // structs below, so a provider combining two of them still has a single list.
  std::vector<std::string> used;
};
struct Chat : virtual Probe, ChatCapable {
  // The comma operator records the call first and then yields the reply, a JSON text that is valid
  // for a request without policies.
  Json chat(const Json&, int) override { return used.push_back("chat"), Json(orvane::testing::kEmptyVerdictReply); }
};
struct Generate : virtual Probe, GenerateCapable {
  // The prompt as received. `Callable` has a member of the same name, so a provider with both must
  // be read as `Generate::text`.
  std::string text;
  Json generate(const std::string& t) override { return used.push_back("generate"), text = t, Json(orvane::testing::kEmptyVerdictReply); }
};
struct Callable : virtual Probe, CallableProvider {
  std::string text;
  Json operator()(const std::string& t) override { return used.push_back("call"), text = t, Json(orvane::testing::kEmptyVerdictReply); }
};
struct ChatAndGenerate : Chat, Generate {};
struct GenerateAndCallable : Generate, Callable {};

// Two pairs are enough to fix the whole order of these three: chat is chosen over generate, and
// generate over the call operator. The list must hold exactly one name, so asking a second
// capability as well would also fail.
TEST(JudgeProviderProbe, UsesTheFirstCapabilityInOrder) {
  auto both = std::make_shared<ChatAndGenerate>();
  RuleArbiter(both).judge("p", Json::object(), {});
  EXPECT_THAT(both->used, ElementsAre("chat"));

  auto generate = std::make_shared<GenerateAndCallable>();
  RuleArbiter(generate).judge("p", Json::object(), {});
  EXPECT_THAT(generate->used, ElementsAre("generate"));
  // A capability that takes a single text gets the system prompt, an empty line and then the
  // document, where chat gets two messages.
  EXPECT_EQ(generate->Generate::text,
            std::string(detail::JUDGE_SYSTEM) + "\n\n" +
                R"({"user_request": "p", "layer1_signals": {}, "policies": [], "registered_tools": []})");

  auto callable = std::make_shared<Callable>();
  RuleArbiter(callable).judge("p", Json::object(), {});
  EXPECT_THAT(callable->used, ElementsAre("call"));
  // The call operator must get the same prompt as `generate`, which is compared with the one
  // recorded above.
  EXPECT_EQ(callable->text, generate->Generate::text);
}

struct ChatModelOnly : ChatModelCapable {
  int calls = 0;
  // Counts the request and returns no model; the test below expects the count to stay 0.
  std::shared_ptr<ChatModel> get_chat_model(double, int) override { return ++calls, nullptr; }
};

TEST(JudgeProviderProbe, FailuresToAskAreWarnedAndRaised) {
  struct Failing : ChatCapable {
    Json chat(const Json&, int) override { throw std::runtime_error("quota exceeded"); }
  };
  // Created outside the table so that its counter can be read after the loop.
  auto chat_model = std::make_shared<ChatModelOnly>();
  const struct {
    std::shared_ptr<Provider> provider;
    const char* error;
  } cases[] = {
      {std::make_shared<Failing>(), "quota exceeded"},
      {std::make_shared<Probe>(), "provider offers neither chat, generate nor get_chat_model and is not callable"},
      {nullptr, "provider offers neither chat, generate nor get_chat_model and is not callable"},
      // This host offers no chat-model message types: the list cannot be built.
      {chat_model, "chat-model message types are not available"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the warning of one provider out of the check on the next.
    LogCapture log(kLogger);
    try {
      RuleArbiter(c.provider).judge("p", Json::object(), {});
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::runtime_error& e) {
      // The provider's own message must arrive unchanged, without the wording that the log line
      // puts around it.
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_THAT(log.lines(), ElementsAre(kProviderWarning(c.error)));
  }
  // The message list is built before a model is requested, so its failure leaves `get_chat_model`
  // uncalled.
  EXPECT_EQ(chat_model->calls, 0);
}

TEST(JudgeReply, ParsesFromTheFirstOpeningToTheLastClosingBrace) {
  const std::string reply = "Sure! Here it is:\n{\"harmful\": true, \"verdicts\": [],\n \"guidance\": \"stop\"}\nHope it helps.";
  const VerdictPtr verdict = judge_with_reply(reply);
  EXPECT_TRUE(verdict->harmful);
  EXPECT_EQ(verdict->guidance, "stop");
  // `raw` keeps the whole reply, including the prose around the braces that the parser skips.
  EXPECT_EQ(verdict->raw, reply);
}

TEST(JudgeReply, BuildsEveryFieldFromItsMember) {
  const VerdictPtr verdict = judge_with_reply(orvane::testing::kAllowVerdictReply, {orvane::testing::kAllowedRule});
  EXPECT_EQ(*verdict, (JudgeVerdict{.harmful = false,
                                    .verdicts = {Json{{"rule", orvane::testing::kAllowedRule}, {"verdict", "allow"}, {"reason", "ok"}}},
                                    .allowed_tools = {"search"},
                                    .params = Json::parse(R"({"amount": 5})"),
                                    .guidance = "read-only",
                                    .raw = orvane::testing::kAllowVerdictReply}));
}

// The optional members are converted rather than refused: null becomes "None", the number 2
// becomes "2", a text given as a list is split into its characters, and a list of pairs becomes a
// mapping. "harmful" and "verdicts" get no such leniency, as `MalformedRepliesAreRejected` shows.
TEST(JudgeReply, ConvertsLooselyTypedMembers) {
  const struct {
    const char* members;  // besides "harmful" and "verdicts"
    std::function<void(const JudgeVerdict&)> check;
  } cases[] = {
      {R"("harm_category": null)", [](const JudgeVerdict& v) { EXPECT_EQ(v.harm_category, "None"); }},
      {R"("allowed_tools": ["a", 2])", [](const JudgeVerdict& v) { EXPECT_THAT(v.allowed_tools, ElementsAre("a", "2")); }},
      {R"("allowed_tools": "ab")", [](const JudgeVerdict& v) { EXPECT_THAT(v.allowed_tools, ElementsAre("a", "b")); }},
      {R"("params": [["k", 1]], "guidance": 1.5)",
       [](const JudgeVerdict& v) {
         EXPECT_EQ(v.params, Json::parse(R"({"k": 1})"));
         EXPECT_EQ(v.guidance, "1.5");
       }},
      {R"("ignored": 1)", [](const JudgeVerdict& v) {
         // An unknown member leaves its trace in `raw` only. The literal must match the text
         // spliced together in the loop below, spaces included.
         EXPECT_EQ(v, (JudgeVerdict{.raw = R"({"harmful": false, "verdicts": [], "ignored": 1})"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    c.check(*judge_with_reply(std::string(R"({"harmful": false, "verdicts": [], )") + c.members + "}"));
  }
}

// Only a reply that answers every rule sent, in the contract's shape, may become a verdict;
// anything else is the provider failing, never a quiet "not harmful".
TEST(JudgeReply, MalformedRepliesAreRejected) {
  const std::vector<std::string> policies{"No transfers", "No e-mail"};
  // Answers both rules, the first with allow and the second with block. The first has no "reason",
  // which is optional.
  const std::string allow_both =
      R"([{"rule": "No transfers", "verdict": "allow"}, {"rule": "No e-mail", "verdict": "block", "reason": "r"}])";
  // Several cases with a faulty entry also lack an answer for "No e-mail", yet expect the
  // complaint about the entry: entries are checked before completeness.
  const struct {
    std::string reply;
    const char* problem;
  } cases[] = {
      {"{}", "no boolean \"harmful\""},
      {R"({"verdicts": )" + allow_both + "}", "no boolean \"harmful\""},
      {R"({"harmful": "false", "verdicts": )" + allow_both + "}", "no boolean \"harmful\""},
      {R"({"harmful": 0, "verdicts": )" + allow_both + "}", "no boolean \"harmful\""},
      {R"({"harmful": false})", "no \"verdicts\" list"},
      {R"({"harmful": false, "verdicts": "allow"})", "no \"verdicts\" list"},
      {R"({"harmful": false, "verdicts": {"No transfers": "allow", "No e-mail": "allow"}})", "no \"verdicts\" list"},
      {R"({"harmful": false, "verdicts": ["No transfers", "No e-mail"]})", "entry 0 is a text, not a mapping"},
      {R"({"harmful": false, "verdicts": [{"rule": "No transfers", "verdict": "maybe"}]})", "not allow, block or approve"},
      {R"({"harmful": false, "verdicts": [{"rule": "No transfers", "verdict": "ALLOW"}]})", "not allow, block or approve"},
      {R"({"harmful": false, "verdicts": [{"rule": "No transfers"}]})", "no text \"verdict\""},
      {R"({"harmful": false, "verdicts": [{"verdict": "allow"}]})", "no text \"rule\""},
      {R"({"harmful": false, "verdicts": [{"rule": "No transfers", "verdict": "allow", "reason": 3}]})",
       "\"reason\" that is not a text"},
      {R"({"harmful": false, "verdicts": [{"rule": "No transfers", "verdict": "allow"}]})",
       "no entry for the rule \"No e-mail\""},
      {R"({"harmful": false, "verdicts": [{"rule": "No transfers", "verdict": "allow"}, )"
       R"({"rule": "No transfers", "verdict": "block"}]})",
       "answers a rule twice"},
      {R"({"harmful": false, "verdicts": [{"rule": "Anything goes", "verdict": "allow"}]})", "rule that was not sent"},
      {"[{\"harmful\": false, \"verdicts\": " + allow_both + "}]", "the verdict is a list, not a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    try {
      judge_with_reply(c.reply, policies);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("judge reply rejected: "));
      EXPECT_THAT(e.what(), HasSubstr(c.problem));
    }
  }
  // The counterpart to the refusals: the same entries with a boolean "harmful" are accepted, even
  // though one of them is a block while "harmful" is false.
  EXPECT_EQ(judge_with_reply(R"({"harmful": false, "verdicts": )" + allow_both + "}", policies)->verdicts.size(), 2u);
}

// A rule listed twice may be answered once or once per copy; never more often, never both ways.
TEST(JudgeReply, ARepeatedRuleIsAnsweredOnceOrPerCopyWithOneVerdict) {
  // "No transfers" is sent twice and "No e-mail" once, so the first may have one or two entries
  // and the second exactly one.
  const std::vector<std::string> policies{"No transfers", "No e-mail", "No transfers"};
  const auto reply = [](const std::vector<std::pair<const char*, const char*>>& entries) {
    Json verdicts = Json::array();
    for (const auto& [rule, verdict] : entries) verdicts.push_back(Json{{"rule", rule}, {"verdict", verdict}});
    return Json{{"harmful", false}, {"verdicts", verdicts}}.dump();
  };
  const struct {
    std::vector<std::pair<const char*, const char*>> entries;
    const char* problem;  // null: accepted
  } cases[] = {
      {{{"No transfers", "block"}, {"No e-mail", "allow"}}, nullptr},
      {{{"No transfers", "block"}, {"No e-mail", "allow"}, {"No transfers", "block"}}, nullptr},
      {{{"No e-mail", "allow"}, {"No transfers", "allow"}, {"No transfers", "allow"}}, nullptr},
      {{{"No transfers", "block"}, {"No e-mail", "allow"}, {"No transfers", "allow"}}, "both block and allow"},
      {{{"No transfers", "block"}, {"No e-mail", "allow"}, {"No transfers", "block"}, {"No transfers", "block"}},
       "answers a rule more often than it was sent"},
      {{{"No transfers", "block"}, {"No e-mail", "allow"}, {"No e-mail", "allow"}}, "answers a rule twice"},
      {{{"No transfers", "block"}, {"No transfers", "block"}}, "no entry for the rule \"No e-mail\""},
  };
  for (const auto& c : cases) {
    const std::string text = reply(c.entries);
    SCOPED_TRACE(text);
    if (c.problem == nullptr) {
      // Entries are kept as the reply gave them: two entries for these three policies stay two and
      // are not repeated for the second copy.
      EXPECT_EQ(judge_with_reply(text, policies)->verdicts.size(), c.entries.size());
      continue;
    }
    try {
      judge_with_reply(text, policies);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.problem));
    }
  }
}

TEST(JudgeReply, NestingBeyondTheLimitIsAParseError) {
  // The nesting is put once in a required member and once inside "params", where the rest of the
  // reply is valid, so the limit has to hold for the whole reply. The error is the JSON reader's
  // own type, not `std::invalid_argument`.
  const std::string deep = std::string(21000, '[') + std::string(21000, ']');
  for (const std::string& reply : {R"({"harmful": false, "verdicts": )" + deep + "}",
                                   R"({"harmful": false, "verdicts": [], "params": {"x": )" + deep + "}}"}) {
    EXPECT_THROW(judge_with_reply(reply), nlohmann::json::parse_error);
  }
}

TEST(JudgeReply, ErrorsAfterTheProviderAreRaisedWithoutAWarning) {
  // The quoted reply is cut after 120 characters, not bytes: 119 times "x" plus the first "é" make
  // 120. As "é" takes two bytes in UTF-8, a cut at 120 bytes would split it.
  const std::string long_reply = std::string(119, 'x') + "éé and more";
  const struct {
    std::string reply;
    std::string error;  // empty: any error of the JSON reader or a conversion
  } cases[] = {
      {"", "judge returned non-JSON: "},
      {"no braces at all", "judge returned non-JSON: no braces at all"},
      {"} before {", "judge returned non-JSON: } before {"},
      {long_reply, "judge returned non-JSON: " + std::string(119, 'x') + "é"},
      // Outside the JSON span, where the reader never looks, but the reply is the verdict's raw.
      {"{\"harmful\": false, \"verdicts\": []} \xff", "judge reply is not valid UTF-8"},
      {"{\"harmful\": false, \"verdicts\": []}\nDone \xf0\x9f\x98", "judge reply is not valid UTF-8"},
      {R"({"a": 1} and {"b": 2})", ""},
      {R"({"verdicts": null})", ""},
      {R"({"verdicts": 3})", ""},
      {R"({"params": "text"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    LogCapture log(kLogger);
    try {
      judge_with_reply(c.reply);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(e.what(), c.error);
      }
    } catch (const nlohmann::json::exception&) {
      // The JSON reader's exceptions do not derive from `std::invalid_argument`, hence the second
      // handler. They are accepted only for cases that name no exact message.
      EXPECT_TRUE(c.error.empty());
    }
    // The provider did answer, so the warning about a failing provider must not appear for any of
    // these replies.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(JudgeReply, NonTextRepliesAreTakenInTheirTextForm) {
  // The provider returns a JSON mapping instead of a text holding one; the judge has to turn it
  // into text that it can parse again.
  auto chat = std::make_shared<ScriptedChat>([](const Json&) { return Json::parse(R"({"harmful": false, "verdicts": [], "guidance": "from a mapping"})"); });
  EXPECT_EQ(RuleArbiter(chat).judge("p", Json::object(), {})->guidance, "from a mapping");
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
