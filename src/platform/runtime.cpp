/*
 * Process-wide services share this file: an append-only log, the English resource texts, widening
 * of the permitted apostrophes, and a private temporary folder. The log's descriptor, path and
 * failure callback live in one LogState behind a mutex. An atomic flag beside it lets LoggingOn
 * and LogF skip work without taking the lock. AddToLogFile writes only after EnableLog has opened
 * a file, and the first failed write turns logging off. DefaultLogFile falls back on TempFolder,
 * which makes its folder on the first call and removes it at static destruction.
 */
#include "platform/runtime.h"

#include <thread>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/local_time.h"

namespace orvel {

// --- logging ---
namespace {

// Every field is read and changed only while `mutex` is held; an `fd` of -1 means no file is open.
struct LogState {
  std::mutex mutex;
  int fd = -1;
  std::filesystem::path path;
  std::function<void(std::string_view)> on_failure;
};
// The function-local static is built on the first call, so logging works from any point in the
// program's start-up.
LogState& Log() {
  static LogState state;
  return state;
}
// Only a hint for callers that hold no lock; it is changed only under the mutex, and AddToLogFile
// checks `fd` again under the lock.
std::atomic<bool> g_log_on{false};

std::string TimeStamp() { return LocalTimeTextMs(); }

// Calling this twice is harmless because `fd` is reset after the close; callers hold the mutex.
void CloseLog(LogState& log) {
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
}

}  // namespace

std::filesystem::path DefaultLogFile() {
  namespace fs = std::filesystem;
  // The user's own state folder: nobody else can put a link where the log will be.
  fs::path folder;
  // Only an absolute value counts, so a relative XDG_STATE_HOME such as "state" falls through to
  // HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    folder = fs::path(state) / "orvel";
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    folder = fs::path(home) / ".local" / "state" / "orvel";
  } else {
    // No folder is made here; TempFolder makes its own on the first call and may throw FileError.
    return TempFolder() / "OVlog.txt";
  }
  std::error_code ec;
  // An existing folder is not an error here.
  fs::create_directories(folder, ec);
  if (ec) throw FileError(folder.string(), "cannot create the folder for the log: " + ec.message());
  return folder / "OVlog.txt";
}

void EnableLog(const std::filesystem::path& file, bool refuse_links,
               std::function<void(std::string_view)> on_failure) {
  auto& log = Log();
  std::lock_guard lock(log.mutex);
  // Any earlier log is closed first, so a second call switches files, and a failed open leaves
  // logging off.
  CloseLog(log);
  g_log_on = false;
  // Appended to, never emptied; created readable by its owner only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (refuse_links ? O_NOFOLLOW : 0),
                        0600);
  // With O_NOFOLLOW, a symbolic link as the last part of the path fails with ELOOP.
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) throw FileError(file.string(), "the log file is a symbolic link; it is not followed");
    throw FileError(file.string(), "cannot open the log file for appending: " + ErrnoText(err));
  }
  struct stat st{};
  // The check uses fstat on the opened descriptor, so it sees the very file that will be written,
  // not the path looked up a second time.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (refuse_links && !S_ISREG(st.st_mode))) {
    ::close(fd);
    throw FileError(file.string(), "the log must be a regular file");
  }
  // The state is filled only after every check has passed, and the flag is raised last.
  log.fd = fd;
  log.path = file;
  log.on_failure = std::move(on_failure);
  g_log_on = true;
}

void DisableLog() {
  auto& log = Log();
  std::lock_guard lock(log.mutex);
  g_log_on = false;
  CloseLog(log);
}

bool LoggingOn() { return g_log_on.load(std::memory_order_relaxed); }

