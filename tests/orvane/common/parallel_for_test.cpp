/*
 * Pins down what callers of parallel_for can rely on: each index runs exactly once, the thread
 * count is an upper limit, and failures surface only after all the work is done. The tasks record
 * what happened in atomics or under a mutex, and the checks read it after the call has returned.
 */
#include "orvane/common/parallel_for.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::common::parallel_for;
using ::testing::Each;

TEST(ParallelForTest, EveryIndexRunsOnceWhateverTheThreadCount) {
  // Zero and negative thread counts must still do all the work, and 64 exceeds most of the task
  // counts.
  for (const int threads : {-3, 0, 1, 2, 7, 64}) {
    for (const std::size_t count : {0U, 1U, 2U, 10U, 101U}) {
      std::vector<std::atomic<int>> calls(count);
      parallel_for(count, threads, [&](std::size_t i) { ++calls[i]; });
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << count << " on " << threads << " threads";
      }
    }
  }
}

TEST(ParallelForTest, UsesNoMoreThreadsThanAskedAndOneMeansTheCaller) {
  // std::set is not safe for concurrent inserts, so the tasks take this lock.
  std::mutex mutex;
  std::set<std::thread::id> seen;
  parallel_for(50, 1, [&](std::size_t) {
    const std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});

  seen.clear();
  parallel_for(200, 3, [&](std::size_t) {
    const std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
  });
  // Only an upper bound can be checked, since scheduling may let fewer threads take all the
  // indices.
  EXPECT_LE(seen.size(), 3U);
}

// A failing task does not stop the others, and the caller sees the failure a loop would have hit first.
TEST(ParallelForTest, RethrowsTheLowestFailingIndexAfterAllTasksRan) {
  for (const int threads : {1, 4}) {
    std::vector<std::atomic<int>> calls(20);
    try {
      parallel_for(calls.size(), threads, [&](std::size_t i) {
        ++calls[i];
        // With four threads 13 or 17 may throw before 5 does, yet the caller must still get "task
        // 5".
        if (i == 13 || i == 5 || i == 17) throw std::runtime_error("task " + std::to_string(i));
      });
      ADD_FAILURE() << "no exception on " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 5") << threads << " threads";
    }
    // Atomics cannot be copied, so their values are loaded into plain ints for the matcher.
    std::vector<int> counts;
    for (const auto& c : calls) counts.push_back(c.load());
    EXPECT_THAT(counts, Each(1)) << threads << " threads";
  }
}

}  // namespace
