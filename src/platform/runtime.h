#pragma once
// Process-wide runtime services: logging, the panic state, the yield operation, resource
// strings, the private temporary folder and the non-blocking question answerer.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace orvel {

// --- logging ---
// Logging is off until EnableLog; lines are appended to the file with a time stamp (the file is
// never emptied; a new one is readable by its owner only). `refuse_links`: a symbolic link or
// anything but a regular file at `file` is refused. A line that cannot be written is reported once
// through ReportMessage and logging goes off.
void EnableLog(const std::filesystem::path& file, bool refuse_links = false);
// Where the log goes when no file is named: OVlog.txt in the user's state folder
// ($XDG_STATE_HOME/orvel, else ~/.local/state/orvel, made when missing), else in the private
// temporary folder. Throws FileError when the folder cannot be made.
std::filesystem::path DefaultLogFile();
void DisableLog();
bool LoggingOn();
void AddToLogFile(std::string_view line);
// Logs only when on, formatting only then.
template <typename... Args>
void LogF(fmt::format_string<Args...> f, Args&&... args) {
  if (LoggingOn()) AddToLogFile(fmt::format(f, std::forward<Args>(args)...));
}

// --- panic state (the cancel level) ---
// 0 run, 1 stop at the end of the current text, 2 stop as soon as possible, 3 stop at once.
int PanicState();
void SetPanicState(int level);

// --- yield ---
// Cheap enough to call every few thousand items: it reads a clock only every 256th call and
// calls the redraw hook at most every 50 ms.
void MyYieldProcess();
// The hook that redraws progress (set by the shell); empty for none.
void SetYieldHook(std::function<void()> hook);

// --- resource strings ---
enum class Res {
  OVSaveUsingXAsLanguage,  // {} = language name
  OVTemp,                  // name of the temporary sub-folder
  OVBugReport,             // {} = step caption, {} = routine
  OVCreating,
  OVWord,
  OVXList,                 // {} = procedure
  OVBasedOnNmanyFiles,     // {} = number
  OVTheseFiles,            // {} = name
  OVFirstNWords,           // {} = number
  OVWordNIs,               // {} = number, {} = word
  OVProblemMakingX,        // {} = list type name, {} = file name
  OVDone,
  OVSort,
  OVSettings,
  OVTagTreatment,
  OVXtoYWordClusters,      // {} = smallest, {} = largest
  OVComputed,
  OVStoppingAtEOF,         // {} = time of day
  OVStoppingASAP,
  OVPanicStopAt,
  OVLoadingX,              // {} = file names
  OVNone,
  OVSaving,
  OVErrorCaption,
  OVHaltingCaption,
  kCount
};
// The English text of a resource string ("{}" marks its arguments, in order).
std::string_view ResourceString(Res id);
template <typename... Args>
std::string ResF(Res id, Args&&... args) {
  return fmt::format(fmt::runtime(ResourceString(id)), std::forward<Args>(args)...);
}

// --- typographic apostrophes ---
// When the permitted symbols hold an apostrophe ' (or U+2019), both the straight and the
// typographic forms (U+2019, U+02BC) are added, so "don't" and "don’t" are cut alike.
void CheckForCurlyApostrophes(std::u16string& allowables);

// --- temporary folder ---
// A private folder made with mkdtemp under the system temporary directory on first use and
// removed at exit.
const std::filesystem::path& TempFolder();

// --- questions ---
// The command line never blocks on a question: it answers with the default (or the answer set
// by an option) and reports the question on stderr through the message sink.
enum class Answer { Yes, No };
using QuestionHandler = std::function<Answer(std::string_view question, Answer default_answer)>;
void SetQuestionHandler(QuestionHandler h);
Answer AskQuestion(std::string_view question, Answer default_answer);
// Messages for the user (warnings, skipped files): the shell prints them on stderr.
using MessageSink = std::function<void(std::string_view)>;
void SetMessageSink(MessageSink sink);
void ReportMessage(std::string_view message);

}  // namespace orvel
