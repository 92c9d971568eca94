// The counting pipeline runs tasks in the order posted, on its own thread or at once, and hands
// the first failure back to the caller.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "wordlist/counting_pipeline.h"

namespace orvel {
namespace {

TEST(CountingPipeline, RunsTasksInOrderAndReportsTheFirstFailure) {
  for (bool threaded : {false, true}) {
    CountingPipeline pipeline(threaded, 2);
    std::vector<int> seen;
    for (int i = 0; i < 1000; ++i) pipeline.Post([&seen, i] { seen.push_back(i); });
    pipeline.Drain();
    ASSERT_EQ(seen.size(), 1000u) << threaded;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);

    pipeline.Post([] { throw std::runtime_error("first"); });
    pipeline.Post([] { throw std::runtime_error("second"); });
    pipeline.Post([&seen] { seen.push_back(-1); });  // dropped after the failure
    try {
      pipeline.Drain();
      FAIL() << "no failure reported";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(seen.size(), 1000u);
    // The failure is reported once; the pipeline is usable again.
    pipeline.Post([&seen] { seen.push_back(7); });
    pipeline.Drain();
    EXPECT_EQ(seen.back(), 7);
  }
}

}  // namespace
}  // namespace orvel
