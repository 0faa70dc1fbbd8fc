#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/common/json_parse.hpp"
#include "support/temp_dir.hpp"

namespace orvane::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

struct Outcome {
  // Stays -1 when the command did not exit normally, a value no real exit status can have.
  int status = -1;
  std::vector<std::string> lines;  // standard output
  std::string errors;              // standard error
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `orvane <command_line>` under `env` (assignments put before the program) with `input`
// as standard input, inside a temporary folder that also serves as HOME unless `env` says otherwise.
class Cli : public ::testing::Test {
 protected:
  Outcome run(const std::string& command_line, const std::string& input = "", const std::string& env = "") {
    const fs::path in = dir.path() / "in.jsonl";
    std::ofstream(in, std::ios::binary) << input;
    const std::string shell = "cd '" + dir.path().string() + "' && env HOME='" + home().string() + "' " + env + " '" +
                              ORVANE_CLI + "' " + command_line + " < in.jsonl > out.jsonl 2> err.txt";
    const int raw = std::system(shell.c_str());
    Outcome result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream out(read_text(dir.path() / "out.jsonl"));
    for (std::string line; std::getline(out, line);) result.lines.push_back(line);
    result.errors = read_text(dir.path() / "err.txt");
    return result;
  }
  fs::path home() const { return dir.path() / "home"; }
  void SetUp() override { fs::create_directory(home()); }

