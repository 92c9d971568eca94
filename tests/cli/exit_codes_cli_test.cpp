// The program's messages, output names and exit statuses, run end to end: usage errors 2,
// failures 1, some texts skipped 3, stopped by a signal 130; outputs never destroy inputs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <map>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using Result = orvel::test::ProgramResult;
using orvel::test::TestRunner;

// A folder of small fixtures shared by the cases; each command runs inside it.
class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel_exit_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "adir");
    std::ofstream(dir_ / "a.txt") << "a a a b b c\n";
    std::ofstream(dir_ / "stop.txt") << "b\n";
    std::ofstream(dir_ / "bad.json") << R"({"wordlist": {"min_word_length": 999}})";
    fs::create_symlink(dir_ / "a.txt", dir_ / "link.txt");
    fs::create_hard_link(dir_ / "a.txt", dir_ / "hard.txt");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `orvel ARGS` in the fixture's folder.
  Result Orvel(const std::string& args) {
    orvel::test::RunOptions o;
    o.cwd = dir_;
    return TestRunner().Run(args, o);
  }

  // Two zip archives made by Python's zipfile: one.txt and sub/two.txt; in bad.zip both
  // entries fail their CRC. False when Python is not there.
  bool MakeZips() {
    const std::string script =
        "import zipfile\n"
        "with zipfile.ZipFile('ok.zip', 'w', zipfile.ZIP_STORED) as z:\n"
        "    z.writestr('one.txt', 'alpha beta gamma ' * 10)\n"
        "    z.writestr('sub/two.txt', 'delta epsilon ' * 10)\n"
        "b = bytearray(open('ok.zip', 'rb').read())\n"
        "b[b.find(b'alpha')] ^= 1\n"
        "b[b.find(b'delta')] ^= 1\n"
        "open('bad.zip', 'wb').write(b)\n";
    std::ofstream(dir_ / "zips.py") << script;
    const std::string cmd = "cd '" + dir_.string() + "' && python3 zips.py >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  fs::path dir_;
};

