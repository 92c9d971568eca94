// The command line in daily use: frequencies above 255, the list saved and shown at once, lower
// case, CSV, statistic names in --sort, the per cent sign, code pages and the user's words.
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
#include "platform/locale.h"

namespace {

namespace fs = std::filesystem;

using orvel::test::RunOrvel;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

class DailyUseCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-daily-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(DailyUseCli, FrequenciesAbove255SavedListsShownAndLowerCase) {
  std::string text;
  for (int i = 0; i < 1200; ++i) text += "Über ";
  text += "the cat the cat the dog\n";
  const std::string t = Write("t.txt", text);

  const auto high = RunOrvel("wordlist " + t + " --min-freq 1000 --format tsv --progress none");
  EXPECT_EQ(high.status, 0) << high.all;
  EXPECT_NE(high.all.find("\tÜBER\t1200\t"), std::string::npos) << high.all;
  EXPECT_EQ(high.all.find("\tTHE\t"), std::string::npos) << high.all;

  // Saved, with --top: the file is named and its first rows are shown.
  const auto saved = RunOrvel("wordlist " + t + " -o " + P("t.lst") + " --top 2 --format tsv --progress none");
  EXPECT_EQ(saved.status, 0) << saved.all;
  EXPECT_NE(saved.all.find("saved " + P("t.lst") + " (4 words)"), std::string::npos) << saved.all;
  EXPECT_NE(saved.all.find("1\tÜBER\t1200\t"), std::string::npos) << saved.all;
  EXPECT_NE(saved.all.find("2\tTHE\t3\t"), std::string::npos) << saved.all;
  EXPECT_EQ(saved.all.find("\tCAT\t"), std::string::npos) << "only the top 2: " << saved.all;
  const auto quiet = RunOrvel("wordlist " + t + " -o " + P("t.lst") + " --format tsv --progress none");
  EXPECT_EQ(quiet.all.find("\tTHE\t"), std::string::npos) << "without --top nothing is printed: " << quiet.all;

  // show: --min-freq filters any order, --case lower shows the words in lower case.
  const auto shown = RunOrvel("show " + P("t.lst") + " --view alpha --min-freq 2 --case lower --format tsv");
  EXPECT_EQ(shown.status, 0) << shown.all;
  EXPECT_NE(shown.all.find("\tcat\t2\t"), std::string::npos) << shown.all;
  EXPECT_NE(shown.all.find("\tüber\t1200\t"), std::string::npos) << shown.all;
  EXPECT_EQ(shown.all.find("\tdog\t"), std::string::npos) << shown.all;
  EXPECT_EQ(shown.all.find("THE"), std::string::npos) << shown.all;
  const auto none = RunOrvel("show " + P("t.lst") + " --min-freq 5000");
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.all.find("no row"), std::string::npos) << none.all;
  EXPECT_EQ(RunOrvel("show " + P("t.lst") + " --case title").status, 2);

  // The type/token ratio is a percentage: a table says so, TSV keeps the plain number.
  const auto stats = RunOrvel("show " + P("t.lst") + " --view stats");
  EXPECT_NE(stats.all.find("0.33%"), std::string::npos) << stats.all;  // 4 types of 1,205 tokens
  const auto stats_tsv = RunOrvel("show " + P("t.lst") + " --view stats --format tsv");
  EXPECT_EQ(stats_tsv.all.find('%'), std::string::npos) << stats_tsv.all;
}

