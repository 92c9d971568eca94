#pragma once
// A word-list run started from the browser: the library's run in a thread of its own with its own
// run context, its progress kept as the JSON lines `--progress json` writes, a stop that ends it
// as soon as possible, and the result saved (safely) into the served folder.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "shell/run_context.h"

namespace orvel::viewer {

class RunJob {
 public:
  // `texts` and `output` are inside the served folder already.
  RunJob(std::vector<std::filesystem::path> texts, std::filesystem::path output, const SettingsStore& store);
  ~RunJob();  // asks the run to stop and waits for it
  RunJob(const RunJob&) = delete;
  RunJob& operator=(const RunJob&) = delete;

  void Cancel();
  // The events from number `from` on, waiting up to `wait` when there is none yet. Each is one
  // JSON object as text. Returns false once the run is over and every event has been handed out.
  bool Events(size_t from, std::vector<std::string>& out, std::chrono::milliseconds wait);
  bool Finished() const { return finished_; }
  const std::filesystem::path& Output() const { return output_; }

 private:
  void Run();
  void Push(std::string event);

  std::vector<std::filesystem::path> texts_;
  std::filesystem::path output_;
  SettingsStore store_;
  RunContext run_;  // this run's own: a stop here touches no other run or read
  std::atomic<bool> finished_{false};
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::thread thread_;
};

}  // namespace orvel::viewer
