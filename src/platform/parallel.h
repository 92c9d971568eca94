#pragma once
// Work split over the machine's cores, in one place. Each helper gives the result one thread
// would give, provided the parts touch nothing in common; a part's failure is rethrown on the
// caller's thread once every part has ended.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>

namespace orvel {

// Runs `first` on the calling thread and `second` on another thread at once, and returns when
// both have ended. When both fail, the failure of `first` is the one rethrown.
void RunBoth(const std::function<void()>& first, const std::function<void()>& second);

// Sorts [begin, end) in two halves at once and merges them. The result is std::sort's only when
// `less` is a total order (no two elements equivalent), as every caller's is. Ranges shorter
// than `from` are sorted on one thread: a thread costs more than it saves there.
template <typename It, typename Less>
void SortInHalves(It begin, It end, Less less, size_t from = 32768) {
  const auto n = static_cast<size_t>(std::distance(begin, end));
  if (n < from) {
    std::sort(begin, end, less);
    return;
  }
  const It middle = begin + static_cast<std::ptrdiff_t>(n / 2);
  RunBoth([&] { std::sort(begin, middle, less); }, [&] { std::sort(middle, end, less); });
  std::inplace_merge(begin, middle, end, less);
}

// How many threads a run may count words on beside the thread that reads: 0 keeps all the work
// on the reading thread. ORVEL_COUNTING_THREADS=N sets it (0 to 8); by default one per core, at
// most two (one reading thread keeps about two counting threads busy).
unsigned CountingThreads();

}  // namespace orvel
