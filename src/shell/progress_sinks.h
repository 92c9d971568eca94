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
// end, so that it never mixes with the program's output.
class TerminalProgressSink : public ProgressSink {
 public:
  // `width`: columns to use; 0 asks the terminal on stderr (80 when it cannot tell).
  explicit TerminalProgressSink(std::ostream& out,
                                std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                                int width = 0);
  ~TerminalProgressSink() override;
  TerminalProgressSink(const TerminalProgressSink&) = delete;
  TerminalProgressSink& operator=(const TerminalProgressSink&) = delete;

  void Report(ProgressKind kind, const ProgressParams& params) override;
  // Redraws when something changed and the interval has passed (called from the yield hook).
  void Tick();
  // Erases the line (before other text is written on the terminal); the next Tick redraws it.
  void Clear();
  // The text the line shows now.
  std::string Line() const;

 private:
  void Draw();
  std::ostream& out_;
  std::chrono::milliseconds interval_;
  int width_;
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

// Bar (only when stderr is a terminal; Auto picks it then), JSON lines on `err`, or none (null).
std::shared_ptr<ProgressSink> MakeProgressSink(ProgressMode mode, std::ostream& err);

}  // namespace orvel
