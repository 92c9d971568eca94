#pragma once
// How far a run has been asked to stop. One token belongs to one run: a front end raises it (a
// signal handler may: the level is a lock-free atomic), the run reads it where it can stop.
#include <atomic>

namespace orvel {

// 0 run, 1 stop at the end of the current text, 2 stop as soon as possible, 3 stop at once.
class CancelToken {
 public:
  static constexpr int kRun = 0;
  static constexpr int kAtEndOfText = 1;
  static constexpr int kSoon = 2;
  static constexpr int kAtOnce = 3;

  int Level() const noexcept { return level_.load(std::memory_order_relaxed); }
  bool Stopping() const noexcept { return Level() != kRun; }
  // Raises the level to `level` unless it is higher already: a later, milder request never
  // undoes an earlier, firmer one.
  void Raise(int level) noexcept {
    int now = level_.load(std::memory_order_relaxed);
    while (now < level && !level_.compare_exchange_weak(now, level, std::memory_order_relaxed)) {
    }
  }
  // Back to running, for a front end that starts a new run with the same token.
  void Reset() noexcept { level_.store(kRun, std::memory_order_relaxed); }

 private:
  std::atomic<int> level_{kRun};
  static_assert(std::atomic<int>::is_always_lock_free, "a signal handler raises the level");
};

}  // namespace orvel
