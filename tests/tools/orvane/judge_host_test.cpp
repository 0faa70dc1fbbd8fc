#include "judge_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/common/intra_op_threads.hpp"
#include "support/temp_dir.hpp"

namespace orvane::tools {
namespace {

// The module reads the variable as plain digits; any other spelling of a valid count would give
// the default silently.
TEST(JudgeHostOptions, IntraOpThreadsReachTheModuleAsPlainDigits) {
  const orvane::testing::TempDir scratch;
  const std::string cache = (scratch.path() / "cache").string();
  for (const auto& [given, passed] : std::vector<std::pair<std::string, std::string>>{{"6", "6"}, {"6.0", "6"}, {"+3", "3"}}) {
    SCOPED_TRACE(given);
    const Options options({"--cache-dir", cache, "--intra-op-threads", given}, {"--cache-dir", "--intra-op-threads"}, {});
    const JudgeHost host(options);
    const char* value = std::getenv(common::kIntraOpThreadsEnv);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), passed);
  }
}

// Refused before the module loads; NaN among them must fail the range check, not reach a cast.
TEST(JudgeHostOptions, IntraOpThreadsOutsideOneTo64AreRefused) {
  for (const char* given : {"0", "65", "2.5", "-3", "nan", "-nan", "inf", "1e300"}) {
    SCOPED_TRACE(given);
    const Options options({"--intra-op-threads", given}, {"--intra-op-threads"}, {});
    EXPECT_THROW(JudgeHost{options}, UsageError);
  }
}

}  // namespace
}  // namespace orvane::tools
