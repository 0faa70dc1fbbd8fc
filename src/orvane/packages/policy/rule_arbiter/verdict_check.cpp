/*
 * Decides whether a parsed judge reply can stand as a verdict, returning a message for the first
 * problem found or nothing. The checks are layered: the outer mapping, then its entries one by
 * one, then, for a reply, the entries against the rules that were sent. That order matters,
 * because the last stage reads members without testing them again. No state is kept between calls.
 */
#include "orvane/packages/policy/rule_arbiter/verdict_check.hpp"

#include <map>
#include <string_view>

#include "orvane/common/utf8.hpp"
#include "orvane/common/value.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

using common::Json;

// Rule texts come from outside; a short prefix is enough to name one in a log line.
std::string quoted_rule(const std::string& rule) { return "\"" + std::string(common::utf8::prefix(rule, 60)) + "\""; }

// `index` counts from 0, so a problem in the second entry is reported as "verdict entry 1".
std::optional<std::string> entry_problem(const Json& entry, std::size_t index) {
  const std::string where = "verdict entry " + std::to_string(index);
  if (!entry.is_object()) return where + " is a " + std::string(common::kind_name(entry)) + ", not a mapping";
  const auto rule = entry.find("rule");
  if (rule == entry.end() || !rule->is_string()) return where + " has no text \"rule\"";
  const auto verdict = entry.find("verdict");
  if (verdict == entry.end() || !verdict->is_string()) return where + " has no text \"verdict\"";
  // get_ref throws on a value that is not a string, so the is_string test has to come first.
  const std::string& word = verdict->get_ref<const std::string&>();
  if (word != "allow" && word != "block" && word != "approve") {
    return where + " has the verdict \"" + std::string(common::utf8::prefix(word, 20)) +
           "\", not allow, block or approve";
  }
  // A missing "reason" passes, but one that is present as null is refused, since null is not a
  // string.
  const auto reason = entry.find("reason");
  if (reason != entry.end() && !reason->is_string()) return where + " has a \"reason\" that is not a text";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> verdict_problem(const Json& members) {
  if (!members.is_object()) return "the verdict is a " + std::string(common::kind_name(members)) + ", not a mapping";
  const auto harmful = members.find("harmful");
  if (harmful == members.end() || !harmful->is_boolean()) return "the verdict has no boolean \"harmful\"";
  const auto verdicts = members.find("verdicts");
  if (verdicts == members.end() || !verdicts->is_array()) return "the verdict has no \"verdicts\" list";
  // An empty list passes here; reply_problem refuses it as soon as at least one rule was sent.
  for (std::size_t i = 0; i < verdicts->size(); ++i) {
    if (auto problem = entry_problem((*verdicts)[i], i)) return problem;
  }
  return std::nullopt;
}

std::optional<std::string> reply_problem(const Json& members, const std::vector<std::string>& policies) {
  // This must run first: operator[] on a const Json requires the key to exist, and the loop below
  // uses it for "verdicts", "rule" and "verdict".
  if (auto problem = verdict_problem(members)) return problem;
  // A rule sent more than once may be answered once or once per copy, but with one verdict.
  std::map<std::string_view, std::size_t> copies_sent;
  // The keys are views into `policies`, which outlives the map. Sending A, B, A gives A 2 and B 1.
  for (const std::string& policy : policies) ++copies_sent[policy];
  struct Answered {
    std::size_t times = 0;
    std::string_view verdict;
  };
  std::map<std::string_view, Answered> answered;
  for (const Json& entry : members["verdicts"]) {
    const std::string& rule = entry["rule"].get_ref<const std::string&>();
    const auto sent = copies_sent.find(rule);
    if (sent == copies_sent.end()) return "the verdict answers a rule that was not sent: " + quoted_rule(rule);
    const std::string& verdict = entry["verdict"].get_ref<const std::string&>();
    Answered& answer = answered[rule];
    // Counting comes before comparing, so for a rule sent once a second entry is refused even if
    // it repeats the same verdict.
    if (++answer.times > sent->second) {
      const char* const problem = sent->second == 1 ? "the verdict answers a rule twice: "
                                                    : "the verdict answers a rule more often than it was sent: ";
      return problem + quoted_rule(rule);
    }
    // On the first answer `answer.verdict` is still empty, hence the test on `times`. A rule sent
    // twice and answered "allow" then "block" fails here.
    if (answer.times > 1 && verdict != answer.verdict) {
      return "the verdict answers the rule " + quoted_rule(rule) + " both " + std::string(answer.verdict) + " and " +
             verdict;
    }
    answer.verdict = verdict;
  }
  // Unknown rules were refused above, so only unanswered ones remain to be found; one answer
  // covers all copies of a rule.
  for (const std::string& policy : policies) {
    if (answered.count(policy) == 0) return "the verdict has no entry for the rule " + quoted_rule(policy);
  }
  return std::nullopt;
}

}  // namespace orvane::packages::policy::rule_arbiter::detail
