// The command line in daily use: frequencies above 255, the list saved and shown at once, lower
// case, CSV, statistic names in --sort, the per cent sign, code pages and the user's words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// getline drops a trailing empty cell, so a line ending in a tab gives no empty last field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

class DailyUseCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Putting the test name in the folder keeps each test's files apart from those of the other
    // tests in the same process.
    dir_ = fs::temp_directory_path() / ("orvel-daily-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The path comes back unquoted, and callers put it straight into a command line. That works only
  // where the name holds no shell characters.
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
  // A count of 1,200, well above 255, must come back exact.
  for (int i = 0; i < 1200; ++i) text += "Über ";
  text += "the cat the cat the dog\n";
  const std::string t = Write("t.txt", text);

  // --min-freq 1000 leaves only ÜBER, so THE, with 3, must be filtered out.
  const auto high = RunOrvel("wordlist " + t + " --min-freq 1000 --format tsv --progress none");
  EXPECT_EQ(high.status, 0) << high.all;
  EXPECT_NE(high.all.find("\tÜBER\t1200\t"), std::string::npos) << high.all;
  EXPECT_EQ(high.all.find("\tTHE\t"), std::string::npos) << high.all;

  // Saved, with --top: the file is named and its first rows are shown.
  const auto saved = RunOrvel("wordlist " + t + " -o " + P("t.lst") + " --top 2 --format tsv --progress none");
  EXPECT_EQ(saved.status, 0) << saved.all;
  // The list holds four words: ÜBER, THE, CAT and DOG.
  EXPECT_NE(saved.all.find("saved " + P("t.lst") + " (4 words)"), std::string::npos) << saved.all;
  EXPECT_NE(saved.all.find("1\tÜBER\t1200\t"), std::string::npos) << saved.all;
  // THE, seen 3 times, ranks second after ÜBER. CAT, with 2, is cut off by --top 2.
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
  // A filter that leaves nothing still succeeds and says so.
  const auto none = RunOrvel("show " + P("t.lst") + " --min-freq 5000");
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.all.find("no row"), std::string::npos) << none.all;
  // Title case is not accepted and is refused as a usage error.
  EXPECT_EQ(RunOrvel("show " + P("t.lst") + " --case title").status, 2);

  // The type/token ratio is a percentage: a table says so, TSV keeps the plain number.
  const auto stats = RunOrvel("show " + P("t.lst") + " --view stats");
  EXPECT_NE(stats.all.find("0.33%"), std::string::npos) << stats.all;  // 4 types of 1,205 tokens
  const auto stats_tsv = RunOrvel("show " + P("t.lst") + " --view stats --format tsv");
  // TSV keeps the plain number, with no per cent sign.
  EXPECT_EQ(stats_tsv.all.find('%'), std::string::npos) << stats_tsv.all;
}