TEST_F(CliFixture, MessagesNamesAndExitStatuses) {
  ASSERT_EQ(Orvel("wordlist a.txt -o l.lst --progress none").status, 0);
  const std::string a_before = ReadAll(dir_ / "a.txt");
  const std::string l_before = ReadAll(dir_ / "l.lst");
  // Names of 255 bytes, the most a folder takes: the temporary names of the safe saves are short.
  const std::string long_name(251, 'n');  // with ".lst"
  const std::string long_xlsx(250, 'x');  // with ".xlsx"
  struct Case {
    std::string args;
    int status;
    std::string message;   // a part of what is printed
    std::string absent;    // a file that must not be there afterwards
  };
  const Case cases[] = {
      // Usage errors: 2.
      {"wordlist a.txt --max-freq -5", 2, "--max-freq: Value -5 not in range", ""},
      {"wordlist a.txt --top -1", 2, "--top: Value -1 not in range", ""},
      {"show l.lst --top -1", 2, "--top: Value -1 not in range", ""},
      {"wordlist a.txt --min-len 10 --max-len 5", 2, "the shortest word length (10) is above the longest (5)", ""},
      {"wordlist a.txt --set wordlist.min_frequency=9 --max-freq 3", 2, "the lowest frequency (9) is above", ""},
      {"bogus", 2, "\"bogus\" is not a command of orvel;", ""},
      {"settings bogus", 2, "\"bogus\" is not a command of orvel settings;", ""},
      {"", 2, "orvel needs a command: one of texts, wordlist,", ""},
      {"settings", 2, "orvel settings needs a command: one of show, path, init", ""},
      {"wordlist a.txt --set =", 2, "--set \"=\": a setting name is missing", ""},
      {"wordlist a.txt --set wordlist.nothing=1", 2, "wordlist.nothing: unknown setting", ""},
      // Outputs that are inputs (by name, symbolic link, hard link) and folders as outputs.
      {"wordlist a.txt -o a.txt", 2, "a.txt: is one of the inputs; writing there would destroy it", ""},
      {"wordlist link.txt -o a.txt", 2, "a.txt: is one of the inputs (" + (dir_ / "link.txt").string() + ")", ""},
      {"wordlist hard.txt -o a.txt", 2, "is one of the inputs", ""},
      {"wordlist l.lst a.txt -o stop.txt --stop-list stop.txt", 2, "stop.txt: is one of the inputs", ""},
      {"export l.lst --format txt -o l.lst", 2, "l.lst: is one of the inputs", ""},
      {"compounds l.lst -o l.lst", 2, "l.lst: is one of the inputs", ""},
      {"import a.txt -o a.txt", 2, "a.txt: is one of the inputs", ""},
      {"apply l.lst --stop-list stop.txt -o l.lst", 2, "l.lst: is one of the inputs", ""},
      {"apply l.lst --stop-list stop.txt -o stop.txt", 2, "stop.txt: is one of the inputs", ""},
      {"merge l.lst l.lst -o l", 2, "l.lst: is one of the inputs", ""},
      {"wordlist a.txt -o adir/", 2, "-o adir/: names a folder; give a file name", "adir/.lst"},
      {"wordlist a.txt -o adir", 2, "-o adir: is a folder; give a file name", "adir.lst"},
      // Failures: 1, nothing saved.
      {"wordlist a.txt --stop-list adir -o s.lst", 1, "adir: is a folder, not a stop list", "s.lst"},
      {"wordlist a.txt --stop-list missing.txt -o s.lst", 1, "missing.txt: the stop list does not exist", "s.lst"},
      {"wordlist a.txt --set store.lemma_list_file=missing.txt -o s.lst", 1,
       "missing.txt: the lemma list does not exist", "s.lst"},
      {"apply l.lst --match-list missing.txt -o s.lst", 1, "missing.txt: the match list does not exist", "s.lst"},
      {"import adir", 1, "adir: is a folder, not a word list text", ""},
      {"wordlist a.txt --settings adir", 1, "adir: is a folder, not a settings file", ""},
      {"wordlist a.txt --settings bad.json", 1, "bad.json: wordlist.min_word_length: 999 is out of range", ""},
      {"wordlist a.txt --settings missing.json", 1, "missing.json: the settings file does not exist", ""},
      {"wordlist nothing-here.txt -o s.lst", 1, "no texts were found in the paths given", "s.lst"},
      // Done, but a path given gave no text: status 3, the path named.
      {"wordlist a.txt missing.txt -o s3.lst", 3, "missing.txt: No such file or directory", ""},
      {"wordlist a.txt empty.txt -o s3.lst", 3, "empty.txt: the file is empty; skipped", ""},
      {"wordlist a.txt emptydir -o s3.lst", 3, "emptydir: the folder holds no texts", ""},
      {"wordlist a.txt @paths.txt -o s3.lst", 3, "gone.txt (listed in paths.txt): No such file or directory", ""},
      {"index build a.txt missing.txt -o ix3", 3, "missing.txt: No such file or directory", ""},
      // Done.
      {"wordlist a.txt a.txt --format tsv", 0, "a.txt: given more than once; its texts are read once", ""},
      {"wordlist a.txt -o " + long_name, 0, "saved " + long_name + ".lst", ""},
      {"export l.lst --format xlsx -o " + long_xlsx + ".xlsx", 0, "", ""},
      {"compounds l.lst -o " + long_xlsx + "c.xls", 0, "compound words", ""},
      {"--help", 0, "3 done, but some", ""},
  };
  std::ofstream(dir_ / "empty.txt").close();
  fs::create_directories(dir_ / "emptydir");
  std::ofstream(dir_ / "paths.txt") << "a.txt\ngone.txt\n";
  for (const Case& c : cases) {
    const Result r = Orvel(c.args + " --progress none");
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.all;
    EXPECT_NE(r.all.find(c.message), std::string::npos) << c.args << "\n" << r.all;
    EXPECT_EQ(r.all.find("A subcommand is required"), std::string::npos) << c.args;
    EXPECT_EQ(r.all.find("cannot write the output"), std::string::npos) << c.args;
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(dir_ / c.absent)) << c.args;
    }
    EXPECT_EQ(ReadAll(dir_ / "a.txt"), a_before) << c.args;
    EXPECT_EQ(ReadAll(dir_ / "l.lst"), l_before) << c.args;
  }
  // The skipped path is in the notes of what was saved.
  EXPECT_NE(Orvel("show s3.lst --view notes --format tsv").all.find("skipped: gone.txt (listed in paths.txt)"),
            std::string::npos);
  EXPECT_EQ(Orvel("settings init -o " + long_xlsx + ".json").status, 0);
  EXPECT_TRUE(fs::exists(dir_ / (long_xlsx + ".json")));
  // No temporary file is left anywhere.
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().rfind(".orvel-", 0), std::string::npos) << e.path();
  }
}

