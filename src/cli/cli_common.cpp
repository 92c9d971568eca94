/*
 * Provides the command line's shared helpers: checks on input and output file names, splitting of
 * word arguments, handling of SIGINT and SIGTERM, the CliContext that applies the common options,
 * and grid printing as table, TSV, CSV or JSON. Signal state is process-wide: a stop counter, the
 * at-once flag, the token that a CliContext registers when built and withdraws when destroyed, and
 * a stack of saved handlers that StopSignals objects push and pop in nested order. The options are
 * bound when a command is built, but they take effect only in Apply, which runs once parsing is
 * complete. Grid output goes through GridRowSink classes that a caller's function fills cell by
 * cell, one row at a time. The text gathers in a buffer that is written out in blocks of about 1
 * MiB.
 */
#include "cli/cli_common.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/display_width.h"
#include "platform/errors.h"
#include "platform/user_file.h"
#include "platform/parallel.h"
#include "platform/runtime.h"
#include "platform/spill_sort.h"
#include "shell/progress.h"
#include "wordlist/run_outcome.h"

namespace orvel::cli {

namespace fs = std::filesystem;

void RequireReadableFile(const fs::path& file, std::string_view what) {
  // The status call takes an error code, so a path that cannot be examined yields a status that
  // does not exist instead of throwing. Any other refusal comes from opening it as an InputFile,
  // which is closed again at the end of the function.
  std::error_code ec;
  if (!fs::exists(fs::status(file, ec))) throw FileError(file.string(), fmt::format("the {} does not exist", what));
  InputFile opened(file, what);  // a regular file that opens; a FIFO never blocks here
}

// Only a trailing '/' is judged here. For example, "out/" with the example "list.txt" is refused
// with "such as out/list.txt". An existing folder named without the slash is caught by
// OutputFileName.
void RefuseFolderName(const std::string& option, const std::string& given, std::string_view example) {
  if (given.empty()) throw SettingError(option + ": the output name is empty");
  if (given.back() == '/') {
    throw SettingError(option + " " + given + ": names a folder; give a file name, such as " + given +
                       std::string(example));
  }
}

fs::path OutputFileName(const std::string& option, const std::string& given, std::string_view extension) {
  // The example name shown in messages takes the wanted extension: ".tsv" gives "list.tsv", and no
  // extension gives "list.txt".
  const std::string example = "list" + std::string(extension.empty() ? ".txt" : extension);
  RefuseFolderName(option, given, example);
  std::error_code ec;
  if (fs::is_directory(given, ec)) {
    throw SettingError(option + " " + given + ": is a folder; give a file name, such as " +
                       (fs::path(given) / example).string());
  }
  fs::path path = given;
  // An extension is added only when the name has none: "out" with ".tsv" becomes "out.tsv", while
  // "out.csv" stays as given.
  if (!extension.empty() && !path.has_extension()) path += std::string(extension);
  return path;
}

// Splits each argument at commas, blanks and tabs and drops empty pieces. For example, {"a,,b c",
// ""} gives {"a", "b", "c"}.
std::vector<std::string> SplitWordArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    std::string w;
    // The loop runs one past the end so that the last word is flushed like the others.
    for (size_t i = 0; i <= a.size(); ++i) {
      if (i == a.size() || a[i] == ',' || a[i] == ' ' || a[i] == '\t') {
        if (!w.empty()) out.push_back(std::move(w));
        // A moved-from string is valid but unspecified, so it is cleared before reuse.
        w.clear();
      } else {
        w.push_back(a[i]);
      }
    }
  }
  return out;
}

void RefuseOutputOntoInput(const fs::path& output, const std::vector<fs::path>& inputs) {
  std::error_code ec;
  // An output that does not exist yet cannot be one of the inputs, so there is nothing to compare.
  if (!fs::exists(output, ec)) return;
  for (const auto& in : inputs) {
    // equivalent() reports errors through ec, so a pair that cannot be compared is not taken as
    // the same file.
    if (fs::equivalent(output, in, ec) && !ec) {
      // When both names spell the same path, the message leaves the input out. When the same file
      // is reached by another name, such as a link, that name is added in parentheses.
      const bool same_name = fs::absolute(output, ec).lexically_normal() == fs::absolute(in, ec).lexically_normal();
      const std::string same = same_name ? "" : " (" + in.string() + ")";
      throw SettingError(output.string() + ": is one of the inputs" + same +
                         "; writing there would destroy it: choose another output name");
    }
  }
}


