/*
 * Runs two tasks at once and carries their failures back to the caller, and picks the
 * counting-thread count from the environment or from the core count.
 */
#include "platform/parallel.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace orvel {

void RunBoth(const std::function<void()>& first, const std::function<void()>& second) {
  std::exception_ptr second_failed;
  std::thread helper([&] {
    try {
      second();
    } catch (...) {
      second_failed = std::current_exception();
    }
  });
  try {
    first();
  } catch (...) {
    // Joined before rethrowing, since destroying a joinable std::thread calls std::terminate; a
    // failure of second is dropped here.
    helper.join();
    throw;
  }
  helper.join();
  if (second_failed) std::rethrow_exception(second_failed);
}

unsigned CountingThreads() {
  if (const char* v = std::getenv("ORVEL_COUNTING_THREADS"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != nullptr && *end == '\0' && n >= 0) return static_cast<unsigned>(std::min(n, 8L));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown, so an unknown count or a single core
  // keeps all the work on the reading thread.
  return cores > 1 ? std::min(cores, 2u) : 0u;
}

}  // namespace orvel
