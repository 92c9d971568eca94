// `orvel texts --convert-utf16` end to end: a converted folder gives the same word list, the
// originals are kept, the settings' ask bit wants --yes; the log's last lines; progress by bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using Result = orvel::test::ProgramResult;
using orvel::test::ShellQuoted;

// Every run here goes through this helper, so no progress lines mix into the output being
// compared. The log test calls RunOrvel itself because it wants JSON progress.
Result Orvel(const std::string& args) { return orvel::test::RunOrvel(args + " --progress none"); }

// Binary mode returns the bytes unchanged, NULs included, which the UTF-16 checks need. A file
// that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every cell but those of the dispersion column, which goes by byte positions: a text twice its
// bytes puts its words elsewhere among the corpus's byte divisions.
std::string WithoutDispersion(const std::string& tsv) {
  std::istringstream in(tsv);
  std::string out, line;
  // The column is looked up once, from the first line. When no header cell is named Dispersion,
  // find gives cells.size() and no cell is dropped.
  size_t column = std::string::npos;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream l(line);
    for (std::string cell; std::getline(l, cell, '\t');) cells.push_back(cell);
    if (column == std::string::npos) {
      column = static_cast<size_t>(std::find(cells.begin(), cells.end(), "Dispersion") - cells.begin());
    }
    for (size_t i = 0; i < cells.size(); ++i) {
      // Each kept cell is followed by a tab, so the result only serves for comparing two tables
      // with each other.
      if (i != column) out += cells[i] + "\t";
    }
    out += "\n";
  }
  return out;
}

class ConvertCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id, and anything left from an earlier run is removed before
    // it is made again.
    dir_ = fs::temp_directory_path() / ("orvel-convert-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The texts go in t, so the backups and log files written beside it are not read as texts.
    fs::create_directories(dir_ / "t");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is flushed and closed at the end of the statement, before the path is
  // returned.
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Paths go into a shell command line and must stay one word there.
  std::string Q(const fs::path& p) const { return ShellQuoted(p.string()); }
  fs::path dir_;
};

TEST_F(ConvertCli, AConvertedFolderGivesTheSameWordList) {
  std::string latin1, utf8;
  // Each of the 400 lines holds single high bytes that are not UTF-8 on their own. The i % 37
  // gives 37 different numbers, so the counts vary.
  for (int i = 0; i < 400; ++i) latin1 += "Der B\xE4r a\xDF " + std::to_string(i % 37) + " \xC6sop, na\xEFve caf\xE9.\n";
  for (int i = 0; i < 300; ++i) utf8 += "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82 the B\xC3\xA4r.\n";
  const fs::path a = Write("t/a-latin1.txt", latin1);
  const fs::path b = Write("t/b-utf8.txt", utf8);
  // The length 6 is needed, because without it the string would stop at the first NUL. The two
  // leading bytes mark the text as UTF-16 little endian.
  Write("t/c-utf16.txt", std::string("\xFF\xFE" "o\0k\0", 6));
  const std::string t = Q(dir_ / "t");
  const std::string options = " --language de --view alpha --format tsv";

  // The list made before any conversion is the reference that the converted folder must match.
  const Result before = Orvel("wordlist " + t + options);
  ASSERT_EQ(before.status, 0) << before.all;
  // The statistics view gives a line per text, so its line count tells how many texts were read.
  const Result stats_before = Orvel("wordlist " + t + " --language de --view stats --format tsv");

  const Result converted = Orvel("texts " + t + " --language de --convert-utf16 --format tsv");
  ASSERT_EQ(converted.status, 0) << converted.all;
  // Two, not three, because the text already in UTF-16 is not counted.
  EXPECT_NE(converted.err.find("2 texts converted to UTF-16"), std::string::npos) << converted.err;
  EXPECT_NE(converted.err.find("a-latin1.txt: converted from 8-bit (windows-1252) to UTF-16; the original is kept as"),
            std::string::npos) << converted.err;
  // The size is taken after the conversion, so the row must report the new file's size together
  // with UTF-16LE.
  EXPECT_NE(converted.out.find("a-latin1.txt\t" + std::to_string(fs::file_size(a)) + "\tUTF-16LE"), std::string::npos)
      << converted.out;
  EXPECT_EQ(ReadAll(dir_ / "t/a-latin1.txt.orvel-orig"), latin1);
  EXPECT_EQ(ReadAll(dir_ / "t/b-utf8.txt.orvel-orig"), utf8);
  EXPECT_FALSE(fs::exists(dir_ / "t/c-utf16.txt.orvel-orig")) << "a UTF-16 text is left alone";
  // The UTF-8 text now opens with the two-byte mark, followed by G as a 16-bit little-endian unit.
  EXPECT_EQ(ReadAll(b).substr(0, 4), std::string("\xFF\xFEG\0", 4));

  // The same words and counts, from texts of other bytes now; the originals beside them are not
  // read again.
  const Result after = Orvel("wordlist " + t + options);
  ASSERT_EQ(after.status, 0) << after.all;
  EXPECT_EQ(WithoutDispersion(after.out), WithoutDispersion(before.out));
  const Result stats_after = Orvel("wordlist " + t + " --language de --view stats --format tsv");
  const auto lines = [](const std::string& tsv) { return std::count(tsv.begin(), tsv.end(), '\n'); };
  // The same count means the .orvel-orig copies beside the texts are not taken as texts of their
  // own.
  EXPECT_EQ(lines(stats_after.out), lines(stats_before.out)) << "three texts, not five: " << stats_after.out;
  EXPECT_EQ(stats_after.out.find(".orvel-orig"), std::string::npos);

  // Converting again changes nothing.
  const Result again = Orvel("texts " + t + " --convert-utf16");
  EXPECT_EQ(again.status, 0) << again.all;
  EXPECT_NE(again.err.find("0 texts converted"), std::string::npos) << again.err;
  // A second run makes no numbered backup beside the first.
  EXPECT_FALSE(fs::exists(dir_ / "t/a-latin1.txt.2.orvel-orig"));
}

