/*
 * Checks how ParseCommandLine sorts raw parameters into logging settings, switch flags, a tool
 * index and the joined file text and list. Each case passes strings through the Parse helper and
 * compares fields of the returned TOVParamsFound.
 */
#include "shell/command_line.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/runtime.h"

namespace orvel {
namespace {

// Takes the parameters by value so each case can write them as a braced list in place.
TOVParamsFound Parse(std::vector<std::string> params) { return ParseCommandLine(params); }

TEST(CommandLine, LogAtTheEndGoesToTheTemporaryFolder) {
  // With /log last there is no name after it, so the default log path is expected and a.txt stays
  // a file.
  auto r = Parse({"a.txt", "/log"});
  EXPECT_TRUE(r.logging);
  EXPECT_EQ(r.log_filename, DefaultLogFile().string());
  EXPECT_EQ(r.files, "a.txt");
}

TEST(CommandLine, LogWithANameIsNotAFile) {
  // The parameter right after /log is taken as the log name, so only a.txt reaches the file text
  // and list.
  auto r = Parse({"/log", "run.log", "a.txt"});
  EXPECT_TRUE(r.logging);
  EXPECT_EQ(r.log_filename, "run.log");
  EXPECT_EQ(r.files, "a.txt");
  EXPECT_EQ(r.file_list, std::vector<std::string>{"a.txt"});
}

TEST(CommandLine, LogFollowedByASwitchTakesTheDefaultName) {
  // A following switch is not a name: /log falls back to the default file and -C is still read as
  // its own switch.
  auto r = Parse({"/log", "-C"});
  EXPECT_EQ(r.log_filename, DefaultLogFile().string());
  EXPECT_EQ(r.flags, cmdflag::kC);
}

TEST(CommandLine, SwitchFlags) {
  const std::vector<std::pair<std::vector<std::string>, uint16_t>> cases = {
      {{"-C"}, 0x0008},          {{"/F"}, 0x0100},        {{"\\G"}, 0x0080},
      {{"-I"}, 0x0040},          {{"-K"}, 0x0010},        {{"-W"}, 0x0020},
      {{"-Y"}, 0x0300},          {{"-Y", "-F"}, 0x0100},  // F clears Y's second bit
      {{"-F", "-Y"}, 0x0300},    {{"-w"}, 0x0000},        // lower case sets nothing
      {{"-Z"}, 0x0000},          {{"-C", "/K"}, 0x0018},
  };
  for (const auto& [params, flags] : cases) {
    auto r = Parse(params);
    EXPECT_EQ(r.flags, flags) << params[0];
    EXPECT_EQ(r.files, "") << params[0];
    EXPECT_EQ(r.tool, kNoTool);
  }
}

TEST(CommandLine, RootLikeParametersAreFiles) {
  // A lone or doubled prefix character has no letter after it, so each is kept as a file name and
  // no flag is set.
  auto r = Parse({"\\", "//", "\\\\"});
  EXPECT_EQ(r.files, "\\ // \\\\");
  EXPECT_EQ(r.flags, 0);
}

TEST(CommandLine, FilesAreJoinedWithOneSpace) {
  // The empty parameter is dropped without leaving a double space, and -CX, a letter with more
  // after it, is a file name rather than a switch.
  auto r = Parse({"a.txt", "", "my texts/b.txt", "-CX"});
  EXPECT_EQ(r.files, "a.txt my texts/b.txt -CX");
  EXPECT_EQ(r.file_list, (std::vector<std::string>{"a.txt", "my texts/b.txt", "-CX"}));
}

TEST(CommandLine, ToolNames) {
  // Pins the tool table at 18 names.
  ASSERT_EQ(kToolShortNames.size(), 18u);
  // A first parameter equal to a tool name picks that tool (index 0 here), sets kToolNamed and is
  // left out of the files.
  auto r = Parse({"orvel-concord", "x.lst"});
  EXPECT_EQ(r.tool, 0);
  EXPECT_EQ(r.flags, cmdflag::kToolNamed);
  EXPECT_EQ(r.files, "x.lst");
  EXPECT_EQ(GetShortToolFilename(kControllerTool), "orvel-controller");
  EXPECT_EQ(Parse({"x.lst"}).tool, kNoTool);
  // Matching is case-sensitive: a differently cased name stays a file.
  EXPECT_EQ(Parse({"Orvel-Concord"}).files, "Orvel-Concord");
}

}  // namespace
}  // namespace orvel
