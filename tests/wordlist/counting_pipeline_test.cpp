// The counting pipeline runs tasks in the order posted, on its own thread or at once, and hands
// the first failure back to the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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

TEST(CountingPipeline, StepsNeitherWaitForRoomNorTakeTheChunksPlaces) {
  CountingPipeline pipeline(true, 1);
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::vector<int> seen;  // touched by the counting thread only, until Drain
  pipeline.Post([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return go; });
    seen.push_back(0);
  });
  // The counting thread holds the first chunk: one more chunk fills the queue; steps still go in.
  auto posted = std::async(std::launch::async, [&] {
    pipeline.Post([&] { seen.push_back(1); });
    for (int i = 2; i < 6; ++i) pipeline.PostStep([&seen, i] { seen.push_back(i); });
  });
  EXPECT_EQ(posted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  posted.wait();
  pipeline.Post([&] { seen.push_back(6); });
  pipeline.Drain();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace orvel
