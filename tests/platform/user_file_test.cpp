/*
 * Checks that ReadUserFile reads only regular files within a size limit, and refuses missing
 * files, folders, pipes, devices and oversize files at once. Each refusal's message is the path, a
 * colon and the cause. It also checks that SettingsStore::LoadFile leaves the store unchanged when
 * it refuses such a file, and how DisplayName turns file-name bytes into UTF-16.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/user_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name depends only on the process id, so the tests of one run reuse it one after
    // another, and TearDown removes it with all its contents.
    dir_ = fs::temp_directory_path() / ("orvel-user-file-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

// Special files used to hang (a FIFO with no writer), grow without bound (/dev/zero) or end in
// bad_alloc (a folder's size). Each is refused at once with the file and the cause named.
TEST_F(UserFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
  const fs::path fifo = dir_ / "pipe";
  // Opening a FIFO that has no writer for reading would block, so the reader has to refuse it by
  // its type before opening.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = Write("big.json", std::string(2000, ' '));
  struct Case {
    fs::path path;
    uint64_t limit;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {dir_ / "missing.json", kNoSizeLimit, "cannot open the settings file: No such file or directory"},
      {dir_, kNoSizeLimit, "is a folder, not a settings file"},
      {fifo, kNoSizeLimit, "is a pipe (FIFO), not a settings file"},
      {"/dev/zero", kNoSizeLimit, "is a device, not a settings file"},
      {"/dev/null", kNoSizeLimit, "is a device, not a settings file"},
      {big, 1000, "is too big for a settings file (2000 bytes; at most 1000 bytes)"},
  };
  for (const auto& c : cases) {
    try {
      ReadUserFile(c.path, "settings file", c.limit);
      ADD_FAILURE() << "read " << c.path;
    } catch (const FileError& e) {
      // The whole message is compared: the path as given, then ": " and the cause.
      EXPECT_EQ(std::string(e.what()), c.path.string() + ": " + c.cause);
    }
  }
  // The limit is inclusive: the same 2000-byte file that failed against 1000 passes against
  // exactly 2000.
  EXPECT_EQ(ReadUserFile(big, "settings file", 2000).size(), 2000u);
  // An empty regular file is not an error and reads as an empty result.
  EXPECT_TRUE(ReadUserFile(Write("empty", ""), "list file").empty());
}

TEST_F(UserFileTest, SettingsFileRefusesSpecialFilesWithoutChangingAnything) {
  const fs::path fifo = dir_ / "settings.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fs::path("/dev/zero"), fifo, dir_}) {
    SettingsStore s;
    const std::string before = s.ToJson();
    EXPECT_THROW(s.LoadFile(p), FileError) << p;
    // Equal JSON before and after the failed load is the proof that no setting changed.
    EXPECT_EQ(s.ToJson(), before);
  }
}

TEST(DisplayName, ValidUtf8StaysOtherBytesReadAsWindows1252) {
  EXPECT_EQ(DisplayName("caf\xC3\xA9.txt"), u"café.txt");
  // A byte that is not valid UTF-8 is read as windows-1252, so this spelling and the UTF-8 one
  // above give the same name.
  EXPECT_EQ(DisplayName("caf\xE9.txt"), u"café.txt");
  EXPECT_EQ(DisplayName("\x93quoted\x94"), u"\u201Cquoted\u201D");
}

}  // namespace
}  // namespace orvel
