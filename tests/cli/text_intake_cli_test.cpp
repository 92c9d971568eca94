// Reading texts end to end: what `orvel texts` says about a text is what the word list reads,
// damaged UTF-8, paragraphs of plain texts, words at structure marks and words longer than a
// chunk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using Result = orvel::test::ProgramResult;

// --progress none is added to every run, so progress text never lands in .all, which several
// checks search.
Result Orvel(const std::string& args) { return orvel::test::RunOrvel(args + " --progress none"); }

class TextIntakeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id only, so every test in this process reuses the same name;
    // it is emptied first and removed in TearDown.
    dir_ = fs::temp_directory_path() / ("orvel-intake-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

// Splits TSV output into lines and tab-separated cells. A leading empty cell is kept, but a
// trailing one is lost, since getline gives no empty last field at the end of the line.
std::vector<std::vector<std::string>> Rows(const std::string& tsv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream l(line);
    for (std::string cell; std::getline(l, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Each word is 10 bytes of UTF-8 plus a space, so Greek(3000) is 33,000 bytes.
std::string Greek(size_t words) {
  std::string s;
  for (size_t i = 0; i < words; ++i) s += "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82 ";  // λόγος
  return s;
}

TEST_F(TextIntakeCli, TextsAndTheWordListAgreeOnTheFormat) {
  // ASCII beyond 64 KiB, then one accented word; and a long Greek text with one stray byte.
  std::string late;
  while (late.size() < 70000) late += "plain words ";
  // "plain words " is 12 bytes, so the loop stops at 70,008 bytes and the accented word starts
  // past 65,536: the format must be judged on more than the first 64 KiB.
  const std::string cafe = Write("late.txt", late + "caf\xC3\xA9\n");
  // The 0xFF byte cannot start a UTF-8 sequence, yet the text must still be reported as UTF-8,
  // with one replaced sequence rather than a code page.
  const std::string greek = Write("greek.txt", Greek(3000) + "\xFF" + Greek(1));
  const Result texts = Orvel("texts " + cafe + " " + greek + " --format tsv");
  ASSERT_EQ(texts.status, 0) << texts.all;
  const auto row = [](const std::string& name, const std::string& path) {
    return name + "\t" + std::to_string(fs::file_size(path)) + "\tUTF-8";
  };
  EXPECT_NE(texts.all.find(row("late.txt", cafe)), std::string::npos) << texts.all;
  EXPECT_NE(texts.all.find(row("greek.txt", greek)), std::string::npos) << texts.all;

  const std::string out = (dir_ / "l.lst").string();
  const Result made = Orvel("wordlist " + cafe + " " + greek + " -o " + out);
  ASSERT_EQ(made.status, 0) << made.all;
  const Result list = Orvel("show " + out + " --format tsv");
  EXPECT_NE(list.all.find("\tCAF\xC3\x89\t1\t"), std::string::npos) << list.all;
  // 3001 counts the 3000 words before the stray byte and the one after it, in their upper-case
  // form.
  EXPECT_NE(list.all.find("\t\xCE\x9B\xCE\x8C\xCE\x93\xCE\x9F\xCE\xA3\t3001\t"), std::string::npos)
      << "read as UTF-8, not as a code page";
  const Result notes = Orvel("show " + out + " --view notes --format tsv");
  EXPECT_NE(notes.all.find("1 invalid UTF-8 sequences replaced in 1 texts"), std::string::npos) << notes.all;
}

TEST_F(TextIntakeCli, EmptyLinesEndParagraphsOfPlainTexts) {
  // Both texts have three paragraphs. Two blank lines in a row make one break, and in the CRLF
  // text a line holding only a space also counts as empty.
  const std::string lf = Write("lf.txt", "One two.\nthree four.\n\nFive six.\n\n\nSeven.\n");
  const std::string crlf = Write("crlf.txt", "One two.\r\nthree four.\r\n\r\nFive six.\r\n \r\n\r\nSeven.\r\n");
  for (const auto& text : {lf, crlf}) {
    const Result r = Orvel("wordlist " + text + " --view stats --format tsv");
    ASSERT_EQ(r.status, 0) << r.all;
    const auto rows = Rows(r.all);
    ASSERT_GE(rows.size(), 2u) << r.all;
    size_t col = 0;
    while (col < rows[0].size() && rows[0][col] != "Paragraphs") ++col;
    // The column is found by its "Paragraphs" heading; rows[1] is the overall row, the first after
    // the headings.
    ASSERT_LT(col, rows[0].size()) << r.all;
    ASSERT_LT(col, rows[1].size());
    EXPECT_EQ(rows[1][col], "3") << text;
  }
  // Still settable: with no paragraph mark the whole text is one paragraph.
  const Result off = Orvel("wordlist " + lf + " --set text.text_markers.17= --view stats --format tsv");
  const auto rows = Rows(off.all);
  size_t col = 0;
  while (col < rows.at(0).size() && rows[0][col] != "Paragraphs") ++col;
  ASSERT_LT(col, rows.at(1).size()) << off.all;
  EXPECT_EQ(rows[1][col], "1");
}

TEST_F(TextIntakeCli, PermittedSymbolBeforeASentenceEndIsNotPartOfTheWord) {
  // The apostrophe ends up outside the word in both places, so the two occurrences count together
  // as PRIESTS 2 and no "PRIESTS'" appears.
  const std::string t = Write("p.txt", "It was the priests'. The priests' feet.\n");
  const Result r = Orvel("wordlist " + t + " --format tsv");
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.all.find("\tPRIESTS\t2\t"), std::string::npos) << r.all;
  EXPECT_EQ(r.all.find("PRIESTS'"), std::string::npos) << r.all;
}

TEST_F(TextIntakeCli, RunLongerThanAChunkIsOneOverLongWord) {
  // 5 MB of letters without a blank: one over-long word, cut to the longest word length.
  const std::string t = Write("run.txt", "before " + std::string(5000000, 'x') + " after\n");
  const Result r = Orvel("wordlist " + t + " --format tsv --max-len 10");
  ASSERT_EQ(r.status, 0) << r.all;
  const auto rows = Rows(r.all);
  int xs = 0;
  for (const auto& row : rows)
    for (const auto& cell : row)
      if (!cell.empty() && cell[0] == 'X') {
        ++xs;
        EXPECT_EQ(cell, "XXXXXXXXX+");
      }
  // Exactly one cell starts with X, so the run gives one word. BEFORE and AFTER each still count
  // 1, so the run neither swallowed nor split its neighbours.
  EXPECT_EQ(xs, 1) << r.all;
  EXPECT_NE(r.all.find("\tXXXXXXXXX+\t1\t"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("\tBEFORE\t1\t"), std::string::npos);
  EXPECT_NE(r.all.find("\tAFTER\t1\t"), std::string::npos);
}

}  // namespace
