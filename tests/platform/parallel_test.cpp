// Work split over two threads gives what one thread gives, and a part's failure reaches the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/parallel.h"

namespace orvel {
namespace {

// Sizes run from a tiny input to an odd count, so the halves are unequal; each shuffle is seeded
// by its size, so a failure repeats with the same order.
TEST(Parallel, SortInHalvesGivesTheOneThreadOrder) {
  for (size_t n : {size_t{10}, size_t{40000}, size_t{100001}}) {
    std::vector<uint64_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), std::mt19937_64(n));
    std::vector<uint64_t> expected = v;
    std::sort(expected.begin(), expected.end());
    SortInHalves(v.begin(), v.end(), std::less<>());
    EXPECT_EQ(v, expected) << n;
  }
}

TEST(Parallel, RunBothRunsBothPartsAndRethrowsAFailure) {
  std::atomic<int> ran{0};
  // The counter is atomic because the two parts may run on different threads at once.
  RunBoth([&] { ++ran; }, [&] { ++ran; });
  EXPECT_EQ(ran, 2);

  struct Case {
    bool first_fails, second_fails;
    const char* expected;
  };
  // When both parts throw, the caller sees the first part's error and the second's is dropped.
  for (const Case& c : {Case{true, false, "first"}, Case{false, true, "second"}, Case{true, true, "first"}}) {
    // Reset for each case so the check after the catch counts only this case's two parts.
    ran = 0;
    try {
      RunBoth(
          [&] {
            ++ran;
            if (c.first_fails) throw std::runtime_error("first");
          },
          [&] {
            ++ran;
            if (c.second_fails) throw std::runtime_error("second");
          });
      ADD_FAILURE() << "no failure reached the caller";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
    EXPECT_EQ(ran, 2) << "both parts end before the failure is passed on";
  }
}

TEST(Parallel, CountingThreadsFollowTheEnvironment) {
  ::setenv("ORVEL_COUNTING_THREADS", "0", 1);
  // Zero is kept as given, not replaced by a default.
  EXPECT_EQ(CountingThreads(), 0u);
  ::setenv("ORVEL_COUNTING_THREADS", "3", 1);
  EXPECT_EQ(CountingThreads(), 3u);
  ::setenv("ORVEL_COUNTING_THREADS", "99", 1);
  // A value above the cap is clamped to 8 rather than refused.
  EXPECT_EQ(CountingThreads(), 8u);
  ::setenv("ORVEL_COUNTING_THREADS", "two", 1);  // not a number: the default
  EXPECT_LE(CountingThreads(), 2u);
  ::unsetenv("ORVEL_COUNTING_THREADS");
}

}  // namespace
}  // namespace orvel
