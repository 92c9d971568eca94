#include "shell/run_context.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace orvel