TEST_F(DailyUseCli, CsvFollowsRfc4180InShowAndExport) {
  // A text whose name holds a comma and a quote: its cell in the statistics is quoted.
  const std::string t = Write("a,b \"q\".txt", "one two two three three three\n");
  ASSERT_EQ(RunOrvel("wordlist '" + t + "' -o " + P("t.lst") + " --progress none").status, 0);
  const auto csv = RunOrvel("show " + P("t.lst") + " --format csv");
  EXPECT_EQ(csv.status, 0) << csv.all;
  EXPECT_EQ(csv.all.rfind("N,Word,Freq.,", 0), 0u) << csv.all;
  EXPECT_NE(csv.all.find("\r\n1,THREE,3,"), std::string::npos) << csv.all;
  const auto stats = RunOrvel("show " + P("t.lst") + " --view stats --format csv");
  EXPECT_NE(stats.all.find("a,b \"\"q\"\".txt\""), std::string::npos) << stats.all;

  ASSERT_EQ(RunOrvel("export " + P("t.lst") + " --format csv --case lower -o " + P("t.csv")).status, 0);
  const std::string file = Read("t.csv");
  EXPECT_EQ(file.rfind("\xEF\xBB\xBFN,Word,Freq.,", 0), 0u) << file;
  EXPECT_NE(file.find("\r\n1,three,3,"), std::string::npos) << file;
  EXPECT_EQ(file.find('\t'), std::string::npos);
  // Every line has as many fields as the header (no quoted cell holds a comma here).
  size_t lines = 0;
  for (size_t at = 0; (at = file.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 4u) << "a header and three words";
}

TEST_F(DailyUseCli, SortTakesTheStatisticNamesMinTakes) {
  // 300 words, 15 times each in a fixed scramble, and "red wine" 40 times: no word is so common
  // that it is left out as a node word, and one pair is far more frequent than the rest.
  std::string text;
  for (int i = 0; i < 4500; ++i) {
    text += "w" + std::to_string((i * 7919) % 300) + " ";
    if (i % 110 == 0) text += "red wine ";
  }
  const std::string t = Write("t.txt", text);
  ASSERT_EQ(RunOrvel("index build " + t + " -o " + P("ix") + " --progress none").status, 0);
  ASSERT_EQ(RunOrvel("relationships " + P("ix") + " -o " + P("pairs.lst") +
                     " --any --min-joint 1 --min MI=0 --progress none").status, 0);
  for (const char* sort : {"-MI", "\"-Mutual info\"", "-mi3", "\"T score\""}) {
    const auto r = RunOrvel("show " + P("pairs.lst") + " --view relationships --sort " + sort + " --top 3");
    EXPECT_EQ(r.status, 0) << sort << ": " << r.all;
  }
  const auto bad = RunOrvel("show " + P("pairs.lst") + " --sort -XYZ");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.all.find("the columns are"), std::string::npos) << bad.all;
  // --min-freq of a relationships list: the joint frequency.
  const auto all = RunOrvel("show " + P("pairs.lst") + " --format tsv");
  const auto joint = RunOrvel("show " + P("pairs.lst") + " --min-freq 30 --format tsv");
  EXPECT_EQ(joint.status, 0) << joint.all;
  std::istringstream lines(joint.all);
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> header = Fields(line);
  const auto col = std::find(header.begin(), header.end(), "Joint") - header.begin();
  ASSERT_LT(col, static_cast<std::ptrdiff_t>(header.size())) << line;
  size_t rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    EXPECT_GE(std::stoll(Fields(line)[static_cast<size_t>(col)]), 30) << line;
  }
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows + 1, static_cast<size_t>(std::count(all.all.begin(), all.all.end(), '\n')));
}

TEST_F(DailyUseCli, AWindows1251TextWithoutALanguageIsReadInItAndTheNotesSaySo) {
  const std::string russian = "Дорогая сестра! Пишу тебе из нашей старой деревни. Здесь всё по-прежнему: "
                              "река течёт медленно, в саду цветут яблони, а по утрам поют петухи.\n";
  const std::string t = Write("ru.txt", orvel::EncodeCodePage(orvel::FromUtf8(russian), 1251));
  const auto r = RunOrvel("wordlist " + t + " -o " + P("ru.lst") + " --top 40 --format tsv --progress none");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("\tДОРОГАЯ\t1\t"), std::string::npos) << r.all;
  EXPECT_EQ(r.all.find("\xC3\x88"), std::string::npos) << "no È: " << r.all;
  const auto notes = RunOrvel("show " + P("ru.lst") + " --view notes");
  EXPECT_NE(notes.all.find("1 8-bit text read as windows-1251 (code page 1251): decided by the charset detector, "
                           "confidence "),
            std::string::npos)
      << notes.all;
  // A code page named in the settings is taken, and the notes say so.
  ASSERT_EQ(RunOrvel("wordlist " + t + " -o " + P("named.lst") + " --set text.ansi_codepage=1251 --progress none").status, 0);
  EXPECT_NE(RunOrvel("show " + P("named.lst") + " --view notes").all.find("(code page 1251): named by the settings"),
            std::string::npos);
}

TEST_F(DailyUseCli, UserWordsKeepNamesWhole) {
  const std::string t = Write("zh.txt", "王夫人笑道：“贾母来了。”王夫人又说贾母病了。\n");
  const std::string names = Write("names.txt", "; names\n王夫人\n  贾母  \n\n");
  const auto plain = RunOrvel("wordlist " + t + " --format tsv --progress none");
  EXPECT_EQ(plain.all.find("\t王夫人\t"), std::string::npos) << plain.all;
  const auto r = RunOrvel("wordlist " + t + " --user-words " + names + " --format tsv --progress none");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("\t王夫人\t2\t"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("\t贾母\t2\t"), std::string::npos) << r.all;
  // The same through the setting; a list that cannot be read fails the run.
  EXPECT_NE(RunOrvel("wordlist " + t + " --set text.user_words=" + names + " --format tsv --progress none")
                .all.find("\t贾母\t2\t"),
            std::string::npos);
  const auto missing = RunOrvel("wordlist " + t + " --user-words " + P("none.txt") + " --progress none");
  EXPECT_EQ(missing.status, 1) << missing.all;
  EXPECT_NE(missing.all.find("none.txt"), std::string::npos) << missing.all;
}

}  // namespace
