/*
 * Checks the runtime helpers. The log is appended to an existing file with stamped lines and takes
 * no lines once disabled. Every resource string is present and formats its arguments. Apostrophe
 * sets are completed, and the temporary folder is one private directory returned by every call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/runtime.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(Runtime, LogAppendsStampedLines) {
  auto file = fs::temp_directory_path() / ("orvel-log-test-" + std::to_string(::getpid()) + ".log");
  { std::ofstream(file) << "earlier line\n"; }
  EXPECT_FALSE(LoggingOn());
  EnableLog(file);
  EXPECT_TRUE(LoggingOn());
  AddToLogFile("first");
  LogF("chunk {} of {}", 2, 5);
  DisableLog();
  AddToLogFile("not written");
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  fs::remove(file);
  const std::string text = all.str();
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << "the log must be appended to";
  EXPECT_NE(text.find(" first\n"), std::string::npos);
  EXPECT_NE(text.find(" chunk 2 of 5\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  // Lines start with a date stamp such as 2026-01-31.
  auto second = text.substr(text.find('\n') + 1);
  ASSERT_GE(second.size(), 11u);
  EXPECT_EQ(second[4], '-');
  EXPECT_EQ(second[7], '-');
}

TEST(Runtime, ResourceStringsAreFormatted) {
  for (int i = 0; i < static_cast<int>(Res::kCount); ++i) {
    EXPECT_FALSE(ResourceString(static_cast<Res>(i)).empty()) << i;
  }
  EXPECT_EQ(ResF(Res::OVBasedOnNmanyFiles, 12), "Based on 12 files");
  EXPECT_NE(ResF(Res::OVProblemMakingX, "word list", "a.txt").find("a.txt"), std::string::npos);
  EXPECT_NE(ResF(Res::OVXtoYWordClusters, 2, 5).find("2 to 5"), std::string::npos);
}

TEST(Runtime, CurlyApostrophes) {
  struct Case {
    std::u16string in, out;
  };
  // If any of the three apostrophes appears, the missing ones are appended: first the straight
  // one, then the right quote, then the modifier letter; text without any is unchanged.
  const Case cases[] = {
      {u"'", u"'\u2019\u02bc"},
      {u"-\u2019", u"-\u2019'\u02bc"},
      {u"'\u2019\u02bc", u"'\u2019\u02bc"},
      {u"-&", u"-&"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    std::u16string s = c.in;
    CheckForCurlyApostrophes(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(Runtime, TempFolderIsPrivateAndStable) {
  const auto& dir = TempFolder();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(&dir, &TempFolder());
  EXPECT_EQ(dir.parent_path(), fs::temp_directory_path());
  auto perms = fs::status(dir).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

}  // namespace
}  // namespace orvel