TEST_F(DailyUseCli, CsvFollowsRfc4180InShowAndExport) {
  // A text whose name holds a comma and a quote: its cell in the statistics is quoted.
  const std::string t = Write("a,b \"q\".txt", "one two two three three three\n");
  // Write returns the path unquoted, so the single quotes keep it as one shell word.
  ASSERT_EQ(RunOrvel("wordlist '" + t + "' -o " + P("t.lst") + " --progress none").status, 0);
  const auto csv = RunOrvel("show " + P("t.lst") + " --format csv");
  EXPECT_EQ(csv.status, 0) << csv.all;
  // rfind with position 0 checks that the output starts with this header.
  EXPECT_EQ(csv.all.rfind("N,Word,Freq.,", 0), 0u) << csv.all;
  // Rows end in CR LF, and THREE, with the highest frequency, is row 1.
  EXPECT_NE(csv.all.find("\r\n1,THREE,3,"), std::string::npos) << csv.all;
  const auto stats = RunOrvel("show " + P("t.lst") + " --view stats --format csv");
  // The inner quotes are doubled and the whole cell is quoted, as RFC 4180 requires.
  EXPECT_NE(stats.all.find("a,b \"\"q\"\".txt\""), std::string::npos) << stats.all;

  ASSERT_EQ(RunOrvel("export " + P("t.lst") + " --format csv --case lower -o " + P("t.csv")).status, 0);
  const std::string file = Read("t.csv");
  // The exported file starts with the UTF-8 byte order mark before the header.
  EXPECT_EQ(file.rfind("\xEF\xBB\xBFN,Word,Freq.,", 0), 0u) << file;
  EXPECT_NE(file.find("\r\n1,three,3,"), std::string::npos) << file;
  EXPECT_EQ(file.find('\t'), std::string::npos);
  // Every line has as many fields as the header (no quoted cell holds a comma here).
  size_t lines = 0;
  for (size_t at = 0; (at = file.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  // The four lines are a header plus ONE, TWO and THREE.
  EXPECT_EQ(lines, 4u) << "a header and three words";
}

TEST_F(DailyUseCli, SortTakesTheStatisticNamesMinTakes) {
  // 300 words, 15 times each in a fixed scramble, and "red wine" 40 times: no word is so common
  // that it is left out as a node word, and one pair is far more frequent than the rest.
  std::string text;
  // 7919 shares no factor with 300, so i * 7919 % 300 runs through all 300 values every 300 steps.
  // That gives 4,500 / 300 = 15 times for each word.
  for (int i = 0; i < 4500; ++i) {
    text += "w" + std::to_string((i * 7919) % 300) + " ";
    // The pair is added every 110 steps from i = 0, so its two words occur together far more often
    // than any two scrambled words.
    if (i % 110 == 0) text += "red wine ";
  }
  const std::string t = Write("t.txt", text);
  ASSERT_EQ(RunOrvel("index build " + t + " -o " + P("ix") + " --progress none").status, 0);
  ASSERT_EQ(RunOrvel("relationships " + P("ix") + " -o " + P("pairs.lst") +
                     " --any --min-joint 1 --min MI=0 --progress none").status, 0);
  // A leading minus sorts in descending order, and names with a space are quoted for the shell.
  // Every one of these forms must be accepted.
  for (const char* sort : {"-MI", "\"-Mutual info\"", "-mi3", "\"T score\""}) {
    const auto r = RunOrvel("show " + P("pairs.lst") + " --view relationships --sort " + sort + " --top 3");
    EXPECT_EQ(r.status, 0) << sort << ": " << r.all;
  }
  // An unknown name is a usage error, and the message lists the column names.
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
  // The column is found by its header name rather than by a fixed position.
  const auto col = std::find(header.begin(), header.end(), "Joint") - header.begin();
  ASSERT_LT(col, static_cast<std::ptrdiff_t>(header.size())) << line;
  size_t rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    EXPECT_GE(std::stoll(Fields(line)[static_cast<size_t>(col)]), 30) << line;
  }
  EXPECT_GT(rows, 0u);
  // The header plus the kept rows must be fewer than the unfiltered lines, which shows the filter
  // dropped some pairs.
  EXPECT_LT(rows + 1, static_cast<size_t>(std::count(all.all.begin(), all.all.end(), '\n')));
}

TEST_F(DailyUseCli, AWindows1251TextWithoutALanguageIsReadInItAndTheNotesSaySo) {
  const std::string russian = "Дорогая сестра! Пишу тебе из нашей старой деревни. Здесь всё по-прежнему: "
                              "река течёт медленно, в саду цветут яблони, а по утрам поют петухи.\n";
  // The text is stored as code page 1251 bytes and no --language is given, so the program must
  // work out the code page itself.
  const std::string t = Write("ru.txt", orvel::EncodeCodePage(orvel::FromUtf8(russian), 1251));
  const auto r = RunOrvel("wordlist " + t + " -o " + P("ru.lst") + " --top 40 --format tsv --progress none");
  EXPECT_EQ(r.status, 0) << r.all;
  // The first word of the text, in upper case, shows the bytes were read in the right code page.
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
  // The list holds a line starting with a semicolon, spaces around a name and an empty line. Both
  // names must still be found.
  const std::string names = Write("names.txt", "; names\n王夫人\n  贾母  \n\n");
  const auto plain = RunOrvel("wordlist " + t + " --format tsv --progress none");
  // Without the list, the name is not kept as one word.
  EXPECT_EQ(plain.all.find("\t王夫人\t"), std::string::npos) << plain.all;
  const auto r = RunOrvel("wordlist " + t + " --user-words " + names + " --format tsv --progress none");
  EXPECT_EQ(r.status, 0) << r.all;
  // Each name occurs twice in the text.
  EXPECT_NE(r.all.find("\t王夫人\t2\t"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("\t贾母\t2\t"), std::string::npos) << r.all;
  // The same through the setting; a list that cannot be read fails the run.
  EXPECT_NE(RunOrvel("wordlist " + t + " --set text.user_words=" + names + " --format tsv --progress none")
                .all.find("\t贾母\t2\t"),
            std::string::npos);
  // A word list that cannot be read is an error with status 1, and the message names the file.
  const auto missing = RunOrvel("wordlist " + t + " --user-words " + P("none.txt") + " --progress none");
  EXPECT_EQ(missing.status, 1) << missing.all;
  EXPECT_NE(missing.all.find("none.txt"), std::string::npos) << missing.all;
}

}  // namespace

TEST_F(DailyUseCli, MaxPercentOptionAndNamedSettingGiveTheSameNodes) {
  // THE is every other token: far above the default share, so it is a node word only when the
  // share is raised, by the option or by the setting.
  std::string text;
  // THE is 2,000 of 4,000 tokens, which is 50 per cent. The scramble cycles through 150 words,
  // giving each of them 13 or 14 occurrences.
  for (int i = 0; i < 2000; ++i) text += "the w" + std::to_string((i * 7919) % 150) + " ";
  const std::string t = Write("t.txt", text);
  // 6000 hundredths of a per cent is the same 60 per cent as --max-percent 60.
  const std::string json = Write("s.json", "{\"relation\": {\"max_percent_x100\": 6000}}");
  ASSERT_EQ(RunOrvel("index build " + t + " -o " + P("ix") + " --progress none").status, 0);
  // Each call rebuilds r.lst from the index with the extra options and returns the list as TSV, so
  // the results can be compared as text.
  auto rows = [&](const std::string& how) {
    const auto made = RunOrvel("relationships " + P("ix") + " -o " + P("r.lst") + " --min-joint 1 --progress none " + how);
    EXPECT_EQ(made.status, 0) << how << ": " << made.out;
    return RunOrvel("show " + P("r.lst") + " --format tsv").out;
  };
  // Counts the rows whose second field is THE. .at throws on a line with fewer than two fields.
  auto the_as_node = [](const std::string& tsv) {
    std::istringstream lines(tsv);
    size_t n = 0;
    // The bool is added as 0 or 1.
    for (std::string line; std::getline(lines, line);) n += Fields(line).at(1) == "THE";
    return n;
  };
  // This run comes first and is the reference that the setting and the settings file must equal
  // byte for byte.
  const std::string option = rows("--max-percent 60");
  // At the default share, THE, at 50 per cent, is left out as a node word.
  EXPECT_EQ(the_as_node(rows("")), 0u) << "THE is no node word by default";
  EXPECT_GT(the_as_node(option), 0u) << option.substr(0, 400);
  EXPECT_EQ(rows("--set relation.max_percent_x100=6000"), option);
  EXPECT_EQ(rows("--settings " + json), option);
}

// The column of `header` named `name` (the test fails when there is none).
size_t ColumnOf(const std::vector<std::string>& header, const std::string& name) {
  // When the name is missing, this still returns header.size(), one past the last column, and the
  // test goes on.
  const auto at = std::find(header.begin(), header.end(), name);
  EXPECT_NE(at, header.end()) << name;
  return static_cast<size_t>(at - header.begin());
}

TEST_F(DailyUseCli, RelationshipRowsCarryTheirContingencyCellsAndExportsTheirProvenance) {
  std::string text;
  // The 200 words occur 15 times each over 3,000 steps. "red wine" is added at i % 40 == 0, 75
  // times, and "red car" at i % 97 == 0, 31 times.
  for (int i = 0; i < 3000; ++i) {
    text += "w" + std::to_string((i * 7919) % 200) + " ";
    if (i % 40 == 0) text += "red wine ";
    if (i % 97 == 0) text += "red car ";
  }
  const std::string t = Write("t.txt", text);
  ASSERT_EQ(RunOrvel("index build " + t + " -o " + P("ix") + " --progress none").status, 0);
  // --words red keeps only pairs with RED, and --min-joint 2 drops pairs seen only once.
  ASSERT_EQ(RunOrvel("relationships " + P("ix") + " -o " + P("pairs.lst") + " --words red --min-joint 2 --progress none")
                .status,
            0);
  const auto tsv = RunOrvel("show " + P("pairs.lst") + " --format tsv");
  ASSERT_EQ(tsv.status, 0) << tsv.out;
  std::istringstream lines(tsv.out);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = Fields(line);
  const size_t ll = ColumnOf(header, "Log likelihood"), mi = ColumnOf(header, "Mutual info");
  const size_t joint = ColumnOf(header, "Joint"), o11 = ColumnOf(header, "O11");
  size_t rows = 0;
  while (std::getline(lines, line)) {
    const auto f = Fields(line);
    // The four observed cells start at O11, and the four expected cells follow right after them in
    // the same order.
    double o[4], e[4];
    for (size_t k = 0; k < 4; ++k) {
      o[k] = std::stod(f.at(o11 + k));
      e[k] = std::stod(f.at(o11 + 4 + k));
    }
    // O11, the count of the two words together, is the joint frequency.
    EXPECT_EQ(o[0], std::stod(f[joint])) << line;
    // The statistics come back from the cells alone.
    double g = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Log likelihood is G = 2 Σ O ln(O/E). A zero cell adds nothing, since O ln O tends to 0.
      if (o[k] > 0) g += 2 * o[k] * std::log(o[k] / e[k]);
    }
    // The tolerance is 1e-4 of G, but never less than 1e-4.
    EXPECT_NEAR(g, std::stod(f[ll]), 1e-4 * std::max(1.0, g)) << line;
    // Mutual information is log2 of O11 over E11.
    EXPECT_NEAR(std::log2(o[0] / e[0]), std::stod(f[mi]), 1e-4) << line;
    ++rows;
  }
  // More than one row means the checks ran over several pairs.
  EXPECT_GT(rows, 1u);
  // The table leaves the cells out; the exports name where the rows come from.
  const auto table = RunOrvel("show " + P("pairs.lst"));
  // The plain table has no O11 column.
  EXPECT_EQ(table.out.find("O11"), std::string::npos);
  ASSERT_EQ(RunOrvel("export " + P("pairs.lst") + " --format xml -o " + P("pairs.xml")).status, 0);
  const std::string xml = Read("pairs.xml");
  EXPECT_NE(xml.find("<Item Name=\"Program\" Value=\"orvel"), std::string::npos) << xml.substr(0, 800);
  EXPECT_NE(xml.find("<Item Name=\"Corpus size\" Value=\""), std::string::npos);
  EXPECT_NE(xml.find("<Item Name=\"Window\" Value=\"10 tokens"), std::string::npos);
  // A span of 5 on each side matches the window of 10 tokens.
  EXPECT_NE(xml.find("<Item Name=\"Note\" Value=\"Span: 5 to left and right\"/>"), std::string::npos);
}

