// One loaded tokenizer shared by several threads gives the same encodings as one thread.
#include "golden_cases.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvane::common::tokenizer {
namespace {

// The expected rows are computed on this thread first, so any difference later comes from sharing
// the tokenizer between threads.
TEST(TokenizerConcurrency, SharedTokenizerEncodesLikeOneThread) {
  const auto cases = testing::load_golden_cases();
  std::vector<Encoding> expected;
  expected.reserve(cases.size());
  for (const auto& c : cases) expected.push_back(testing::encode_case(c));

  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  // Threads only count differences; the one assertion runs after all of them have been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value because it changes while threads run. The rest is
    // captured by reference and outlives them thanks to the join below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks the cases from a different start so they overlap differently.
        for (std::size_t k = 0; k < cases.size(); ++k) {
          // With 100 cases the four threads start at 0, 25, 50 and 75, and the remainder wraps
          // each one round so that it still visits every case.
          const std::size_t i = (k + static_cast<std::size_t>(t) * cases.size() / kThreads) % cases.size();
          if (testing::encode_case(cases[i]).arrays != expected[i].arrays) ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(TokenizerConcurrency, LoadingInParallelIsIndependent) {
  const auto dir = testing::golden_dir() / "tokenizers" / "composed";
  const Encoding reference = Tokenizer::load(dir).encode_pair("a <mask> b", "Norm Tok foo_bar");
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread loads its own copy from the same directory, so state leaking between loads
      // would show as a difference from the reference.
      const Tokenizer own = Tokenizer::load(dir);
      if (own.encode_pair("a <mask> b", "Norm Tok foo_bar").arrays != reference.arrays) ++mismatches;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace orvane::common::tokenizer