namespace {

// Counts every stop signal received. StopRequests reads it, and Stoppable takes any non-zero count
// as a stop.
std::atomic<int> g_stop_requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

// Whether the first signal stops at once rather than at the end of the current text. The innermost
// living StopSignals sets it.
std::atomic<bool> g_stop_at_once{false};
// The token of the program's run, raised by a signal.
std::atomic<CancelToken*> g_signal_token{nullptr};
static_assert(std::atomic<CancelToken*>::is_always_lock_free, "the signal handler reads the token");

// The second and later signals always ask to stop at once. The first does so only when the at-once
// flag is set. With no token registered, the signal is only counted.
extern "C" void OnStopSignal(int) {
  const int n = g_stop_requests.fetch_add(1, std::memory_order_relaxed) + 1;
  CancelToken* token = g_signal_token.load(std::memory_order_relaxed);
  const bool at_once = n > 1 || g_stop_at_once.load(std::memory_order_relaxed);
  if (token != nullptr) token->Raise(at_once ? CancelToken::kAtOnce : CancelToken::kAtEndOfText);
}

// What one StopSignals replaced: the previous SIGINT and SIGTERM actions and the previous at-once
// flag, all restored by its destructor.
struct SavedActions {
  struct sigaction old_int, old_term;
  bool at_once;
};
std::vector<SavedActions> g_saved;  // one per living StopSignals, innermost last

}  // namespace

StopSignals::StopSignals(bool at_once) {
  // The entry is pushed before sigaction runs so that the old actions are written straight into
  // it.
  g_saved.push_back({{}, {}, g_stop_at_once.load()});
  g_stop_at_once.store(at_once);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // With SA_RESTART, system calls cut by the signal are restarted instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &g_saved.back().old_int);
  sigaction(SIGTERM, &sa, &g_saved.back().old_term);
}

StopSignals::~StopSignals() {
  // The entry is copied before pop_back, which would leave a reference to back() dangling.
  // Restoring the last entry is right only when StopSignals objects end in the reverse order of
  // their creation.
  const SavedActions saved = g_saved.back();
  g_saved.pop_back();
  sigaction(SIGINT, &saved.old_int, nullptr);
  sigaction(SIGTERM, &saved.old_term, nullptr);
  g_stop_at_once.store(saved.at_once);
}

int StopRequests() { return g_stop_requests.load(std::memory_order_relaxed); }

// The returned function runs work with signals set to stop at once. An Error with no stop behind
// it is rethrown. After a stop, the error is absorbed, the progress display is cleared and the
// exit status is set to stopped.
std::function<void()> Stoppable(CliContext& ctx, std::function<void()> work) {
  return [&ctx, work = std::move(work)] {
    StopSignals signals(true);
    bool failed = false;
    try {
      work();
    } catch (const Error&) {
      // A failure after a stop is the stop's doing (a save refusing to go on, a run cut short).
      if (StopRequests() == 0) throw;
      failed = true;
    }
    if (StopRequests() == 0) return;
    ctx.run().progress().ClearAllAndShow();
    // If the status is already stopped, for example set by ReportRunOutcome, no second message is
    // printed.
    if (ctx.exit_status() != kExitStopped) {
      std::cerr << (failed ? "orvel: stopped; nothing was saved, and older files stay as they were\n"
                           : "orvel: stopped\n");
    }
    ctx.SetExitStatus(kExitStopped);
  };
}

void ReportRunOutcome(CliContext& ctx, const TRunOutcome& outcome) {
  for (const std::string& line : RunOutcomeMessages(outcome)) ctx.run().Report(line);
  // An outcome that is both skipped and stopped ends as stopped, because that status is set last.
  if (outcome.Skipped()) ctx.SetExitStatus(kExitSkipped);
  if (outcome.Stopped()) ctx.SetExitStatus(kExitStopped);
}

// Registers this run's token for the signal handler. A context built later replaces it.
CliContext::CliContext() { g_signal_token.store(&run_.cancel()); }

// A settings file that cannot be used is a failure (exit 1), not a usage error: the message
// names the file.
void CliContext::LoadSettingsFile(const std::filesystem::path& file) {
  try {
    settings_.LoadFile(file);
  } catch (const FileError&) {
    throw;
  } catch (const SettingError& e) {
    throw Error(e.what());
  }
}

