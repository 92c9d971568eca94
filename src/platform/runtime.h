#pragma once
// Process-wide runtime services: logging, resource strings and the private temporary folder.
// What belongs to one run (progress, stop requests, messages, questions) is in its RunContext.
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
// to `on_failure` and logging goes off. The log is the process's one shared record.
void EnableLog(const std::filesystem::path& file, bool refuse_links = false,
               std::function<void(std::string_view)> on_failure = {});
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
  OVStoppingASAP,          // {} = time of day
  OVPanicStopAt,           // {} = time of day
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

}  // namespace orvel
