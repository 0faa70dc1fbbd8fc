// Whole processes judging one request through one cache directory and, optionally, one Redis.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/redis_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The probe prints a space after each tier name and a newline at the end, hence expected values
// such as "llm memory \n".
struct ProbeRun {
  std::string tiers;  // the tier of each of the probe's two calls
  std::string log;    // what the module logged
};

// `settings` are extra NAME='value' assignments for the probe's environment.
ProbeRun run_probe(const fs::path& cache_dir, const std::string& settings = "") {
  // The log lies beside the cache directory, so the run does not add a file to the directory under
  // test. The shell truncates it on each run, so it holds the last run only, even when two cache
  // directories share a parent.
  const fs::path log_file = cache_dir.parent_path() / "probe.log";
  // Values are single-quoted for the shell, so none may contain a single quote. RESTART_PROBE is a
  // string literal supplied by the build and joined to its neighbours.
  const std::string command = "ORVANE_CACHE_DIR='" + cache_dir.string() + "' ORVANE_MODELS_DIR=/nonexistent " +
                              settings + " '" RESTART_PROBE "' 2>'" + log_file.string() + "'";
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"cannot run the probe", ""};
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.tiers += buffer;
  // The probe exits with 1 when a call yields no verdict. The failure goes into the text, so the
  // caller's comparison fails and shows it.
  if (pclose(pipe) != 0) run.tiers = "probe failed: " + run.tiers;
  // Read only after pclose, which waits for the process to end, so the log is complete.
  std::ifstream in(log_file);
  std::stringstream log;
  log << in.rdbuf();
  run.log = log.str();
  return run;
}

void write_bytes(const fs::path& path, const std::string& bytes, mode_t mode) {
  // The temporary stream is closed at the end of this statement, so the bytes are written before
  // the mode changes. Setting the mode afterwards also makes it exact, whatever the umask.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// Memory dies with the process, so the second run's first call has to go to disk; that hit then
// fills memory for its second call.
TEST(Restart, AVerdictStoredByOneProcessIsServedFromDiskByTheNext) {
  orvane::testing::TempDir dir;
  EXPECT_EQ(run_probe(dir.path() / "cache").tiers, "llm memory \n");
  EXPECT_EQ(run_probe(dir.path() / "cache").tiers, "disk memory \n");
}

TEST(Restart, AKeyFileOfTheWrongLengthIsReplacedOnceWithAWarning) {
  orvane::testing::TempDir dir;
  const fs::path cache = dir.path() / "cache";
  fs::create_directories(cache);
  // Mode 0600 leaves the length as the only thing wrong; looser permissions would turn the disk
  // tier off instead.
  write_bytes(cache / "judge_cache.key", "", 0600);  // as a full disk leaves it
  const ProbeRun first = run_probe(cache);
  EXPECT_EQ(first.tiers, "llm memory \n");
  EXPECT_THAT(first.log, HasSubstr("judge_cache.key had the wrong length; replaced"));
  EXPECT_EQ(fs::file_size(cache / "judge_cache.key"), 16u);
  // The second run shows that the new key was kept: it can use the record stored by the first run
  // and has nothing to warn about.
  const ProbeRun second = run_probe(cache);
  EXPECT_EQ(second.tiers, "disk memory \n");
  EXPECT_EQ(second.log, "");
}

// A key another user could have chosen would let them forge stored verdicts: the disk tier stays off.
struct UntrustedKey {
  // Becomes the suffix of the generated test name, so it must be letters and digits.
  const char* name;
  // Not used for the FIFO row, which is created with 0600 directly.
  mode_t mode;
  bool fifo;
  const char* reason;
};

class UntrustedKeyFile : public ::testing::TestWithParam<UntrustedKey> {};

TEST_P(UntrustedKeyFile, TurnsTheDiskTierOffWithOneWarning) {
  orvane::testing::TempDir dir;
  const fs::path cache = dir.path() / "cache";
  fs::create_directories(cache);
  const fs::path key = cache / "judge_cache.key";
  if (GetParam().fifo) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open of the
    // key would hang the probe.
    ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  } else {
    // Sixteen bytes is the right length, so only the mode can be the reason for refusal.
    write_bytes(key, std::string(16, 'k'), GetParam().mode);
  }
  // The second run would report "disk" first if the first had stored anything under this key.
  for (int run = 0; run < 2; ++run) {
    const ProbeRun probe = run_probe(cache);  // a FIFO must not hold it up
    EXPECT_EQ(probe.tiers, "llm memory \n");
    EXPECT_THAT(probe.log, HasSubstr("WARNING orvane.packages.policy.rule_arbiter: disk verdict cache off (" +
                                     key.string() + ": " + GetParam().reason + ")"));
  }
  EXPECT_FALSE(fs::exists(cache / "judge_cache.json"));
}