void AddToLogFile(std::string_view line) {
  // The check is repeated under the lock because DisableLog may close the file between these two
  // steps.
  if (!LoggingOn()) return;
  auto& log = Log();
  std::string text;
  std::function<void(std::string_view)> on_failure;
  {
    std::lock_guard lock(log.mutex);
    if (log.fd < 0) return;
    // The time stamp is taken under the lock, so lines from different threads land in the file in
    // time order.
    text = TimeStamp() + ' ' + std::string(line) + '\n';
    // One write per line, so that the log survives a crash of the process.
    const char* p = text.data();
    size_t left = text.size();
    // The loop handles partial writes and retries after EINTR; any other failure, or a write of
    // zero bytes, stops it with bytes left.
    while (left > 0) {
      const ssize_t n = ::write(log.fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (left == 0) return;
    // A log that cannot be written is said once and then left off.
    text = log.path.string() + ": the log cannot be written (" + ErrnoText(errno) + "); logging is off";
    g_log_on = false;
    // The callback is copied out and called after the lock is released, so it may call EnableLog
    // or DisableLog, which take the same mutex.
    on_failure = log.on_failure;
    CloseLog(log);
  }
  if (on_failure) on_failure(text);
}


// --- resource strings ---
namespace {
// The order must match Res; the static_assert catches a wrong count but not two entries swapped.
constexpr std::string_view kResources[] = {
    "Save using {} as the language?",            // OVSaveUsingXAsLanguage
    "orvel-temp",                                // OVTemp
    "Please report this problem: {} failed in {}.",  // OVBugReport
    "Creating",                                  // OVCreating
    "Word",                                      // OVWord
    "{} list",                                   // OVXList
    "Based on {} files",                         // OVBasedOnNmanyFiles
    "These files: {}",                           // OVTheseFiles
    "First {} words",                            // OVFirstNWords
    "Word {} is {}",                             // OVWordNIs
    "Problem making the {} from {}",             // OVProblemMakingX
    "Done",                                      // OVDone
    "Sort",                                      // OVSort
    "Settings",                                  // OVSettings
    "Tag treatment",                             // OVTagTreatment
    "{} to {} word clusters",                    // OVXtoYWordClusters
    "Computed",                                  // OVComputed
    "Stopping at the end of the current text ({})",  // OVStoppingAtEOF
    "Stopping as soon as possible ({})",         // OVStoppingASAP
    "Stopping at once ({})",                     // OVPanicStopAt
    "Loading {}",                                // OVLoadingX
    "None",                                      // OVNone
    "Saving",                                    // OVSaving
    "Error",                                     // OVErrorCaption
    "Halting",                                   // OVHaltingCaption
};
static_assert(std::size(kResources) == static_cast<size_t>(Res::kCount),
              "one text per resource string");
}  // namespace

std::string_view ResourceString(Res id) {
  auto i = static_cast<size_t>(id);
  // An id outside the table, such as Res::kCount, gives an empty view, and ResF then formats an
  // empty string.
  return i < std::size(kResources) ? kResources[i] : std::string_view{};
}

// --- typographic apostrophes ---
void CheckForCurlyApostrophes(std::u16string& allowables) {
  // Nothing is added unless a straight apostrophe or U+2019 is present. For example u"'-" becomes
  // u"'-" followed by U+2019 and U+02BC, and forms already present are not added twice.
  if (allowables.find(u'\'') == std::u16string::npos && allowables.find(u'\u2019') == std::u16string::npos)
    return;
  for (char16_t c : {u'\'', u'\u2019', u'\u02BC'}) {
    if (allowables.find(c) == std::u16string::npos) allowables.push_back(c);
  }
}

// --- temporary folder ---
namespace {
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    // If the system temporary directory cannot be found, /tmp is used.
    if (ec) base = "/tmp";
    std::string pattern = (base / "orvel-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why `pattern` then names the
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw FileError(pattern, "cannot make the temporary folder: " + ErrnoText(errno));
    }
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // best effort at exit
  }
};
}  // namespace

const std::filesystem::path& TempFolder() {
  // If the constructor throws, the static stays unmade and the next call tries again.
  static TempDir dir;
  return dir.path;
}

}  // namespace orvel
