// orvel edit end to end: edits in the order given, the notes they leave, the safe rewrite (a write
// that fails leaves the old list byte for byte), the refusals and their exit statuses, and the
// upkeep of the texts' names, dates and order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using orvel::test::ProgramResult;
using orvel::test::RunOrvel;
using orvel::test::ShellQuoted;

// Each test starts from a fresh list, t.lst, made from two texts in a folder of its own.
class EditCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvel-editcli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // a.txt holds the numbers 1999 and 2024 and the word http, for the deletions to find.
    std::ofstream(dir_ / "a.txt") << "the cat and the dog and the bird 1999 and 2024 http\n";
    std::ofstream(dir_ / "b.txt") << "the cat sat\n";
    // Numbers are included, so 1999 and 2024 become entries of the list.
    const ProgramResult made = RunOrvel("wordlist " + Q(dir_ / "a.txt") + " " + Q(dir_ / "b.txt") + " -o " +
                                        Q(List()) + " --set text.numbers_included=1 --progress none");
    // A failed ASSERT in SetUp stops the test before its body runs.
    ASSERT_EQ(made.status, 0) << made.all;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Q(const fs::path& p) { return ShellQuoted(p.string()); }
  fs::path List() const { return dir_ / "t.lst"; }
  // Returns the alphabetical TSV by default, read from standard output only.
  std::string Show(const std::string& view = "alpha") const {
    return RunOrvel("show " + Q(List()) + " --view " + view + " --format tsv --progress none").out;
  }
  static std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

TEST_F(EditCli, EditsRunInOrderAndTheListKeepsItsNotes) {
  // --delete '#' finds the number entries. The edits run in the order given on the command line.
  const ProgramResult r = RunOrvel("edit " + Q(List()) + " --delete '#' --delete http --merge-equal --sort=-freq,word "
                                   "--progress none");
  ASSERT_EQ(r.status, 0) << r.all;
  // The 9 entries (8 from a.txt, plus SAT from b.txt) less 1999, 2024 and HTTP leave 6.
  EXPECT_NE(r.err.find("t.lst: 3 entries deleted, entries sorted; 6 entries, 2 texts"), std::string::npos) << r.err;
  // The sort is kept as the list's own sort settings; a list is read back in alphabetical order.
  EXPECT_NE(Show().find("1\tAND\t3\t"), std::string::npos) << Show();
  EXPECT_NE(Show().find("\tCAT\t2\t"), std::string::npos);
  // THE counts 3 in a.txt and 1 in b.txt, making 4.
  EXPECT_NE(Show().find("\tTHE\t4\t"), std::string::npos);
  EXPECT_EQ(Show().find("1999"), std::string::npos);
  EXPECT_EQ(Show().find("HTTP"), std::string::npos);
  const std::string notes = Show("notes");
  EXPECT_NE(notes.find("Edited ("), std::string::npos) << notes;
  EXPECT_NE(notes.find("found by \"#\", \"http\""), std::string::npos) << notes;
  EXPECT_NE(notes.find("entries sorted by -freq,word"), std::string::npos) << notes;
  EXPECT_NE(notes.find("word list"), std::string::npos) << "the notes of the run are kept:\n" << notes;

  // Keep only what a pattern finds, into another file: the first stays.
  const std::string before = Bytes(List());
  // 'c*' finds CAT and '*og' finds DOG, and -o sends the result to k.lst.
  const ProgramResult kept = RunOrvel("edit " + Q(List()) + " --keep 'c*' --keep '*og' -o " + Q(dir_ / "k.lst") +
                                      " --progress none");
  ASSERT_EQ(kept.status, 0) << kept.all;
  // The edited list is not touched when -o names another file.
  EXPECT_EQ(Bytes(List()), before);
  const std::string k = RunOrvel("show " + Q(dir_ / "k.lst") + " --view alpha --format tsv --progress none").out;
  EXPECT_NE(k.find("\tCAT\t2"), std::string::npos) << k;
  EXPECT_NE(k.find("\tDOG\t1"), std::string::npos) << k;
  EXPECT_EQ(k.find("THE"), std::string::npos) << k;
}

