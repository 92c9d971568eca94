/*
 * Runs posted tasks one at a time in posting order, either at once on the caller's thread or on
 * one worker thread fed through a mutex-guarded queue. Chunk tasks are bounded by max_pending,
 * steps are not. The first exception a task throws is kept, later tasks are dropped, and Drain
 * rethrows it once before clearing it.
 */
#include "wordlist/counting_pipeline.h"

namespace orvel {

CountingPipeline::CountingPipeline(bool threaded, size_t max_pending)
    : threaded_(threaded), max_pending_(max_pending == 0 ? 1 : max_pending) {
  if (threaded_) worker_ = std::thread([this] { Work(); });
}

CountingPipeline::~CountingPipeline() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Tasks still queued are dropped without running.
    tasks_.clear();
    queued_chunks_ = 0;
  }
  has_work_.notify_all();
  has_room_.notify_all();
  worker_.join();
}

void CountingPipeline::Queue(std::function<void()> task, bool chunk) {
  if (!threaded_) {
    if (!failure_) {
      try {
        task();
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    return;
  }
  std::unique_lock lock(mutex_);
  if (chunk) has_room_.wait(lock, [this] { return queued_chunks_ < max_pending_ || stopping_; });
  // Also releases a poster that was woken when the first failure emptied the queue.
  if (failure_ || stopping_) return;
  tasks_.push_back({std::move(task), chunk});
  if (chunk) ++queued_chunks_;
  lock.unlock();
  has_work_.notify_one();
}

void CountingPipeline::Drain() {
  std::unique_lock lock(mutex_);
  if (threaded_) idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
  if (failure_) {
    auto f = failure_;
    failure_ = nullptr;
    std::rethrow_exception(f);
  }
}

size_t CountingPipeline::Backlog() {
  std::lock_guard lock(mutex_);
  // Steps are not counted: two queued chunks and one running task give 3.
  return queued_chunks_ + (busy_ ? 1 : 0);
}

void CountingPipeline::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    has_work_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
    if (stopping_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    if (task.chunk) --queued_chunks_;
    busy_ = true;
    lock.unlock();
    // The queue already holds one chunk fewer, so a blocked Post can go on while this task runs.
    has_room_.notify_one();
    std::exception_ptr failed;
    try {
      task.run();
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    if (failed && !failure_) {
      failure_ = failed;
      tasks_.clear();
      queued_chunks_ = 0;
      // Wakes posters blocked on a full queue so that they return instead of waiting.
      has_room_.notify_all();
    }
    if (tasks_.empty()) idle_.notify_all();
  }
}

}  // namespace orvel