CliContext::~CliContext() {
  // The signal handler and the hooks point into this object: take them down before it goes.
  CancelToken* mine = &run_.cancel();
  // The token is cleared only if it still points at this context's own token, so a token
  // registered later by another context stays.
  g_signal_token.compare_exchange_strong(mine, nullptr);
  try {
    run_.LogShutdown("orvel");
  } catch (...) {
    // A destructor never throws; the log reports its own failures.
  }
  // Each sink and hook is emptied before terminal_ is released, so nothing is left calling into a
  // sink that is going away.
  run_.SetLogSink({});
  run_.SetRedrawHook({});
  run_.progress().SetSink(nullptr);
  run_.SetMessageSink({});
  run_.SetQuestionHandler({});
  terminal_.reset();  // erases the progress line
}

void CliContext::AddCommonOptions(CLI::App& cmd) {
  cmd.add_option("--settings", settings_file_, "settings file (JSON) to use instead of the default one")
      ->type_name("FILE");
  cmd.add_option("--set", sets_, "override one setting, e.g. --set text.lcid=1049 (repeatable)")
      ->type_name("RECORD.FIELD=VALUE")
      ->allow_extra_args(false);
  cmd.add_option("--language", language_, "text language: a BCP-47 tag (tr, ru-RU) or an LCID number")
      ->type_name("TAG");
  cmd.add_option("--log", log_arg_, "write a log to FILE (default: OVlog.txt in ~/.local/state/orvel)")
      ->type_name("[FILE]")
      ->expected(0, 1);
  cmd.add_option("--progress", progress_, "progress display: auto (a bar on a terminal), bar, json, none")
      ->type_name("MODE")
      ->check(CLI::IsMember({"auto", "bar", "json", "none"}));
  cmd.add_option("--memory", memory_,
                 "memory the run's big tables may take before they go to temporary files (default 1G), e.g. 512M, 4G")
      ->type_name("SIZE");
  cmd.add_option("--temp-dir", temp_dir_, "folder for temporary files (default: the output's folder)")
      ->type_name("DIR");
  // Once parsing is complete, the options are applied. Apply itself makes sure this happens only
  // once.
  cmd.parse_complete_callback([this, &cmd] {
    // --log may be given with no value, so the count is what records it. An empty log_arg_ then
    // means the default file.
    if (cmd.count("--log") > 0) log_given_ = true;
    Apply(&cmd);
  });
}

void CliContext::OnApply(CLI::App& cmd, std::function<void(SettingsStore&)> step) {
  // Steps are stored with their command, and Apply runs only the steps of the command it is
  // handed.
  steps_.emplace_back(&cmd, std::move(step));
}

void CliContext::Warn(std::string_view message) {
  if (terminal_) terminal_->Clear();
  std::cerr << "orvel: warning: " << message << '\n' << std::flush;
}