TEST_F(CliFixture, AFullDiskOrAClosedOutputIsOneClearFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ASSERT_EQ(Orvel("wordlist a.txt -o l.lst --progress none").status, 0);
  struct Output {
    std::string redirect, cause;
  };
  for (const Output& o : {Output{">/dev/full", "No space left on device"}, Output{">&-", "Bad file descriptor"}}) {
    for (const std::string args : {"show l.lst", "show l.lst --format json", "wordlist a.txt --format tsv",
                                   "settings show", "--help", "wordlist --help"}) {
      const Result r = Orvel(args + " --progress none " + o.redirect);
      ASSERT_EQ(r.signal, 0) << args << ": ended by a signal\n" << r.err;
      EXPECT_EQ(r.status, 1) << args << o.redirect << "\n" << r.err;
      EXPECT_EQ(r.err, "orvel: cannot write the output: " + o.cause + "\n") << args << o.redirect;
    }
  }
}

// Every command that reads texts follows one rule after its run: nothing readable fails (1)
// and saves nothing; texts that could not be read, or paths that gave none, are said on stderr
// and give 3, the result kept.
TEST_F(CliFixture, EveryCommandThatReadsTextsEndsItsRunAlike) {
  if (!MakeZips()) GTEST_SKIP() << "python3 is needed to make the zip fixtures";
  fs::create_directories(dir_ / "mixed");
  fs::create_directories(dir_ / "allbad");
  fs::copy_file(dir_ / "a.txt", dir_ / "mixed" / "a.txt");
  fs::copy_file(dir_ / "bad.zip", dir_ / "mixed" / "bad.zip");
  fs::copy_file(dir_ / "bad.zip", dir_ / "allbad" / "bad.zip");
  ASSERT_EQ(Orvel("wordlist a.txt -o ref.lst --progress none").status, 0);
  struct Command {
    std::string name;
    std::string run;     // {} stands for the texts
    std::string result;  // what a run that reads something saves
  };
  const Command commands[] = {
      {"wordlist", "wordlist {} -o out.lst", "out.lst"},
      {"index", "index build {} -o ix", "ix.tokens"},
      {"keywords", "keywords {} ref.lst -o kw.lst", "kw.lst"},
  };
  struct Texts {
    std::string what, paths;
    int status;
    std::string said;
  };
  const Texts texts[] = {
      {"some unreadable", "mixed", 3, "2 of 3 texts could not be read and were skipped"},
      {"none readable", "allbad", 1, "none of the 2 texts could be read"},
  };
  for (const auto& c : commands) {
    for (const auto& t : texts) {
      fs::remove(dir_ / c.result);
      std::string args = c.run;
      args.replace(args.find("{}"), 2, t.paths);
      const Result r = Orvel(args + " --progress none");
      EXPECT_EQ(r.status, t.status) << c.name << ", " << t.what << ": " << r.all;
      EXPECT_NE(r.err.find(t.said), std::string::npos) << c.name << ", " << t.what << ": " << r.err;
      EXPECT_EQ(fs::exists(dir_ / c.result), t.status != 1) << c.name << ", " << t.what;
    }
  }
}

