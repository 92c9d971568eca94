// Typed match words, the export of a whole data set as tab-delimited files, and the column totals
// and percentages of consistency lists, end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using Result = orvel::test::ProgramResult;

// Every run gets --progress none, so that progress output does not mix into the output the tests
// compare.
Result Orvel(const std::string& args) { return orvel::test::RunOrvel(args + " --progress none"); }

// Each test gets a new folder holding t.txt and its word list t.lst; SetUp first removes any
// folder left by an earlier run with the same process id.
class ListOptionsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-listopts-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "t.txt") << "the cat walked and the dog walks and the bird talking of the cats\n";
    lst_ = (dir_ / "t.lst").string();
    // An ASSERT in SetUp stops the test before its body runs if the list cannot be made.
    ASSERT_EQ(Orvel("wordlist " + (dir_ / "t.txt").string() + " -o " + lst_).status, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs show in the alpha view as tsv and joins the second column of each row with single spaces;
  // the search starts after the first newline, so the header is skipped, and a row "1\tCAT\t..."
  // adds CAT; output without a newline gives an empty string.
  std::string Words(const std::string& list) {
    const Result r = Orvel("show " + list + " --view alpha --format tsv");
    std::string words;
    size_t at = r.out.find('\n');
    // The at + 1 check ends the loop at a final trailing newline, so no empty word is added after
    // the last row.
    while (at != std::string::npos && at + 1 < r.out.size()) {
      const size_t tab = r.out.find('\t', at + 1);
      const size_t end = r.out.find('\t', tab + 1);
      words += (words.empty() ? "" : " ") + r.out.substr(tab + 1, end - tab - 1);
      at = r.out.find('\n', at + 1);
    }
    return words;
  }
  fs::path dir_;
  std::string lst_;
};

TEST_F(ListOptionsCli, TypedMatchWordsStandInForAMatchList) {
  // Commas or semicolons separate the typed words, and spaces around them are dropped; *alk* keeps
  // WALKED, WALKS and TALKING, while CATS stays out because cat matches the whole word only; the
  // store.* settings give the same kind of filtering as the options.
  struct Case {
    std::string options;
    std::string words;
  } cases[] = {
      {"--match-words \"cat,*alk*\" --match-action keep", "CAT TALKING WALKED WALKS"},
      {"--match-words \"the; and ;of\" --match-action delete", "BIRD CAT CATS DOG TALKING WALKED WALKS"},
      {"--set store.match_words=walk* --set store.match_action=2", "WALKED WALKS"},
      // A match list named too is not read (it need not even exist): the typed words stand in.
      {"--match-list " + (dir_ / "missing.txt").string() + " --match-words dog --match-action keep", "DOG"},
  };
  // Every case writes to the same out.lst, so each check reads only the list its own run made.
  for (const auto& c : cases) {
    const std::string out = (dir_ / "out.lst").string();
    const Result r = Orvel("apply " + lst_ + " " + c.options + " -o " + out);
    ASSERT_EQ(r.status, 0) << c.options << "\n" << r.all;
    EXPECT_EQ(Words(out), c.words) << c.options;
  }
  // Marked matches show in the notes' list of what was applied.
  const std::string marked = (dir_ / "marked.lst").string();
  ASSERT_EQ(Orvel("apply " + lst_ + " --match-words cat -o " + marked).status, 0);
  EXPECT_NE(Orvel("show " + marked + " --view notes").out.find("Match words: cat"), std::string::npos);

  // More than the 50 characters the match settings keep is refused, never cut short.
  const Result long_words = Orvel("apply " + lst_ + " --match-words " + std::string(51, 'a') + " -o " +
                                  (dir_ / "x.lst").string());
  // The refusal names the setting store.match_words, so the typed words pass through that setting,
  // and no output list is written.
  EXPECT_EQ(long_words.status, 2) << long_words.all;
  EXPECT_NE(long_words.err.find("store.match_words"), std::string::npos) << long_words.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.lst"));
}