void CliContext::Apply(const CLI::App* cmd) {
  // Guards against a second callback, such as one from another command that shares these options,
  // reloading the settings.
  if (applied_) return;
  applied_ = true;

  // Settings, in order of precedence (docs/settings.md).
  if (!settings_file_.empty()) {
    // A settings file named on the command line must exist and must not be a folder. The default
    // file is loaded only when it exists.
    std::error_code ec;
    const auto st = fs::status(settings_file_, ec);
    if (!fs::exists(st)) throw FileError(settings_file_, "the settings file does not exist");
    if (fs::is_directory(st)) throw FileError(settings_file_, "is a folder, not a settings file");
    LoadSettingsFile(settings_file_);
  } else {
    fs::path def = SettingsStore::DefaultPath();
    std::error_code ec;
    if (fs::exists(def, ec)) LoadSettingsFile(def);
  }
  if (!language_.empty()) settings_.SetLanguage(language_);
  // Each --set is applied in the order given, so a later one wins over an earlier one for the same
  // field. A text that is empty or starts with '=' is refused.
  for (const auto& s : sets_) {
    if (s.empty() || s.front() == '=') {
      throw SettingError("--set \"" + s + "\": a setting name is missing; expected RECORD.FIELD=VALUE "
                         "(for example wordlist.min_frequency=2)");
    }
    settings_.Set(s);
  }
  // The command's own option steps run after --set, so they override it.
  for (const auto& [owner, step] : steps_) {
    if (owner == cmd) step(settings_);
  }

  // Logging: the command line wins; otherwise the settings may turn it on for an existing file.
  if (log_given_) {
    log_file_ = log_arg_.empty() ? DefaultLogFile() : fs::path(log_arg_);
    settings_.values().logging = true;
    settings_.values().log_filename = log_file_.string();
  } else if (settings_.values().logging && !settings_.values().log_filename.empty() &&
             fs::exists(settings_.values().log_filename)) {
    log_file_ = settings_.values().log_filename;
  }
  // The default log's place is known; a link found there is not followed.
  if (!log_file_.empty()) {
    EnableLog(log_file_, log_given_ && log_arg_.empty(), [this](std::string_view m) { run_.Report(m); });
    run_.SetLogSink([](std::string_view line) { AddToLogFile(line); });
  }

  // Memory and temporary files of the run's big tables.
  if (!memory_.empty()) run_.spill().memory_bytes = ParseMemorySize(memory_);
  if (!temp_dir_.empty()) {
    std::error_code ec;
    // The folder for temporary files must already exist as a folder; it is not created.
    if (!fs::is_directory(temp_dir_, ec)) throw FileError(temp_dir_, "--temp-dir: no such folder");
    run_.spill().temp_dir = temp_dir_;
  }

  // Progress.
  progress_mode_ = ParseProgressMode(progress_);
  sink_ = MakeProgressSink(progress_mode_, std::cerr);
  // terminal_ is non-null only when the chosen sink is a terminal bar, which is the one case that
  // needs redraw ticks and clearing before warnings.
  terminal_ = std::dynamic_pointer_cast<TerminalProgressSink>(sink_);
  run_.progress().SetSink(sink_);
  if (terminal_) {
    // The hook holds only a weak pointer, so once terminal_ is released it does nothing.
    std::weak_ptr<TerminalProgressSink> weak = terminal_;
    run_.SetRedrawHook([weak] {
      if (auto t = weak.lock()) t->Tick();
    });
  }

  // Messages and questions never block: they are reported on stderr.
  run_.SetMessageSink([this](std::string_view m) { Warn(m); });
  run_.SetQuestionHandler([this](std::string_view question, Answer default_answer) {
    // Each question is shown with the answer taken, and the default is returned at once without
    // waiting for input.
    Warn(fmt::format("{} (answered {}, the default)", question, default_answer == Answer::Yes ? "yes" : "no"));
    return default_answer;
  });
}

// --- grids ---

OutputFormat ParseOutputFormat(std::string_view text) {
  // Only these exact lower-case names are accepted.
  if (text == "table") return OutputFormat::Table;
  if (text == "tsv") return OutputFormat::Tsv;
  if (text == "json") return OutputFormat::Json;
  if (text == "csv") return OutputFormat::Csv;
  throw SettingError("--format: \"" + std::string(text) + "\" is not one of table, tsv, json, csv");
}

void AddSegmentOption(CLI::App& cmd, CliContext& ctx) {
  // The value lives in a shared_ptr because the parser writes into *mode during parsing and the
  // step reads it later, after this function has returned.
  auto mode = std::make_shared<std::string>();
  cmd.add_option("--segment", *mode,
                 "cut runs of Chinese, Japanese, Thai, Lao, Khmer and Burmese into words: auto (default: unless "
                 "a text is spaced already), on, off")
      ->type_name("MODE")
      ->check(CLI::IsMember({"auto", "on", "off"}));
  auto words = std::make_shared<std::string>();
  cmd.add_option("--user-words", *words,
                 "your own words of those scripts (names, terms), one a line: a run that holds one keeps it "
                 "whole, the longest first (e.g. --user-words names.txt)")
      ->type_name("FILE");
  ctx.OnApply(cmd, [mode, words](SettingsStore& s) {
    // An empty value means the option was not given, and the setting is left as it is.
    if (!mode->empty()) s.Set("text.segment_words", *mode);
    if (!words->empty()) s.values().user_words_file = *words;
  });
}

void AddDisplayCaseOption(CLI::App& cmd, CliContext& ctx) {
  auto word_case = std::make_shared<std::string>();
  cmd.add_option("--case", *word_case,
                 "show the words as listed (default: upper case unless the list keeps case), lower or upper")
      ->type_name("CASE")
      ->check(CLI::IsMember({"listed", "lower", "upper"}));
  ctx.OnApply(cmd, [word_case](SettingsStore& s) {
    if (!word_case->empty()) s.Set("store.display_case", *word_case);
  });
}

