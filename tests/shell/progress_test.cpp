/*
 * Drives TProgressClass through recording doubles and checks what reaches its sink and controller
 * link, the values kept in its params record, that record's flat byte layout, and the JSON-lines
 * and terminal sinks. RecordingSink stores every Report call so a test can count reports of a kind
 * or read the params that came with them; RecordingController records each posted code.
 * ProgressTest attaches a fresh sink in SetUp, so each of its tests starts with an empty record.
 * The last tests cover how item sizes weight the overall percent and how a sink is chosen by mode.
 */
#include "shell/progress.h"

#include <sstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/runtime.h"
#include "shell/progress_sinks.h"

namespace orvel {
namespace {

// One Report call as received; params is held by value, so later changes to the progress object
// leave it as it was.
struct Recorded {
  ProgressKind kind;
  ProgressParams params;
};

class RecordingSink : public ProgressSink {
 public:
  void Report(ProgressKind kind, const ProgressParams& params) override { reports.push_back({kind, params}); }
  // Number of recorded reports of one kind, wherever they fall in the sequence.
  size_t Count(ProgressKind kind) const {
    return static_cast<size_t>(std::count_if(reports.begin(), reports.end(), [&](const Recorded& r) { return r.kind == kind; }));
  }
  std::vector<Recorded> reports;
};

class RecordingController : public ControllerLink {
 public:
  // Records every code and answers true, so no post is ever seen as failed.
  bool PostCode(uint16_t code) override {
    codes.push_back(code);
    return true;
  }
  std::vector<uint16_t> codes;
};

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { progress.SetSink(sink); }
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  TProgressClass progress;
};

TEST_F(ProgressTest, TheSamePercentTwiceReportsOnce) {
  // The return tells whether the value changed; a repeated value is neither stored anew nor
  // reported.
  EXPECT_TRUE(progress.ThisPercent(42));
  EXPECT_FALSE(progress.ThisPercent(42));
  EXPECT_TRUE(progress.OverallPercent(42));  // each bar keeps its own value
  EXPECT_FALSE(progress.OverallPercent(42));
  EXPECT_EQ(sink->Count(ProgressKind::ThisPercent), 1u);
  EXPECT_EQ(sink->Count(ProgressKind::OverallPercent), 1u);
  EXPECT_EQ(sink->reports[0].params.this_percent, 42);
}

TEST_F(ProgressTest, MessagesAreCutTo200Characters) {
  // Both message forms are cut at 200 UTF-16 units; the narrow string arrives widened to
  // u16string.
  progress.ProgressShortMessage(std::u16string(250, u'a'));
  progress.ProgressLongMessage(std::string(250, 'b'));
  ASSERT_EQ(sink->reports.size(), 2u);
  EXPECT_EQ(sink->reports[0].kind, ProgressKind::ShortMessage);
  EXPECT_EQ(sink->reports[0].params.short_message, std::u16string(200, u'a'));
  EXPECT_EQ(sink->reports[1].kind, ProgressKind::LongMessage);
  EXPECT_EQ(sink->reports[1].params.long_message, std::u16string(200, u'b'));
}

TEST_F(ProgressTest, CuttingNeverSplitsASurrogatePair) {
  // 199 units plus a two-unit pair would end at unit 201, so the whole pair is dropped instead of
  // keeping its first half.
  std::u16string text(199, u'a');
  text += u"\U0001F600xyz";  // the pair would straddle the 200th unit
  progress.ProgressShortMessage(text);
  EXPECT_EQ(progress.params().short_message, std::u16string(199, u'a'));
}

TEST_F(ProgressTest, OutOfWithNothingToCountLeavesThePercent) {
  progress.ThisPercent(30);
  // A total of 0 leaves nothing to divide by, so only the message changes and the percent keeps
  // its earlier 30.
  progress.ProgressShortMessageOutOf(u"text 3", 5, 0);
  EXPECT_EQ(progress.params().this_percent, 30);
  EXPECT_EQ(progress.params().short_message, u"text 3");
  progress.ProgressShortMessageOutOf(u"text 4", 50, 200);
  // 50 of 200 gives 50 * 100 / 200 = 25.
  EXPECT_EQ(progress.params().this_percent, 25);
  // Byte counts of big corpora: no 32-bit overflow in position * 100.
  progress.ProgressShortMessageOutOf(u"big", 3'000'000'000LL, 4'000'000'000LL);
  // 3e9 * 100 = 3e11 needs 64 bits; 3e11 / 4e9 = 75.
  EXPECT_EQ(progress.params().this_percent, 75);
}

TEST_F(ProgressTest, WhileHiddenValuesChangeButNothingIsReported) {
  // Reports made by Hide itself are cleared so only what follows is counted.
  progress.Hide();
  sink->reports.clear();
  EXPECT_TRUE(progress.hidden());
  // While hidden, values still update and the return still tracks change; only the sink hears
  // nothing.
  EXPECT_TRUE(progress.ThisPercent(10));
  EXPECT_FALSE(progress.ThisPercent(10));
  progress.ProgressShortMessage(std::string_view("quiet"));
  progress.RunningWords(99);
  EXPECT_TRUE(sink->reports.empty());
  EXPECT_EQ(progress.params().this_percent, 10);
  EXPECT_EQ(progress.params().running_words, 99);
  progress.ShowWhere(1);
  EXPECT_FALSE(progress.hidden());
  // ShowWhere makes the object visible with exactly one Show report, and the next change is
  // reported again.
  progress.ThisPercent(11);
  EXPECT_EQ(sink->Count(ProgressKind::Show), 1u);
  EXPECT_EQ(sink->Count(ProgressKind::ThisPercent), 1u);
}

TEST_F(ProgressTest, HideClearsTheBarsThenReportsHide) {
  progress.ThisPercent(50);
  progress.OverallPercent(20);
  sink->reports.clear();
  // Hide first sets both bars to 0 with one report each, then reports Hide: three reports in that
  // order.
  progress.Hide();
  ASSERT_EQ(sink->reports.size(), 3u);
  EXPECT_EQ(sink->reports[0].kind, ProgressKind::ThisPercent);
  EXPECT_EQ(sink->reports[1].kind, ProgressKind::OverallPercent);
  EXPECT_EQ(sink->reports[2].kind, ProgressKind::Hide);
  EXPECT_EQ(progress.params().this_percent, 0);
}

TEST_F(ProgressTest, ClearAllZeroesTheRecordAndKeepsTheCentre) {
  progress.ProgressShortMessage(std::string_view("x"));
  progress.RunningWords(5);
  // The record is zeroed except for the centre passed here, 300 and 200.
  progress.ClearAllAndShow(300, 200, 1);
  EXPECT_EQ(sink->reports.back().kind, ProgressKind::ClearAll);
  EXPECT_EQ(progress.params().short_message, u"");
  EXPECT_EQ(progress.params().running_words, 0);
  EXPECT_EQ(progress.params().centre_x, 300);
  EXPECT_EQ(progress.params().centre_y, 200);
}

TEST_F(ProgressTest, CodesArePostedOnlyWhenShownAtTheController) {
  auto controller = std::make_shared<RecordingController>();
  progress.SetController(controller);
  // Before progress is shown at the controller, a change posts nothing.
  progress.ThisPercent(5);
  EXPECT_TRUE(controller->codes.empty());
  progress.ClearAllAndShow(0, 0, 0);
  progress.ThisPercent(6);
  progress.ProgressShortMessage(std::string_view("m"));
  // ClearAllAndShow posts two codes, then each change posts the code of its kind: 6104 and 6113
  // are the same numbers the JSON sink writes for this_percent and short_message.
  EXPECT_EQ(controller->codes, (std::vector<uint16_t>{6100, 6112, 6104, 6113}));
}

TEST_F(ProgressTest, ErrorsReachTheUserEvenWhileHidden) {
  std::vector<std::string> messages;
  // ShowError hands the text unchanged to this callback even after Hide; FatalError throws Error
  // instead.
  progress.SetMessageOut([&](std::string_view m) { messages.emplace_back(m); });
  progress.Hide();
  progress.ShowError("cannot read a.txt");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "cannot read a.txt");
  EXPECT_THROW(progress.FatalError("disk full"), Error);
}

