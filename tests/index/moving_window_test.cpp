// Moving windows over an index: where windows start and end, the Dice values and the last-window
// rule, sections, filters, the report, the plot-data bytes and what a damaged file gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

#include "index/index_handler.h"
#include "index/moving_window.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "wordlist/holder.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A text: words separated by single spaces; `sections` name where sections start (word index).
struct Text {
  std::vector<std::string> words;
  std::vector<std::pair<size_t, std::string>> sections;
};

Text Words(const std::string& spaced) {
  Text t;
  size_t at = 0;
  while (at <= spaced.size()) {
    size_t sp = spaced.find(' ', at);
    if (sp == std::string::npos) sp = spaced.size();
    if (sp > at) t.words.push_back(spaced.substr(at, sp - at));
    at = sp + 1;
  }
  return t;
}

class MovingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-mw-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }

  // Builds an index of the texts (each word's byte position is its offset in the text joined by
  // spaces) and opens it for reading.
  std::unique_ptr<TIndexHandler> Index(const std::vector<Text>& texts) {
    const std::string base = (dir_ / "ix").string();
    {
      TIndexHandler h(base, TIndexFileOpeningMode::create);
      EXPECT_TRUE(h.LoadedTheFiles());
      EXPECT_TRUE(h.ReadyToStartComputing());
      int64_t running = 0;
      int32_t file = 0;
      for (const auto& t : texts) {
        ++file;
        h.SetRunningWordsAtFileStart(running);
        std::vector<TSectionStart> sections;
        int64_t pos = 0;
        for (size_t i = 0; i < t.words.size(); ++i) {
          for (const auto& [at, name] : t.sections) {
            if (at == i) sections.push_back({FromUtf8(name), pos});
          }
          h.HandleAWord(FromUtf8(t.words[i]), 0, ++running, pos, file);
          pos += static_cast<int64_t>(t.words[i].size()) + 1;
        }
        h.EndOfText(file, std::move(sections));
      }
      auto stats = std::make_unique<TOVStatsList>();
      for (size_t i = 0; i < texts.size(); ++i) {
        TOne_text_stats_rec r;
        r.text_number = static_cast<int32_t>(i + 1);
        r.file_name = u"t.txt";
        stats->AddFormatted(r);
      }
      h.ProcessAfterWordHandling({}, *stats, TTextsett_rec32{});
    }
    auto h = std::make_unique<TIndexHandler>(base, TIndexFileOpeningMode::read);
    EXPECT_TRUE(h->LoadedTheFiles());
    return h;
  }

  // n tokens cycling through `vocabulary` words "w0", "w1", ...
  static Text Cycle(size_t n, size_t vocabulary) {
    Text t;
    for (size_t i = 0; i < n; ++i) t.words.push_back("w" + std::to_string(i % vocabulary));
    return t;
  }

  static TMovingWindowRequest Request(int32_t window, int32_t runs) {
    TMovingWindowRequest rq;
    rq.window_size = window;
    rq.runs = runs;
    return rq;
  }

  static int64_t TokensIn(const TMovingWindowRec& w) {
    int64_t n = 0;
    for (const auto& p : w.wordnums) n += p.second;
    return n;
  }

  fs::path dir_;
};

TEST_F(MovingWindowTest, RunsStartStaggeredAndEveryWindowButTheLastHoldsTheWindowSize) {
  auto index = Index({Cycle(1000, 150)});
  auto mw = ComputeMovingWindow(*index, Request(100, 4));
  const auto& d = mw->PlotDataHolder();
  ASSERT_EQ(d.Windows.size(), 4u);
  EXPECT_EQ(d.Total_Tokens, 1000);
  for (size_t r = 0; r < 4; ++r) {
    const auto& windows = d.Windows[r];
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.front().Window_started, static_cast<int64_t>(r) * 25) << "run " << r;
    for (size_t k = 0; k < windows.size(); ++k) {
      const auto& w = windows[k];
      if (k > 0) {
        EXPECT_EQ(w.Window_started, windows[k - 1].window_ended + 1);
      }
      if (k + 1 < windows.size()) {
        EXPECT_EQ(w.window_ended - w.Window_started + 1, 100);
        EXPECT_EQ(TokensIn(w), 100);
      }
    }
    EXPECT_EQ(windows.back().window_ended, 999);
    EXPECT_EQ(TokensIn(windows.back()), windows.back().window_ended - windows.back().Window_started + 1);
    // One value for each window after the first.
    EXPECT_EQ(d.OverlapValues[r].size(), windows.size() - 1);
  }
  // Run 0 fills exactly ten windows; the window that would start after the last token is not kept.
  EXPECT_EQ(d.Windows[0].size(), 10u);
  EXPECT_EQ(d.Windows[1].size(), 10u);
  EXPECT_EQ(d.Windows[1].back().Window_started, 925);
}

