/*
 * Formats the local clock as text through fmt. Each function wraps the caller's strftime-style
 * format in a fmt replacement field "{:format}" and fills it from a std::tm made by
 * fmt::localtime.
 */
#include "platform/local_time.h"

#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace orvel {

std::string LocalTimeText(const char* format) {
  const std::tm tm = fmt::localtime(std::time(nullptr));
  return fmt::format(fmt::runtime(std::string("{:") + format + "}"), tm);
}

std::string LocalTimeTextMs(const char* format) {
  const auto now = std::chrono::system_clock::now();
  // The remainder of whole milliseconds since the epoch, 0 to 999, printed with three digits after
  // the seconds.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm tm = fmt::localtime(std::chrono::system_clock::to_time_t(now));
  return fmt::format(fmt::runtime(std::string("{:") + format + "}.{:03}"), tm, ms);
}

std::string LocalTimeTextAt(int64_t unix_ns, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ns / 1'000'000'000);
  const std::tm tm = fmt::localtime(seconds);
  return fmt::format(fmt::runtime(std::string("{:") + format + "}"), tm);
}

}  // namespace orvel
