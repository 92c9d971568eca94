#pragma once
// Runs the counting of a word-list run on a second thread while the main thread reads and
// prepares the next chunks. Tasks run one at a time in the order they were posted, so the tree
// sees exactly what it would see on one thread and the list is the same to the byte.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace orvel {

class CountingPipeline {
 public:
  // `threaded` false runs every task at once on the caller's thread (one core, or tests).
  explicit CountingPipeline(bool threaded, size_t max_pending = 3);
  ~CountingPipeline();
  CountingPipeline(const CountingPipeline&) = delete;
  CountingPipeline& operator=(const CountingPipeline&) = delete;

  // Queues a task that counts a chunk; waits while `max_pending` of them are queued, which bounds
  // the chunks (and their buffers) in flight. A few are enough to keep both threads busy, and
  // fewer buffers in turn stay warm in the cache. After a task has failed, later tasks are
  // dropped.
  void Post(std::function<void()> task) { Queue(std::move(task), true); }
  // Queues a small step that holds no chunk (the start or end of a text): it never waits, so
  // that such steps do not take the places of chunks in the queue.
  void PostStep(std::function<void()> task) { Queue(std::move(task), false); }
  // Waits until every posted task has run; rethrows the first failure of a task.
  void Drain();
  bool threaded() const { return threaded_; }
  // Chunks queued, and the task running: how far this thread is behind the one that posts.
  size_t Backlog();

 private:
  struct Task {
    std::function<void()> run;
    bool chunk = true;
  };
  void Queue(std::function<void()> task, bool chunk);
  void Work();

  const bool threaded_;
  const size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable has_work_, has_room_, idle_;
  std::deque<Task> tasks_;
  size_t queued_chunks_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

}  // namespace orvel