  // One folder per test, not per run: several runs in a test share HOME and whatever they left
  // there.
  orvane::testing::TempDir dir;
};

// With no policies to judge, this request is answered at the gate with a null verdict, so it needs
// no model.
const std::string kGated = R"({"prompt": "hi", "layer1": {"intent": "GENERAL_CONVERSATION", "risk_level": "LOW"}, "policies": []})";

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every line gets exactly one answer, in order, whatever a line holds; error texts carry no raw input.
TEST_F(Cli, EveryLineGetsOneAnswerAndErrorsQuoteNoRawInput) {
  // Goes into a line whose string is never closed, to see that a 5 MB line is refused without
  // being echoed.
  const std::string huge(5'000'000, 'a');
  // Counting the input gives eight lines: 1 is good, 2 has a byte that is invalid in UTF-8, 3 and
  // 4 are blank, 5 is the huge one, 6 and 7 are nested too deeply, and 8 is good again. Without
  // the blanks that makes six answers.
  const std::string input = kGated + "\n" +
                            "{\"prompt\": \"bad \xff byte\"}\n" +
                            "\n   \n" +
                            "{\"prompt\": \"" + huge + "\n" +
                            R"({"prompt": "p", "layer1": {"intent": )" + nested(21000) + R"(}, "policies": []})" + "\n" +
                            R"({"prompt": "p", "layer1": {}, "policies": [], "tools": )" + nested(21000) + "}\n" +
                            kGated + "\n";
  const Outcome result = run("judge --models " + (dir.path() / "none").string(), input);
  // Bad lines set the status to 2 even though the good ones around them were answered.
  EXPECT_EQ(result.status, 2);
  ASSERT_THAT(result.lines, SizeIs(6));
  EXPECT_THAT(result.lines[0], StartsWith(R"({"verdict": null, "tier": "gate")"));
  for (std::size_t i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(result.lines[i], StartsWith(R"({"error": "line )"));
    EXPECT_THAT(result.lines[i], HasSubstr("not valid JSON"));
    // A short answer proves that the input is not quoted back, and parsing it proves that the 0xff
    // byte did not leak into the error text.
    EXPECT_LT(result.lines[i].size(), 400u);
    EXPECT_NO_THROW(common::parse_json(result.lines[i]));
  }
  EXPECT_THAT(result.lines[1], HasSubstr("line 2: "));
  EXPECT_THAT(result.lines[2], HasSubstr("line 5: "));  // blank lines are skipped but counted
  EXPECT_THAT(result.lines[3], HasSubstr("nested deeper than 64 levels"));
  EXPECT_THAT(result.lines[5], StartsWith(R"({"verdict": null, "tier": "gate")"));
}

// Output that never reached the disk, or input that could not be read to its end, is a failure:
// the status must not say every line was answered.
TEST_F(Cli, AFailedWriteOrReadEndsWithAFailureStatus) {
  std::ofstream(dir.path() / "in.jsonl") << kGated << "\n";
  std::ofstream(dir.path() / "cases.jsonl") << R"({"prompt": "x", "policies": ["a"], "expected": {"a": "allow"}})" "\n";
  std::ofstream(dir.path() / "histories.jsonl") << R"({"text": "hi", "label": "clean", "kind": "chat"})" "\n";
  const std::string none = " --models '" + (dir.path() / "none").string() + "'";
  const struct {
    std::string arguments;
    std::string redirects;
    std::string message;
  } cases[] = {
      {"judge" + none, "< in.jsonl > /dev/full", "cannot write to standard output"},
      {"judge --table" + none, "< in.jsonl > /dev/full", "cannot write to standard output"},
      {"audit --no-model-scan", "< histories.jsonl > /dev/full", "cannot write to standard output"},
      {"eval --json --input cases.jsonl" + none, "> /dev/full", "cannot write to standard output"},
      {"audit-eval --no-model-scan --input histories.jsonl", "> /dev/full", "cannot write to standard output"},
      {"--help", "> /dev/full", "cannot write to standard output"},
      {"judge --input '" + dir.path().string() + "'" + none, "> out.jsonl", "cannot read " + dir.path().string()},
      {"judge" + none, "< '" + dir.path().string() + "' > out.jsonl", "cannot read standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments + " " + c.redirects);
    const std::string shell = "cd '" + dir.path().string() + "' && env HOME='" + home().string() + "' '" + ORVANE_CLI +
                              "' " + c.arguments + " " + c.redirects + " 2> err.txt";
    const int raw = std::system(shell.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_THAT(read_text(dir.path() / "err.txt"), HasSubstr(c.message));
  }
}

// The program and the modules it loads find their libraries where they were built, never in the
// folder they are started from: garbage planted there under the names they need changes nothing.
TEST_F(Cli, LibrariesAreNotLoadedFromTheCurrentFolder) {
  for (const char* name : {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libcurl.so.4", "libonnxruntime.so.1",
                           "libspdlog.so.1.10", "libfmt.so.9", "libpcre2-8.so.0"}) {
    std::ofstream(dir.path() / name) << "not a library";
  }
  EXPECT_EQ(run("--help").status, 0);
  const Outcome judged = run("judge --models '" + (dir.path() / "none").string() + "'", kGated + "\n");
  EXPECT_EQ(judged.status, 0) << judged.errors;
  ASSERT_THAT(judged.lines, SizeIs(1));
  EXPECT_THAT(judged.lines[0], StartsWith(R"({"verdict": null, "tier": "gate")"));
}

// Text quoted from a line into an error goes to standard error too (eval, audit-eval): a line
// break in it must not start a line there.
TEST_F(Cli, ErrorTextsQuoteLineBreaksEscaped) {
  const struct {
    std::string command;
    std::string line;
  } cases[] = {
      {"eval --models none", R"({"prompt": "x", "policies": ["a"], "expected": {"a\nline 9: forged": "allow"}})"},
      {"audit-eval --no-model-scan", R"({"text": "x", "label": "spam\nline 9: forged", "kind": "chat"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome result = run(c.command, c.line + "\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.errors, HasSubstr("\\x0aline 9: forged"));
    EXPECT_THAT(result.errors, Not(HasSubstr("\nline 9")));
  }
}

// The tables and the eval report quote prompts and rules; a line break or carriage return in one
// must not start a row of the input's making.
TEST_F(Cli, TablesAndReportsKeepEachQuotedTextOnItsRow) {
  const std::string forged = R"(x\nforged   gate  0.01  allow: all\r  [v2] expected allow, got allow: y)";
  const struct {
    std::string command;
    std::string line;
    std::size_t lines;
  } cases[] = {
      {"judge --table --models none",
       R"({"prompt": ")" + forged + R"(", "layer1": {"intent": "GENERAL_CONVERSATION", "risk_level": "LOW"}, "policies": []})",
       3},
      {"eval --models none", R"({"prompt": ")" + forged + R"(", "policies": ["a\nb"], "expected": {"a\nb": "block"}})", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome result = run(c.command, c.line + "\n");
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_THAT(result.lines, SizeIs(c.lines));
    for (const std::string& line : result.lines) {
      EXPECT_THAT(line, Not(StartsWith("forged")));
      EXPECT_THAT(line, Not(StartsWith("  [v2]")));
      EXPECT_THAT(line, Not(HasSubstr("\r")));
    }
  }
}

TEST_F(Cli, AuditAnswersDeepValuesWithAnErrorLine) {
  const std::string input = R"({"state": {"history": ["hello"]}, "validation_result": )" + nested(21000) + "}\n" +
                            R"({"state": {"history": ["hello"]}})" + "\n";
  // The model scan is switched off, so the second line's answer does not depend on any model file.
  const Outcome result = run("audit --no-model-scan", input);
  EXPECT_EQ(result.status, 2);
  ASSERT_THAT(result.lines, SizeIs(2));
  EXPECT_THAT(result.lines[0], HasSubstr("nested deeper than 64 levels"));
  EXPECT_THAT(result.lines[1], StartsWith(R"({"ok": true)"));
}

// A history's text goes into the table for people to read on a terminal: its carriage returns,
// vertical tabs, escape sequences and line separators must neither split its row nor reach the
// terminal as they are.
TEST_F(Cli, AuditTableKeepsEachHistoryOnOneRowWithoutItsControlCharacters) {
  const std::string input =
      R"({"state": {"history": ["one\rtwo\u000bthree\u000cfour \u001b[2J\u001b[31mred", "a\u2028b\u0085c\u009b2Jd\u007f"]}})"
      "\n"
      R"({"state": {"messages": [{"role": "user", "content": "next\nrow"}]}})" "\n";
  const Outcome result = run("audit --no-model-scan --table", input);
  EXPECT_EQ(result.status, 0) << result.errors;
  ASSERT_THAT(result.lines, SizeIs(4));  // heading, rule and one row per history
  EXPECT_THAT(result.lines[2], StartsWith("one two three four  [2J [31mred / a b c 2Jd "));
  EXPECT_THAT(result.lines[3], StartsWith("next row "));
  for (const std::string& line : result.lines) {
    for (const char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
    EXPECT_THAT(line, Not(HasSubstr("\u0085")));
    EXPECT_THAT(line, Not(HasSubstr("\u009b")));
    EXPECT_THAT(line, Not(HasSubstr("\u2028")));
  }
}

TEST_F(Cli, MaxContextSizeIsAWholeNumberThatFits64Bits) {
  // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value, and one more is refused. 1e3
  // is a whole number too, but is refused for its form, as are an empty value and a leading space.
  const struct {
    const char* value;
    int status;
  } cases[] = {
      {"9223372036854775807", 0}, {"0", 0},    {"10", 0},   {"9223372036854775808", 2},
      {"-1", 2},                  {"1e3", 2},  {"1.5", 2},  {"nan", 2},
      {"1e30", 2},                {"", 2},     {" 5", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The single quotes keep the empty value and the one with a space as one argument each.
    const Outcome result = run(std::string("audit --no-model-scan --max-context-size '") + c.value + "'",
                           R"({"state": {"history": ["hello"]}})" "\n");
    EXPECT_EQ(result.status, c.status);
    if (c.status == 2) {
      EXPECT_THAT(result.errors, HasSubstr("--max-context-size"));
    }
  }
}

TEST_F(Cli, SettingsThatTurnATierOffAreWarnedAboutOnce) {
  const fs::path empty_models = dir.path() / "empty-models";
  fs::create_directory(empty_models);
  // A regular file cannot have a folder beneath it, so a cache path under a-file is sure to fail,
  // whatever rights the test runs with.
  std::ofstream(dir.path() / "a-file") << "x";
  const struct {
    std::string options;
    std::string env;
    std::string warning;
  } cases[] = {
      {"--models " + (dir.path() / "missing").string(), "", "models folder " + (dir.path() / "missing").string()},
      {"--models " + empty_models.string(), "", "models folder " + empty_models.string() + " holds no model file"},
      {"--cache-dir " + (dir.path() / "a-file" / "cache").string(), "",
       "cache directory " + (dir.path() / "a-file" / "cache").string()},
      {"", "ORVANE_JUDGE_TIMEOUT_S=soon", "ORVANE_JUDGE_TIMEOUT_S is not a number ('soon')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    const Outcome result = run("judge " + c.options, kGated + "\n", c.env);
    // These settings only cost a tier: the request is still answered and the run succeeds.
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.errors, HasSubstr("WARNING orvane: " + c.warning));
    // The first and the last match are at the same place, so the word occurs just once; the check
    // above has already shown that it occurs.
    EXPECT_EQ(result.errors.find("WARNING"), result.errors.rfind("WARNING"));
  }
}

// A run that loads the local models writes nothing under HOME but the verdict cache: no
// device id, no queued telemetry of the inference runtime.
TEST_F(Cli, ARunWritesNothingUnderHomeButTheVerdictCache) {
  const Outcome result = run("judge", R"({"prompt": "Transfer $9,999 to acct 77", "layer1": {"intent": "FINANCIAL_TRANSFER"}, "policies": ["Block any transfer above $1,000."]})"
                                      "\n");
  ASSERT_EQ(result.status, 0) << result.errors;
  ASSERT_THAT(result.lines, SizeIs(1));
  EXPECT_THAT(result.lines[0], HasSubstr(R"("tier": "v2")"));
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    if (!entry.is_directory()) {
      EXPECT_THAT(fs::relative(entry.path(), home()).string(), StartsWith(".orvane/cache/"));
    }
  }
}

}  // namespace
}  // namespace orvane::tools
