// Saving whole files safely (permissions of a new file, names as long as the folder allows, the old
// file kept on failure), local time stamps, and the log's place and its refusal of links.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/runtime.h"
#include "platform/safe_save.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class SafeSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-save-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t FilesIn(const fs::path& d) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(SafeSaveTest, ANewFileHasTheModeTheUmaskGivesAndReplacesTheOldOne) {
  const mode_t old_mask = ::umask(027);
  const fs::path f = dir_ / "out.txt";
  SaveFileAtomically(f, std::string_view("first"));
  SaveFileAtomically(f, std::string_view("second"));
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Read(f), "second");
  EXPECT_EQ(FilesIn(dir_), 1u) << "no temporary file is left";
  // A mode asked for is kept.
  SaveFileAtomically(f, std::string_view("third"), 0600);
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SafeSaveTest, TheLongestNameTheFolderTakesCanBeSaved) {
  const fs::path f = dir_ / (std::string(250, 'n') + ".lst");  // 255 bytes
  SaveFileAtomically(f, std::string_view("x"));
  EXPECT_EQ(Read(f), "x");
}

TEST_F(SafeSaveTest, AFailedSaveKeepsTheOldFileAndSaysSo) {
  const fs::path f = dir_ / "kept.txt";
  SaveFileAtomically(f, std::string_view("old"));
  fs::create_directories(dir_ / "folder");
  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(SaveFileAtomically(f, std::string_view("new")), FileError);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  // A write that fails half way (files capped at 16 bytes, as a full disk would; root too).
  {
    rlimit old_cap{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_cap), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = old_cap;
    cap.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
    bool threw = false;
    try {
      SaveFileAtomically(f, std::string(100000, 'n'));
    } catch (const FileError& e) {
      threw = true;
      EXPECT_NE(std::string(e.what()).find("unchanged"), std::string::npos) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_cap);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(threw) << "a save past the cap was reported as done";
  }
  // A folder in the way cannot be replaced by a file.
  try {
    SaveFileAtomically(dir_ / "folder", std::string_view("new"));
    FAIL() << "saved over a folder";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("unchanged"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Read(f), "old");
  EXPECT_EQ(FilesIn(dir_), 2u);
}

// A streamed save hands the bytes to the file in pieces; patches of bytes already written and of
// bytes still held, small puts and one large put must give the same file as one buffer.
TEST_F(SafeSaveTest, AStreamedSaveGivesTheBytesOfOneBuffer) {
  auto fill = [](ByteWriter& w) {
    const uint8_t mark[1] = {0x5A};
    for (uint32_t i = 0; i < 400000; ++i) w.Put<uint32_t>(i * 2654435761u);  // past one piece
    w.PatchBytes(3, mark);                                                  // in the first piece
    w.PatchBytes(ByteWriter::kSinkPiece - 2, std::vector<uint8_t>(4, 0xEE));  // across two pieces
    w.PutZeros(7);
    w.PatchBytes(w.size() - 1, mark);  // still held
    w.PutBytes(std::vector<uint8_t>(ByteWriter::kSinkPiece + 3, 0x11));
    w.Put<uint16_t>(0xBEEF);
  };
  std::vector<uint8_t> whole;
  ByteWriter one(whole);
  fill(one);
  const fs::path f = dir_ / "streamed.bin";
  SaveFileAtomically(f, std::function<void(ByteWriter&)>(fill));
  const std::string got = Read(f);
  ASSERT_EQ(got.size(), whole.size());
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), reinterpret_cast<const uint8_t*>(got.data())));

  // A fill that fails half way leaves the old file and no temporary one.
  EXPECT_THROW(SaveFileAtomically(f, std::function<void(ByteWriter&)>([&](ByteWriter& w) {
                 fill(w);
                 throw FileError("list", "cannot be saved");
               })),
               FileError);
  EXPECT_EQ(Read(f), got);
  EXPECT_EQ(FilesIn(dir_), 1u);
}