TEST_F(ProgressTest, PauseAndResumeKeepWhereProgressWasShown) {
  // Pause hides and Resume shows again; where progress was shown survives both and reads back as 0
  // from AtShellOrTool.
  progress.ClearAllAndShow(0, 0, 0);
  progress.Pause();
  EXPECT_TRUE(progress.hidden());
  progress.Resume();
  EXPECT_FALSE(progress.hidden());
  EXPECT_EQ(progress.AtShellOrTool(), 0);
}

TEST(ProgressParamsRecord, BytesAtTheirOffsets) {
  // Each field gets a value whose bytes can be told apart, pinning the offsets of the flat record.
  ProgressParams p;
  p.this_percent = 42;
  p.overall_percent = 0x0102;
  p.centre_x = -1;
  p.centre_y = 7;
  p.running_words = 0x01020304;
  p.short_message = u"Ab";
  p.long_message = std::u16string(250, u'z');  // only 200 fit before the terminator
  auto b = p.ToBytes();
  // 832 bytes in all; every byte not set below, padding and terminators included, must be zero.
  ASSERT_EQ(b.size(), 832u);
  std::vector<uint8_t> expected(832, 0);
  expected[4] = 42;
  // Little-endian: 0x0102 is stored low byte first.
  expected[8] = 0x02;
  expected[9] = 0x01;
  // -1 in 32 bits sets all four bytes.
  expected[12] = expected[13] = expected[14] = expected[15] = 0xFF;
  expected[16] = 7;
  expected[24] = 0x04;
  expected[25] = 0x03;
  expected[26] = 0x02;
  expected[27] = 0x01;
  // UTF-16 little-endian from offset 28, each ASCII character followed by a zero high byte.
  expected[28] = 'A';
  expected[30] = 'b';
  // The long message starts at 430; 200 units fill bytes 430 to 829, leaving 830 and 831 for the
  // terminator.
  for (int i = 0; i < 200; ++i) expected[430 + 2 * i] = 'z';
  EXPECT_EQ(b, expected);
}

