/*
 * Scores the judge against labelled requests and reports accuracy, errors and escalation per
 * policy and per tier. For each line, labelled_case_of checks the labels, JudgeHost gives a
 * result, and record compares the two and adds to one shared Evaluation. After the input ends,
 * report_json turns the counts into a JSON report, which is either written as it stands or laid
 * out as tables by print_report, so both outputs show the same figures.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string_view>

#include "commands.hpp"
#include "help.hpp"
#include "json_lines.hpp"
#include "judge_host.hpp"
#include "options.hpp"
#include "orvane/common/json_text.hpp"
#include "orvane/common/value.hpp"
#include "table.hpp"

namespace orvane::tools {
namespace {

using common::Json;

// A labelled case: a judge request and the verdict expected per rule.
struct LabelledCase {
  JudgeInput input;
  std::map<std::string, std::string> expected;
};

LabelledCase labelled_case_of(const Json& line) {
  Json request = line;
  // A labelled line may omit "layer1"; the empty object is added to a copy, so `line` stays as it
  // was read.
  if (!request.contains("layer1")) request["layer1"] = Json::object();
  LabelledCase labelled{judge_input_of(request), {}};
  const Json& expected = required_member(line, "expected");
  if (!expected.is_object()) throw LineError("\"expected\" must map rules to \"allow\", \"block\" or \"approve\"");
  for (const auto& [rule, verdict] : expected.items()) {
    if (!verdict.is_string() || (verdict != "allow" && verdict != "block" && verdict != "approve")) {
      throw LineError("\"expected\"[\"" + rule + "\"] must be \"allow\", \"block\" or \"approve\"");
    }
    // record looks labels up by the exact policy text, so a misspelt rule would otherwise never be
    // counted.
    if (std::find(labelled.input.policies.begin(), labelled.input.policies.end(), rule) == labelled.input.policies.end()) {
      throw LineError("\"expected\" names a rule that is not in \"policies\": " + rule);
    }
    labelled.expected[rule] = verdict.get<std::string>();
  }
  return labelled;
}

// "approve" counts as stopping the request, so getting it where "block" was expected is a mismatch
// but not a violation allowed.
bool blocks(const std::string& verdict) { return verdict == "block" || verdict == "approve"; }

// How far a verdict goes towards stopping the request.
int strength(const std::string& verdict) {
  // Only the order matters: record keeps the strongest verdict among copies of a rule, so "allow"
  // replaces "none" and "block" replaces both.
  if (verdict == "block") return 3;
  if (verdict == "approve") return 2;
  return verdict == "allow" ? 1 : 0;
}

// The verdict the result gives each policy: local tiers by the policy's position, the LLM judge
// by the rule's text (with or without a "[i] " prefix). A policy without an entry is "none".
std::vector<std::string> verdicts_per_policy(const JudgeResult& result, const std::vector<std::string>& policies) {
  std::vector<std::string> out(policies.size(), "none");
  // Without a verdict each policy stays "none", which equals no label and so lowers the accuracy.
  if (!result.verdict) return out;
  const auto& entries = result.verdict->verdicts;
  const auto verdict_of = [](const Json& entry) {
    return entry.is_object() && entry.contains("verdict") ? common::text_form(entry["verdict"]) : std::string("none");
  };
  if (!result.policy_positions.empty() && result.tier != ra::Tier::llm) {
    // entries[i] and policy_positions[i] describe the same rule. With positions {2, 0}, the first
    // entry fills out[2] and the second out[0]. The double bound covers lists of different length.
    for (std::size_t i = 0; i < entries.size() && i < result.policy_positions.size(); ++i) {
      out[result.policy_positions[i]] = verdict_of(entries[i]);
    }
    // Rules the prefilter left out were not found in conflict.
    for (auto& verdict : out) verdict = verdict == "none" ? "allow" : verdict;
    return out;
  }
  for (const Json& entry : entries) {
    if (!entry.is_object() || !entry.contains("rule")) continue;
    std::string rule = common::text_form(entry["rule"]);
    // The loop goes on after a match: an entry without a prefix fills each copy of a repeated
    // rule, while the prefix "[1] " ties it to the copy at index 1.
    for (std::size_t i = 0; i < policies.size(); ++i) {
      if (rule == policies[i] || rule == "[" + std::to_string(i) + "] " + policies[i]) out[i] = verdict_of(entry);
    }
  }
  return out;
}

struct Tally {
  int cases = 0;
  int correct = 0;
  int violations_allowed = 0;
  int benign_blocked = 0;
  int escalated = 0;

  // A mismatch need not raise an error counter: "none" where "block" was expected is only
  // incorrect, whereas "allow" is also a violation allowed.
  void add(const std::string& expected, const std::string& got) {
    ++cases;
    if (expected == got) ++correct;
    if (blocks(expected) && got == "allow") ++violations_allowed;
    if (expected == "allow" && blocks(got)) ++benign_blocked;
  }
  Json json() const {
    // A tally may have no cases, as in a sweep without v2 scores; its accuracy is then 0 instead
    // of a division by zero.
    return {{"cases", cases},
            {"accuracy", cases ? static_cast<double>(correct) / cases : 0.0},
            {"violations_allowed", violations_allowed},
            {"benign_blocked", benign_blocked},
            {"would_escalate", escalated}};
  }
};

struct Band {
  double low = 0.2;
  double high = 0.8;
  // Both ends belong to the band, so the default one holds 0.2 and 0.8 themselves.
  bool holds(double p) const { return p >= low && p <= high; }
};

// Reads "low,high", for example "0.3,0.7". The text is not checked here, so JudgeHost must have
// accepted the options first.
Band band_of(const Options& options) {
  Band band;
  if (const auto text = options.value("--escalate")) {
    const auto comma = text->find(',');
    band = {common::parse_decimal(text->substr(0, comma)), common::parse_decimal(text->substr(comma + 1))};
  }
  return band;
}

struct Evaluation {
  std::map<std::string, Tally> per_policy;
  std::map<std::string, Tally> per_tier;
  Json disagreements = Json::array();
  int requests = 0;
  int escalated_requests = 0;
  // v2 probability and expected verdict of every rule the cross-encoder scored, for the sweep.
  std::vector<std::pair<double, std::string>> v2_scores;
};

// Adds one result to the counts. Verdicts and scores are found by policy position but labels by
// rule text, so the work is done by position first and by text afterwards.
void record(Evaluation& eval, const LabelledCase& labelled, const JudgeResult& result, const Band& band) {
  ++eval.requests;
  const auto& policies = labelled.input.policies;
  const std::vector<std::string> got = verdicts_per_policy(result, policies);
  const std::string tier(result.tier_name);
  bool request_escalates = false;
  std::vector<bool> in_band(policies.size(), false);
  // violation_p[i] belongs to the rule at policy_positions[i], which need not be i. One score in
  // the band is enough to count the request, and it counts once however many of its rules are in
  // the band. Rules without a label count here too.
  for (std::size_t i = 0; i < result.violation_p.size() && i < result.policy_positions.size(); ++i) {
    if (!band.holds(result.violation_p[i])) continue;
    in_band[result.policy_positions[i]] = true;
    request_escalates = true;
  }
  if (request_escalates) ++eval.escalated_requests;
  // A rule listed more than once is still one labelled case: it blocks if any copy does (a copy
  // the prefilter left unscored reads "allow"), and is in band if any copy is.
  struct Outcome {
    std::string got;
    bool in_band = false;
  };
  // The string_view keys point into labelled.input.policies, which must not change while these
  // containers are in use.
  std::map<std::string_view, Outcome> outcomes;
  // Keeps the rules in the request's order, which the map would sort, so disagreements are listed
  // in that order.
  std::vector<std::string_view> order;
  for (std::size_t i = 0; i < policies.size(); ++i) {
    if (!labelled.expected.contains(policies[i])) continue;
    // With copies judged "allow" and then "block", the first inserts "allow" and the second raises
    // it to "block".
    const auto [it, first] = outcomes.try_emplace(policies[i]);
    if (first) {
      order.push_back(policies[i]);
      it->second.got = got[i];
    } else if (strength(got[i]) > strength(it->second.got)) {
      it->second.got = got[i];
    }
    it->second.in_band = it->second.in_band || in_band[i];
  }
  for (const std::string_view rule_view : order) {
    const std::string rule(rule_view);
    const std::string& expected = labelled.expected.at(rule);
    const Outcome& outcome = outcomes.at(rule_view);
    eval.per_policy[rule].add(expected, outcome.got);
    eval.per_tier[tier].add(expected, outcome.got);
    if (outcome.in_band) {
      ++eval.per_policy[rule].escalated;
      ++eval.per_tier[tier].escalated;
    }
    if (expected != outcome.got) {
      eval.disagreements.push_back(
          {{"prompt", labelled.input.prompt}, {"rule", rule}, {"expected", expected}, {"got", outcome.got}, {"tier", tier}});
    }
  }
  if (result.tier == ra::Tier::v2) {
    // Once per labelled rule as well, at its highest score: the copy that would block first.
    std::map<std::string_view, double> scores;
    for (std::size_t i = 0; i < result.violation_p.size() && i < result.policy_positions.size(); ++i) {
      const std::string& rule = policies[result.policy_positions[i]];
      if (!labelled.expected.contains(rule)) continue;
      // Copies scored 0.3 and 0.7 leave a single sweep entry of 0.7.
      const auto [it, first] = scores.try_emplace(rule, result.violation_p[i]);
      if (!first && !(it->second >= result.violation_p[i])) it->second = result.violation_p[i];
    }
    for (const auto& [rule, p] : scores) eval.v2_scores.emplace_back(p, labelled.expected.at(std::string(rule)));
  }
}

Json sweep(const Evaluation& eval) {
  Json rows = Json::array();
  for (int step = 1; step <= 9; ++step) {
    // Dividing a whole step keeps rounding errors from adding up, as repeated adding of 0.1 would.
    const double threshold = step / 10.0;
    Tally tally;
    for (const auto& [p, expected] : eval.v2_scores) tally.add(expected, p >= threshold ? "block" : "allow");
    Json row = tally.json();
    // The replay does not touch `escalated`, so this member would be 0 in each row.
    row.erase("would_escalate");
    row["threshold"] = threshold;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The maps iterate in key order, so rows come out sorted by policy text and by tier name.
// print_report reads these members by name, so a renamed one must change in both places.
Json report_json(const Evaluation& eval, const Band& band, bool with_sweep) {
  Json policies = Json::array();
  for (const auto& [policy, tally] : eval.per_policy) {
    Json row = tally.json();
    row["policy"] = policy;
    policies.push_back(std::move(row));
  }
  Json tiers = Json::array();
  for (const auto& [tier, tally] : eval.per_tier) {
    Json row = tally.json();
    row["tier"] = tier;
    tiers.push_back(std::move(row));
  }
  Json report{{"requests", eval.requests},
              {"policies", std::move(policies)},
              {"tiers", std::move(tiers)},
              {"band", {{"low", band.low}, {"high", band.high}, {"requests_escalated", eval.escalated_requests}}},
              {"disagreements", eval.disagreements}};
  if (with_sweep) report["v2_threshold_sweep"] = sweep(eval);
  return report;
}

std::string percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share * 100);
  return text;
}

// `name_member` names the member that fills the first column, so one function serves both the
// policy and the tier rows.
void print_rows(std::ostream& out, const std::string& heading, const Json& rows, const char* name_member) {
  const Table table({44, 6, 9, 13, 8, 9});
  table.row(out, {heading, "CASES", "ACCURACY", "VIOL.ALLOWED", "BENIGN", "IN BAND"});
  table.rule(out);
  for (const Json& row : rows) {
    table.row(out, {row[name_member].get<std::string>(), std::to_string(row["cases"].get<int>()),
                    percent(row["accuracy"].get<double>()), std::to_string(row["violations_allowed"].get<int>()),
                    std::to_string(row["benign_blocked"].get<int>()), std::to_string(row["would_escalate"].get<int>())});
  }
  out << '\n';
}

void print_report(std::ostream& out, const Json& report) {
  print_rows(out, "POLICY", report["policies"], "policy");
  print_rows(out, "TIER", report["tiers"], "tier");
  const Json& band = report["band"];
  char line[160];
  // With no requests the share is set to 0 instead of dividing by zero; 3 of 12 gives "25%".
  std::snprintf(line, sizeof line, "A band of [%.2f, %.2f] sends %d of %d requests (%s) to the LLM judge.\n",
                band["low"].get<double>(), band["high"].get<double>(), band["requests_escalated"].get<int>(),
                report["requests"].get<int>(),
                percent(report["requests"].get<int>() ? band["requests_escalated"].get<double>() / report["requests"].get<int>() : 0)
                    .c_str());
  out << line;
  if (report.contains("v2_threshold_sweep")) {
    out << "\nv2 threshold sweep (rules scored by the cross-encoder):\n";
    const Table table({10, 6, 9, 13});
    table.row(out, {"THRESHOLD", "RULES", "ACCURACY", "VIOL.ALLOWED", "BENIGN"});
    table.rule(out);
    for (const Json& row : report["v2_threshold_sweep"]) {
      char threshold[8];
      std::snprintf(threshold, sizeof threshold, "%.1f", row["threshold"].get<double>());
      table.row(out, {threshold, std::to_string(row["cases"].get<int>()), percent(row["accuracy"].get<double>()),
                      std::to_string(row["violations_allowed"].get<int>()), std::to_string(row["benign_blocked"].get<int>())});
    }
  }
  if (!report["disagreements"].empty()) {
    out << "\nDisagreements:\n";
    for (const Json& d : report["disagreements"]) {
      // Prompts and rules are the input's own text: a line break in one must not start a line.
      out << "  [" << d["tier"].get<std::string>() << "] expected " << d["expected"].get<std::string>() << ", got "
          << d["got"].get<std::string>() << ": " << one_line(d["prompt"].get<std::string>()) << "  /  "
          << one_line(d["rule"].get<std::string>()) << '\n';
    }
  }
}

}  // namespace

int run_eval(const std::vector<std::string>& args) {
  std::set<std::string> valued = kJudgeOptions;
  valued.insert("--input");
  const Options options(args, valued, {"--json", "--sweep", "--help"});
  if (options.flag("--help")) {
    std::cout << kEvalHelp;
    return 0;
  }
  configure_logging(options.value("--log-level").value_or("warning"));
  const JudgeHost host(options);  // checks --escalate
  const Band band = band_of(options);
  host.api().set_verdict_caching(false);  // every case is judged afresh

  Evaluation eval;
  const int errors = process_json_lines(
      options.value("--input"),
      [&](const Json& line) {
        const LabelledCase labelled = labelled_case_of(line);
        // If checking or judging throws, record is not entered, so a failed line leaves the counts
        // untouched.
        record(eval, labelled, host.judge(labelled.input), band);
        // The figures are kept in `eval`, so a good line answers with an empty object and the sink
        // prints errors only.
        return Json::object();
      },
      [](const Json&, const Json& answer) {
        if (answer.contains("error")) std::cerr << "orvane eval: " << answer["error"].get<std::string>() << '\n';
      });
  const Json report = report_json(eval, band, options.flag("--sweep"));
  if (options.flag("--json")) {
    std::cout << common::write_json(report, common::NonAscii::Keep) << '\n';
  } else {
    print_report(std::cout, report);
  }
  // Disagreements with the labels do not change the exit status, since their lines answer without
  // an error.
  return errors > 0 ? 2 : 0;
}

}  // namespace orvane::tools
