// Runs started from the viewer each have their own run context: two go at once, a list is read
// while they go, and a cancel stops only the run it is meant for.
#include "viewer/run_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "wordlist/holder.h"

namespace orvel::viewer {
namespace {

namespace fs = std::filesystem;

// Waits for the run's last event: the "done" object.
nlohmann::json DoneOf(RunJob& job) {
  std::vector<std::string> events;
  while (job.Events(events.size(), events, std::chrono::milliseconds(200))) {
  }
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const auto e = nlohmann::json::parse(*it, nullptr, false);
    if (e.is_object() && e.value("kind", "") == "done") return e;
  }
  return {};
}

TEST(RunJobs, TwoRunsGoAtOnceAndACancelStopsOnlyItsOwn) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-jobs-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Enough texts that a run is still going when it is cancelled.
  std::vector<fs::path> texts;
  for (int t = 0; t < 40; ++t) {
    texts.push_back(dir / ("t" + std::to_string(t) + ".txt"));
    std::ofstream out(texts.back());
    for (int k = 0; k < 20000; ++k) out << "alpha beta gamma delta " << k % 97 << "\n";
  }
  std::ofstream(dir / "small.txt") << "one two two\n";
  SettingsStore store;
  {
    T_WholeWordlistHolder h(store);
    TSharedChosenFilesClass chosen;
    chosen.AddPath((dir / "small.txt").string(), false);
    int32_t converted = 0;
    ASSERT_NO_THROW(h.MakeWordlist(chosen, 0, converted));
    h.SaveToFile(dir / "small.lst");
  }

  RunJob kept(texts, dir / "kept.lst", store);
  RunJob cancelled(texts, dir / "cancelled.lst", store);
  cancelled.Cancel();
  // A list is read while both runs go: nothing waits for them.
  T_WholeWordlistHolder reader(store);
  reader.ReadWholeFromFile(dir / "small.lst");
  EXPECT_EQ(reader.WordList().Count(), 2u);

  const auto stopped = DoneOf(cancelled);
  const auto done = DoneOf(kept);
  EXPECT_EQ(stopped.value("stopped", false), true) << stopped.dump();
  EXPECT_FALSE(fs::exists(dir / "cancelled.lst"));
  EXPECT_EQ(done.value("ok", false), true) << done.dump();
  EXPECT_TRUE(fs::exists(dir / "kept.lst"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel::viewer
