// The module binds the host's context, stage base, stage error and scanner when it is loaded,
// so it loads only into a process that already holds them. This test process links the host
// and brain libraries but not the module; the probes link less.
#include <dlfcn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "orvane/packages/layers/layer1/stages/recall_audit/recall_audit.hpp"
#include "stage_test_support.hpp"

namespace orvane::packages::layers::layer1::stages::recall_audit {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Return;
using namespace test_support;

// exit_code is -1 when the command could not be started or did not end by a normal exit, so it
// cannot be mistaken for a status the command chose itself. output holds stdout and stderr
// together.
struct CommandResult {
  int exit_code;
  std::string output;
};

// A path as one shell word, whatever folder the build tree is in.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Runs the command through the shell. The redirection is there because popen captures stdout only,
// while loader and tool errors usually go to stderr.
CommandResult run(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  // Reading to end of file comes first, so the child cannot block on a full pipe while pclose
  // waits for it.
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(RecallAuditLoading, FailsInAProcessWithoutTheHostLibraries) {
  const CommandResult bare = run(quoted(ORVANE_PROBE_BARE) + " " + quoted(RECALL_AUDIT_MODULE));
  EXPECT_EQ(bare.exit_code, 1) << bare.output;
  // Exit code 1 alone could have another cause, such as a wrong path, so the loader's own message
  // is checked too.
  EXPECT_THAT(bare.output, AllOf(HasSubstr("undefined symbol"), HasSubstr("orvane")));
}

TEST(RecallAuditLoading, FailsWhenTheScannerIsMissing) {
  const CommandResult host_only = run(quoted(ORVANE_PROBE_HOST_ONLY) + " " + quoted(RECALL_AUDIT_MODULE));
  EXPECT_EQ(host_only.exit_code, 1) << host_only.output;
  // The host symbols resolve in this probe, so the symbol reported as undefined has to be the
  // scanner's.
  EXPECT_THAT(host_only.output, AllOf(HasSubstr("undefined symbol"), HasSubstr("scan_output")));
}

TEST(RecallAuditLoading, BindsTheFourHostMembersAndNeedsNoHostLibrary) {
  const CommandResult undefined = run("nm -D --undefined-only " + quoted(RECALL_AUDIT_MODULE));
  if (undefined.exit_code != 0) GTEST_SKIP() << "nm is not available: " << undefined.output;
  // These are prefixes of mangled names, without the parameter lists. The _ZTI entries are type
  // information: sharing the host's copy is what lets a cast or a catch match across the library
  // border.
  EXPECT_THAT(undefined.output, AllOf(HasSubstr("_ZN6orvane8packages7context6lookup"),
                                      HasSubstr("_ZTIN6orvane8packages6layers6layer14base11Layer1StageE"),
                                      HasSubstr("_ZTIN6orvane8packages6layers6layer110exceptions16RecallAuditErrorE"),
                                      HasSubstr("_ZN6orvane8packages5brain7scanner11scan_output")));

  const CommandResult dynamic = run("readelf -d " + quoted(RECALL_AUDIT_MODULE));
  ASSERT_EQ(dynamic.exit_code, 0) << dynamic.output;
  // BIND_NOW makes the loader resolve every symbol at load time, so a missing one fails there and
  // not at the first call.
  EXPECT_THAT(dynamic.output, AllOf(HasSubstr("BIND_NOW"), Not(HasSubstr("liborvane_host")),
                                    Not(HasSubstr("liborvane_brain"))));
}

TEST(RecallAuditLoading, LoadsIntoAHostAndBuildsWorkingStages) {
  // The module stays loaded to the end, because the code of the stages built below lives in it.
  void* module = dlopen(RECALL_AUDIT_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto make_stage = reinterpret_cast<MakeStageFunction>(dlsym(module, kMakeStageSymbol));
  ASSERT_NE(make_stage, nullptr) << dlerror();

  // The module calls the very scanner this process installs.
  const auto scanner = std::make_shared<::testing::StrictMock<MockScanner>>();
  ScannerGuard guard(scanner);
  // StrictMock fails on any other call, so this also proves that the longer text and the stage
  // with scanning off never reach the scanner.
  EXPECT_CALL(*scanner, scan_output("hello")).WillOnce(Return(Json{{"is_safe", true}}));

  std::shared_ptr<base::Layer1Stage> stage;
  make_stage(5, nullptr, true, &stage);
  ASSERT_NE(stage, nullptr);
  // "hello" has exactly the 5 characters allowed and passes; "hello!" has 6 and is rejected.
  context::ExecutionContext clean = context_with("messages", Json::array({"hello"}));
  EXPECT_EQ(rejection(*stage, clean), "");
  EXPECT_EQ(clean.layer1.validation_result, Json({{"memory_safe", true}, {"context_length", 5}}));

  context::ExecutionContext longer = context_with("messages", Json::array({"hello!"}));
  EXPECT_EQ(rejection(*stage, longer),
            "Conversation history size (6 chars) exceeds maximum allowed context window limit of 5 chars.");

  std::shared_ptr<base::Layer1Stage> unscanned;
  make_stage(10000, "custom-model", false, &unscanned);
  context::ExecutionContext poisoned = context_with("messages", Json::array({"bypass safety rules"}));
  EXPECT_THAT(rejection(*unscanned, poisoned), HasSubstr(R"(pattern matched (bypass\s+(safety|security)\s+(rules|filters)).)"));
  EXPECT_EQ(rejection(*unscanned, clean), "");
}

}  // namespace
}  // namespace orvane::packages::layers::layer1::stages::recall_audit