TEST(JsonLinesSink, OneObjectPerReport) {
  std::ostringstream out;
  TProgressClass progress;
  // Each report becomes one line holding the kind's code, its name and a value or text field.
  progress.SetSink(std::make_shared<JsonLinesProgressSink>(out));
  progress.ThisPercent(42);
  // The quotes are escaped and the é is written as plain UTF-8 bytes, not as an escape.
  progress.ProgressShortMessage(std::string_view("reading \"a\u00e9.txt\""));
  progress.RunningWords(1000);
  EXPECT_EQ(out.str(),
            "{\"code\":6104,\"kind\":\"this_percent\",\"value\":42}\n"
            "{\"code\":6113,\"kind\":\"short_message\",\"text\":\"reading \\\"a\u00e9.txt\\\"\"}\n"
            "{\"code\":6108,\"kind\":\"running_words\",\"value\":1000}\n");
}

TEST(TerminalSink, RedrawsInPlaceCutsToWidthAndClearsAtTheEnd) {
  std::ostringstream out;
  {
    // A zero interval makes every report draw; the terminal is 30 columns wide.
    auto sink = std::make_shared<TerminalProgressSink>(out, std::chrono::milliseconds(0), 30);
    TProgressClass progress;
    progress.SetSink(sink);
    progress.ProgressShortMessage(std::string_view("a.txt"));
    progress.ThisPercent(42);
    // The message comes before the percent, after an orvel: prefix.
    EXPECT_EQ(sink->Line(), "orvel: a.txt 42%");
    progress.ProgressShortMessage(std::string(100, 'x'));
    EXPECT_EQ(sink->Line().size(), 29u);  // never wraps on a 30-column terminal
    EXPECT_EQ(out.str().find('\n'), std::string::npos);
    // Each draw goes back with \r and erases the rest of the line with ESC [K; no newline is ever
    // written.
    EXPECT_NE(out.str().find("\rorvel: a.txt 42%\x1b[K"), std::string::npos);
  }
  EXPECT_TRUE(out.str().ends_with("\r\x1b[K"));  // erased when the sink goes
}

TEST(TerminalSink, DrawsAtMostOncePerInterval) {
  std::ostringstream out;
  // An hour-long interval: only the first report can draw.
  TerminalProgressSink sink(out, std::chrono::hours(1), 80);
  ProgressParams p;
  for (int i = 1; i <= 50; ++i) {
    p.this_percent = i;
    // Reports that do not draw still update the values the sink holds, so a later draw shows 50.
    sink.Report(ProgressKind::ThisPercent, p);
  }
  const std::string drawn = out.str();
  // One \r means exactly one draw.
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\r'), 1);
  sink.Clear();
  sink.Tick();  // after an erase the line comes back at once, with the latest values
  EXPECT_TRUE(out.str().ends_with("orvel: 50%\x1b[K"));
}

