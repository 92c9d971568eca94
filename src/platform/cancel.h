#pragma once
// How far a run has been asked to stop. One token belongs to one run: a front end raises it (a
// signal handler may: the level is a lock-free atomic, and the time is read with clock_gettime,
// which a signal handler may call), the run reads it where it can stop.
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace orvel {

// 0 run, 1 stop at the end of the current text, 2 stop as soon as possible, 3 stop at once.
class CancelToken {
 public:
  static constexpr int kRun = 0;
  static constexpr int kAtEndOfText = 1;
  static constexpr int kSoon = 2;
  static constexpr int kAtOnce = 3;

  int Level() const noexcept { return level_.load(std::memory_order_acquire); }
  bool Stopping() const noexcept { return Level() != kRun; }
  // Raises the level to `level` unless it is higher already: a later, milder request never
  // undoes an earlier, firmer one. The time of a request that raised the level is kept.
  void Raise(int level) noexcept {
    if (level <= kRun || level > kAtOnce) return;
    int now = level_.load(std::memory_order_relaxed);
    while (now < level) {
      // Stamped before the level is published, so whoever sees the level sees its time.
      raised_at_[static_cast<size_t>(level)].store(WallClockNs(), std::memory_order_relaxed);
      if (level_.compare_exchange_weak(now, level, std::memory_order_release, std::memory_order_relaxed)) return;
    }
  }
  // When the level `level` was asked for, in nanoseconds since 1970 (wall clock); 0 when it was
  // never reached by a request of its own (a stop at once asked at first skips the milder levels).
  int64_t RaisedAt(int level) const noexcept {
    if (level <= kRun || level > kAtOnce || Level() < level) return 0;
    return raised_at_[static_cast<size_t>(level)].load(std::memory_order_relaxed);
  }
  // Back to running, for a front end that starts a new run with the same token.
  void Reset() noexcept {
    level_.store(kRun, std::memory_order_release);
    for (auto& t : raised_at_) t.store(0, std::memory_order_relaxed);
  }

 private:
  static int64_t WallClockNs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  }
  std::atomic<int> level_{kRun};
  std::array<std::atomic<int64_t>, kAtOnce + 1> raised_at_{};
  static_assert(std::atomic<int>::is_always_lock_free, "a signal handler raises the level");
  static_assert(std::atomic<int64_t>::is_always_lock_free, "a signal handler stamps the time");
};

}  // namespace orvel
