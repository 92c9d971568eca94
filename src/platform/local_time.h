#pragma once
// The local date and time as text, for notes, logs, messages and file names.
#include <cstdint>
#include <string>

namespace orvel {

// The current local time in a strftime-style `format` ("%Y-%m-%d %H:%M:%S" by default).
std::string LocalTimeText(const char* format = "%Y-%m-%d %H:%M:%S");
// The same with milliseconds appended (".123"), for log lines.
std::string LocalTimeTextMs(const char* format = "%Y-%m-%d %H:%M:%S");
// A given moment (nanoseconds since 1970) as local time in `format`.
std::string LocalTimeTextAt(int64_t unix_ns, const char* format = "%H:%M:%S");

}  // namespace orvel
