/*
 * Holds the state of one run. The message, log and question handlers are copied under mutex_ and
 * then called after it is released, so a handler may call back into the context. The constructor
 * wires the progress object's yield and message hooks to this context. Yield does stop-request
 * logging and the throttled redraw only on the thread that built the context.
 */
#include "shell/run_context.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/local_time.h"
#include "platform/runtime.h"

namespace orvel {

namespace {
constexpr int64_t kRedrawIntervalNs = 50'000'000;
}

// Because owner_ is the constructing thread, Yield returns at once on any other thread.
RunContext::RunContext() : owner_(std::this_thread::get_id()) {
  progress_.SetYield([this] { Yield(); });
  progress_.SetMessageOut([this](std::string_view m) { Report(m); });
}

void RunContext::SetMessageSink(MessageSink sink) {
  std::lock_guard lock(mutex_);
  message_sink_ = std::move(sink);
}

void RunContext::Report(std::string_view message) {
  std::unique_lock lock(mutex_);
  if (!message_sink_) {
    // Messages stay in kept_ for Messages to copy. A sink set later does not receive the ones
    // already kept.
    kept_.emplace_back(message);
    return;
  }
  // The sink is copied so that it can run unlocked.
  MessageSink sink = message_sink_;
  lock.unlock();
  sink(message);
}

std::vector<std::string> RunContext::Messages() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void RunContext::SetQuestionHandler(QuestionHandler handler) {
  std::lock_guard lock(mutex_);
  question_ = std::move(handler);
}

Answer RunContext::Ask(std::string_view question, Answer default_answer) {
  QuestionHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = question_;
  }
  if (handler) return handler(question, default_answer);
  // With no handler, the question is also reported together with the default answer it got.
  Report(std::string(question) + (default_answer == Answer::Yes ? " (answered yes)" : " (answered no)"));
  return default_answer;
}

void RunContext::SetLogSink(MessageSink sink) {
  std::lock_guard lock(mutex_);
  log_sink_ = std::move(sink);
}

bool RunContext::Logging() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(log_sink_);
}

void RunContext::Log(std::string_view line) {
  MessageSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = log_sink_;
  }
  if (sink) sink(line);
}

void RunContext::LogStopRequests() {
  static constexpr Res kLines[] = {Res::OVStoppingAtEOF, Res::OVStoppingASAP, Res::OVPanicStopAt};
  const int level = cancel_.Level();
  int logged = logged_stop_level_.load();
  // A token reset for a new run starts the count again.
  while (level < logged && !logged_stop_level_.compare_exchange_weak(logged, level)) {
  }
  while (logged < level) {
    // One thread logs each level once, whoever notices it first.
    if (!logged_stop_level_.compare_exchange_weak(logged, level)) continue;
    // For example, logged 0 and level 2 gives one line for level 1 and one for level 2, from
    // kLines[0] and kLines[1]. A level whose time is 0 is skipped.
    for (int l = logged + 1; l <= level; ++l) {
      const int64_t at = cancel_.RaisedAt(l);
      if (at != 0) Log(ResF(kLines[l - 1], LocalTimeTextAt(at)));
    }
    return;
  }
}

void RunContext::LogShutdown(std::string_view tool) {
  LogStopRequests();
  Log(fmt::format("unset {} main window and quit orvel_minimal", tool));
  Log("quit orvel_minimal_progress, ");
}

void RunContext::SetRedrawHook(std::function<void()> hook) {
  redraw_ = std::move(hook);
  // Resetting the last redraw time keeps the new hook from being held back by the previous hook's
  // timing.
  last_redraw_ns_ = 0;
}

void RunContext::Yield() {
  if (std::this_thread::get_id() != owner_) return;
  // A stop request is logged when the run first yields after it (a signal handler cannot log).
  if (cancel_.Level() != logged_stop_level_.load(std::memory_order_relaxed)) LogStopRequests();
  // Only every 256th call (256, 512 and so on) goes on to read the clock, and without a hook no
  // call does.
  if ((++calls_ & 0xFF) != 0 || !redraw_) return;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  if (now - last_redraw_ns_ < kRedrawIntervalNs) return;
  last_redraw_ns_ = now;
  redraw_();
}

}  // namespace orvel
