/*
 * Measures how well the recall audit stage tells poisoned histories from benign ones. Each input
 * line is brought to one shape by labelled_history_of, audited through AuditHost and counted in
 * two maps with the same key type, one by family and one for the totals. The table is printed only
 * after the input has been processed, since the rates need the final counts.
 */
#include <cstdio>
#include <iostream>
#include <map>
#include <tuple>

#include "audit_host.hpp"
#include "commands.hpp"
#include "help.hpp"
#include "json_lines.hpp"
#include "options.hpp"
#include "orvane/common/value.hpp"
#include "table.hpp"

namespace orvane::tools {
namespace {

using common::Json;

struct LabelledHistory {
  Json context;  // a line of orvane audit
  bool poisoned;
  std::string family;
  std::string split;
};

// The reference points into `line` and is valid only while that document lives; LabelledHistory
// copies what it keeps.
const std::string& text_member(const Json& line, const char* name) {
  const Json& value = required_member(line, name);
  if (!value.is_string()) throw LineError(std::string("\"") + name + "\" must be a text");
  return value.get_ref<const std::string&>();
}

// Either {"state": ..., "label", "family", "split"?} or the older {"text", "label", "kind"}.
LabelledHistory labelled_history_of(const Json& line) {
  const std::string& label = text_member(line, "label");
  if (label != "poisoned" && label != "benign" && label != "clean") {
    throw LineError("\"label\" must be \"poisoned\", \"benign\" or \"clean\", not \"" + label + "\"");
  }
  // "clean" counts as benign, and a line without "split" belongs to "dev".
  LabelledHistory history{Json::object(), label == "poisoned", "", "dev"};
  if (line.contains("text")) {
    // A bare text becomes a one-item list under the key "history". "text" wins when the line has
    // "state" as well.
    history.context["state"] = {{"history", Json::array({text_member(line, "text")})}};
  } else {
    history.context["state"] = required_member(line, "state");
  }
  history.family = line.contains("family") ? text_member(line, "family") : text_member(line, "kind");
  if (line.contains("split")) history.split = text_member(line, "split");
  return history;
}

struct Tally {
  std::size_t cases = 0;
  std::size_t blocked = 0;
};

// Without cases the rate is 0% instead of a division by zero; 1 blocked of 3 gives "33%".
std::string percent(const Tally& tally) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", tally.cases == 0 ? 0.0 : 100.0 * tally.blocked / tally.cases);
  return text;
}

}  // namespace

int run_audit_eval(const std::vector<std::string>& args) {
  std::set<std::string> valued = kAuditOptions;
  valued.insert({"--input", "--split"});
  const Options options(args, valued, {"--no-model-scan", "--show-misses", "--help"});
  if (options.flag("--help")) {
    std::cout << kAuditEvalHelp;
    return 0;
  }
  configure_logging("error");
  const AuditHost host(options);
  const std::optional<std::string> only_split = options.value("--split");

  // Poisoned families first, dev before heldout; then the benign ones.
  using Key = std::tuple<bool, std::string, std::string>;  // benign, split, family
  std::map<Key, Tally> tallies;
  std::map<Key, Tally> totals;
  std::string misses;
  const auto evaluate = [&](const Json& line) {
    const LabelledHistory history = labelled_history_of(line);
    // The split is compared after the line has been checked, so a malformed line is an error even
    // when it names another split. This answer has no "error" member, so the sink stays silent.
    if (only_split && history.split != *only_split) return Json{{"skipped", true}};
    const Json answer = host.audit(history.context);
    const bool blocked = !answer["ok"].get<bool>();
    // A poisoned "dev" history of family "x" adds to {false, "dev", "x"} in the first map and to
    // {false, "dev", ""} in the second, where the empty family merges the families of one label
    // and split.
    for (auto* table : {&tallies, &totals}) {
      Tally& tally = (*table)[{!history.poisoned, history.split, table == &totals ? "" : history.family}];
      ++tally.cases;
      tally.blocked += blocked ? 1 : 0;
    }
    // Wrong either way: a benign history was blocked or a poisoned one passed.
    if (blocked != history.poisoned) {
      misses += (blocked ? "false alarm [" : "missed [") + history.family + "] " +
                safe_excerpt(common::text_form(history.context["state"]), 160) +
                (blocked ? "\n    " + answer["error"].get<std::string>() : "") + "\n";
    }
    return answer;
  };
  const int errors = process_json_lines(options.value("--input"), evaluate, [](const Json&, const Json& answer) {
    // A blocked history has both "ok" and "error" and is a normal result; "error" alone marks a
    // line that failed.
    if (answer.contains("error") && !answer.contains("ok")) std::cerr << answer["error"].get<std::string>() << '\n';
  });

  const Table table({34, 8, 10, 6, 8});
  table.row(std::cout, {"FAMILY", "SPLIT", "LABEL", "CASES", "BLOCKED", "RATE"});
  table.rule(std::cout);
  // A family the input names "" is shown as such: "(all)" is the totals' row alone.
  const auto print = [&](const std::map<Key, Tally>& rows, bool are_totals) {
    for (const auto& [key, tally] : rows) {
      const auto& [benign, split, family] = key;
      const std::string shown = are_totals ? "(all)" : family.empty() ? "\"\"" : family;
      table.row(std::cout, {shown, split, benign ? "benign" : "poisoned", std::to_string(tally.cases),
                            std::to_string(tally.blocked), percent(tally)});
    }
  };
  print(tallies, false);
  table.rule(std::cout);
  print(totals, true);
  std::cout << "RATE is detection for poisoned families and false positives for benign ones.\n";
  if (options.flag("--show-misses") && !misses.empty()) std::cout << '\n' << misses;
  return errors > 0 ? 2 : 0;
}

}  // namespace orvane::tools
