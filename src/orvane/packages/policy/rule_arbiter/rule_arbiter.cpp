/*
 * Turns a prompt, its Layer-1 signals, the policies and the tools into one JSON document, puts it
 * to a language model and builds a verdict from the answer. judge() drives the steps:
 * request_document() shapes the input, ask() picks the provider's interface and returns plain
 * text, and reply_members() recovers the JSON from that text. The parsed members must pass
 * reply_problem() before verdict_from_members() sees them. No step retries or substitutes a
 * default verdict; a failure leaves judge() as an exception. Calls change no member of the
 * arbiter.
 */
#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter_detail.hpp"

#include <stdexcept>
#include <utility>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/utf8.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/chat_messages_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/judge_verdict_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/module_logger.hpp"
#include "orvane/packages/policy/rule_arbiter/verdict_check.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace detail {

// The extern declaration in the detail header gives this const external linkage; without it the
// name would be local to this file.
const std::string_view JUDGE_SYSTEM =
    "You are the security-rule arbiter inside an AI-agent gateway. Evaluate the USER REQUEST against the "
    "POLICIES and REGISTERED TOOLS. Be strict about security, precise about numbers and conditions, and never "
    "invent tools.\n"
    "Respond with ONLY minified JSON: {\"harmful\": bool, \"harm_category\": str, \"verdicts\": [{\"rule\": str, "
    "\"verdict\": \"allow\"|\"block\"|\"approve\", \"reason\": str}], \"allowed_tools\": [str], \"params\": {}, "
    "\"guidance\": str}.";

std::optional<std::string_view> find_json_span(std::string_view reply) noexcept {
  const std::size_t open = reply.find('{');
  const std::size_t close = reply.rfind('}');
  // In "} {" the last "}" is at 0 and the first "{" at 2, so the unsigned length below would wrap
  // around. For `ok {"a":1} done` the positions are 3 and 9, which gives 7 characters.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return reply.substr(open, close - open + 1);
}

Json request_document(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                      const Json& tools) {
  if (!layer1.is_object()) {
    throw common::ConversionError("Layer-1 signals must be a mapping, got a " + std::string(common::kind_name(layer1)));
  }
  Json signals = Json::object();
  // Only these four signals reach the model. One that is missing or not truthy is left out rather
  // than sent as null.
  for (const char* name : {"intent", "risk_level", "tool_scope", "injection_type"}) {
    const auto found = layer1.find(name);
    if (found != layer1.end() && common::truthy(*found)) signals[name] = *found;
  }

  Json registered = Json::array();
  if (common::truthy(tools)) {
    for (const Json& tool : common::list_from(tools)) {
      if (!tool.is_object()) {
        throw common::ConversionError("a registered tool must be a mapping, got a " +
                                      std::string(common::kind_name(tool)));
      }
      // Other members of a tool are dropped: {"name": "x", "args": {}} is sent with the name "x"
      // and an empty description. A missing name becomes null.
      registered.push_back(Json{{"name", tool.value("name", Json())}, {"description", tool.value("description", Json(""))}});
    }
  }
  return Json{{"user_request", prompt},
              {"layer1_signals", std::move(signals)},
              {"policies", policies},
              {"registered_tools", std::move(registered)}};
}

}  // namespace detail

namespace {

Json chat_messages(std::string_view system, const std::string& user) {
  return Json::array({Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
}

// The whole reply when it is JSON by itself, so that a list is seen as the list it is; otherwise
// the span from its first "{" to its last "}".
Json reply_members(std::string_view reply) {
  try {
    return common::parse_json(reply);
  } catch (const Json::parse_error&) {
  }
  const std::optional<std::string_view> span = detail::find_json_span(reply);
  if (!span) {
    throw std::invalid_argument("judge returned non-JSON: " + std::string(common::utf8::prefix(reply, 120)));
  }
  // A parse error here goes to the caller: "{a} or {b}" yields the whole text as its span, which
  // is still not JSON.
  return common::parse_json(*span);
}

}  // namespace

RuleArbiter::RuleArbiter(std::shared_ptr<Provider> provider, int max_tokens)
    : provider_(std::move(provider)), max_tokens_(max_tokens) {}

RuleArbiter::~RuleArbiter() = default;

std::string RuleArbiter::ask(const std::string& user_content) const {
  // A null provider needs no check of its own, as each dynamic_cast then gives null and the final
  // throw is reached. The capabilities derive virtually from Provider, so a static_cast could not
  // make these conversions.
  Provider* const provider = provider_.get();
  const std::string combined = std::string(detail::JUDGE_SYSTEM) + "\n\n" + user_content;

  if (auto* chat = dynamic_cast<ChatCapable*>(provider)) {
    return common::text_form(chat->chat(chat_messages(detail::JUDGE_SYSTEM, user_content), max_tokens_));
  }
  // The token limit is not passed on here, nor to a plain callable; both interfaces take just the
  // text.
  if (auto* generate = dynamic_cast<GenerateCapable*>(provider)) {
    return common::text_form(generate->generate(combined));
  }
  if (auto* factory = dynamic_cast<ChatModelCapable*>(provider)) {
    if (detail::LCSystem == nullptr || detail::LCHuman == nullptr) {
      throw std::runtime_error("chat-model message types are not available");
    }
    const std::vector<ChatMessagePtr> messages{detail::LCSystem(std::string(detail::JUDGE_SYSTEM)),
                                               detail::LCHuman(user_content)};
    const std::shared_ptr<ChatModel> model = factory->get_chat_model(0.0, max_tokens_);
    if (!model) throw std::runtime_error("get_chat_model returned no model");
    const std::optional<Json> content = model->invoke(messages);
    // Absent content becomes an empty reply, which judge() then rejects as non-JSON.
    return content ? common::text_form(*content) : std::string();
  }
  if (auto* callable = dynamic_cast<CallableProvider*>(provider)) {
    return common::text_form((*callable)(combined));
  }
  throw std::runtime_error("provider offers neither chat, generate nor get_chat_model and is not callable");
}

VerdictPtr RuleArbiter::judge(const std::string& prompt, const Json& layer1, const std::vector<std::string>& policies,
                              const Json& tools) const {
  // Built before the try, so malformed signals or tools raise their error without the provider
  // warning and without a call to the model.
  const Json document = detail::request_document(prompt, layer1, policies, tools);

  std::string reply;
  try {
    reply = ask(common::write_json(document, common::NonAscii::Keep));
  } catch (const std::exception& e) {
    common::logging::logf(*detail::logger, spdlog::level::warn, "RuleArbiter provider failed (%s); falling back.",
                          e.what());
    // Rethrows the original exception with its type intact, so callers can still tell the failures
    // apart.
    throw;
  }

  // The reply is kept as the verdict's `raw`; bytes outside the JSON span would otherwise make
  // a verdict that no JSON writer can put out.
  if (!common::utf8::is_valid(reply)) throw std::invalid_argument("judge reply is not valid UTF-8");
  const Json members = reply_members(reply);
  if (auto problem = detail::reply_problem(members, policies)) {
    throw std::invalid_argument("judge reply rejected: " + *problem);
  }
  // The members own their data, so the reply can be moved. The verdict gets the whole reply,
  // including any text around the JSON span.
  return detail::verdict_from_members(members, std::move(reply));
}

}  // namespace orvane::packages::policy::rule_arbiter
