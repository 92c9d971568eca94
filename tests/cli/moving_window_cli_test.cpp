// orvel moving-window and orvel show FILE.plotdata, end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_program.h"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder named by process id and test name, holding a 240-word text and an index
// built from it, which every moving-window run reads.
class MovingWindowCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-mw-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "texts");
    std::string text;
    const char* words[] = {"the", "cat", "sat", "on", "a", "mat", "and", "dog", "ran", "far", "away", "home"};
    // Because 7 and 12 share no factor, (i * 7 + i / 12) % 12 goes through all twelve words in
    // each stretch of 12; every ninth word ends a sentence.
    for (int i = 0; i < 240; ++i) text += std::string(words[(i * 7 + i / 12) % 12]) + (i % 9 == 8 ? ". " : " ");
    Write("texts/a.txt", text + "\n");
    auto r = RunOrvel("index build " + P("texts") + " -o " + P("ix"));
    ASSERT_EQ(r.status, 0) << r.all;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Gives the full path of a name inside the test's folder.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(MovingWindowCli, WritesThePlotDataReportAndPlotAndShowsTheSummary) {
  auto r = RunOrvel("moving-window " + P("ix") + " --window 40 --runs 4 --exclude-top 2 --min-freq 1 -o " + P("out"));
  ASSERT_EQ(r.status, 0) << r.all;
  // Every output file name is the -o path followed by _moving_window and its extension.
  for (const char* ext : {".plotdata", ".txt", ".svg"}) {
    EXPECT_TRUE(fs::exists(P("out") + "_moving_window" + ext)) << ext;
  }
  auto show = RunOrvel("show " + P("out") + "_moving_window.plotdata --format tsv");
  ASSERT_EQ(show.status, 0) << show.all;
  // rfind with start 0 can only find the header at position 0, so this checks that the output
  // begins with it.
  EXPECT_EQ(show.all.rfind("Run\tFirst start\tOverlaps\tMean\tSD\tMin\tMax\n", 0), 0u) << show.all;
  // Four runs starting 10 tokens apart; 240 tokens make 6 windows (5 values) in run 1.
  EXPECT_NE(show.all.find("\n1\t0\t5\t"), std::string::npos) << show.all;
  // Windows of 40 over 4 runs make starts 10 apart, so run 4 starts at 3 × 10 = 30.
  EXPECT_NE(show.all.find("\n4\t30\t5\t"), std::string::npos) << show.all;
  auto table = RunOrvel("show " + P("out") + "_moving_window.plotdata");
  EXPECT_NE(table.all.find("240 tokens, 4 runs, windows of 40 tokens"), std::string::npos) << table.all;

  // The settings block gives the same as the options.
  auto s = RunOrvel("moving-window " + P("ix") + " --set moving_window.window_size=40 --set moving_window.runs=4 "
                    "--set moving_window.exclude_top=2 -o " + P("set"));
  // --min-freq 1 is not set here, yet the two plotdata files must match byte for byte.
  ASSERT_EQ(s.status, 0) << s.all;
  std::ifstream a(P("out") + "_moving_window.plotdata", std::ios::binary), b(P("set") + "_moving_window.plotdata",
                                                                                 std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST_F(MovingWindowCli, ImpossibleRunsAndDamagedFilesFail) {
  // A window of 241 tokens is one more than the index's 240, so the run fails with status 1 and
  // writes no file.
  auto big = RunOrvel("moving-window " + P("ix") + " --window 241 --runs 1 -o " + P("out"));
  EXPECT_EQ(big.status, 1) << big.all;
  EXPECT_NE(big.all.find("larger than the index"), std::string::npos) << big.all;
  EXPECT_FALSE(fs::exists(P("out") + "_moving_window.plotdata"));

  // Zero runs is a usage error (2); an index that does not exist is a failure (1).
  EXPECT_EQ(RunOrvel("moving-window " + P("ix") + " --window 40 --runs 0 -o " + P("out")).status, 2);
  EXPECT_EQ(RunOrvel("moving-window " + P("nothing") + " --window 40 --runs 2 -o " + P("out")).status, 1);

  // A five-byte file with a plotdata name is not a readable plot-data file, so showing it fails,
  // and the message names its path.
  Write("bad_moving_window.plotdata", std::string("\x02\x00\x00\x00\x0a", 5));
  auto bad = RunOrvel("show " + P("bad_moving_window.plotdata"));
  EXPECT_EQ(bad.status, 1) << bad.all;
  EXPECT_NE(bad.all.find(P("bad_moving_window.plotdata")), std::string::npos) << bad.all;
}

}  // namespace
}  // namespace orvel::test