TEST_F(ConvertCli, AskingSettingsWantYesAndOriginalsCanGoToAFolder) {
  const fs::path a = Write("t/a.txt", "caf\xE9\n");
  const std::string t = Q(dir_ / "t");
  // With this setting a conversion must be confirmed. Without --yes the run stops with status 2
  // before the text is touched.
  const Result refused = Orvel("texts " + t + " --convert-utf16 --set store.convert_text_file_options=5");
  EXPECT_EQ(refused.status, 2) << refused.all;
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadAll(a), "caf\xE9\n") << "nothing converted";

  // With --backup-dir the original goes to that folder under its own name, with no .orvel-orig
  // suffix.
  const Result confirmed = Orvel("texts " + t + " --convert-utf16 --yes --set store.convert_text_file_options=5 "
                                 "--backup-dir " + Q(dir_ / "orig"));
  EXPECT_EQ(confirmed.status, 0) << confirmed.all;
  EXPECT_EQ(ReadAll(dir_ / "orig/a.txt"), "caf\xE9\n");
  // The result is 12 bytes: the two-byte mark plus five characters of two bytes each.
  EXPECT_EQ(ReadAll(a), std::string("\xFF\xFE" "c\0a\0f\0\xE9\0\n\0", 12));

  // Giving --backup-dir without --convert-utf16 is refused as a usage error.
  const Result misplaced = Orvel("texts " + t + " --backup-dir " + Q(dir_ / "orig"));
  EXPECT_EQ(misplaced.status, 2) << misplaced.all;

  // A text inside a zip archive cannot be rewritten: named, and the status says texts were left.
  const Result zipped = orvel::test::TestRunner().RunShell(
      "cd " + Q(dir_) + " && printf 'caf\\351' > z.txt && zip -q z.zip z.txt && orvel texts z.zip --convert-utf16 "
      "--progress none");
  // Status 127 is the shell's status for a command it cannot find.
  if (zipped.status == 127) GTEST_SKIP() << "no zip program";
  // Status 3 says some texts were left as they were, while the run itself went through.
  EXPECT_EQ(zipped.status, 3) << zipped.all;
  EXPECT_NE(zipped.err.find("inside a zip archive"), std::string::npos) << zipped.err;
}

TEST_F(ConvertCli, TheLogEndsWithTheShutdownLinesAndProgressGoesByBytes) {
  const fs::path small = Write("t/a-small.txt", std::string(100, 'a').append(" end\n"));
  std::string big;
  while (big.size() < 9000) big += "words of the bigger text ";
  Write("t/b-big.txt", big);
  const fs::path log = dir_ / "run.log";
  // Progress goes to standard error as JSON here, so the per cent lines can be searched for.
  const Result r = orvel::test::RunOrvel("wordlist " + Q(dir_ / "t") + " --log " + Q(log) + " --progress json");
  ASSERT_EQ(r.status, 0) << r.all;
  const std::string text = ReadAll(log);
  const auto unset = text.find("unset orvel main window and quit orvel_minimal\n");
  ASSERT_NE(unset, std::string::npos) << text;
  // The search starts at the first line found, so the second line must come after it.
  EXPECT_NE(text.find("quit orvel_minimal_progress, \n", unset), std::string::npos) << text;
  EXPECT_EQ(text.find("Stopping"), std::string::npos) << "no stop was asked";

  // The second text starts at its bytes' share (105 of 9,105 bytes: 1%), not at half the texts.
  EXPECT_NE(r.err.find("\"kind\":\"overall_percent\",\"value\":1}"), std::string::npos) << r.err;
  // A value of 50 would mean each of the two texts counted as half of the work.
  EXPECT_EQ(r.err.find("\"kind\":\"overall_percent\",\"value\":50}"), std::string::npos) << r.err;
  (void)small;
}

}  // namespace