// Here the match words act while the list is made from the text, with no saved list in between,
// and the result goes to standard output.
TEST_F(ListOptionsCli, WordlistRunTakesTypedMatchWords) {
  const Result r = Orvel("wordlist " + (dir_ / "t.txt").string() +
                         " --match-words \"the,and\" --match-action delete --format tsv --view alpha");
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_EQ(r.out.find("\tTHE\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tCAT\t"), std::string::npos) << r.out;
}

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
  // Splits on '\n'; the piece after the last newline is always pushed, so text ending in a newline
  // gives a trailing empty line, which the caller drops; empty text gives no lines.
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// THE is 2 of the 4 running words of a (50%) and 1 of the 3 of b (33.33...%); with column totals
// each cell is taken over the total of its column among the words kept, so 2 of 2 and 1 of 1 are
// each 100%, or 1000000 per million.
TEST_F(ListOptionsCli, ConsistencyCellsAsValuesPercentagesAndShareOfColumnTotals) {
  std::ofstream(dir_ / "a.txt") << "the cat the dog\n";   // 4 running words
  std::ofstream(dir_ / "b.txt") << "the bird bird\n";     // 3 running words
  for (const char* n : {"a", "b"}) {
    ASSERT_EQ(Orvel("wordlist " + (dir_ / (std::string(n) + ".txt")).string() + " -o " +
                    (dir_ / (std::string(n) + ".lst")).string()).status, 0);
  }
  const std::string c = (dir_ / "c.lst").string();
  // Words in both lists only: THE, 2 in a and 1 in b.
  const Result made = Orvel("consistency " + (dir_ / "a.lst").string() + " " + (dir_ / "b.lst").string() +
                            " --min-lists 2 -o " + c);
  ASSERT_EQ(made.status, 0) << made.all;
  struct Case {
    std::string options;
    std::vector<std::string> lines;  // the header, the rows, the totals
  } cases[] = {
      {"", {"N\tWord\tTotal\tLists\tLemmas\tSet\ta\tb", "1\tTHE\t3\t2\t\t\t2\t1"}},
      {"--cells percent", {"N\tWord\tTotal\tLists\tLemmas\tSet\ta %\tb %", "1\tTHE\t3\t2\t\t\t50\t33.333333333333336"}},
      {"--cells column-totals",
       {"N\tWord\tTotal\tLists\tLemmas\tSet\ta %\tb %", "1\tTHE\t3\t2\t\t\t100\t100",
        "\tColumn totals\t3\t\t\t\t2\t1"}},
      {"--set store.consistency_cells=column-totals --set store.display_words_per_million=true",
       {"N\tWord\tTotal\tLists\tLemmas\tSet\ta per million\tb per million", "1\tTHE\t3\t2\t\t\t1000000\t1000000",
        "\tColumn totals\t3\t\t\t\t2\t1"}},
  };
  for (const auto& k : cases) {
    const Result r = Orvel("show " + c + " --format tsv " + k.options);
    ASSERT_EQ(r.status, 0) << k.options << "\n" << r.all;
    // The Lemmas and Set columns are empty in every case, which is why the expected rows hold runs
    // of tabs.
    std::vector<std::string> got = Lines(r.out);
    while (!got.empty() && got.back().empty()) got.pop_back();
    EXPECT_EQ(got, k.lines) << k.options;
  }
  // shares is not one of the --cells values, so this is a usage error.
  EXPECT_EQ(Orvel("show " + c + " --cells shares").status, 2);

  // The spreadsheet: the title says so, the totals stand above the headings.
  const fs::path xlsx = dir_ / "c.xlsx";
  // Only the exit status and the file's existence are checked; the sheet's contents are not read.
  const Result x = Orvel("export " + c + " --format xlsx --cells column-totals --header \"Spring term\" -o " +
                         xlsx.string());
  ASSERT_EQ(x.status, 0) << x.all;
  EXPECT_TRUE(fs::exists(xlsx));
}

// The export makes a folder of four tab-delimited files named by one base name.
TEST_F(ListOptionsCli, WholeDataSetAsASeriesOfTabDelimitedFiles) {
  const fs::path out = dir_ / "series";
  const Result r = Orvel("export " + lst_ + " --format txt-series -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.all;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4u) << r.out;
  // Dropping the 4 characters of ".txt" gives the base name; base.txt sorts before base__NOTES.txt
  // because '.' comes before '_'.
  const std::string base = names[0].substr(0, names[0].size() - 4);  // the contents file sorts first
  EXPECT_TRUE(base.starts_with("orvel_t_OV8_(exported_")) << base;
  EXPECT_EQ(names[1], base + "__NOTES.txt");
  EXPECT_EQ(names[2], base + "__STATISTICS.txt");
  EXPECT_EQ(names[3], base + "__WORD_LIST.txt");
  // UTF-16 LE with a byte-order mark; the word list in frequency order.
  std::ifstream in(out / names[3], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::string ascii;
  // Starting at 2 skips the byte-order mark, and taking every second byte keeps the low byte of
  // each UTF-16 LE unit, which is the character itself for ASCII text.
  for (size_t i = 2; i < bytes.size(); i += 2) ascii += bytes[i];
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // THE occurs 4 times in t.txt, and rows end in \r\n.
  EXPECT_NE(ascii.find("\r\n1\tTHE\t4\t"), std::string::npos) << ascii;
  // A file where the folder should be is refused.
  std::ofstream(dir_ / "file") << "x";
  // Status 2: the path names a file where the export needs a folder.
  EXPECT_EQ(Orvel("export " + lst_ + " --format txt-series -o " + (dir_ / "file").string()).status, 2);
}

}  // namespace
