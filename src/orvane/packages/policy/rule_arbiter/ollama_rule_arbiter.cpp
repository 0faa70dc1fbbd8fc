#include "orvane/packages/policy/rule_arbiter/ollama_rule_arbiter.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "orvane/common/json_parse.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/utf8.hpp"
#include "orvane/common/value.hpp"
#include "orvane/packages/policy/rule_arbiter/rule_arbiter_detail.hpp"
#include "orvane/packages/policy/rule_arbiter/timeout.hpp"

namespace orvane::packages::policy::rule_arbiter {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// The reply read so far; reading stops once it would pass the cap.
struct ReplyBody {
  std::string text;
  std::size_t cap;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& body = *static_cast<ReplyBody*>(target);
  // The text never outgrows the cap, so the subtraction cannot wrap. With a cap of 100 and 90
  // bytes held, a chunk of 10 is taken and one of 11 stops the transfer.
  if (size * count > body.cap - body.text.size()) {
    body.too_large = true;
    return 0;  // libcurl ends the transfer
  }
  body.text.append(data, size * count);
  return size * count;
}

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw std::runtime_error(std::string(what) + ": " + curl_easy_strerror(code));
}

// The whole exchange ends by the smaller of the judge's own time-out and what is left of the
// budget of the judge call, so that the caller is not held past its budget.
struct ExchangeLimit {
  std::chrono::milliseconds length;
  double seconds;  // named when it passes
};

ExchangeLimit exchange_limit(int timeout_s) {
  // Widened before multiplying, so a large timeout_s does not overflow int.
  ExchangeLimit limit{std::chrono::milliseconds(std::int64_t{timeout_s} * 1000), static_cast<double>(timeout_s)};
  if (const auto budget = detail::current_judge_budget()) {
    // Rounded up, so a remainder under a millisecond becomes 1 and not 0. With a timeout_s of 30
    // and 4 seconds left of a 10-second budget, the exchange gets 4000 ms and an error names 10
    // seconds.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget->deadline - std::chrono::steady_clock::now());
    if (left < limit.length) limit = {left, budget->seconds};
  }
  // Zero must not reach libcurl, which reads it as no time limit. This also ends calls with a
  // timeout_s of zero or less.
  if (limit.length <= std::chrono::milliseconds::zero()) throw detail::TimeoutError(limit.seconds);
  return limit;
}

std::string post_json(const std::string& url, const std::string& body, int timeout_s, std::size_t max_reply_bytes) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { check(curl_global_init(CURL_GLOBAL_DEFAULT), "cannot initialise libcurl"); });

  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("cannot create an HTTP request");
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  ReplyBody reply{.cap = max_reply_bytes};
  const ExchangeLimit limit = exchange_limit(timeout_s);
  CURL* const c = curl.get();
  check(curl_easy_setopt(c, CURLOPT_URL, url.c_str()), "bad Ollama URL");
  check(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"), "cannot restrict protocols");
  check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), "cannot disable signals");
  check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()), "cannot set headers");
  check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()), "cannot set the body");
  check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())), "cannot set the body");
  // `timeout_s` bounds connecting and each wait for data; `limit` the whole exchange.
  check(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.length.count())), "cannot set the time-out");
  check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s)), "cannot set the time-out");
  check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L), "cannot set the time-out");
  check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_s)), "cannot set the time-out");
#if LIBCURL_VERSION_NUM >= 0x075700
  // After a time-out libcurl would otherwise wait for its resolver thread, holding the caller for
  // as long as the name lookup takes; the thread is left to finish and free itself. A library
  // without the option only loses that, so its refusal is ignored.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
#endif
  check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body), "cannot set the reader");
  check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply), "cannot set the reader");
  const CURLcode outcome = curl_easy_perform(c);
  if (reply.too_large) {
    throw std::runtime_error("Ollama reply is larger than " + std::to_string(max_reply_bytes) + " bytes");
  }
  if (outcome == CURLE_OPERATION_TIMEDOUT) throw detail::TimeoutError(limit.seconds);
  check(outcome, "Ollama request failed");

  long status = 0;
  check(curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), "no HTTP status");
  if (status < 200 || status > 299) throw std::runtime_error("Ollama answered HTTP " + std::to_string(status));
  return std::move(reply.text);
}

// The path is appended with its own leading slash, so a host ending in one would otherwise give a
// double slash.
std::string strip_trailing_slashes(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace

OllamaRuleArbiter::OllamaRuleArbiter(std::string model, std::string host, int timeout_s, std::size_t max_reply_bytes)
    : RuleArbiter(nullptr, 400), model_(std::move(model)), host_(strip_trailing_slashes(std::move(host))),
      timeout_s_(timeout_s), max_reply_bytes_(max_reply_bytes) {}

// Turning streaming off makes the server send one JSON object, which ask can parse whole, instead
// of a series of partial ones. Temperature 0 keeps the answers as steady as the model allows.
std::string OllamaRuleArbiter::request_body(const std::string& user_content) const {
  const Json body{
      {"model", model_},
      {"messages", Json::array({Json{{"role", "system"}, {"content", detail::JUDGE_SYSTEM}},
                                Json{{"role", "user"}, {"content", user_content}}})},
      {"format", "json"},
      {"stream", false},
      {"options", Json{{"temperature", 0}, {"num_predict", max_tokens()}}},
  };
  return common::write_json(body, common::NonAscii::Escape);
}

std::string OllamaRuleArbiter::ask(const std::string& user_content) const {
  const std::string body = post_json(host_ + "/api/chat", request_body(user_content), timeout_s_, max_reply_bytes_);
  if (!common::utf8::is_valid(body)) throw std::runtime_error("Ollama reply is not valid UTF-8");
  const Json reply = common::parse_json(body);
  if (!reply.is_object()) throw std::runtime_error("Ollama reply is not a JSON object");
  const auto message = reply.find("message");
  if (message == reply.end()) return {};
  if (!message->is_object()) throw std::runtime_error("Ollama reply's message is not a JSON object");
  const auto content = message->find("content");
  return content == message->end() ? std::string() : common::text_form(*content);
}

}  // namespace orvane::packages::policy::rule_arbiter
