#pragma once
// Progress sinks for the command line: a redrawn line on a terminal, JSON lines for front ends,
// or nothing.
#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "shell/progress.h"

namespace orvel {

enum class ProgressMode { Auto, Bar, Json, None };

// "auto", "bar", "json" or "none"; throws SettingError otherwise.
ProgressMode ParseProgressMode(std::string_view text);
bool StderrIsTerminal();

// One line on a terminal, redrawn in place with \r at most every `interval` and erased at the
// end, so that it never mixes with the program's output. Drawn on something that is not a
// terminal (a bar asked for explicitly, stderr sent to a file), the line is redrawn with \r and
// spaces instead of terminal codes, and ended with a line break where a terminal would erase it.
class TerminalProgressSink : public ProgressSink {
 public:
  // `width`: columns to use; 0 asks the terminal on stderr (80 when it cannot tell).
  // `terminal`: whether `out` is a terminal that understands the erase-line code.
  explicit TerminalProgressSink(std::ostream& out,
                                std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                                int width = 0, bool terminal = true);
  ~TerminalProgressSink() override;
  TerminalProgressSink(const TerminalProgressSink&) = delete;
  TerminalProgressSink& operator=(const TerminalProgressSink&) = delete;

  void Report(ProgressKind kind, const ProgressParams& params) override;
  // Redraws when something changed and the interval has passed (called from the yield hook).
  void Tick();
  // Erases the line, or ends it off a terminal, before other text is written; the next Tick
  // draws it again.
  void Clear();
  // The text the line shows now.
  std::string Line() const;

 private:
  void Draw();
  std::ostream& out_;
  std::chrono::milliseconds interval_;
  int width_;
  bool terminal_;
  size_t drawn_width_ = 0;  // columns of the line last drawn (off a terminal, overwritten by spaces)
  std::chrono::steady_clock::time_point last_draw_{};
  bool dirty_ = false;
  bool shown_ = false;  // a line is on the terminal
  bool hidden_ = false;
  ProgressParams state_;
};

// One JSON object per report and line: {"code":6104,"kind":"this_percent","value":42}; messages
// carry "text". Each line is flushed at once.
class JsonLinesProgressSink : public ProgressSink {
 public:
  explicit JsonLinesProgressSink(std::ostream& out) : out_(out) {}
  void Report(ProgressKind kind, const ProgressParams& params) override;

 private:
  std::ostream& out_;
};

// The name of a report kind in JSON lines ("this_percent").
std::string_view ProgressKindName(ProgressKind kind);

// Bar (Auto: only when stderr is a terminal; Bar: always), JSON lines on `err`, or none (null).
std::shared_ptr<ProgressSink> MakeProgressSink(ProgressMode mode, std::ostream& err);

}  // namespace orvel
