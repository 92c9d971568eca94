#pragma once
// What every orvel subcommand shares: the common options and the context they build (settings,
// logging, progress, messages), and the printers of grids as tables, TSV or JSON.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/settings.h"
#include "shell/progress_sinks.h"

namespace CLI {
class App;
}

namespace orvel::cli {

// The state a run of the program shares between its subcommands.
class CliContext {
 public:
  CliContext();
  ~CliContext();
  CliContext(const CliContext&) = delete;
  CliContext& operator=(const CliContext&) = delete;

  // Adds --settings, --set, --language, --log and --progress to `cmd`; they are applied (Apply)
  // as soon as `cmd` has been parsed, before its callback runs.
  void AddCommonOptions(CLI::App& cmd);

  // Loads the settings (defaults, the default settings file when it exists or --settings FILE,
  // then --language, then each --set in order), turns on logging, sets the progress sink, the
  // message sink and the question handler. Runs once; later calls do nothing.
  void Apply();

  SettingsStore& settings() { return settings_; }
  const SettingsStore& settings() const { return settings_; }
  ProgressMode progress_mode() const { return progress_mode_; }
  // The log file when logging is on (empty otherwise).
  const std::filesystem::path& log_file() const { return log_file_; }

  // Writes a warning line "orvel: warning: ..." on stderr (erasing the progress line first).
  void Warn(std::string_view message);

 private:
  SettingsStore settings_;
  bool applied_ = false;
  std::string settings_file_;
  std::vector<std::string> sets_;
  std::string language_;
  bool log_given_ = false;
  std::string log_arg_;
  std::string progress_ = "auto";
  ProgressMode progress_mode_ = ProgressMode::Auto;
  std::filesystem::path log_file_;
  std::shared_ptr<ProgressSink> sink_;
  std::shared_ptr<TerminalProgressSink> terminal_;
};

// --- grids ---

enum class OutputFormat { Table, Tsv, Json };
// "table", "tsv" or "json"; throws SettingError otherwise.
OutputFormat ParseOutputFormat(std::string_view text);
// Adds --format table|tsv|json (default table) to `cmd`, stored in `target`.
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
inline constexpr int64_t kNoValue = -999999;

// Table: aligned columns, a header, numbers right-aligned with thousands separators.
// TSV: a header row, one row per line, numbers unformatted, tabs and line breaks in text as spaces.
// JSON: an array of objects keyed by column name; blanks are null.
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

// 1234567 -> "1,234,567".
std::string WithThousands(int64_t value);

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


}  // namespace orvel::cli
