/*
 * Runs a word-list job in a background thread and lets the browser poll its progress. The
 * constructor starts the thread on Run, which sends each progress report through an EventSink into
 * events_, guarded by m_, and wakes waiters on changed_. Events hands out the events from a given
 * number on and blocks until one arrives or the run ends. Run always ends with one "done" event
 * and then sets finished_. The destructor cancels a run still going and joins the thread.
 */
#include "viewer/run_job.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "shell/progress_sinks.h"
#include "text/chosen_files.h"
#include "viewer/viewer_data.h"
#include "wordlist/holder.h"
#include "wordlist/run_outcome.h"

namespace orvel::viewer {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Hands each report on as the line the JSON-lines sink writes for it.
class EventSink : public ProgressSink {
 public:
  explicit EventSink(std::function<void(std::string)> push) : push_(std::move(push)) {}
  // Formats the report with a throwaway JSON-lines sink, then drops its line ending so each event
  // is one bare JSON object.
  void Report(ProgressKind kind, const ProgressParams& params) override {
    std::ostringstream line;
    JsonLinesProgressSink(line).Report(kind, params);
    std::string s = line.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) push_(std::move(s));
  }

 private:
  std::function<void(std::string)> push_;
};

}  // namespace

RunJob::RunJob(std::vector<fs::path> texts, fs::path output, const SettingsStore& store)
    : texts_(std::move(texts)), output_(std::move(output)), store_(store) {
  // Started in the body, so every member Run touches is already built.
  thread_ = std::thread([this] { Run(); });
}

RunJob::~RunJob() {
  if (!finished_) Cancel();
  if (thread_.joinable()) thread_.join();
}

// Only raises the stop. Run still finishes, and pushes its "done" event.
void RunJob::Cancel() { run_.cancel().Raise(CancelToken::kSoon); }

void RunJob::Push(std::string event) {
  {
    std::lock_guard lock(m_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

bool RunJob::Events(size_t from, std::vector<std::string>& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  // Wakes when an event past `from` exists or the run is over, or when `wait` runs out.
  changed_.wait_for(lock, wait, [&] { return events_.size() > from || finished_; });
  for (size_t i = from; i < events_.size(); ++i) out.push_back(events_[i]);
  // For example, if the run is finished with 5 events, from=3 hands out 2, and 3+2>=5 gives false.
  // Before the end it stays true.
  return !(finished_ && from + out.size() >= events_.size());
}

void RunJob::Run() {
  json done = {{"kind", "done"}};
  // Installed before the texts are gathered, so their reading is reported too.
  run_.progress().SetSink(std::make_shared<EventSink>([this](std::string s) { Push(std::move(s)); }));
  try {
    TSharedChosenFilesClass chosen;
    chosen.SetRun(&run_);
    for (const auto& t : texts_) chosen.AddPath(t.string(), false);
    if (chosen.FileCount() == 0) throw Error("no texts were found in the files chosen");
    T_WholeWordlistHolder holder(store_, &run_);
    holder.OnDudFile = [](const std::string&) {};
    // A stop from the page is a cancel: what was done is not saved.
    const TRunOutcome outcome = RunOverTexts(holder, chosen);
    if (outcome.Stopped()) {
      done["ok"] = false;
      done["stopped"] = true;
      done["message"] = "stopped; nothing was saved";
    } else {
      const fs::path saved = holder.SaveToFile(output_);
      done["ok"] = true;
      done["saved"] = saved.filename().string();
      done["entries"] = holder.WordList().Count();
      // Counts both unreadable texts and skipped paths.
      done["skipped"] = outcome.unreadable.size() + outcome.skipped_paths.size();
      done["messages"] = RunOutcomeMessages(outcome);
    }
  } catch (const std::exception& e) {
    done["ok"] = false;
    done["message"] = e.what();
  }
  // Cleared first, so no progress line can follow "done".
  run_.progress().SetSink(nullptr);
  Push(done.dump());
  {
    std::lock_guard lock(m_);
    // Set only after "done" is queued, so a poller gets "done" before Events returns false.
    finished_ = true;
  }
  changed_.notify_all();
}

}  // namespace orvel::viewer