INSTANTIATE_TEST_SUITE_P(Keys, UntrustedKeyFile,
                         ::testing::Values(UntrustedKey{"ReadableByOthers", 0644, false, "readable by group or others"},
                                           UntrustedKey{"WritableByOthers", 0666, false, "writable by group or others"},
                                           UntrustedKey{"Fifo", 0600, true, "not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

class SharedTier : public ::testing::Test {
 protected:
  std::string settings() const {
    // Generous time-outs: a loaded test machine must not turn a slow answer into a skipped tier.
    return "ORVANE_CACHE_URL='" + redis.url() + "' ORVANE_CACHE_KEY_FILE='" + key_file.string() +
           "' ORVANE_CACHE_CONNECT_TIMEOUT_MS=2000 ORVANE_CACHE_COMMAND_TIMEOUT_MS=2000";
  }

  orvane::testing::TempDir dir;
  orvane::testing::RedisServer redis;
  // Must stay below dir: members are initialised in declaration order and this one uses
  // dir.path().
  fs::path key_file = dir.path() / "fleet.key";
};

TEST_F(SharedTier, TwoReplicasShareVerdictsThroughRedis) {
  write_bytes(key_file, "0123456789abcdef", 0400);
  // Separate cache directories play two machines that have only Redis and the key file in common.
  EXPECT_EQ(run_probe(dir.path() / "host-a", settings()).tiers, "llm memory \n");
  const ProbeRun other_host = run_probe(dir.path() / "host-b", settings());
  EXPECT_EQ(other_host.tiers, "shared memory \n");
  EXPECT_EQ(other_host.log, "");
  // The hit was copied to the second host's disk, which answers once Redis is gone.
  redis.stop();
  const ProbeRun offline = run_probe(dir.path() / "host-b", settings());
  EXPECT_EQ(offline.tiers, "disk memory \n");
  EXPECT_THAT(offline.log, HasSubstr("shared verdict cache skipped for 30.0 s"));
}

TEST_F(SharedTier, WithoutTheFleetKeyTheTierIsOffWithAWarning) {
  // An empty content stands for no key file setting at all; "short" is a key file of 5 bytes.
  for (const auto& [content, reason] : {std::pair<std::string, std::string>{"", "ORVANE_CACHE_KEY_FILE is not set"},
                                        {"short", "holds 5 bytes, not 16"}}) {
    std::string env = "ORVANE_CACHE_URL='" + redis.url() + "'";
    if (!content.empty()) {
      write_bytes(key_file, content, 0600);
      env = settings();
    }
    EXPECT_EQ(run_probe(dir.path() / "host-a", env).tiers, "llm memory \n");
    const ProbeRun other_host = run_probe(dir.path() / "host-b", env);
    EXPECT_EQ(other_host.tiers, "llm memory \n");
    EXPECT_THAT(other_host.log, HasSubstr(reason));
    EXPECT_THAT(other_host.log, HasSubstr("shared verdict cache off ("));
    // The disk tier still works in these runs, so without this cleanup the second case would
    // report "disk" and not "llm".
    fs::remove_all(dir.path() / "host-a");
    fs::remove_all(dir.path() / "host-b");
  }
}

}  // namespace
