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

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private HOME and XDG_CONFIG_HOME for each test, so the user's own settings never interfere.
class OrvelCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel_cli_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `orvel ARGS` through the shell with stdout and stderr captured.
  Result Orvel(const std::string& args, bool with_xdg = true) {
    std::string env = "HOME='" + (dir_ / "home").string() + "' ";
    env += with_xdg ? "XDG_CONFIG_HOME='" + (dir_ / "config").string() + "' " : "XDG_CONFIG_HOME= ";
    std::string cmd = env + "'" + std::string(ORVEL_BINARY) + "' " + args + " >'" + (dir_ / "out").string() +
                      "' 2>'" + (dir_ / "err").string() + "'";
    return Shell(cmd);
  }
  Result Shell(const std::string& cmd) {
    Result r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadAll(dir_ / "out");
    r.err = ReadAll(dir_ / "err");
    return r;
  }
  fs::path dir_;
};

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST_F(OrvelCli, SettingsShowPrintsEveryRecordAsJson) {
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
  auto r = Orvel("settings show --set text.ansi_codepage=866 --language ru-RU --set wordlist.min_frequency=2 "
                 "--set wordlist.min_frequency=5");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["text"]["lcid"], 0x0419);
  EXPECT_EQ(j["text"]["ansi_codepage"], 866);  // --set is applied after --language
  EXPECT_EQ(j["wordlist"]["min_frequency"], 5);
}

TEST_F(OrvelCli, BadSettingsGiveOneClearLine) {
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
  fs::path file = dir_ / "config" / "orvel" / "settings.json";
  EXPECT_EQ(r.out, file.string() + "\n");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(ReadAll(file).find("// "), std::string::npos);

  // A second init refuses to overwrite; --force does.
  auto again = Orvel("settings init");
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
  auto broken = Orvel("settings show");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find(file.string()), std::string::npos) << broken.err;
  EXPECT_EQ(Lines(broken.err), 1u);
}

TEST_F(OrvelCli, InitWithoutXdgUsesHomeAndOutputWritesElsewhere) {
  auto r = Orvel("settings init", /*with_xdg=*/false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "home" / ".config" / "orvel" / "settings.json"));
  fs::path other = dir_ / "mine.json";
  EXPECT_EQ(Orvel("settings init --output '" + other.string() + "'").status, 0);
  EXPECT_EQ(Orvel("settings show --settings '" + other.string() + "'").status, 0);
  auto missing = Orvel("settings show --settings '" + (dir_ / "none.json").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.json"), std::string::npos);
}

TEST_F(OrvelCli, PathFollowsXdgConfigHome) {
  auto r = Orvel("settings path");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (dir_ / "config" / "orvel" / "settings.json").string() + "\n");
}

TEST_F(OrvelCli, LogOptionTurnsLoggingOn) {
  fs::path log = dir_ / "run.log";
  auto r = Orvel("settings show --log='" + log.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["store"]["logging"], true);
  EXPECT_EQ(j["store"]["log_filename"], log.string());
}

TEST_F(OrvelCli, ABrokenPipeIsNotAFailure) {
  // The reader is gone before orvel writes, so the write fails with a broken pipe.
  std::string cmd = "{ sleep 0.3; XDG_CONFIG_HOME='" + (dir_ / "config").string() + "' '" + ORVEL_BINARY +
                    "' settings show 2>'" + (dir_ / "err").string() + "'; echo $? >'" +
                    (dir_ / "status").string() + "'; } | true";
  Shell(cmd);
  EXPECT_EQ(ReadAll(dir_ / "status"), "0\n");
  EXPECT_EQ(ReadAll(dir_ / "err"), "");
}

}  // namespace