TEST_F(CliFixture, UnreadableTextsAreNamedAndSetTheStatus) {
  if (!MakeZips()) GTEST_SKIP() << "python3 is needed to make the zip fixtures";
  // Nothing could be read: a failure, nothing saved.
  Result r = Orvel("wordlist bad.zip -o bad.lst --progress none");
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_NE(r.all.find("none of the 2 texts could be read; nothing was saved"), std::string::npos) << r.all;
  EXPECT_FALSE(fs::exists(dir_ / "bad.lst"));

  // Some could not be read: done, status 3, each named on stderr and in the notes.
  r = Orvel("wordlist a.txt bad.zip -o some.lst --progress none");
  EXPECT_EQ(r.status, 3) << r.all;
  EXPECT_NE(r.all.find("2 of 3 texts could not be read and were skipped"), std::string::npos) << r.all;
  EXPECT_NE(r.all.find("bad.zip::sub/two.txt"), std::string::npos) << r.all;
  const Result notes = Orvel("show some.lst --view notes --format tsv");
  EXPECT_NE(notes.all.find("skipped (could not be read): " + (dir_ / "bad.zip").string() + "::one.txt"),
            std::string::npos) << notes.all;
  EXPECT_NE(notes.all.find("bad.zip::sub/two.txt"), std::string::npos) << notes.all;

  // A batch run names every result after its text, at any depth of the archive, and says
  // nothing about an empty list.
  r = Orvel("wordlist ok.zip --batch 1 -o results --progress none");
  EXPECT_EQ(r.status, 0) << r.all;
  EXPECT_TRUE(fs::exists(dir_ / "results" / "one.lst"));
  EXPECT_TRUE(fs::exists(dir_ / "results" / "two.lst"));
  EXPECT_EQ(r.all.find("empty"), std::string::npos) << r.all;
}

TEST_F(CliFixture, PlainOptionsWinOverTheSettingsFileAndSet) {
  // Frequencies: D 4, A 3, B 2, C 1.
  std::ofstream(dir_ / "t.txt") << "a a a b b c d d d d\n";
  std::ofstream(dir_ / "max1.json") << R"({"wordlist": {"max_frequency": 1}})";
  std::ofstream(dir_ / "min3.json") << R"({"wordlist": {"min_frequency": 3}})";
  std::ofstream(dir_ / "stop-a.txt") << "a\n";
  struct Case {
    std::string options;
    std::string listed, not_listed;
  };
  const Case cases[] = {
      {"--set wordlist.max_frequency=100 --max-freq 2", "\tB\t2\t", "\tA\t3\t"},
      {"--max-freq 2 --set wordlist.max_frequency=100", "\tB\t2\t", "\tA\t3\t"},
      {"--settings max1.json --max-freq 3", "\tA\t3\t", "\tD\t4\t"},
      {"--settings min3.json", "\tA\t3\t", "\tB\t2\t"},
      {"--settings min3.json --set wordlist.min_frequency=2", "\tB\t2\t", "\tC\t1\t"},
      {"--settings min3.json --set wordlist.min_frequency=2 --min-freq 1", "\tC\t1\t", "\tnone\t"},
      {"--min-freq 1 --set wordlist.min_frequency=3", "\tC\t1\t", "\tnone\t"},
      {"--set store.stop_list_file=stop.txt --stop-list stop-a.txt", "\tB\t2\t", "\tA\t3\t"},
      {"--stop-list stop-a.txt --set store.stop_list_file=stop.txt", "\tB\t2\t", "\tA\t3\t"},
      {"--set text.ignore_tag_starts=x --no-ignore-tags", "\tB\t2\t", "\tnone\t"},
  };
  for (const Case& c : cases) {
    const Result r = Orvel("wordlist t.txt --format tsv --progress none " + c.options);
    EXPECT_EQ(r.status, 0) << c.options << "\n" << r.all;
    EXPECT_NE(r.all.find(c.listed), std::string::npos) << c.options << "\n" << r.all;
    EXPECT_EQ(r.all.find(c.not_listed), std::string::npos) << c.options << "\n" << r.all;
  }
}

// --- stop signals ---

// A folder of texts big enough that a run is still reading when it is signalled.
void WriteManyTexts(const fs::path& folder, int texts) {
  fs::create_directories(folder);
  std::string body;
  uint32_t x = 12345;
  for (int w = 0; w < 12000; ++w) {
    x = x * 1103515245u + 12345u;
    const int len = 2 + static_cast<int>((x >> 16) % 7);
    for (int k = 0; k < len; ++k) body.push_back(static_cast<char>('a' + ((x >> (k * 3)) % 10)));
    body.push_back(w % 15 == 14 ? '\n' : ' ');
  }
  for (int i = 0; i < texts; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%04d.txt", i);
    std::ofstream(folder / name) << body;
  }
}

// Runs `orvel ARGS... --progress json`, waits until it has begun its sixth text, sends `signals`
// signals (SIGINT, then SIGTERM) and returns the exit status (1000 + the signal when one ended
// it); `log` is its stderr.
int RunArgsAndSignal(const std::vector<std::string>& args, int signals, std::string& log) {
  std::string line;
  for (const auto& a : args) line += orvel::test::ShellQuoted(a) + " ";
  bool sent = false;
  orvel::test::RunOptions o;
  o.watch = [&](pid_t pid, const Result& so_far) {
    if (!sent && so_far.err.find("t0005.txt") != std::string::npos) {
      ::kill(pid, SIGINT);
      if (signals > 1) ::kill(pid, SIGTERM);
      sent = true;
    }
  };
  const Result r = TestRunner().Run(line + "--progress json", o);
  log = r.err;
  if (!sent) log += "\n(the run ended before it could be signalled)";
  return r.signal != 0 ? 1000 + r.signal : r.status;
}

int RunAndSignal(const fs::path& folder, const fs::path& out, int signals, std::string& log) {
  return RunArgsAndSignal({"wordlist", folder.string(), "-o", out.string()}, signals, log);
}

TEST_F(CliFixture, AStopSignalSavesTheTextsDoneAndASecondSavesNothing) {
  constexpr int kTexts = 300;
  WriteManyTexts(dir_ / "many", kTexts);

  // First signal: the texts read so far make the list, with a note; status 130.
  std::string log;
  EXPECT_EQ(RunAndSignal(dir_ / "many", dir_ / "stopped.lst", 1, log), 130) << log;
  ASSERT_TRUE(fs::exists(dir_ / "stopped.lst")) << log;
  const Result notes = Orvel("show stopped.lst --view notes --format tsv");
  const size_t at = notes.all.find("the run was stopped by the user after ");
  ASSERT_NE(at, std::string::npos) << notes.all;
  const int done = std::atoi(notes.all.c_str() + at + std::string("the run was stopped by the user after ").size());
  EXPECT_GE(done, 5);
  EXPECT_LT(done, kTexts);
  EXPECT_NE(notes.all.find(std::to_string(done) + " of " + std::to_string(kTexts) + " texts"), std::string::npos) << notes.all;
  const Result stats = Orvel("show stopped.lst --view stats --format tsv");
  // A header, the overall row and one row per text done.
  EXPECT_EQ(std::count(stats.all.begin(), stats.all.end(), '\n'), done + 2) << stats.all.substr(0, 300);

  // Second signal: stops at once; the older output stays as it was and no temporary file is left.
  std::ofstream(dir_ / "old.lst") << "older output";
  log.clear();
  EXPECT_EQ(RunAndSignal(dir_ / "many", dir_ / "old.lst", 2, log), 130) << log;
  EXPECT_EQ(ReadAll(dir_ / "old.lst"), "older output");
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().rfind(".orvel-", 0), std::string::npos) << e.path();
  }
}

// Building or adding to an index stopped by Ctrl-C or SIGTERM: status 130 with a line saying so,
// the older index exactly as it was (or none made), and no temporary file left in the folder.
TEST_F(CliFixture, AStoppedIndexRunSavesNothingAndLeavesNoTemporaryFile) {
  WriteManyTexts(dir_ / "many", 300);
  std::ofstream(dir_ / "small.txt") << "an older index of a few words\n";
  ASSERT_EQ(Orvel("index build small.txt -o old --progress none").status, 0);
  std::map<std::string, std::string> before;
  for (const char* ext : {".tokens", ".types", ".stats", ".markup", ".manifest"}) {
    before[ext] = ReadAll(dir_ / ("old" + std::string(ext)));
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int signals;
    const char* base;
  };
  const std::string many = (dir_ / "many").string();
  const std::vector<Case> cases = {
      {"a new index, SIGINT", {"index", "build", many, "-o", (dir_ / "fresh").string()}, 1, "fresh"},
      {"over an old index, SIGINT", {"index", "build", many, "-o", (dir_ / "old").string()}, 1, "old"},
      {"over an old index, SIGINT and SIGTERM", {"index", "build", many, "-o", (dir_ / "old").string()}, 2, "old"},
      {"adding, SIGINT", {"index", "add", (dir_ / "old").string(), many}, 1, "old"},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(RunArgsAndSignal(c.args, c.signals, log), 130) << c.what << "\n" << log;
    EXPECT_NE(log.find("orvel: stopped"), std::string::npos) << c.what << "\n" << log;
    for (const char* ext : {".tokens", ".types", ".stats", ".markup", ".manifest"}) {
      const fs::path f = dir_ / (c.base + std::string(ext));
      if (std::string(c.base) == "old") EXPECT_EQ(ReadAll(f), before[ext]) << c.what << " " << ext;
      else EXPECT_FALSE(fs::exists(f)) << c.what << " " << ext;
    }
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << c.what << ": " << e.path();
      EXPECT_EQ(e.path().filename().string().rfind(".orvel-", 0), std::string::npos) << c.what << ": " << e.path();
    }
  }
}

// A run that runs out of memory ends with one sentence naming the run and what would need less,
// never a bare "std::bad_alloc". The address space is capped so that a relationships run over
// a few novels with the widest span cannot fit.
TEST_F(CliFixture, RunningOutOfMemoryIsOneClearSentence) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
  const fs::path en = fs::path(ORVEL_CORPORA) / "en";
  if (!fs::is_directory(en)) GTEST_SKIP() << "no corpus at " << en;
  ASSERT_EQ(Orvel("index build '" + en.string() + "' -o en --progress none").status, 0);
  orvel::test::RunOptions o;
  o.cwd = dir_;
  const Result r = TestRunner().RunShell(
      "ulimit -v 600000; orvel relationships en -o capped.lst --span 25 --min-joint 1 --progress none", o);
  ASSERT_EQ(r.signal, 0);
  if (r.status == 0) GTEST_SKIP() << "the run fitted in the capped memory";
  EXPECT_EQ(r.status, 1) << r.all;
  EXPECT_EQ(r.all, "orvel: the relationships run ran out of memory and stopped, saving nothing; a larger --min-joint, a "
                 "smaller --span or fewer node words (--words) need less\n");
  EXPECT_FALSE(fs::exists(dir_ / "capped.lst"));
}

}  // namespace