// Off a terminal (stderr sent to a file, a bar asked for by name) no terminal codes are written:
// a shorter line covers the longer one with spaces, and the line is ended before other text.
TEST(TerminalSink, OffATerminalRedrawsWithSpacesAndEndsTheLine) {
  std::ostringstream out;
  // The last argument false turns terminal codes off.
  TerminalProgressSink sink(out, std::chrono::milliseconds(0), 80, false);
  ProgressParams p;
  p.short_message = u"reading a long name";
  sink.Report(ProgressKind::ShortMessage, p);
  p.short_message = u"b";
  // The new line is 18 characters shorter, 19 against 1 after the prefix, so 18 spaces cover the
  // rest.
  sink.Report(ProgressKind::ShortMessage, p);
  // Off a terminal, Clear ends the line with a newline instead of erasing it, so the next text
  // starts on its own line.
  sink.Clear();
  out << "orvel: saved";
  EXPECT_EQ(out.str(), "\rorvel: reading a long name\rorvel: b" + std::string(18, ' ') + "\norvel: saved");
}

TEST(TerminalSink, CutsWideCharactersToTheTerminalWidth) {
  std::ostringstream out;
  TerminalProgressSink sink(out, std::chrono::milliseconds(0), 30);
  ProgressParams p;
  // 40 copies of a character that takes two columns.
  for (int i = 0; i < 40; ++i) p.short_message += u"\u732b";
  // The cut counts columns, not characters or bytes: a 12th character would reach 7 + 12 x 2 = 31.
  sink.Report(ProgressKind::ShortMessage, p);
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "\u732b";
  EXPECT_EQ(sink.Line(), "orvel: " + eleven);  // 7 + 11 x 2 = 29 columns on a 30-column terminal
}

TEST(ProgressModes, ParseAndRefuse) {
  // Mode names parse to their enum value; an unknown name throws SettingError.
  EXPECT_EQ(ParseProgressMode("json"), ProgressMode::Json);
  EXPECT_EQ(ParseProgressMode("none"), ProgressMode::None);
  EXPECT_THROW(ParseProgressMode("fancy"), SettingError);
  std::ostringstream out;
  // None yields a null sink, while Json and Bar each yield one.
  EXPECT_EQ(MakeProgressSink(ProgressMode::None, out), nullptr);
  EXPECT_NE(MakeProgressSink(ProgressMode::Json, out), nullptr);
  EXPECT_NE(MakeProgressSink(ProgressMode::Bar, out), nullptr);  // asked for: drawn whatever stderr is
}

// Texts of 100, 900 and 0 bytes: the overall percent moves by each text's bytes, not by texts.
TEST_F(ProgressTest, OverallProgressIsWeightedByItemSizes) {
  // 100 of 1000 bytes weighs 10 percent, 900 weighs 90, and the empty text adds nothing.
  const int64_t sizes[] = {100, 900, 0};
  const int64_t total = 1000;
  std::vector<int32_t> overall_at_start;
  int64_t before = 0;
  for (int64_t size : sizes) {
    // StartItem takes the bytes before this item, its size and the total, and resets the item
    // percent to 0.
    progress.StartItem(before, size, total);
    overall_at_start.push_back(progress.params().overall_percent);
    EXPECT_EQ(progress.params().this_percent, 0);
    if (size == 900) {
      progress.ItemPercent(50);
      EXPECT_EQ(progress.params().this_percent, 50);
      EXPECT_EQ(progress.params().overall_percent, 55) << "100 bytes done, then half of 900";
      progress.ItemPercent(100);
      // 100 percent of the 900-byte text: (100 + 900) * 100 / 1000 = 100.
      EXPECT_EQ(progress.params().overall_percent, 100);
    }
    before += size;
  }
  // Start values: 0 with nothing done, 10 after 100 bytes, 100 after all 1000, even for the empty
  // third text.
  EXPECT_EQ(overall_at_start, (std::vector<int32_t>{0, 10, 100}));

  // Sizes far beyond what percent times bytes fits in 64 bits; and no total at all.
  const int64_t huge = int64_t{1} << 60;
  // With 2^60-byte items, percent times bytes would pass 2^63, yet the start still comes out as
  // 2^60 / 2^62 = 25.
  progress.StartItem(huge, huge, 4 * huge);
  EXPECT_EQ(progress.params().overall_percent, 25);
  progress.ItemPercent(150);  // cut to 100
  EXPECT_EQ(progress.params().this_percent, 100);
  // Both items done: 2 x 2^60 of 4 x 2^60 is 50.
  EXPECT_EQ(progress.params().overall_percent, 50);
  // A zero total: the item percent still moves while the overall stays 0 instead of dividing by
  // zero.
  progress.StartItem(0, 10, 0);
  progress.ItemPercent(40);
  EXPECT_EQ(progress.params().this_percent, 40);
  EXPECT_EQ(progress.params().overall_percent, 0);
}

}  // namespace
}  // namespace orvel
