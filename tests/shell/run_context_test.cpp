#include "shell/run_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>
#include <thread>

namespace orvel {
namespace {

TEST(RunContext, YieldRedrawsRarelyAndOnlyOnItsOwnThread) {
  RunContext run;
  int calls = 0;
  run.SetRedrawHook([&] { ++calls; });
  for (int i = 0; i < 255; ++i) run.Yield();
  EXPECT_EQ(calls, 0);
  for (int i = 0; i < 100000; ++i) run.Yield();
  EXPECT_GE(calls, 1);  // the first clock read redraws
  const int before = calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  for (int i = 0; i < 512; ++i) run.Yield();
  EXPECT_GT(calls, before);
  // A helper thread of the run never redraws (the display belongs to the thread that made it).
  const int on_main = calls;
  std::thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (int i = 0; i < 100000; ++i) run.Yield();
  }).join();
  EXPECT_EQ(calls, on_main);
}

TEST(RunContext, AStopIsRaisedNeverLowered) {
  CancelToken t;
  EXPECT_FALSE(t.Stopping());
  t.Raise(CancelToken::kAtOnce);
  t.Raise(CancelToken::kAtEndOfText);  // a milder request does not undo a firmer one
  EXPECT_EQ(t.Level(), CancelToken::kAtOnce);
  t.Reset();
  EXPECT_EQ(t.Level(), CancelToken::kRun);
}

// Two runs side by side (two viewer jobs): a stop, a message or a progress sink of one never
// reaches the other.
TEST(RunContext, TwoRunsAreApart) {
  RunContext a, b;
  std::vector<std::string> said_a;
  a.SetMessageSink([&](std::string_view m) { said_a.emplace_back(m); });
  a.cancel().Raise(CancelToken::kSoon);
  b.Report("from b");
  a.Report("from a");
  EXPECT_EQ(b.PanicState(), CancelToken::kRun);
  EXPECT_EQ(a.PanicState(), CancelToken::kSoon);
  EXPECT_EQ(said_a, std::vector<std::string>{"from a"});
  EXPECT_EQ(b.Messages(), std::vector<std::string>{"from b"});  // no sink: kept, never lost
  a.progress().ProgressShortMessage(std::string_view("only a"));
  EXPECT_EQ(b.progress().params().short_message, u"");
}

TEST(RunContext, QuestionsGetTheDefaultAnswerAndAreReported) {
  RunContext run;
  EXPECT_EQ(run.Ask("Convert a.txt?", Answer::No), Answer::No);
  ASSERT_EQ(run.Messages().size(), 1u);
  EXPECT_NE(run.Messages()[0].find("Convert a.txt? (answered no)"), std::string::npos);
  run.SetQuestionHandler([](std::string_view, Answer) { return Answer::Yes; });
  EXPECT_EQ(run.Ask("Again?", Answer::No), Answer::Yes);
  EXPECT_EQ(run.Messages().size(), 1u);
}

// An error shown through the progress object reaches the run's messages in full.
TEST(RunContext, ProgressErrorsReachTheMessages) {
  RunContext run;
  run.progress().ShowError("a.txt: could not be read");
  EXPECT_EQ(run.Messages(), std::vector<std::string>{"a.txt: could not be read"});
}

// A stop request is logged once, with the time of day it came, when the run next yields (a
// signal handler raises the token but cannot write); the end of the program adds its lines.
TEST(RunContext, StopRequestsAndTheEndAreLogged) {
  RunContext run;
  std::vector<std::string> log;
  run.SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  EXPECT_TRUE(run.Logging());
  run.Yield();
  EXPECT_TRUE(log.empty()) << "nothing to say while running";

  std::thread([&] { run.cancel().Raise(CancelToken::kAtEndOfText); }).join();  // as a signal would
  run.Yield();
  run.Yield();
  const std::regex time_of_day(R"(\(\d\d:\d\d:\d\d\)$)");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Stopping at the end of the current text (", 0), 0u) << log[0];
  EXPECT_TRUE(std::regex_search(log[0], time_of_day)) << log[0];

  run.cancel().Raise(CancelToken::kAtOnce);  // a second Ctrl-C
  run.LogShutdown("orvel");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].rfind("Stopping at once (", 0), 0u) << log[1];
  EXPECT_TRUE(std::regex_search(log[1], time_of_day)) << log[1];
  EXPECT_EQ(log[2], "unset orvel main window and quit orvel_minimal");
  EXPECT_EQ(log[3], "quit orvel_minimal_progress, ");

  // Each level its own line; a level skipped by a firmer request has none.
  RunContext other;
  std::vector<std::string> other_log;
  other.SetLogSink([&](std::string_view line) { other_log.emplace_back(line); });
  other.cancel().Raise(CancelToken::kSoon);
  other.LogStopRequests();
  other.LogStopRequests();
  ASSERT_EQ(other_log.size(), 1u);
  EXPECT_EQ(other_log[0].rfind("Stopping as soon as possible (", 0), 0u) << other_log[0];
  // A token reset for a new run logs its next stop again.
  other.cancel().Reset();
  other.Yield();
  other.cancel().Raise(CancelToken::kSoon);
  other.Yield();
  EXPECT_EQ(other_log.size(), 2u);
  EXPECT_EQ(log.size(), 4u) << "one run's stop never reaches another's log";

  // Without a sink nothing is kept or said.
  RunContext quiet;
  quiet.cancel().Raise(CancelToken::kAtOnce);
  quiet.LogShutdown("orvel");
  EXPECT_FALSE(quiet.Logging());
  EXPECT_TRUE(quiet.Messages().empty());
}

}  // namespace
}  // namespace orvel