TEST(LocalTime, TextsFollowTheirFormat) {
  EXPECT_TRUE(std::regex_match(LocalTimeText(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << LocalTimeText();
  EXPECT_TRUE(std::regex_match(LocalTimeText("%H:%M:%S"), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(LocalTimeTextMs(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")));
}

TEST_F(SafeSaveTest, TheDefaultLogIsInTheUsersStateFolderAndALinkThereIsRefused) {
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const std::string saved = old_state ? old_state : "";
  ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  const fs::path log = DefaultLogFile();
  EXPECT_EQ(log, dir_ / "orvel" / "OVlog.txt");
  EXPECT_TRUE(fs::is_directory(dir_ / "orvel"));

  // Another user's link at the log's place is not followed, and the target is untouched.
  const fs::path victim = dir_ / "victim.txt";
  { std::ofstream(victim) << "precious\n"; }
  fs::create_symlink(victim, log);
  try {
    EnableLog(log, true);
    FAIL() << "the link was followed";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(LoggingOn());
  EXPECT_EQ(Read(victim), "precious\n");

  // A real log there is appended to, never emptied, and readable by its owner only.
  fs::remove(log);
  { std::ofstream(log) << "before\n"; }
  EnableLog(log, true);
  AddToLogFile("line");
  DisableLog();
  EXPECT_EQ(Read(log).rfind("before\n", 0), 0u);
  EXPECT_NE(Read(log).find(" line\n"), std::string::npos);
  fs::remove(log);
  EnableLog(log, true);
  DisableLog();
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  if (old_state) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");
}

TEST(LogFailures, ALogThatCannotBeWrittenIsReportedOnce) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<std::string> said;
  EnableLog("/dev/full", false, [&](std::string_view m) { said.emplace_back(m); });
  AddToLogFile("one");
  AddToLogFile("two");
  EXPECT_FALSE(LoggingOn());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("/dev/full"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("cannot be written"), std::string::npos) << said[0];
}

// Files saved together: a failure while any is written, or a stop at once before they are put
// in place, leaves every older file as it was and no temporary file; otherwise all are new.
TEST_F(SafeSaveTest, FilesSavedTogetherAreAllNewOrAllOld) {
  const fs::path a = dir_ / "a.plotdata", b = dir_ / "a.txt", svg = dir_ / "a.svg";
  for (const auto& f : {a, b, svg}) std::ofstream(f) << "old";
  auto text = [](const char* t) {
    return [t](ByteWriter& w) { w.PutBytes(std::span(reinterpret_cast<const uint8_t*>(t), std::strlen(t))); };
  };
  struct Case {
    const char* what;
    std::function<void(ByteWriter&)> last;
    int panic;
    bool saved;
  };
  const Case cases[] = {
      {"the last file fails", [](ByteWriter&) { throw FileError("a.svg", "no room left"); }, 0, false},
      {"stopped at once", text("new"), 3, false},
      {"stopped at the end of a text only", text("new"), 1, true},
      {"all written", text("new"), 0, true},
  };
  for (const Case& c : cases) {
    for (const auto& f : {a, b, svg}) std::ofstream(f, std::ios::trunc) << "old";
    CancelToken stop;
    stop.Raise(c.panic);
    const FileToSave files[] = {{a, text("new")}, {b, text("new")}, {svg, c.last}};
    try {
      SaveFilesTogether(files, &stop);
      EXPECT_TRUE(c.saved) << c.what;
    } catch (const Error&) {
      EXPECT_FALSE(c.saved) << c.what;
    }
    for (const auto& f : {a, b, svg}) EXPECT_EQ(Read(f), c.saved ? "new" : "old") << c.what << " " << f;
    EXPECT_EQ(FilesIn(dir_), 3u) << c.what;
  }
}

}  // namespace
}  // namespace orvel
