#pragma once
// What every orvel subcommand shares: the common options and the context they build (settings,
// logging, progress, messages), and the printers of grids as tables, TSV or JSON.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovm/base_list.h"
#include "platform/settings.h"
#include "shell/progress_sinks.h"
#include "shell/run_context.h"

namespace CLI {
class App;
}

namespace orvel {
struct TRunOutcome;
}

namespace orvel::cli {

// Exit statuses (README, --help): usage errors 2, failures 1.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSkipped = 3;    // done, but some texts could not be read
inline constexpr int kExitStopped = 130;  // stopped by Ctrl-C or SIGTERM

// While one lives, SIGINT and SIGTERM ask the run to stop instead of ending the process: the
// first stops at the end of the current text (cancel level 1), the second at once (level 3);
// with `at_once` the first stops at once already. The handler only counts and raises the
// program's run token (CliContext::run); the run does the rest. One made inside another rules
// until it ends.
class StopSignals {
 public:
  explicit StopSignals(bool at_once = false);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};
// How many stop signals have come (0, 1, 2 or more).
int StopRequests();

// The callback of a command that makes and saves a result, made to stop the one way they all
// do: Ctrl-C or SIGTERM stop it at once (cancel level 3); a save then stopped before its last
// rename leaves the older files as they were and removes its temporary files; the command ends
// with status 130 and one line on stderr saying what was saved ("nothing" unless the save was
// done before the stop came).
class CliContext;
std::function<void()> Stoppable(CliContext& ctx, std::function<void()> work);

// What every command that reads texts says after its run: each line of RunOutcomeMessages as a
// warning, and the exit status: 3 when texts or paths were skipped, 130 when the run was stopped.
void ReportRunOutcome(CliContext& ctx, const TRunOutcome& outcome);

// The state a run of the program shares between its subcommands.
class CliContext {
 public:
  CliContext();
  ~CliContext();
  CliContext(const CliContext&) = delete;
  CliContext& operator=(const CliContext&) = delete;

  // Adds --settings, --set, --language, --log, --progress, --memory and --temp-dir to `cmd`; they are applied (Apply)
  // as soon as `cmd` has been parsed, before its callback runs.
  void AddCommonOptions(CLI::App& cmd);

  // Registers how plain options of `cmd` (--min-freq, --stop-list, the mark-up options, ...) turn
  // into settings. Each registered step runs once, in the order registered, after the settings
  // file, --language and every --set: the one path from options to settings.
  void OnApply(CLI::App& cmd, std::function<void(SettingsStore&)> step);

  // Builds the settings of `cmd`'s run, in this order: the defaults, the settings file (--settings
  // FILE, else the default file when it exists), --language, each --set in the order given, then
  // the plain options of `cmd` (OnApply). Then turns on logging, sets the progress sink, the
  // message sink and the question handler. Runs once; later calls do nothing.
  void Apply(const CLI::App* cmd = nullptr);

  SettingsStore& settings() { return settings_; }
  // The program's run: its progress display, stop requests (Ctrl-C), messages and questions.
  RunContext& run() { return run_; }
  const SettingsStore& settings() const { return settings_; }
  ProgressMode progress_mode() const { return progress_mode_; }
  // The log file when logging is on (empty otherwise).
  const std::filesystem::path& log_file() const { return log_file_; }

  // The exit status of a command that finished without an error (default 0).
  void SetExitStatus(int status) { exit_status_ = std::max(exit_status_, status); }
  int exit_status() const { return exit_status_; }

  // Writes a warning line "orvel: warning: ..." on stderr (erasing the progress line first).
  void Warn(std::string_view message);

 private:
  void LoadSettingsFile(const std::filesystem::path& file);

