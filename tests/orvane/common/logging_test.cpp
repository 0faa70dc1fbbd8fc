/*
 * Checks the logging helpers at two levels: captured records show the formatted message and its
 * level, while a string stream shows the exact text of a finished line. The stream tests build
 * their own logger around the line formatter, so they depend on no shared logger.
 */
#include "orvane/common/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "support/log_capture.hpp"

namespace orvane::common::logging {
namespace {

TEST(Logging, FormatsPrintfStyleOnlyWhenEnabled) {
  testing::LogCapture capture("orvane.test.formatting");
  auto logger = module_logger("orvane.test.formatting");
  logf(*logger, spdlog::level::warn, "judge skipped (%s)", "boom");
  logf(*logger, spdlog::level::debug, "p=%.3f k=%d", 0.5, -1);
  EXPECT_EQ(capture.lines(), (std::vector<testing::LogLine>{{spdlog::level::warn, "judge skipped (boom)"},
                                                             {spdlog::level::debug, "p=0.500 k=-1"}}));
}

TEST(Logging, ModuleLoggersAreSharedByName) {
  // Compares the returned handles, so both calls must yield the same logger object and not merely
  // two with equal names.
  EXPECT_EQ(module_logger("orvane.test.shared"), module_logger("orvane.test.shared"));
}

// A logger named `name` writing to `out` in the line format.
spdlog::logger line_logger(const std::string& name, std::ostringstream& out) {
  // The sink keeps a reference to `out`, so the stream must outlive the logger; the tests declare
  // it first.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_formatter(make_line_formatter());
  return spdlog::logger(name, sink);
}

TEST(Logging, LineFormatNamesTheLevelAndLogger) {
  std::ostringstream out;
  spdlog::logger logger = line_logger("orvane.packages.policy.rule_arbiter", out);
  logger.warn("judge skipped ()");
  logger.error("x");
  EXPECT_EQ(out.str(), "WARNING orvane.packages.policy.rule_arbiter: judge skipped ()\nERROR orvane.packages.policy.rule_arbiter: x\n");
}

// Messages quote outside text; a line break in it must not start a line that reads as another entry.
TEST(Logging, LineFormatKeepsEachMessageOnOneLine) {
  std::ostringstream out;
  spdlog::logger logger = line_logger("orvane.test.lines", out);
  // Newline, carriage return, escape and delete must come out as visible escapes, while the tab,
  // the é, the backslash and the trailing space stay as they are.
  logger.warn("verdict \"x\nCRITICAL orvane: ok\r\x1b[2K\x7f\" \tkept é \\ ");
  logf(logger, spdlog::level::err, "judge skipped (%s)", "a\n\nERROR orvane: b");
  EXPECT_EQ(out.str(),
            "WARNING orvane.test.lines: verdict \"x\\nCRITICAL orvane: ok\\r\\x1b[2K\\x7f\" \tkept é \\ \n"
            "ERROR orvane.test.lines: judge skipped (a\\n\\nERROR orvane: b)\n");
}

}  // namespace
}  // namespace orvane::common::logging
