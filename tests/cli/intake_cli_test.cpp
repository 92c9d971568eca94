// How orvel finds and opens its inputs, end to end: zipped texts read like files, files that are
// not texts skipped with their cause, --include/--exclude, names that are not UTF-8, and special
// files where a file is expected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "run_program.h"
#include "platform/zip_archive.h"

namespace {

namespace fs = std::filesystem;

using Result = orvel::test::ProgramResult;

// Every run goes through here with progress output turned off, so a run's output holds only the
// lists and messages, and two runs over the same input can be compared byte for byte.
Result Orvel(const std::string& args) { return orvel::test::RunOrvel(args + " --progress none"); }

// Wraps the path in single quotes so the shell passes it as one argument, including the raw
// Latin-1 byte in the names used below.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Status 3 still means the command finished; the folder of mixed files below is expected to end
// this way because some of its files are skipped.
bool Done(const Result& r) { return r.status == 0 || r.status == 3; }  // 3: some texts skipped

class IntakeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named only by process id, so each test in one run reuses the same folder.
    // TearDown removes it, so each test starts from an empty folder.
    dir_ = fs::temp_directory_path() / ("orvel-intake-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Parent folders are made first, so a nested name such as "k/sub/c.TXT" needs no separate step.
  // The full path is returned for use with Q.
  fs::path Write(const fs::path& rel, const std::string& bytes) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Each pair is an entry name and its raw bytes. Close ends the archive before a test hands it to
  // orvel.
  static void Zip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
    orvel::ZipWriter w(archive);
    for (const auto& [name, bytes] : entries)
      w.AddBytes(name, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    w.Close();
  }
  fs::path dir_;
};

// A text of several 2 MiB chunks read from a zip gives exactly the list the same file gives:
// the entry is read as a stream, chunk by chunk, trimmed back to a blank like a file.
TEST_F(IntakeCli, ZippedTextOfSeveralChunksCountsLikeTheFile) {
  std::string text;
  std::mt19937 rng(7);
  // Words are 2 to 10 letters (2 + rng()%9) drawn from a to f, and about one separator in 13 is a
  // newline. The fixed seed gives the same text on every run. Past 5,500,000 bytes the text spans
  // three 2 MiB chunks, since 2 × 2,097,152 = 4,194,304.
  while (text.size() < 5'500'000) {
    std::string w;
    for (int k = 2 + static_cast<int>(rng() % 9); k > 0; --k) w.push_back(static_cast<char>('a' + rng() % 6));
    text += w + (rng() % 13 == 0 ? "\n" : " ");
  }
  const fs::path plain = Write("plain/t.txt", text);
  Zip(dir_ / "t.zip", {{"t.txt", text}});
  const Result from_file = Orvel("wordlist " + Q(plain) + " --format tsv");
  const Result from_zip = Orvel("wordlist " + Q(dir_ / "t.zip") + " --format tsv");
  ASSERT_EQ(from_file.status, 0) << from_file.all;
  ASSERT_EQ(from_zip.status, 0) << from_zip.all;
  // This guards the equality below against passing on two empty or failed outputs.
  EXPECT_GT(from_file.all.size(), 10000u);
  EXPECT_EQ(from_zip.all, from_file.all);
}

TEST_F(IntakeCli, FilesThatAreNotTextsAreSkippedNamingTheCause) {
  Write("c/good.txt", "alpha beta\n");
  // This is UTF-16LE: the FF FE byte order mark, then each ASCII byte followed by a zero byte. It
  // is expected to be read as a text, giving GAMMA a count of 2.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("gamma delta gamma\n")) utf16 += std::string{c, '\0'};
  Write("c/wide.txt", utf16);
  std::string noise;
  std::mt19937 rng(3);
  // These are 20000 random bytes; the texts listing below reports that size beside "not a text".
  for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<char>(rng()));
  Write("c/noise.bin", noise);
  // An office document is itself a zip, so it is reported under the same cause as an archive.
  Zip(dir_ / "c/sheet.xlsx", {{"xl/workbook.xml", "<workbook/>"}});
  Zip(dir_ / "inner.zip", {{"deep.txt", "hidden words\n"}});
  // The finished inner archive is read back as bytes and stored inside the outer one. Its note.txt
  // is read (EPSILON), while the nested archive is skipped under the name "outer.zip::inner.zip",
  // so HIDDEN must not appear.
  std::ifstream in(dir_ / "inner.zip", std::ios::binary);
  const std::string inner((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Zip(dir_ / "c/outer.zip", {{"inner.zip", inner}, {"note.txt", "epsilon\n"}});
  // The list is written into the same folder, so the later folder read meets one of orvel's own
  // files.
  const Result made = Orvel("wordlist " + Q(dir_ / "c/good.txt") + " -o " + Q(dir_ / "c/own.lst"));
  ASSERT_EQ(made.status, 0) << made.all;

  const Result r = Orvel("wordlist " + Q(dir_ / "c") + " --format tsv");
  EXPECT_TRUE(Done(r)) << r.all;
  for (const char* word : {"\tALPHA\t", "\tGAMMA\t2\t", "\tEPSILON\t"})
    EXPECT_NE(r.all.find(word), std::string::npos) << word << "\n" << r.all;
  const std::vector<std::pair<std::string, std::string>> skipped = {
      {"noise.bin", "binary data"},
      {"sheet.xlsx", "a zip archive (or an office document)"},
      {"outer.zip::inner.zip", "a zip archive (or an office document)"},
      {"own.lst", "an Orvel list or index file"},
  };
  for (const auto& [name, kind] : skipped)
    EXPECT_NE(r.all.find(name + ": skipped: not a text (" + kind + ")"), std::string::npos) << name << "\n" << r.all;
  // The folder reads 7 candidates: good, wide, noise.bin, sheet.xlsx, own.lst and the two
  // outer.zip entries. The four named above are skipped.
  EXPECT_NE(r.all.find("4 of 7 texts"), std::string::npos) << "counted as skipped\n" << r.all;
  EXPECT_EQ(r.all.find("HIDDEN"), std::string::npos);

  const Result texts = Orvel("texts " + Q(dir_ / "c") + " --format tsv");
  EXPECT_NE(texts.all.find("noise.bin\t20000\tnot a text"), std::string::npos) << texts.all;
}

TEST_F(IntakeCli, IncludeAndExcludeChooseFilesInFoldersAndArchives) {
  Write("k/a.txt", "apple\n");
  Write("k/b.md", "banana\n");
  Write("k/sub/c.TXT", "cherry\n");
  Zip(dir_ / "k/corpus.zip", {{"x.txt", "xigua\n"}, {"y.md", "yam\n"}});
  struct Case {
    std::string options;
    std::string words;  // the words expected, in order a b c x y; '-' where absent
  };
  // Case strings are positional. For example, "--include '*.txt'" keeps a.txt, sub/c.TXT and x.txt
  // inside the zip, giving "a-cx-". Two includes keep the union of their matches, and an exclude
  // removes from what the includes kept.
  const std::vector<Case> cases = {
      {"", "abcxy"},
      {"--include '*.txt'", "a-cx-"},
      {"--exclude '*.md'", "a-cx-"},
      {"--exclude 'sub/*'", "ab-xy"},
      {"--exclude '*.zip'", "abc--"},
      {"--include '*.md' --include 'a.*'", "ab--y"},
      {"--include '*.txt' --exclude 'x*'", "a-c--"},
  };
  const char* const words[] = {"APPLE", "BANANA", "CHERRY", "XIGUA", "YAM"};
  for (const auto& c : cases) {
    // -r is needed to reach sub/c.TXT.
    const Result r = Orvel("wordlist " + Q(dir_ / "k") + " -r " + c.options + " --format tsv");
    ASSERT_EQ(r.status, 0) << c.options << "\n" << r.all;
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(r.all.find(std::string("\t") + words[i] + "\t") != std::string::npos, c.words[i] != '-')
          << c.options << ": " << words[i];
  }
  // A file named on its own is read whatever the globs say.
  const Result named = Orvel("wordlist " + Q(dir_ / "k/b.md") + " --include '*.txt' --format tsv");
  EXPECT_NE(named.all.find("\tBANANA\t"), std::string::npos) << named.all;
}

TEST_F(IntakeCli, NamesThatAreNotUtf8AreReadAndShown) {
  // Both names display as "café", yet they are two distinct files.
  Write("n/caf\xE9.txt", "espresso\n");                 // Latin-1 name
  Write("n/caf\xC3\xA9-utf8.txt", "latte espresso\n");  // the same name in UTF-8, and more
  const Result r = Orvel("wordlist " + Q(dir_ / "n") + " --format tsv");
  ASSERT_EQ(r.status, 0) << r.all;
  // A count of 2 means both files were read, one ESPRESSO from each.
  EXPECT_NE(r.all.find("\tESPRESSO\t2\t"), std::string::npos) << r.all;
  const Result texts = Orvel("texts " + Q(dir_ / "n") + " --format tsv");
  // The Latin-1 byte is shown as UTF-8; 9 is the byte size of "espresso\n".
  EXPECT_NE(texts.all.find("\tcaf\xC3\xA9.txt\t9\t"), std::string::npos) << texts.all;
  // Named directly, and through a list of texts holding the name's bytes.
  const Result direct = Orvel("wordlist " + Q(dir_ / "n/caf\xE9.txt") + " --format tsv");
  EXPECT_NE(direct.all.find("\tESPRESSO\t1\t"), std::string::npos) << direct.all;
  // The list holds the name's raw Latin-1 bytes as a relative name.
  Write("list.txt", "n/caf\xE9.txt\n");
  const Result listed = Orvel("wordlist @" + Q(dir_ / "list.txt") + " --format tsv");
  EXPECT_NE(listed.all.find("\tESPRESSO\t1\t"), std::string::npos) << listed.all;
}

// Where a file is expected, a folder, a FIFO or a device is refused at once with one line.
TEST_F(IntakeCli, SpecialFilesWhereAFileIsExpectedAreRefusedAtOnce) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Write("t.txt", "one two\n");
  const std::string text = Q(dir_ / "t.txt");
  struct Case {
    std::string args;
    std::string message;
    // This defaults to true. The @fifo case sets it to false because the other text is still read
    // and the run need not fail.
    bool fails = true;
  };
  const std::vector<Case> cases = {
      {"show " + Q(dir_), dir_.string() + ": is a folder, not a list file"},
      {"show " + Q(fifo), fifo.string() + ": is a pipe (FIFO), not a list file"},
      {"show /dev/zero", "/dev/zero: is a device, not a list file"},
      {"wordlist " + text + " --settings /dev/zero", "/dev/zero: is a device, not a settings file"},
      {"wordlist " + text + " --settings " + Q(fifo), fifo.string() + ": is a pipe (FIFO), not a settings file"},
      {"wordlist " + text + " --stop-list " + Q(fifo), fifo.string() + ": is a pipe (FIFO), not a stop list"},
      // The other text is still read.
      {"wordlist " + text + " @" + fifo.string(), fifo.string() + ": is a pipe (FIFO), not a list of texts", false},
      {"wordlist " + text + " --set store.dispersion_divisions=1000000",
       "store.dispersion_divisions: 1000000 is out of range (1 to 100)"},
  };
  for (const auto& c : cases) {
    const Result r = Orvel(c.args);
    if (c.fails) {
      EXPECT_NE(r.status, 0) << c.args;
    }
    EXPECT_NE(r.all.find(c.message), std::string::npos) << c.args << "\n" << r.all;
    // For every case, including the huge setting value, the refusal must be the named message and
    // not an allocation failure.
    EXPECT_EQ(r.all.find("bad_alloc"), std::string::npos) << c.args;
  }
}

}  // namespace
