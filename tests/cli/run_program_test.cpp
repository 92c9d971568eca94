// The runner the tests start the program with: the program sees the runner's own folders, never
// the user's settings, and its stdout, stderr and exit status come back apart.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using orvel::test::ProgramRunner;

// Sets an environment name for the test's own process, and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool StartsWith(const std::string& s, const fs::path& prefix) { return s.rfind(prefix.string(), 0) == 0; }

TEST(ProgramRunnerTest, TheProgramSeesOnlyTheRunnersFoldersAndItsStreamsComeBackApart) {
  const ProgramRunner runner;
  const auto r = runner.RunShell(
      "printf '%s\\n' \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_STATE_HOME\" \"$TMPDIR\"; echo to-err >&2; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "to-err\n");
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  for (; std::getline(lines, line); ++n) EXPECT_TRUE(StartsWith(line, runner.Folder())) << line;
  EXPECT_EQ(n, 4) << r.out;
  EXPECT_EQ(r.all, r.out + r.err);

  // Two runners never share a folder; a runner's folder goes with it.
  fs::path gone;
  {
    const ProgramRunner other;
    EXPECT_NE(other.Folder(), runner.Folder());
    gone = other.Folder();
    EXPECT_TRUE(fs::is_directory(gone));
  }
  EXPECT_FALSE(fs::exists(gone));
}

TEST(ProgramRunnerTest, TheUsersOwnSettingsFileDoesNotReachTheProgram) {
  // A user whose settings file sets min_frequency 7, both where XDG_CONFIG_HOME and where HOME
  // lead the program.
  const ProgramRunner user;  // only for its folder
  const std::string settings = R"({"wordlist": {"min_frequency": 7}})";
  for (const fs::path& f : {user.Folder() / "xdg/orvel/settings.json", user.Folder() / "home/.config/orvel/settings.json"}) {
    fs::create_directories(f.parent_path());
    std::ofstream(f) << settings;
  }
  const ScopedEnv xdg("XDG_CONFIG_HOME", (user.Folder() / "xdg").string());
  const ScopedEnv home("HOME", (user.Folder() / "home").string());

  const ProgramRunner runner;
  const auto shown = runner.Run("settings show --progress none");
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(nlohmann::json::parse(shown.out)["wordlist"]["min_frequency"], 7);
  const auto path = runner.Run("settings path");
  EXPECT_EQ(path.out, (runner.ConfigHome() / "orvel/settings.json").string() + "\n");

  // The same file in the runner's own settings folder is read: the check above can fail.
  fs::create_directories(runner.ConfigHome() / "orvel");
  std::ofstream(runner.ConfigHome() / "orvel/settings.json") << settings;
  const auto own = runner.Run("settings show --progress none");
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(nlohmann::json::parse(own.out)["wordlist"]["min_frequency"], 7);
}

}  // namespace
