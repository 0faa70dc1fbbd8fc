// Several processes sharing one cache directory, as worker processes of one host do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "orvane/common/json_parse.hpp"
#include "orvane/packages/policy/rule_arbiter/disk_cache.hpp"
#include "support/temp_dir.hpp"

namespace orvane::packages::policy::rule_arbiter::detail {
namespace {

namespace fs = std::filesystem;

// Gives the file's raw bytes, and an empty string if the file cannot be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The key is written into the verdict itself, so a reader can tell a verdict stored under the
// wrong key from the right one.
VerdictPtr verdict_for(const std::string& key) {
  return std::make_shared<const JudgeVerdict>(JudgeVerdict{
      .verdicts = {Json{{"rule", "Block transfers above $1,000."}, {"verdict", "block"}, {"reason", key}}},
      .guidance = "stored by " + key});
}

// Forks a child that runs `work` and exits with 0 unless it threw.
template <class Work>
pid_t spawn(Work work) {
  const pid_t pid = ::fork();
  // The child must not return into the test runner, or it would go on running the remaining tests.
  // Hence the catch for everything, and _exit, which also skips exit handlers and the flushing of
  // buffers copied from the parent.
  if (pid == 0) {
    int status = 0;
    try {
      work();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  return pid;
}

TEST(DiskCacheProcesses, FourWritersLoseNoneOfEachOthersVerdicts) {
  orvane::testing::TempDir dir;
  const fs::path file = dir.path() / "judge_cache.json";
  constexpr int kWriters = 4;
  constexpr int kEach = 200;

  const auto started = std::chrono::steady_clock::now();
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(spawn([&, w] {
      // Opened after the fork, so each writer has a cache of its own and the processes meet only
      // in the file.
      DiskCache cache(file);
      for (int i = 0; i < kEach; ++i) {
        // The writer's number keeps the keys apart. The 4 x 200 = 800 entries stay below the
        // default bound of 2048, so a missing one was lost and not evicted.
        const std::string key = "w" + std::to_string(w) + "|INTENT|" + std::to_string(i);
        cache.put(key, verdict_for(key));
      }
    }));
  }
  // Meanwhile every state of the file that a reader can see is a whole cache.
  int reads = 0;
  int broken = 0;
  int failed = 0;
  // Alternates between reaping writers without blocking and reading the file, so reads overlap
  // with the writes until the last writer has ended.
  for (std::size_t running = writers.size(); running > 0;) {
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        // Marks the writer as reaped. Zero must not reach waitpid, where it would mean any child
        // of the process group; hence the pid > 0 test above.
        pid = 0;
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
      }
    }
    // Reads the file directly and takes no lock, so a whole text here depends on how the cache
    // puts a new version in place.
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;  // no first write yet
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    ++reads;
    try {
      if (!common::parse_json(text).is_object()) ++broken;
    } catch (const std::exception&) {
      ++broken;
    }
  }
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(broken, 0) << "of " << reads << " reads";

  const Json stored = common::parse_json(read_file(file));
  // If a writer replaced the file without merging what the others had stored, fewer than 800
  // entries would remain.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kWriters * kEach));
  DiskCache fresh(file);
  int found = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      const std::string key = "w" + std::to_string(w) + "|INTENT|" + std::to_string(i);
      const VerdictPtr hit = fresh.get(key);
      if (hit && hit->guidance == "stored by " + key) ++found;
    }
  }
  EXPECT_EQ(found, kWriters * kEach);
  std::cout << "[ figures  ] " << kWriters << " processes x " << kEach << " puts in " << elapsed << " s; " << reads
            << " concurrent reads, " << broken << " broken; " << found << " found afterwards\n";
}

// Workers forked from a process that had already opened the cache, as a pre-forking server does:
// the lock must still keep them apart.
TEST(DiskCacheProcesses, WorkersForkedAfterTheCacheOpenedLoseNoneOfEachOthersVerdicts) {
  orvane::testing::TempDir dir;
  const fs::path file = dir.path() / "judge_cache.json";
  constexpr int kWorkers = 4;
  constexpr int kEach = 150;
  DiskCache cache(file);
  // This entry accounts for the one in 4 x 150 + 1 = 601 below.
  cache.put("parent|INTENT|0", verdict_for("parent|INTENT|0"));
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(spawn([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = "w" + std::to_string(w) + "|INTENT|" + std::to_string(i);
        // Each child works on its own copy of the parent's cache object, so the other workers'
        // verdicts can reach it only through the file.
        cache.put(key, verdict_for(key));
      }
    }));
  }
  for (const pid_t pid : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Json stored = common::parse_json(read_file(file));
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kWorkers * kEach + 1));
}

TEST(DiskCacheProcesses, AWriterKilledMidWriteLeavesAWholeFile) {
  orvane::testing::TempDir dir;
  const fs::path file = dir.path() / "judge_cache.json";
  // The fixed seed repeats the same delays in each run, though where in a write the kill lands
  // still varies.
  std::mt19937 random(17);
  std::uniform_int_distribution<int> delay_us(500, 20000);
  for (int round = 0; round < 20; ++round) {
    const pid_t writer = spawn([&] {
      DiskCache cache(file);
      // The loop has no end, since SIGKILL is what stops the writer, and no cleanup code runs
      // then. Cycling through 3000 keys goes past the default bound, so evictions can happen as
      // well.
      for (int i = 0;; ++i) {
        const std::string key = std::to_string(round) + "|INTENT|" + std::to_string(i % 3000);
        cache.put(key, verdict_for(key));
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    if (!fs::exists(file)) continue;  // killed before its first write
    EXPECT_NO_THROW(EXPECT_TRUE(common::parse_json(read_file(file)).is_object())) << "round " << round;
  }
  // The next process clears what the killed writers left half-written.
  DiskCache next(file);
  // Opening the cache is enough to clear the leftovers; no put comes before this listing.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace orvane::packages::policy::rule_arbiter::detail
