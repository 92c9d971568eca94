#include "platform/runtime.h"

#include <thread>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "platform/errors.h"

namespace orvel {

// --- logging ---
namespace {

struct LogState {
  std::mutex mutex;
  std::ofstream out;
  std::filesystem::path path;
};
LogState& Log() {
  static LogState state;
  return state;
}
std::atomic<bool> g_log_on{false};

std::string TimeStamp() {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03}", buf, ms);
}

}  // namespace

void EnableLog(const std::filesystem::path& file) {
  auto& log = Log();
  std::lock_guard lock(log.mutex);
  if (log.out.is_open()) log.out.close();
  log.out.clear();
  log.out.open(file, std::ios::out | std::ios::app | std::ios::binary);
  if (!log.out) {
    g_log_on = false;
    throw FileError(file.string(), "cannot open the log file for appending");
  }
  log.path = file;
  g_log_on = true;
}

void DisableLog() {
  auto& log = Log();
  std::lock_guard lock(log.mutex);
  g_log_on = false;
  if (log.out.is_open()) log.out.close();
}

bool LoggingOn() { return g_log_on.load(std::memory_order_relaxed); }

void AddToLogFile(std::string_view line) {
  if (!LoggingOn()) return;
  auto& log = Log();
  std::lock_guard lock(log.mutex);
  if (!log.out.is_open()) return;
  log.out << TimeStamp() << ' ' << line << '\n';
  // Flushed per line so that the log survives a crash of the process.
  log.out.flush();
}

// --- panic state ---
namespace {
std::atomic<int> g_panic{0};
}
int PanicState() { return g_panic.load(std::memory_order_relaxed); }
void SetPanicState(int level) { g_panic.store(level, std::memory_order_relaxed); }

// --- yield ---
namespace {
struct YieldState {
  std::function<void()> hook;
  uint32_t calls = 0;
  std::chrono::steady_clock::time_point last{};
};
YieldState g_yield;
constexpr auto kYieldInterval = std::chrono::milliseconds(50);
}  // namespace

// Static initialisation runs on the main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();

void MyYieldProcess() {
  // Only the main thread redraws; a helper thread (the word counter) passes straight through.
  thread_local const bool on_main = std::this_thread::get_id() == g_main_thread;
  if (!on_main) return;
  // Most calls only bump a counter; the clock is read every 256th call.
  if ((++g_yield.calls & 0xFF) != 0 || !g_yield.hook) return;
  auto now = std::chrono::steady_clock::now();
  if (now - g_yield.last < kYieldInterval) return;
  g_yield.last = now;
  g_yield.hook();
}

void SetYieldHook(std::function<void()> hook) {
  g_yield.hook = std::move(hook);
  g_yield.last = {};
}

// --- resource strings ---
namespace {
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
    "Stopping as soon as possible",              // OVStoppingASAP
    "Stopping at once",                          // OVPanicStopAt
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
  return i < std::size(kResources) ? kResources[i] : std::string_view{};
}

// --- typographic apostrophes ---
void CheckForCurlyApostrophes(std::u16string& allowables) {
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
    if (ec) base = "/tmp";
    std::string pattern = (base / "orvel-XXXXXX").string();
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
  static TempDir dir;
  return dir.path;
}

// --- questions and messages ---
namespace {
MessageSink g_sink;
QuestionHandler g_question;

Answer DefaultQuestion(std::string_view question, Answer default_answer) {
  ReportMessage(fmt::format("{} (answered {})", question, default_answer == Answer::Yes ? "yes" : "no"));
  return default_answer;
}
}  // namespace

void SetQuestionHandler(QuestionHandler h) { g_question = std::move(h); }

Answer AskQuestion(std::string_view question, Answer default_answer) {
  return g_question ? g_question(question, default_answer) : DefaultQuestion(question, default_answer);
}

void SetMessageSink(MessageSink sink) { g_sink = std::move(sink); }

void ReportMessage(std::string_view message) {
  if (g_sink) g_sink(message);
}

}  // namespace orvel