void AddFormatOption(CLI::App& cmd, std::string& target) {
  // Sets the default to "table" only when the caller has none, and capture_default_str shows it in
  // the help.
  if (target.empty()) target = "table";
  cmd.add_option("--format", target, "output form: table, tsv, json or csv (RFC 4180, UTF-8)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"table", "tsv", "json", "csv"}))
      ->capture_default_str();
}

// The cells of grids: shared by the grid printers and the row-by-row stream, whose state holds them.
namespace grid_detail {

void AppendThousands(std::string& out, int64_t value) {
  // The magnitude as unsigned, so that the smallest int64 has one too.
  uint64_t u = value < 0 ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
  // The 32 bytes hold the worst case: 20 digits, 6 commas and a sign.
  char tmp[32];
  size_t p = sizeof tmp;
  int n = 0;
  do {
    if (n > 0 && n % 3 == 0) tmp[--p] = ',';
    tmp[--p] = static_cast<char>('0' + u % 10);
    u /= 10;
    ++n;
  } while (u != 0);
  if (value < 0) tmp[--p] = '-';
  out.append(tmp + p, sizeof tmp - p);
}

void AppendInt(std::string& out, int64_t value) {
  char tmp[24];
  auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, value);
  out.append(tmp, end);
}

// Fixed places, the whole part grouped by thousands: 1234.125 -> "1,234.12".
void AppendFixedGrouped(std::string& out, double d, int decimals) {
  fmt::memory_buffer fixed;
  // A negative count of places is treated as zero.
  fmt::format_to(std::back_inserter(fixed), "{:.{}f}", d, std::max(0, decimals));
  std::string_view f(fixed.data(), fixed.size());
  if (!f.empty() && f[0] == '-') {
    out.push_back('-');
    f.remove_prefix(1);
  }
  const size_t dot = f.find('.');
  const std::string_view whole = f.substr(0, dot);
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes where the number of digits left is a multiple of three: for "1234", i = 1
    // leaves 3, giving "1,234".
    if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  if (dot != std::string_view::npos) out.append(f.substr(dot));
}

// fmt's "{}" gives the shortest text that reads back to the same double.
void AppendPlainReal(std::string& out, double d) { fmt::format_to(std::back_inserter(out), "{}", d); }

// Tabs and line breaks inside a text cell would break the row: they are shown as spaces.
void AppendOneLine(std::string& out, std::string_view text) {
  const size_t from = out.size();
  out.append(text);
  for (size_t i = from; i < out.size(); ++i) {
    char& ch = out[i];
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  }
}

bool IsNoValue(double d) { return d == kNoValue; }

// The last real number shown in a column and its text: a column sorted by frequency repeats the
// same values row after row.
struct RealCache {
  uint64_t bits = 0;
  bool valid = false;
  std::string text;

  template <typename Format>
  std::string_view Get(double d, Format format) {
    // The cache is keyed on the bit pattern, so 0.0 and -0.0 get texts of their own, and a NaN
    // with the same bits reuses its text even though it never equals itself.
    const auto b = std::bit_cast<uint64_t>(d);
    if (!valid || b != bits) {
      text.clear();
      format(text, d);
      bits = b;
      valid = true;
    }
    return text;
  }
};

// Output collected in one large buffer and written in big blocks.
class OutBuffer {
 public:
  // Reserving past the flush mark means a row appended after crossing it seldom makes the buffer
  // grow.
  explicit OutBuffer(std::ostream& out) : out_(out) { buf_.reserve(kFlushAt + 4096); }
  // What is left is written by the caller's last Flush, whose failure is then reported. Here a
  // write that fails again (the output closed while an earlier failure unwinds) must not throw.
  ~OutBuffer() {
    try {
      Flush();
    } catch (const std::ios_base::failure&) {
    }
  }
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;
  std::string& str() { return buf_; }
  void MaybeFlush() {
    // Writes only once 1 MiB has gathered. Flush writes everything that is held.
    if (buf_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (buf_.empty()) return;
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

 private:
  static constexpr size_t kFlushAt = size_t{1} << 20;
  std::ostream& out_;
  std::string buf_;
};

// TSV: cells go straight into the buffer.
// CSV (RFC 4180): a cell holding a comma, a quote or a line break goes in quotes, a quote doubled.
void AppendCsvCell(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  // A cell that needs quoting is wrapped in quotes, with each quote doubled: a"b becomes "a""b".
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// TSV and CSV: cells go straight into the buffer.
class TsvSink final : public GridRowSink {
 public:
  TsvSink(std::string& out, size_t columns, bool csv = false)
      : out_(out), n_(columns), csv_(csv), reals_(columns) {}
  void StartRow() { col_ = 0; }
  void EndRow() {
    while (col_ < n_) Blank();
    out_.append(csv_ ? "\r\n" : "\n");
  }
  void Blank() override { Next(); }
  void Text(std::string_view utf8) override {
    if (!Next()) return;
    if (csv_) AppendCsvCell(out_, utf8);
    else AppendOneLine(out_, utf8);
  }
  void Whole(int64_t value) override {
    if (Next() && value != kNoValue) AppendInt(out_, value);
  }
  void Real(double value) override {
    // Next has already moved col_ forward, so col_ - 1 is the column that receives this value.
    if (Next() && !IsNoValue(value)) out_.append(reals_[col_ - 1].Get(value, AppendPlainReal));
  }

 private:
  // Cells past the column count are dropped without output.
  bool Next() {
    if (col_ >= n_) return false;
    if (col_ > 0) out_.push_back(csv_ ? ',' : '\t');
    ++col_;
    return true;
  }
  std::string& out_;
  size_t n_;
  bool csv_;
  size_t col_ = 0;
  std::vector<RealCache> reals_;
};

// Table: the cells of one row as shown, in strings reused from row to row.
class TableSink final : public GridRowSink {
 public:
  explicit TableSink(std::span<const GridColumn> columns)
      : columns_(columns), cells_(columns.size()), reals_(columns.size()) {}
  void StartRow() {
    col_ = 0;
    // Clearing keeps each string's capacity, so a row reuses the memory of the one before.
    for (auto& c : cells_) c.clear();
  }
  const std::vector<std::string>& cells() const { return cells_; }
  void Blank() override { Next(); }
  void Text(std::string_view utf8) override {
    if (std::string* c = Next()) AppendOneLine(*c, utf8);
  }
  void Whole(int64_t value) override {
    if (std::string* c = Next(); c && value != kNoValue) AppendThousands(*c, value);
  }
  void Real(double value) override {
    std::string* c = Next();
    if (!c || IsNoValue(value)) return;
    const int places = columns_[col_ - 1].decimals;
    c->append(reals_[col_ - 1].Get(value, [places](std::string& s, double d) { AppendFixedGrouped(s, d, places); }));
  }

 private:
  std::string* Next() { return col_ < cells_.size() ? &cells_[col_++] : nullptr; }
  std::span<const GridColumn> columns_;
  std::vector<std::string> cells_;
  size_t col_ = 0;
  std::vector<RealCache> reals_;
};

// JSON: one object per row; blanks are null. Every column has a key of its own: a heading met a
// second time gets " 2" (then " 3") added, so that no column overwrites another.
class JsonSink final : public GridRowSink {
 public:
  explicit JsonSink(std::span<const GridColumn> columns) {
    for (const auto& c : columns) {
      std::string key = c.name;
      // Tries " 2", " 3" and so on until the key is unused. Columns "Word", "Freq", "Word" give
      // "Word", "Freq", "Word 2". An earlier heading that already reads "Word 2" would push the
      // third column to "Word 3".
      for (int k = 2; std::find(keys_.begin(), keys_.end(), key) != keys_.end(); ++k) key = fmt::format("{} {}", c.name, k);
      keys_.push_back(std::move(key));
    }
  }
  void StartRow() {
    row_ = nlohmann::ordered_json::object();
    col_ = 0;
  }
  nlohmann::ordered_json TakeRow() {
    while (col_ < keys_.size()) Blank();
    return std::move(row_);
  }
  void Blank() override {
    if (auto* s = Next()) *s = nullptr;
  }
  void Text(std::string_view utf8) override {
    if (auto* s = Next()) *s = std::string(utf8);
  }
  void Whole(int64_t value) override {
    if (auto* s = Next()) {
      if (value == kNoValue) *s = nullptr;
      else *s = value;
    }
  }
  void Real(double value) override {
    if (auto* s = Next()) {
      if (IsNoValue(value)) *s = nullptr;
      else *s = value;
    }
  }

 private:
  nlohmann::ordered_json* Next() {
    if (col_ >= keys_.size()) return nullptr;
    // Indexing creates the key as it is reached, and with ordered_json the keys stay in column
    // order.
    return &row_[keys_[col_++]];
  }
  std::vector<std::string> keys_;
  nlohmann::ordered_json row_;
  size_t col_ = 0;
};

}  // namespace grid_detail

using namespace grid_detail;

std::string WithThousands(int64_t value) {
  std::string out;
  AppendThousands(out, value);
  return out;
}

std::string FixedWithThousands(double value, int decimals) {
  std::string out;
  AppendFixedGrouped(out, value, decimals);
  return out;
}

struct GridStream::Impl {
  // Both sinks are built whatever the format. The TSV sink writes straight into the buffer's
  // string.
  Impl(std::ostream& out, OutputFormat f, std::span<const GridColumn> columns)
      : format(f), buffer(out), tsv(buffer.str(), columns.size(), f == OutputFormat::Csv), json(columns) {}
  OutputFormat format;
  OutBuffer buffer;
  TsvSink tsv;
  JsonSink json;
  size_t rows = 0;
  bool finished = false;
};

GridStream::GridStream(std::ostream& out, OutputFormat format, std::span<const GridColumn> columns)
    : impl_(std::make_unique<Impl>(out, format, columns)) {
  // A table needs the widths of all its rows before the first line is written, so it cannot be
  // streamed.
  if (format == OutputFormat::Table) throw Error("a table is not written row by row");
  if (format == OutputFormat::Json) {
    impl_->buffer.str() += "[";
    return;
  }
  TsvSink& header = impl_->tsv;
  header.StartRow();
  for (const GridColumn& c : columns) header.Text(c.name);
  header.EndRow();
}

GridStream::~GridStream() = default;

void GridStream::Row(const std::function<void(GridRowSink&)>& fill) {
  Impl& m = *impl_;
  if (m.format != OutputFormat::Json) {
    m.tsv.StartRow();
    fill(m.tsv);
    m.tsv.EndRow();
  } else {
    m.json.StartRow();
    fill(m.json);
    std::string& text = m.buffer.str();
    text += m.rows == 0 ? "\n" : ",\n";
    // A compact dump. The replace handler puts U+FFFD in place of invalid UTF-8 instead of
    // throwing.
    text += m.json.TakeRow().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  ++m.rows;
  m.buffer.MaybeFlush();
}

void GridStream::Finish() {
  Impl& m = *impl_;
  // Calling Finish again does nothing. A stream destroyed without Finish still writes its buffered
  // rows through OutBuffer's destructor, but without the closing bracket.
  if (m.finished) return;
  m.finished = true;
  // No rows give "[]" on one line. Otherwise the last object is followed by a line break and "]".
  if (m.format == OutputFormat::Json) m.buffer.str() += m.rows == 0 ? "]\n" : "\n]\n";
  m.buffer.Flush();
}

void PrintGridRows(std::ostream& out, OutputFormat format, std::span<const GridColumn> columns,
                   size_t row_count, const GridRowFiller& fill) {
  switch (format) {
    case OutputFormat::Tsv:
    case OutputFormat::Csv: {
      const bool csv = format == OutputFormat::Csv;
      OutBuffer buffer(out);
      std::string& text = buffer.str();
      {
        TsvSink header(text, columns.size(), csv);
        header.StartRow();
        for (const GridColumn& c : columns) header.Text(c.name);
        header.EndRow();
      }
      const auto rows = [&](std::string& into, size_t from, size_t to, OutBuffer* flushing) {
        TsvSink sink(into, columns.size(), csv);
        for (size_t r = from; r < to; ++r) {
          sink.StartRow();
          fill(r, sink);
          sink.EndRow();
          if (flushing != nullptr) flushing->MaybeFlush();
        }
      };
      // A long listing: each block of rows is made in two halves at once, the second on a second
      // thread, and written before the next block is made, so memory holds one block whatever the
      // number of rows.
      constexpr size_t kSplitFrom = 65536;
      // Below 65536 rows, one thread builds the rows and the buffer is flushed every MiB.
      if (row_count < kSplitFrom) {
        rows(text, 0, row_count, &buffer);
        buffer.Flush();
        break;
      }
      constexpr size_t kBlock = 131072;
      std::string first, second;
      for (size_t from = 0; from < row_count; from += kBlock) {
        const size_t to = std::min(row_count, from + kBlock);
        // For a last block from 131072 to 200000, half is 165536, so each thread makes 34464 rows.
        const size_t half = from + (to - from) / 2;
        first.clear();
        second.clear();
        // fill is called from two threads at once for different rows, so it must not change state
        // that the two share.
        RunBoth([&] { rows(first, from, half, nullptr); }, [&] { rows(second, half, to, nullptr); });
        // The header and anything else still buffered are written first, so the rows follow in
        // order.
        buffer.Flush();
        out.write(first.data(), static_cast<std::streamsize>(first.size()));
        out.write(second.data(), static_cast<std::streamsize>(second.size()));
      }
      break;
    }
    case OutputFormat::Json: {
      // Row by row, each object as the whole array dumped with an indent of 2 would show it.
      if (row_count == 0) {
        out << "[]\n";
        break;
      }
      OutBuffer buffer(out);
      std::string& text = buffer.str();
      text += "[\n";
      JsonSink sink(columns);
      for (size_t r = 0; r < row_count; ++r) {
        sink.StartRow();
        fill(r, sink);
        const std::string object =
            sink.TakeRow().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        text += "  ";
        for (char c : object) {
          text.push_back(c);
          // Each line of an object is indented two more places, matching what a whole array dumped
          // with indent 2 would show.
          if (c == '\n') text += "  ";
        }
        text += r + 1 < row_count ? ",\n" : "\n";
        buffer.MaybeFlush();
      }
      text += "]\n";
      buffer.Flush();
      break;
    }
    case OutputFormat::Table: {
      // First pass: the widest cell of each column, counted in terminal columns; second pass: the
      // rows, padded. A column with no cell in any row printed is left out.
      TableSink sink(columns);
      std::vector<size_t> widths(columns.size());
      // With no rows, every column counts as filled, so an empty table still shows all its
      // headings.
      std::vector<char> filled(columns.size(), row_count == 0);
      // Each width starts at its heading's width, so a heading is never cut.
      for (size_t i = 0; i < columns.size(); ++i) widths[i] = DisplayWidth(columns[i].name);
      for (size_t r = 0; r < row_count; ++r) {
        sink.StartRow();
        fill(r, sink);
        for (size_t i = 0; i < columns.size(); ++i) {
          const std::string& cell = sink.cells()[i];
          if (cell.empty()) continue;
          filled[i] = 1;
          widths[i] = std::max(widths[i], DisplayWidth(cell));
        }
      }
      OutBuffer buffer(out);
      std::string& text = buffer.str();
      auto put_line = [&](auto cell_at) {
        const size_t line_start = text.size();
        bool first = true;
        for (size_t i = 0; i < columns.size(); ++i) {
          if (!filled[i]) continue;
          const std::string_view cell = cell_at(i);
          // Taking the min guards the unsigned subtraction against a cell wider than the recorded
          // width.
          const size_t pad = widths[i] - std::min(widths[i], DisplayWidth(cell));
          if (!first) text += "  ";
          first = false;
          // Number columns are aligned right and text columns left.
          if (columns[i].is_number) text.append(pad, ' ');
          text += cell;
          if (!columns[i].is_number) text.append(pad, ' ');
        }
        while (text.size() > line_start && text.back() == ' ') text.pop_back();
        text.push_back('\n');
      };
      put_line([&](size_t i) { return std::string_view(columns[i].name); });
      for (size_t r = 0; r < row_count; ++r) {
        sink.StartRow();
        fill(r, sink);
        put_line([&](size_t i) { return std::string_view(sink.cells()[i]); });
        buffer.MaybeFlush();
      }
      buffer.Flush();
      break;
    }
  }
}

void PrintGrid(std::ostream& out, OutputFormat format, std::span<const GridColumn> columns,
               std::span<const GridRow> rows) {
  // Cells are passed to the sink by type: a string as text, an int64 as a whole number, a double
  // as a real, and anything else as a blank.
  PrintGridRows(out, format, columns, rows.size(), [&rows](size_t r, GridRowSink& sink) {
    for (const GridCell& c : rows[r]) {
      if (auto* s = std::get_if<std::string>(&c)) sink.Text(*s);
      else if (auto* i = std::get_if<int64_t>(&c)) sink.Whole(*i);
      else if (auto* d = std::get_if<double>(&c)) sink.Real(*d);
      else sink.Blank();
    }
  });
}

}  // namespace orvel::cli