TEST_F(MovingWindowTest, DiceValuesAndTheShortLastWindowTakingThePreviousValue) {
  // Windows of 4: [a b c d] [a b e f] [a b g h] [q]: the short last window shares nothing.
  auto index = Index({Words("a b c d a b e f a b g h q")});
  auto mw = ComputeMovingWindow(*index, Request(4, 1));
  const auto& d = mw->PlotDataHolder();
  ASSERT_EQ(d.Windows[0].size(), 4u);
  // 2 x 2 shared / (4 + 4), twice, then the last window's 0 becomes its predecessor's 0.5.
  EXPECT_EQ(d.OverlapValues[0], (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(d.Windows[0][1].overlap_wordnumbers.size(), 2u);
  EXPECT_TRUE(d.Windows[0][3].overlap_wordnumbers.empty());
  EXPECT_FLOAT_EQ(d.OverlapMean[0], 0.5f);
  EXPECT_FLOAT_EQ(d.OverlapSD[0], 0.0f);
  EXPECT_FLOAT_EQ(d.OverlapMax[0], 0.5f);
  EXPECT_FLOAT_EQ(d.OverlapMin[0], 0.5f);
  EXPECT_TRUE(mw->WindowHasType(static_cast<uint32_t>(index->WordNumberFromWord(u"q")), 3, 0));
  EXPECT_FALSE(mw->WindowHasType(0, -1, 0));
}

TEST_F(MovingWindowTest, AFullLastWindowKeepsItsZeroAndNoEmptyWindowCounts) {
  // [a b c d] [a b e f] [x y z w]: the last window is full, so its 0 stands; no window follows
  // the last token, so the mean is that of the two real values.
  auto index = Index({Words("a b c d a b e f x y z w")});
  auto mw = ComputeMovingWindow(*index, Request(4, 1));
  const auto& d = mw->PlotDataHolder();
  ASSERT_EQ(d.Windows[0].size(), 3u);
  EXPECT_EQ(d.OverlapValues[0], (std::vector<float>{0.5f, 0.0f}));
  EXPECT_FLOAT_EQ(d.OverlapMean[0], 0.25f);
  EXPECT_NEAR(d.OverlapSD[0], std::sqrt(0.125), 1e-6);
}

TEST_F(MovingWindowTest, ExcludedWordsAndTheMinimumFrequencyLeaveTypesOut) {
  auto index = Index({Words("a a b c a d d e")});
  TMovingWindowRequest rq = Request(4, 1);
  rq.excluded_words = {u"a", u"not-there"};
  rq.min_frequency = 2;
  auto mw = ComputeMovingWindow(*index, rq);
  const auto& w = mw->PlotDataHolder().Windows[0];
  ASSERT_EQ(w.size(), 2u);
  // [a a b c]: a is excluded, b and c are too rare. [a d d e]: only d stays.
  EXPECT_TRUE(w[0].wordnums.empty());
  ASSERT_EQ(w[1].wordnums.size(), 1u);
  EXPECT_EQ(w[1].wordnums[0], (std::pair<uint32_t, int32_t>{static_cast<uint32_t>(index->WordNumberFromWord(u"d")), 2}));
}

TEST_F(MovingWindowTest, SectionsAreRecordedOnceFromRunZeroAndNamedPerWindow) {
  Text one = Cycle(30, 7);
  one.sections = {{0, "<s1>"}, {6, "<s2>"}, {25, "<s1>"}};
  Text two = Cycle(10, 7);  // no sections: the last one of text 1 does not run on into text 2
  auto index = Index({one, two});
  ASSERT_EQ(index->SectionStarts().size(), 3u);
  auto mw = ComputeMovingWindow(*index, Request(10, 2));
  const auto& d = mw->PlotDataHolder();
  ASSERT_EQ(d.Sections_Info.size(), 2u);
  EXPECT_EQ(d.Sections_Info[0], (std::pair<std::u16string, int32_t>{u"<s1>", 0}));
  EXPECT_EQ(d.Sections_Info[1], (std::pair<std::u16string, int32_t>{u"<s2>", 6}));
  const auto& w0 = d.Windows[0];
  ASSERT_EQ(w0.size(), 4u);
  EXPECT_EQ(w0[0].sections, u"<s1>-<s2>");
  EXPECT_EQ(w0[1].sections, u"<s2>");  // each window names its sections afresh
  EXPECT_EQ(w0[2].sections, u"<s2>-<s1>");
  EXPECT_EQ(w0[3].sections, u"");
  // Run 1 starts at token 5, inside <s1>.
  EXPECT_EQ(d.Windows[1][0].sections, u"<s1>-<s2>");
  // Near a section: within window size / 10 = 1 token of a start (run 1's first window, and run
  // 2's, which starts at token 5, one before <s2>). Every window holds all seven words but the
  // last of run 2, [w0 .. w4] after [w4 .. w6, w0 .. w6]: 2 x 5 / (5 + 7).
  EXPECT_FLOAT_EQ(d.mean_section_near_overlaps, 1.0f);
  EXPECT_FLOAT_EQ(d.mean_section_far_overlaps, (3.0f + 10.0f / 12.0f) / 4.0f);
  EXPECT_FLOAT_EQ(d.sd_section_near_overlaps, 0.0f);
}

TEST_F(MovingWindowTest, TheReportHasEveryPartAndWordsInLowerCase) {
  Text t = Words("THE CAT SAW THE DOG THE CAT RAN FAR AWAY");
  t.sections = {{5, "<Chapter>"}};
  auto index = Index({t});
  auto mw = ComputeMovingWindow(*index, Request(5, 2));
  const auto lines = mw->ReportLines();
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_EQ(lines.front(), "FOR EXCEL");
  // Run 1: [the cat saw the dog] [the cat ran far away] share 2 of 4 + 5 types: 4 / 9. Run 2:
  // [saw the dog the cat] [ran far away]: the short last window has no earlier value to take.
  EXPECT_TRUE(has("1\t0.444\t0.000")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("SECTION\tWord #\tWindow #"));
  EXPECT_TRUE(has("<Chapter>\t5\t2"));
  EXPECT_TRUE(has("DETAILS"));
  EXPECT_TRUE(has("********** Run 1 *****************"));
  EXPECT_TRUE(has("********** END OF Run 2 *****************"));
  EXPECT_TRUE(has("run 1, window 2, words 6-10"));
  EXPECT_TRUE(has("\t(2 matches, this: 5, last: 4)"));
  EXPECT_TRUE(has("\tDice coefficient of overlap: 0.444"));
  EXPECT_TRUE(has("\t<Chapter>\t...the cat ran far away......the cat saw the dog the cat ran far away..."));
  EXPECT_TRUE(has("OVERLAPS: cat(1),the(1)"));
  EXPECT_TRUE(has("OTHER: away(1),far(1),ran(1)"));
  EXPECT_TRUE(has("OTHER: the(2),cat(1),dog(1),saw(1)"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Mean near overlaps ", 0) == 0; }));
  for (const auto& l : lines) EXPECT_EQ(l.find("CAT"), std::string::npos) << l;

  const fs::path plot = dir_ / "r_moving_window.plotdata", text = dir_ / "r_moving_window.txt";
  mw->SaveToFiles(plot, text);
  const auto bytes = ReadWholeFile(text);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);  // UTF-16 LE with a byte-order mark
  EXPECT_EQ(bytes[1], 0xFE);
  const auto back = TMovingWindowPlotDataHolder::ReadPlotData(ReadWholeFile(plot), plot.string());
  EXPECT_TRUE(back.SamePlotData(mw->PlotDataHolder()));
}

// Written as the runs go, the report is the same line for line, and each run then holds the
// words of its last window at most: memory no longer grows with runs x tokens.
TEST_F(MovingWindowTest, TheReportWrittenAsTheRunsGoIsTheSameReport) {
  Text t = Cycle(400, 37);
  t.sections = {{0, "<a>"}, {150, "<b>"}};
  auto index = Index({t, Cycle(90, 11)});
  for (const auto& [window, runs] : {std::pair{10, 3}, std::pair{25, 5}, std::pair{490, 1}}) {
    auto rq = Request(window, runs);
    rq.min_frequency = 2;
    const auto kept = ComputeMovingWindow(*index, rq);
    rq.stream_details = true;
    const auto streamed = ComputeMovingWindow(*index, rq);
    ASSERT_TRUE(streamed->StreamsDetails());
    EXPECT_EQ(streamed->ReportLines(), kept->ReportLines()) << window << " " << runs;
    EXPECT_TRUE(streamed->PlotDataHolder().SamePlotData(kept->PlotDataHolder()));
    for (const auto& run : streamed->PlotDataHolder().Windows) {
      for (const auto& w : run) EXPECT_TRUE(w.wordnums.empty());
    }
    // The plot data, the report and the plot are saved together.
    const fs::path plot = dir_ / "s.plotdata", text = dir_ / "s.txt", svg = dir_ / "s.svg";
    streamed->SaveToFiles(plot, text, svg);
    const auto bytes = ReadWholeFile(text);
    std::string report;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) report.push_back(static_cast<char>(bytes[i]));
    std::string want;
    for (const auto& l : kept->ReportLines()) want += l + "\r\n";
    EXPECT_EQ(report, want);
    EXPECT_TRUE(fs::exists(svg));
  }
}

// The estimate said before a long run: within a factor of two of the report's real size.
TEST_F(MovingWindowTest, TheReportSizeIsKnownBeforeTheRun) {
  auto index = Index({Cycle(3000, 200)});
  auto rq = Request(100, 4);
  const int64_t estimate = EstimateMovingWindowReportBytes(*index, rq);
  const auto mw = ComputeMovingWindow(*index, rq);
  int64_t bytes = 2;
  for (const auto& l : mw->ReportLines()) bytes += 2 * (static_cast<int64_t>(l.size()) + 2);
  EXPECT_GT(estimate, bytes / 2);
  EXPECT_LT(estimate, bytes * 2);
}

TEST_F(MovingWindowTest, ImpossibleRequestsAreRefused) {
  auto index = Index({Cycle(50, 5)});
  try {
    ComputeMovingWindow(*index, Request(51, 1));
    FAIL() << "a window larger than the index was taken";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("larger than the index"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(index->Base().string()), std::string::npos) << e.what();
  }
  EXPECT_THROW(ComputeMovingWindow(*index, Request(10, 0)), SettingError);
  EXPECT_THROW(ComputeMovingWindow(*index, Request(0, 1)), SettingError);
  EXPECT_THROW(ComputeMovingWindow(*index, Request(3, 4)), SettingError);
  // The whole index as one window is fine.
  EXPECT_EQ(ComputeMovingWindow(*index, Request(50, 1))->PlotDataHolder().Windows[0].size(), 1u);
}

// --- the plot-data file ---

TMovingWindowPlotDataHolder Sample() {
  TMovingWindowPlotDataHolder d(10, 2);
  d.Total_Tokens = 25;
  d.mean_section_near_overlaps = 0.5f;
  d.mean_section_far_overlaps = 0.25f;
  d.sd_section_near_overlaps = 0.0f;
  d.sd_section_far_overlaps = 1.0f;
  d.OverlapSD = {0.25f, 0.0f};
  d.OverlapMean = {0.625f, 0.0f};
  d.OverlapMax = {0.75f, -1.0f};
  d.OverlapMin = {0.5f, 2.0f};
  d.OverlapValues = {{0.5f, 0.75f}, {}};
  d.Sections_Info = {{u"<s>", 12}};
  return d;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
float F32(const std::vector<uint8_t>& b, size_t at) {
  const uint32_t u = U32(b, at);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

TEST(MovingWindowPlotData, BytesAtTheirOffsetsAndARoundTrip) {
  const auto d = Sample();
  const auto b = d.PlotDataBytes();
  // 7 x 4 header, 4 arrays of (4 + 2 x 4), run 1 (4 + 2 x 4), run 2 (4), 4 sections count,
  // the name (1 + 4 + 3 x 2) and its token index (4).
  ASSERT_EQ(b.size(), 28u + 4 * 12 + 12 + 4 + 4 + 11 + 4);
  EXPECT_EQ(U32(b, 0), 2u);    // PlannedRuns
  EXPECT_EQ(U32(b, 4), 10u);   // window_size
  EXPECT_EQ(U32(b, 8), 25u);   // Total_Tokens
  EXPECT_EQ(U32(b, 12), 0x3F000000u);  // near mean 0.5
  EXPECT_EQ(U32(b, 16), 0x3E800000u);  // far mean 0.25
  EXPECT_EQ(U32(b, 20), 0u);           // near sd
  EXPECT_EQ(U32(b, 24), 0x3F800000u);  // far sd 1
  EXPECT_EQ(U32(b, 28), 2u);           // OverlapSD
  EXPECT_EQ(F32(b, 32), 0.25f);
  EXPECT_EQ(F32(b, 36), 0.0f);
  EXPECT_EQ(U32(b, 40), 2u);           // OverlapMean
  EXPECT_EQ(F32(b, 44), 0.625f);
  EXPECT_EQ(U32(b, 52), 2u);           // OverlapMax
  EXPECT_EQ(F32(b, 60), -1.0f);
  EXPECT_EQ(U32(b, 64), 2u);           // OverlapMin
  EXPECT_EQ(F32(b, 72), 2.0f);
  EXPECT_EQ(U32(b, 76), 2u);           // run 1's values
  EXPECT_EQ(F32(b, 80), 0.5f);
  EXPECT_EQ(F32(b, 84), 0.75f);
  EXPECT_EQ(U32(b, 88), 0u);           // run 2 has none
  EXPECT_EQ(U32(b, 92), 1u);           // one section
  EXPECT_EQ(b[96], 0x02);              // UTF-16 string form
  EXPECT_EQ(U32(b, 97), 3u);
  EXPECT_EQ(b[101], '<');
  EXPECT_EQ(b[102], 0);
  EXPECT_EQ(b[105], '>');
  EXPECT_EQ(U32(b, 107), 12u);

  const auto back = TMovingWindowPlotDataHolder::ReadPlotData(b, "x.plotdata");
  EXPECT_TRUE(back.SamePlotData(d));
  EXPECT_EQ(back.PlotDataBytes(), b);
}

TEST(MovingWindowPlotData, DamagedFilesAreRefusedNamingTheFile) {
  const auto good = Sample().PlotDataBytes();
  // Every truncation.
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      TMovingWindowPlotDataHolder::ReadPlotData(cut, "cut.plotdata");
      FAIL() << n << " bytes were read as a whole file";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), "cut.plotdata") << n;
    }
  }
  auto with = [&](size_t at, uint32_t v) {
    auto b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  const Case cases[] = {
      {"no runs", with(0, 0), "number of runs"},
      {"negative runs", with(0, 0xFFFFFFFF), "number of runs"},
      {"huge runs", with(0, 0x7FFFFFFF), "number of runs"},
      {"window 0", with(4, 0), "window size"},
      {"negative tokens", with(8, 0x80000000), "number of tokens"},
      {"huge array", with(28, 0x7FFFFFFF), "standard deviations"},
      {"array not one per run", with(40, 1), "means"},
      {"huge run array", with(76, 0x40000000), "overlap values"},
      {"huge section count", with(92, 0x7FFFFFFF), "sections"},
      {"negative section count", with(92, 0xFFFFFFFF), "sections"},
      {"huge name", with(97, 0x7FFFFFFF), "sections"},
      {"bytes after the end", trailing, "follow the sections"},
  };
  for (const auto& c : cases) {
    try {
      TMovingWindowPlotDataHolder::ReadPlotData(c.bytes, "bad.plotdata");
      ADD_FAILURE() << c.what << ": read";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), "bad.plotdata") << c.what;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(MovingWindowPlotData, TheSvgHasALinePerRunAndTheSectionsMarked) {
  const std::string s = MovingWindowSvg(Sample());
  EXPECT_EQ(s.rfind("<?xml", 0), 0u);
  size_t lines = 0;
  for (size_t at = 0; (at = s.find("<polyline", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(s.find("&lt;s&gt;"), std::string::npos);  // the section's name, escaped
  EXPECT_NE(s.find("class=\"markers\""), std::string::npos);
  EXPECT_EQ(s.find("<s>"), std::string::npos);
}

// --- section starts from a whole run over marked-up texts ---

TEST_F(MovingWindowTest, AnIndexRunRecordsSectionStartsAtTheirTokensPositions) {
  const fs::path tags = dir_ / "keep.txt";
  std::ofstream(tags, std::ios::binary) << "<sec #> /description \"section\"\n<b>\n";
  const fs::path text = dir_ / "t.txt";
  // UTF-8 with two-byte letters before the first section, so unit offsets and bytes differ.
  std::ofstream(text, std::ios::binary) << "h\xC3\xA9llo w\xC3\xB6rld <sec 1> alpha <b> beta <sec 2> gamma delta\n";
  SettingsStore store;
  store.values().tags_keep_file = tags.string();
  store.values().tags_wanted = 1;
  TSharedChosenFilesClass chosen;
  chosen.AddPath(text.string(), false);
  const std::string base = (dir_ / "ix").string();
  {
    T_WholeWordlistHolder holder(store);
    TIndexHandler index(base, TIndexFileOpeningMode::create, &store);
    ASSERT_TRUE(index.LoadedTheFiles());
    holder.SetIndexBuilder(&index);
    int32_t converted = 0;
    ASSERT_NO_THROW(holder.MakeWordlist(chosen, 0, converted, 23));
    index.ProcessAfterWordHandling(holder.Notes(), holder.Stats(), holder.TextSettings());
  }
  TIndexHandler read(base, TIndexFileOpeningMode::read, &store);
  ASSERT_TRUE(read.LoadedTheFiles());
  const auto& starts = read.SectionStarts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].file_number, 1);
  EXPECT_EQ(starts[0].text, u"<sec 1>");
  EXPECT_EQ(starts[1].text, u"<sec 2>");
  // Byte positions in the file: "héllo wörld " is 14 bytes.
  EXPECT_EQ(starts[0].position, 14);
  // The token right after each start lies after it, the one before it before it.
  auto position_of = [&](const std::u16string& word) -> int64_t {
    for (int64_t i = 0; i < read.TotalTokensInIndex(); ++i) {
      const auto r = read.IndexTokenRecFromN(i);
      if (read.AllTypes()[r.Type()].w == word) return r.file_byte_position;
    }
    return -1;
  };
  const std::u16string alpha = UpperCased(u"alpha", 0x0809), beta = UpperCased(u"beta", 0x0809),
                       gamma = UpperCased(u"gamma", 0x0809);
  EXPECT_LT(starts[0].position, position_of(alpha));
  EXPECT_LT(position_of(beta), starts[1].position);
  EXPECT_LT(starts[1].position, position_of(gamma));

  // The moving windows name the sections.
  auto mw = ComputeMovingWindow(read, Request(2, 1));
  EXPECT_EQ(mw->PlotDataHolder().Sections_Info.size(), 2u);
}

}  // namespace
}  // namespace orvel