  SettingsStore settings_;
  RunContext run_;
  bool applied_ = false;
  int exit_status_ = 0;
  std::string settings_file_;
  std::vector<std::string> sets_;
  std::string language_;
  std::string memory_;
  std::string temp_dir_;
  bool log_given_ = false;
  std::string log_arg_;
  std::string progress_ = "auto";
  ProgressMode progress_mode_ = ProgressMode::Auto;
  std::filesystem::path log_file_;
  std::shared_ptr<ProgressSink> sink_;
  std::shared_ptr<TerminalProgressSink> terminal_;
  std::vector<std::pair<const CLI::App*, std::function<void(SettingsStore&)>>> steps_;
};

// Adds --segment auto|on|off (the setting text.segment_words) to a command that reads texts;
// applied with the command's other plain options, so it overrides --settings and --set.
void AddSegmentOption(CLI::App& cmd, CliContext& ctx);
// Adds --case listed|lower|upper (the setting store.display_case): the case words are shown in.
void AddDisplayCaseOption(CLI::App& cmd, CliContext& ctx);

// --- grids ---

enum class OutputFormat { Table, Tsv, Json, Csv };
// "table", "tsv", "json" or "csv"; throws SettingError otherwise.
OutputFormat ParseOutputFormat(std::string_view text);
// Adds --format table|tsv|json|csv (default table) to `cmd`, stored in `target`.
void AddFormatOption(CLI::App& cmd, std::string& target);

struct GridColumn {
  std::string name;
  bool is_number = false;
  int decimals = 2;  // places shown for floating-point cells in tables
};
// A cell: blank, text, whole number or real number. The value -999999 means "no value" and is
// shown blank, as list cells hold it.
using GridCell = std::variant<std::monostate, std::string, int64_t, double>;
using GridRow = std::vector<GridCell>;

// Table: aligned columns (by terminal columns, so CJK and combining marks line up), a header,
// numbers right-aligned with thousands separators; a column blank in every row is left out.
// TSV: a header row, one row per line, numbers unformatted, tabs and line breaks in text as spaces.
// JSON: an array of objects keyed by column name (a repeated name gets " 2" added); blanks are null.
// CSV (RFC 4180): as TSV with commas, lines ending in CR LF, and a cell holding a comma, a quote
// or a line break put in quotes (a quote in it doubled).
void PrintGrid(std::ostream& out, OutputFormat format, std::span<const GridColumn> columns,
               std::span<const GridRow> rows);

// Takes the cells of one row, left to right; cells not given are blank. kNoValue is blank.
class GridRowSink {
 public:
  virtual ~GridRowSink() = default;
  virtual void Blank() = 0;
  virtual void Text(std::string_view utf8) = 0;
  virtual void Whole(int64_t value) = 0;
  virtual void Real(double value) = 0;
};
// Fills row `row` (0-based) into the sink. A long tab-separated listing is made in two halves at
// once, so the filler may be called from two threads at the same time (for different rows).
using GridRowFiller = std::function<void(size_t row, GridRowSink& sink)>;

// Prints `row_count` rows exactly as PrintGrid would print the same cells, without keeping a
// grid: each row is asked for when it is written (twice for a table: widths come first) and the
// text goes out through one large buffer.
void PrintGridRows(std::ostream& out, OutputFormat format, std::span<const GridColumn> columns,
                   size_t row_count, const GridRowFiller& fill);

// Rows written as they are made, for a listing whose rows are not known beforehand: TSV and CSV
// (a header row, then one row each) and JSON (an array of one object a row, one a line), the
// cells as PrintGridRows gives them. Memory stays that of one buffer whatever the rows.
class GridStream {
 public:
  GridStream(std::ostream& out, OutputFormat format, std::span<const GridColumn> columns);
  ~GridStream();
  GridStream(const GridStream&) = delete;
  GridStream& operator=(const GridStream&) = delete;
  void Row(const std::function<void(GridRowSink&)>& fill);
  // Closes the listing (the JSON array) and writes what is left.
  void Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 1234567 -> "1,234,567".
std::string WithThousands(int64_t value);
// 1234.125, 2 -> "1,234.12".
std::string FixedWithThousands(double value, int decimals);

// Keeps an object the program no longer needs alive until the process ends, so that the system
// takes its memory back at once instead of it being freed piece by piece (a word list holds
// hundreds of thousands of entries). Sanitizer builds free it as usual, keeping leak checks
// meaningful.
template <typename T>
void LeaveToTheSystemAtExit(std::unique_ptr<T> object) {
#if defined(__SANITIZE_ADDRESS__)
  object.reset();
#else
  static_cast<void>(object.release());
#endif
}

// --- files the user names ---

// Throws FileError unless `file` is a regular file that can be opened for reading; `what` names
// its role in the message ("stop list", "settings file").
void RequireReadableFile(const std::filesystem::path& file, std::string_view what);

// Throws SettingError for an empty output name or one ending in a separator ("out/" would make a
// hidden file in the folder); `example` completes the hint ("list.lst").
void RefuseFolderName(const std::string& option, const std::string& given, std::string_view example);

// The name an output option stands for: a name ending in a separator or naming an existing folder
// is refused (a list needs a file name), and `extension` (unless empty) is added when the name
// has none.
std::filesystem::path OutputFileName(const std::string& option, const std::string& given, std::string_view extension);

// Throws SettingError when `output` is one of `inputs` (the same file by device and inode, so also
// through links), before anything is read or written.
void RefuseOutputOntoInput(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// The words of a repeatable word option: each argument split at commas and spaces (no indexed
// word holds either), so `--words a,b`, `--words a b` and `--words "a, b"` name the same words.
std::vector<std::string> SplitWordArguments(const std::vector<std::string>& args);


}  // namespace orvel::cli
