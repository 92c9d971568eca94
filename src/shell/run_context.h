#pragma once
// What a long operation reports to and is stopped by: its progress display, its cancel token,
// where its messages go and who answers its questions. Each run has its own, so two runs (two
// viewer jobs, a test beside a run) never share a progress record or a stop request; the library
// keeps no process-wide state of this kind. The settings travel beside it, as they always have.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/spill_sort.h"
#include "shell/progress.h"

namespace orvel {

enum class Answer { Yes, No };
using QuestionHandler = std::function<Answer(std::string_view question, Answer default_answer)>;
using MessageSink = std::function<void(std::string_view)>;

class RunContext {
 public:
  // A quiet context: progress goes nowhere, messages are kept (Messages) and questions get their
  // default answer. Redraws happen on the thread that made it.
  RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  TProgressClass& progress() { return progress_; }
  CancelToken& cancel() { return cancel_; }
  const CancelToken& cancel() const { return cancel_; }
  // The cancel level (CancelToken's levels).
  int PanicState() const { return cancel_.Level(); }

  // Messages for the user (warnings, skipped texts). Without a sink they are kept, never lost.
  void SetMessageSink(MessageSink sink);
  void Report(std::string_view message);
  std::vector<std::string> Messages() const;

  // The log the program keeps (a file, with --log): lines of what the run did, for whoever looks
  // into a run afterwards. Without a sink, or with logging off, lines are dropped.
  void SetLogSink(MessageSink sink);
  bool Logging() const;
  void Log(std::string_view line);
  // Logs each stop request not logged yet, with the time of day it came: "Stopping at the end of
  // the current text (12:01:02)", "Stopping as soon as possible (...)", "Stopping at once (...)".
  // Yield calls it when the cancel level has changed; a front end calls it before the run ends.
  void LogStopRequests();
  // The lines the program's end leaves in the log (pending stop requests first), `tool` being
  // the program's short name.
  void LogShutdown(std::string_view tool);

  // Questions never block a run: the handler answers, by default with the default answer.
  void SetQuestionHandler(QuestionHandler handler);
  Answer Ask(std::string_view question, Answer default_answer);

  // Cheap enough for every few thousand items: reads a clock every 256th call, and calls the
  // redraw hook at most every 50 ms, and only on the thread that made the context (helper threads
  // of a run pass straight through).
  void Yield();
  void SetRedrawHook(std::function<void()> hook);

  // How much memory the run's big tables may take and where its temporary files go.
  SpillSettings& spill() { return spill_; }
  const SpillSettings& spill() const { return spill_; }

 private:
  SpillSettings spill_;
  TProgressClass progress_;
  CancelToken cancel_;
  mutable std::mutex mutex_;  // guards the sinks and the kept messages
  MessageSink message_sink_;
  std::vector<std::string> kept_;
  QuestionHandler question_;
  MessageSink log_sink_;
  std::atomic<int> logged_stop_level_{CancelToken::kRun};  // the cancel level logged so far
  std::function<void()> redraw_;
  std::thread::id owner_;
  uint32_t calls_ = 0;
  int64_t last_redraw_ns_ = 0;
};

}  // namespace orvel
