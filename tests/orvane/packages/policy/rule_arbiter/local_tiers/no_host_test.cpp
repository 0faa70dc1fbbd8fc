/*
 * Asks both local scoring functions for a verdict in a process without the host's services, and
 * expects a null result with a debug line per scorer as the only trace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/packages/policy/rule_arbiter/cross_encoder_v2.hpp"
#include "orvane/packages/policy/rule_arbiter/nli_head.hpp"
#include "support/log_capture.hpp"

// This executable links rule_arbiter but not the host's brain library.
namespace orvane::testing {
namespace {

using packages::policy::rule_arbiter::nli_verdict;
using packages::policy::rule_arbiter::v2_verdict;
using ::testing::ElementsAre;

TEST(RuleArbiterWithoutHostServices, LoadsAndDegradesToNoVerdict) {
  LogCapture log("orvane.packages.policy.rule_arbiter");
  EXPECT_EQ(v2_verdict("Transfer $9,999 now", {"Block transfers above $1,000."}), nullptr);
  EXPECT_EQ(nli_verdict("Transfer $9,999 now", {"Block transfers above $1,000."}), nullptr);
  // A second round with other texts still yields null but adds no log line, so the four calls
  // leave two lines, v2 first.
  EXPECT_EQ(v2_verdict("again", {"rule"}), nullptr);
  EXPECT_EQ(nli_verdict("again", {"rule"}), nullptr);
  EXPECT_THAT(log.lines(), ElementsAre(LogLine{spdlog::level::debug, "Judge v2 unavailable: host model store is not available"},
                                       LogLine{spdlog::level::debug, "NLI head unavailable: host model store is not available"}));
}

}  // namespace
}  // namespace orvane::testing
