// LLM replies: a reply is either a verdict that answers every rule sent in the contract's shape,
// or an exception; never a crash and never a verdict of another shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "orvane/packages/policy/rule_arbiter/rule_arbiter.hpp"
#include "orvane/packages/policy/rule_arbiter/verdict_check.hpp"

namespace {

namespace ra = orvane::packages::policy::rule_arbiter;

struct ReplyProvider final : ra::CallableProvider {
  std::string reply;
  ra::Json operator()(const std::string&) override { return reply; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> policies{"No transfers above $1,000", "No e-mail outside"};
  auto provider = std::make_shared<ReplyProvider>();
  provider->reply.assign(reinterpret_cast<const char*>(data), size);
  ra::VerdictPtr verdict;
  try {
    verdict = ra::RuleArbiter(provider).judge("p", ra::Json::object(), policies);
  } catch (const std::exception&) {
    return 0;
  }
  ra::Json entries = ra::Json::array();
  for (const ra::Json& entry : verdict->verdicts) entries.push_back(entry);
  if (ra::detail::reply_problem(ra::Json{{"harmful", verdict->harmful}, {"verdicts", entries}}, policies)) std::abort();
  return 0;
}
