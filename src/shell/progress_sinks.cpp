/*
 * Turns the --progress setting into a sink and implements both sinks. The terminal sink copies
 * each drawable report into its own state, marks it dirty and lets Tick draw it through Line and
 * Draw at most once per interval. Clear erases the line, or ends it off a terminal, and marks it
 * dirty so the next Tick draws it again. The JSON sink keeps nothing between reports and writes
 * each one straight out. MakeProgressSink picks a sink by mode and by whether stderr is a
 * terminal, and a null result means reports go nowhere.
 */
#include "shell/progress_sinks.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/display_width.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace orvel {

ProgressMode ParseProgressMode(std::string_view text) {
  if (text == "auto") return ProgressMode::Auto;
  if (text == "bar") return ProgressMode::Bar;
  if (text == "json") return ProgressMode::Json;
  if (text == "none") return ProgressMode::None;
  // Any other text, including an empty one or a different letter case, fails with a SettingError
  // naming the option and the four choices.
  throw SettingError("--progress: \"" + std::string(text) + "\" is not one of auto, bar, json, none");
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string_view ProgressKindName(ProgressKind kind) {
  switch (kind) {
    case ProgressKind::Show: return "show";
    case ProgressKind::Memory: return "memory";
    case ProgressKind::TimeToGo: return "time_to_go";
    case ProgressKind::ThisPercent: return "this_percent";
    case ProgressKind::OverallPercent: return "overall_percent";
    case ProgressKind::LongMessage: return "long_message";
    case ProgressKind::Hide: return "hide";
    case ProgressKind::RunningWords: return "running_words";
    case ProgressKind::ClearAll: return "clear_all";
    case ProgressKind::ShortMessage: return "short_message";
    case ProgressKind::Error: return "error";
    case ProgressKind::FatalError: return "fatal_error";
  }
  // Reached only for a value outside the enumerators, such as a code cast from a plain number.
  return "unknown";
}

TerminalProgressSink::TerminalProgressSink(std::ostream& out, std::chrono::milliseconds interval, int width,
                                           bool terminal)
    : out_(out), interval_(interval), width_(width), terminal_(terminal) {
  // The width is asked of stderr, not of `out`. A failed ioctl or a reported 0 columns falls back
  // to 80.
  if (width_ <= 0) {
    winsize ws{};
    width_ = (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) ? ws.ws_col : 80;
  }
}

TerminalProgressSink::~TerminalProgressSink() {
  try {
    Clear();
  } catch (...) {
    // A destructor never throws; a broken terminal has nothing left to erase.
  }
}

void TerminalProgressSink::Report(ProgressKind kind, const ProgressParams& params) {
  switch (kind) {
    case ProgressKind::ClearAll:
      // The state is reset too, so a later Tick without a new report draws no stale message or
      // percent.
      state_ = ProgressParams{};
      Clear();
      return;
    case ProgressKind::Hide:
      // The state is kept while hidden, and only Show or TimeToGo clears hidden_ so that the line
      // can be drawn again.
      hidden_ = true;
      Clear();
      return;
    case ProgressKind::Show:
    case ProgressKind::TimeToGo:
      hidden_ = false;
      break;
    case ProgressKind::Error:
    case ProgressKind::FatalError:
    // These kinds leave both the state and the drawn line untouched.
    case ProgressKind::Memory:
      return;  // errors reach the user through the message sink
    default:
      break;
  }
  // The whole record replaces the state, because each report carries every field and not just the
  // one its kind names.
  state_ = params;
  dirty_ = true;
  Tick();
}

void TerminalProgressSink::Tick() {
  if (!dirty_ || hidden_) return;
  auto now = std::chrono::steady_clock::now();
  // The first draw after a Clear is immediate. A report held back by the interval stays dirty, so
  // a later Tick draws it.
  if (shown_ && now - last_draw_ < interval_) return;
  last_draw_ = now;
  Draw();
}

// Builds a line such as "orvel: name 42% (overall 10%) 1200 words - ...dir/file". Percents and
// counts of 0 or less and empty messages are left out, so 0% never shows. The line is cut to
// width-1 columns, for example 79 of 80.
std::string TerminalProgressSink::Line() const {
  std::string line = "orvel:";
  if (!state_.short_message.empty()) line += " " + ToUtf8(state_.short_message);
  if (state_.this_percent > 0) line += fmt::format(" {}%", state_.this_percent);
  if (state_.overall_percent > 0) line += fmt::format(" (overall {}%)", state_.overall_percent);
  if (state_.running_words > 0) line += fmt::format(" {} words", state_.running_words);
  if (!state_.long_message.empty()) line += " - " + ToUtf8(state_.long_message);
  // Cut to the terminal width (in terminal columns) so the line never wraps and \r can redraw it.
  line.resize(PrefixFittingWidth(line, static_cast<size_t>(width_ > 1 ? width_ - 1 : 1)));
  return line;
}

void TerminalProgressSink::Draw() {
  const std::string line = Line();
  if (terminal_) {
    out_ << '\r' << line << "\x1b[K" << std::flush;
  } else {
    // No erase code: spaces cover what is left of a longer line drawn before.
    const size_t width = DisplayWidth(line);
    // For example, a 30-column line drawn before and a 25-column line now gives 5 trailing spaces.
    // The first line after a Clear gets none.
    out_ << '\r' << line << std::string(shown_ && drawn_width_ > width ? drawn_width_ - width : 0, ' ')
         << std::flush;
    drawn_width_ = width;
  }
  shown_ = true;
  dirty_ = false;
}

void TerminalProgressSink::Clear() {
  if (shown_) {
    // Off a terminal the line break leaves the last drawn line in the output instead of erasing
    // it.
    out_ << (terminal_ ? "\r\x1b[K" : "\n") << std::flush;
    shown_ = false;
    drawn_width_ = 0;
    dirty_ = true;  // the next Tick draws it again
  }
}

void JsonLinesProgressSink::Report(ProgressKind kind, const ProgressParams& params) {
  nlohmann::json j;
  // The numeric code, for example 6104, goes beside its name so that a reader can match on either.
  j["code"] = static_cast<uint16_t>(kind);
  j["kind"] = ProgressKindName(kind);
  switch (kind) {
    case ProgressKind::ThisPercent: j["value"] = params.this_percent; break;
    case ProgressKind::OverallPercent: j["value"] = params.overall_percent; break;
    case ProgressKind::RunningWords: j["value"] = params.running_words; break;
    case ProgressKind::ShortMessage: j["text"] = ToUtf8(params.short_message); break;
    case ProgressKind::LongMessage:
    case ProgressKind::Error:
    case ProgressKind::FatalError: j["text"] = ToUtf8(params.long_message); break;
    default: break;
  }
  // With the replace handler, invalid UTF-8 in a message is written as U+FFFD instead of throwing.
  // std::endl flushes each line.
  out_ << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

std::shared_ptr<ProgressSink> MakeProgressSink(ProgressMode mode, std::ostream& err) {
  switch (mode) {
    case ProgressMode::Auto:
      // A null sink means no progress is shown when stderr is a file or a pipe.
      if (StderrIsTerminal()) return std::make_shared<TerminalProgressSink>(err);
      return nullptr;
    case ProgressMode::Bar:
      // Asked for by name: drawn whatever stderr is.
      return std::make_shared<TerminalProgressSink>(err, std::chrono::milliseconds(100), 0, StderrIsTerminal());
    case ProgressMode::Json:
      return std::make_shared<JsonLinesProgressSink>(err);
    case ProgressMode::None:
      return nullptr;
  }
  return nullptr;
}

}  // namespace orvel
