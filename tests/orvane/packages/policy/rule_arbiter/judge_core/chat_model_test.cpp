/*
 * Checks the judge's route through a host's chat-model framework, with this test program playing
 * the host. It exports a function that gives the module two factories, one for system and one for
 * human messages. RuleArbiter asks the provider for a model, sends it messages built by those
 * factories and reads the verdict from the reply. The recording types keep what was passed, so the
 * tests can compare it afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/packages/policy/rule_arbiter/chat_messages_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter_detail.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

// The host's chat-model framework, as far as the judge sees it.
struct FrameworkMessage : ChatMessageObject {
  FrameworkMessage(std::string type, std::string content) : type(std::move(type)), content(std::move(content)) {}
  std::string type;
  std::string content;
};

ChatMessagePtr system_message(const std::string& content) { return std::make_shared<FrameworkMessage>("system", content); }
ChatMessagePtr human_message(const std::string& content) { return std::make_shared<FrameworkMessage>("human", content); }

// Needs static lifetime, because the exported function below hands out its address.
const ChatMessageTypes kTypes{&system_message, &human_message};

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter

// Exported by this test host and found by the module when it loads.
extern "C" const orvane::packages::policy::rule_arbiter::ChatMessageTypes* orvane_chat_message_types() {
  return &orvane::packages::policy::rule_arbiter::kTypes;
}

namespace orvane::packages::policy::rule_arbiter {
namespace {

struct RecordingModel : ChatModel {
  // Left empty, it stands for a model that answers without content.
  std::optional<Json> reply;
  // Holds shared pointers, so the messages can still be examined after the judge has finished.
  std::vector<ChatMessagePtr> received;
  std::optional<Json> invoke(const std::vector<ChatMessagePtr>& messages) override {
    received = messages;
    return reply;
  }
};

struct ChatModelProvider : ChatModelCapable {
  std::shared_ptr<RecordingModel> model = std::make_shared<RecordingModel>();
  // Starts at -1, as does the limit below, so the expected 0.0 and 123 can only come from the
  // call.
  double temperature = -1;
  int max_tokens = -1;
  std::shared_ptr<ChatModel> get_chat_model(double t, int m) override {
    temperature = t, max_tokens = m;
    return model;
  }
};

TEST(ChatModelCapability, BuildsFrameworkMessagesAndReadsTheContent) {
  // Non-null only if the module found the exported factories; the rest of the test depends on
  // them, so it stops here otherwise.
  ASSERT_NE(detail::LCSystem, nullptr);
  auto provider = std::make_shared<ChatModelProvider>();
  provider->model->reply = Json(R"({"harmful": false, "verdicts": [{"rule": "r", "verdict": "allow"}], "guidance": "ok"})");
  const VerdictPtr verdict = RuleArbiter(provider, 123).judge("p", Json::object(), {"r"});

  EXPECT_EQ(verdict->guidance, "ok");
  EXPECT_EQ(provider->temperature, 0.0);
  EXPECT_EQ(provider->max_tokens, 123);
  ASSERT_EQ(provider->model->received.size(), 2u);
  // A cast to a reference throws if the message was not built by this host's factory. The system
  // message comes first.
  const auto& system = dynamic_cast<const FrameworkMessage&>(*provider->model->received[0]);
  const auto& human = dynamic_cast<const FrameworkMessage&>(*provider->model->received[1]);
  EXPECT_EQ(system.type, "system");
  EXPECT_EQ(system.content, detail::JUDGE_SYSTEM);
  EXPECT_EQ(human.type, "human");
  // Compared as text, so key order matters, and empty signals and tools are still sent as {} and
  // [].
  EXPECT_EQ(human.content, R"({"user_request": "p", "layer1_signals": {}, "policies": ["r"], "registered_tools": []})");
}

TEST(ChatModelCapability, AnAnswerWithoutContentIsEmptyText) {
  // The reply stays unset, so the judge has empty text to parse and its error message ends right
  // after the colon and space.
  auto provider = std::make_shared<ChatModelProvider>();
  EXPECT_THROW(
      {
        try {
          // The inner try checks the message and rethrows, so that EXPECT_THROW can still check
          // the type.
          RuleArbiter(provider).judge("p", Json::object(), {});
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "judge returned non-JSON: ");
          throw;
        }
      },
      std::invalid_argument);
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter
