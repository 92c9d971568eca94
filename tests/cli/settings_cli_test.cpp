// Runs the orvel program: the frame (exit status, one-line errors, broken pipes) and the
// settings subcommands.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

using orvel::test::ProgramResult;
using orvel::test::ProgramRunner;

// Returns the whole file as bytes, opened in binary so line ends come back as written.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test has a runner of its own (its own HOME, settings and state folders), and dir_ a
// folder for its files.
class OrvelCli : public ::testing::Test {
 protected:
  // dir_ lies inside the runner's folder, so no TearDown is needed: ProgramRunnerTest shows that
  // folder removed when its runner goes.
  void SetUp() override {
    dir_ = runner_.Folder() / "work";
    fs::create_directories(dir_);
  }

  // Runs `orvel ARGS`; without XDG_CONFIG_HOME the settings are found through HOME.
  ProgramResult Orvel(const std::string& args, bool with_xdg = true) {
    orvel::test::RunOptions o;
    // An entry whose value is nullopt takes XDG_CONFIG_HOME out of the program's environment.
    // InitWithoutXdgUsesHomeAndOutputWritesElsewhere relies on this to reach Home()/.config.
    if (!with_xdg) o.env.push_back({"XDG_CONFIG_HOME", std::nullopt});
    return runner_.Run(args, o);
  }
  fs::path Config() const { return runner_.ConfigHome(); }
  fs::path Home() const { return runner_.Home(); }

  ProgramRunner runner_;
  fs::path dir_;
};

// Counts newline characters, so "one line" means exactly one trailing newline; a message without
// one counts as zero lines.
size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST_F(OrvelCli, SettingsShowPrintsEveryRecordAsJson) {
  // A hex value such as 0x0419 is read as a number. Records not named in any --set still appear
  // with their defaults, which the text_markers and store checks rely on.
  auto r = Orvel("settings show --set wordlist.min_frequency=3 --set text.lcid=0x0419 --progress none");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["wordlist"]["min_frequency"], 3);
  EXPECT_EQ(j["text"]["lcid"], 0x0419);
  EXPECT_EQ(j["text"]["text_markers"]["15"], "auto");
  EXPECT_TRUE(j["store"].contains("ignore_tags_span"));
  EXPECT_EQ(r.err, "");
}

TEST_F(OrvelCli, LaterSetsWinAndLanguageComesBeforeThem) {
  // Order matters twice here. --language ru-RU gives lcid 0x0419 but leaves the ansi_codepage of
  // 866 set before it. Of the two min_frequency sets, the later one, 5, wins.
  auto r = Orvel("settings show --set text.ansi_codepage=866 --language ru-RU --set wordlist.min_frequency=2 "
                 "--set wordlist.min_frequency=5");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["text"]["lcid"], 0x0419);
  EXPECT_EQ(j["text"]["ansi_codepage"], 866);  // --set is applied after --language
  EXPECT_EQ(j["wordlist"]["min_frequency"], 5);
}

TEST_F(OrvelCli, BadSettingsGiveOneClearLine) {
  // Each bad --set gives exit 2, exactly this single line starting "orvel: " on stderr, and
  // nothing on stdout; the range message names the field's limits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"settings show --set text.alowables=x", "orvel: text.alowables: unknown setting\n"},
      {"settings show --set wordlist.min_word_length=300", "orvel: wordlist.min_word_length: 300 is out of range (0 to 255)\n"},
      {"settings show --set noequals", "orvel: \"noequals\": expected RECORD.FIELD=VALUE (for example text.lcid=1049)\n"},
  };
  for (const auto& [args, message] : cases) {
    auto r = Orvel(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, message) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

TEST_F(OrvelCli, UsageErrorsExit2) {
  // No arguments, a bad --progress value and an unknown option all give status 2, the same as a
  // bad setting.
  EXPECT_EQ(Orvel("").status, 2);
  EXPECT_EQ(Orvel("settings show --progress fancy").status, 2);
  auto r = Orvel("settings show --no-such-option");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("orvel: ", 0), 0u) << r.err;
}

TEST_F(OrvelCli, HelpListsSubcommandsWithExamples) {
  auto r = Orvel("--help");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("settings"), std::string::npos);
  EXPECT_NE(r.out.find("Examples:"), std::string::npos);
  auto s = Orvel("settings init --help");
  EXPECT_EQ(s.status, 0);
  EXPECT_NE(s.out.find("Example:"), std::string::npos);
}

TEST_F(OrvelCli, InitWritesTheDefaultFileOnceAndItIsRead) {
  auto r = Orvel("settings init");
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path file = Config() / "orvel" / "settings.json";
  // init prints the path it wrote as one line, and the file it writes holds "// " comment lines.
  EXPECT_EQ(r.out, file.string() + "\n");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(ReadAll(file).find("// "), std::string::npos);

  // A second init refuses to overwrite; --force does.
  auto again = Orvel("settings init");
  // A refused init is exit 1, not the 2 these tests see for usage errors, with one line naming
  // --force as the way out.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(Lines(again.err), 1u);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  EXPECT_EQ(Orvel("settings init --force").status, 0);

  // The default file is read by every later run.
  std::ofstream(file) << R"({"wordlist": {"min_frequency": 4}})";
  auto shown = Orvel("settings show");
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(nlohmann::json::parse(shown.out)["wordlist"]["min_frequency"], 4);

  // A broken default file is an error naming it (exit 1), not ignored.
  std::ofstream(file) << "{ broken";
  // A file that does not parse stops the run with exit 1 and one line containing its path, rather
  // than falling back to defaults.
  auto broken = Orvel("settings show");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find(file.string()), std::string::npos) << broken.err;
  EXPECT_EQ(Lines(broken.err), 1u);
}

TEST_F(OrvelCli, InitWithoutXdgUsesHomeAndOutputWritesElsewhere) {
  auto r = Orvel("settings init", /*with_xdg=*/false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Home() / ".config" / "orvel" / "settings.json"));
  fs::path other = dir_ / "mine.json";
  // The single quotes keep each path one word of the command line. --output writes there, and
  // --settings reads it back with status 0.
  EXPECT_EQ(Orvel("settings init --output '" + other.string() + "'").status, 0);
  EXPECT_EQ(Orvel("settings show --settings '" + other.string() + "'").status, 0);
  auto missing = Orvel("settings show --settings '" + (dir_ / "none.json").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.json"), std::string::npos);
}

TEST_F(OrvelCli, PathFollowsXdgConfigHome) {
  auto r = Orvel("settings path");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (Config() / "orvel" / "settings.json").string() + "\n");
}

TEST_F(OrvelCli, LogOptionTurnsLoggingOn) {
  fs::path log = dir_ / "run.log";
  // Giving --log alone turns store.logging on and stores the path as log_filename.
  auto r = Orvel("settings show --log='" + log.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["store"]["logging"], true);
  EXPECT_EQ(j["store"]["log_filename"], log.string());
}

TEST_F(OrvelCli, ABrokenPipeIsNotAFailure) {
  // The reader is gone before orvel writes, so the write fails with a broken pipe.
  auto r = runner_.RunShell("{ sleep 0.3; orvel settings show; echo \"status $?\" >&2; } | true");
  EXPECT_EQ(r.err, "status 0\n");
}

}  // namespace