TEST_F(EditCli, AFailedWriteLeavesTheOldListAsItWas) {
  const std::string before = Bytes(List());
  // The list must be larger than the size limit below, or the write would succeed.
  ASSERT_GT(before.size(), 2048u);
  // Files may grow to 1 KiB at most: the new list cannot be written whole.
  const ProgramResult r = orvel::test::TestRunner().RunShell("trap '' XFSZ; ulimit -f 2; exec " +
                                                             ShellQuoted(ORVEL_BINARY) + " edit " + Q(List()) +
                                                             " --delete the --progress none");
  // Status 1, with a message naming the list that could not be written.
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.err.find("t.lst"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes(List()), before);
  // No temporary file starting with .orvel- may remain in the folder.
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".orvel-")) << "left behind: " << e.path();
  }
}

TEST_F(EditCli, RefusalsSayWhyInOneLineAndChangeNothing) {
  std::ofstream(dir_ / "not-a-list.lst") << "just some text, not a list";
  const std::string before = Bytes(List());
  // Each case gives the arguments, the exit status expected and a part of the one-line message.
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {Q(List()) + " --delete mouse", 1, "no entry \"mouse\""},
      {Q(List()) + " --make-unique mouse", 1, "no entry \"mouse\" to make unique"},
      {Q(List()) + " --delete the --delete 'c*t'", 2, "\"c*t\" is not a pattern"},
      {Q(List()) + " --delete '*'", 2, "not a pattern"},
      {Q(List()) + " --sort colour", 2, "cannot be sorted on \"colour\""},
      {Q(List()) + " --sort-texts name,date,types,size", 2, "at most three keys"},
      {Q(List()) + " --rename-texts a.txt x/a.txt", 2, "is not a file name"},
      {Q(List()) + " --dates-from " + Q(dir_ / "no-dates.txt"), 1, "no-dates.txt"},
      {Q(List()), 2, "needs at least one edit"},
      {Q(dir_ / "not-a-list.lst") + " --merge-equal", 1, "not-a-list.lst"},
      {Q(dir_ / "missing.lst") + " --merge-equal", 1, "missing.lst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramResult r = RunOrvel("edit " + c.args + " --progress none");
    EXPECT_EQ(r.status, c.status) << r.all;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Exactly one newline, so each refusal is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // After every refusal, the list is still the same byte for byte.
  EXPECT_EQ(Bytes(List()), before);
}

TEST_F(EditCli, TextsRenamedDatedAndSorted) {
  // a.txt is named alone, b.txt by its full path, and c.txt is not in the list. Both forms of name
  // must match.
  std::ofstream(dir_ / "dates.txt") << "a.txt\t2001-02-03\n" << (dir_ / "b.txt").string() << "\t1999-12-31\n"
                                    << "c.txt\t2000-01-01\n";
  // .TXT matches the texts' .txt endings, so both names change.
  const ProgramResult r = RunOrvel("edit " + Q(List()) + " --dates-from " + Q(dir_ / "dates.txt") +
                                   " --sort-texts date --rename-texts .TXT .text --progress none");
  ASSERT_EQ(r.status, 0) << r.all;
  EXPECT_NE(r.err.find("no text \"c.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 names changed, 2 texts dated, texts sorted"), std::string::npos) << r.err;
  const std::string texts = RunOrvel("show " + Q(List()) + " --view stats --format tsv --progress none").out;
  const size_t b = texts.find("\tb.text\t"), a = texts.find("\ta.text\t");
  ASSERT_NE(a, std::string::npos) << texts;
  ASSERT_NE(b, std::string::npos) << texts;
  // b.text, dated 1999, sorts before a.text, dated 2001.
  EXPECT_LT(b, a) << "the older text first:\n" << texts;

  // The texts are no longer where the list says: each is named, the others' dates are kept, and
  // the status says texts were skipped.
  const ProgramResult reread = RunOrvel("edit " + Q(List()) + " --reread-dates --progress none");
  EXPECT_EQ(reread.status, 3) << reread.all;
  EXPECT_NE(reread.err.find("a.text: the text is missing"), std::string::npos) << reread.err;
  EXPECT_NE(reread.err.find("b.text: the text is missing"), std::string::npos) << reread.err;
  // Renaming back lets the texts be found again, and both are dated.
  const ProgramResult back = RunOrvel("edit " + Q(List()) + " --rename-texts .text .txt --reread-dates --progress none");
  EXPECT_EQ(back.status, 0) << back.all;
  EXPECT_NE(back.err.find("2 texts dated"), std::string::npos) << back.err;
}

}  // namespace