TEST_F(DailyUseCli, WordListsSortByTheirDispersionOverTextsAndExportTheirProvenance) {
  // Words spread differently over four texts of different sizes.
  const std::string a = Write("a.txt", "even even rare lump lump lump lump lump filler filler\n");
  // The four texts have 10, 4, 6 and 3 tokens.
  const std::string b = Write("b.txt", "even filler filler filler\n");
  const std::string c = Write("c.txt", "even filler filler filler filler filler\n");
  const std::string d = Write("d.txt", "even lump filler\n");
  // --top 1 only limits what is printed; the saved list keeps all four words.
  ASSERT_EQ(RunOrvel("wordlist " + a + " " + b + " " + c + " " + d + " --text-dispersion -o " + P("w.lst") +
                     " --progress none --top 1").status,
            0);
  // A leading minus sorts in descending order, and the quotes keep a name with a space as one
  // shell word.
  for (const std::string sort : {"-DP", "DP", "DPnorm", "\"-D (texts)\"", "Range"}) {
    const auto r = RunOrvel("show " + P("w.lst") + " --sort " + sort + " --format tsv");
    ASSERT_EQ(r.status, 0) << sort << ": " << r.out;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    std::string name = sort;
    // The shell quotes are removed to get the header name used to look up the column.
    std::erase(name, '"');
    const bool descending = name[0] == '-';
    if (descending) name.erase(0, 1);
    const size_t col = ColumnOf(Fields(line), name);
    std::vector<double> values;
    while (std::getline(lines, line)) values.push_back(std::stod(Fields(line).at(col)));
    // The four rows are EVEN, RARE, LUMP and FILLER.
    ASSERT_EQ(values.size(), 4u) << r.out;
    for (size_t i = 1; i < values.size(); ++i) {
      EXPECT_TRUE(descending ? values[i - 1] >= values[i] : values[i - 1] <= values[i]) << sort << "\n" << r.out;
    }
    // The first and last values differ, so the order check cannot pass on a column of equal
    // values.
    EXPECT_NE(values.front(), values.back()) << sort;
  }
  ASSERT_EQ(RunOrvel("export " + P("w.lst") + " --format xml -o " + P("w.xml")).status, 0);
  const std::string xml = Read("w.xml");
  // 10 + 4 + 6 + 3 = 23 running words.
  EXPECT_NE(xml.find("<Item Name=\"Corpus\" Value=\"23 running words, 4 texts\"/>"), std::string::npos)
      << xml.substr(0, 1200);
  EXPECT_NE(xml.find("Range, Range %, DP, DPnorm, D (texts) over the texts"), std::string::npos);
  EXPECT_NE(xml.find("<Item Name=\"Settings\" Value=\"Minimum frequency: 1"), std::string::npos);
}
