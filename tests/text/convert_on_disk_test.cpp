// Converting texts to UTF-16 on disk: the bytes written, the original always kept, and every
// failure leaving the text as it was.
#include "text/convert_on_disk.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/settings.h"
#include "text/chosen_files.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The UTF-16 LE bytes, byte-order mark first, of ASCII and Latin-1 text given as bytes.
std::string Utf16Bytes(std::u16string_view text) {
  std::string b = "\xFF\xFE";
  for (char16_t c : text) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  return b;
}

class ConvertOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel_convert_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    options_.codepages = {1252, 1252, 0};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  size_t FilesIn(const fs::path& d) const { return static_cast<size_t>(std::distance(fs::directory_iterator(d), {})); }
  fs::path dir_;
  ConvertToUtf16Options options_;
};

TEST_F(ConvertOnDiskTest, Latin1AndUtf8BecomeUtf16WithAByteOrderMarkAndTheOriginalIsKept) {
  const struct {
    std::string name, bytes;
    std::u16string text;
    TOVFileFormat was;
  } cases[] = {
      {"latin1.txt", "caf\xE9 na\xEFve\r\n", u"café naïve\r\n", TOVFileFormat::codepage8},
      // A UTF-8 byte-order mark is not text: it is replaced by the UTF-16 one.
      {"utf8.txt", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x98\x80", u"Grüße – \U0001F600",
       TOVFileFormat::utf8},
      {"ascii.txt", "plain words\n", u"plain words\n", TOVFileFormat::plain8},
  };
  for (const auto& c : cases) {
    const fs::path p = Write(c.name, c.bytes);
    ::chmod(p.c_str(), 0640);
    const ConvertToUtf16Result r = ConvertTextFileToUtf16(p, options_);
    EXPECT_TRUE(r.converted) << c.name;
    EXPECT_EQ(r.format_before, c.was) << c.name;
    const std::string want = Utf16Bytes(c.text);
    EXPECT_EQ(ReadAll(p), want) << c.name;
    EXPECT_EQ(r.bytes_before, static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(r.bytes_after, static_cast<int64_t>(want.size()));
    EXPECT_EQ(r.original, dir_ / (c.name + ".orvel-orig"));
    EXPECT_EQ(ReadAll(r.original), c.bytes) << "the original, byte for byte";
    EXPECT_EQ(fs::status(p).permissions(), fs::perms(0640)) << "the text keeps its permissions";
  }
  EXPECT_EQ(FilesIn(dir_), 6u) << "three texts and three originals; no temporary file left";
}

TEST_F(ConvertOnDiskTest, Utf16TextsAreLeftAlone) {
  const std::string le = "\xFF\xFE" "a\0b\0";
  const std::string be = std::string("\xFE\xFF\0a\0b", 6);
  for (const auto& [name, bytes] : {std::pair{"le.txt", std::string(le.data(), 6)}, std::pair{"be.txt", be}}) {
    const fs::path p = Write(name, bytes);
    const auto before = fs::last_write_time(p);
    const ConvertToUtf16Result r = ConvertTextFileToUtf16(p, options_);
    EXPECT_FALSE(r.converted) << name;
    EXPECT_TRUE(TextFormatToWhetherUnicode(r.format_before)) << name;
    EXPECT_TRUE(r.original.empty());
    EXPECT_EQ(ReadAll(p), bytes);
    EXPECT_EQ(fs::last_write_time(p), before);
  }
  EXPECT_EQ(FilesIn(dir_), 2u) << "no original kept where nothing changed";
}

// Blocks of 1 MiB: a character cut by a block's end is decoded whole, as the whole file would be.
TEST_F(ConvertOnDiskTest, LongTextsDecodeAsOneWhateverTheBlockEnds) {
  std::string bytes;
  for (size_t shift = 0; bytes.size() < 3 * (size_t{1} << 20) + 100; ++shift) {
    bytes += std::string(shift % 7, 'x') + "\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9 ";  // € 😀 é
  }
  bytes += "\xC3";  // a sequence cut by the end of the text reads as U+FFFD, as the reader reads it
  const fs::path p = Write("long.txt", bytes);
  ConvertTextFileToUtf16(p, options_);
  EXPECT_EQ(ReadAll(p), Utf16Bytes(DecodeUtf8(bytes)));

  // 8-bit text in a code page the settings name, longer than a block.
  std::string cyrillic;
  while (cyrillic.size() < (size_t{1} << 20) + 10) cyrillic += "\xEF\xF0\xE8\xE2\xE5\xF2 ";  // привет
  const fs::path q = Write("ru.txt", cyrillic);
  ConvertToUtf16Options ru = options_;
  ru.codepages = {1251, 1251, 1251};
  const ConvertToUtf16Result r = ConvertTextFileToUtf16(q, ru);
  EXPECT_EQ(r.codepage, 1251);
  EXPECT_EQ(ReadAll(q), Utf16Bytes(DecodeCodePage(cyrillic, 1251)));
}

TEST_F(ConvertOnDiskTest, AFailingWriteLeavesTheTextUntouchedAndNothingBehind) {
  const std::string bytes = "caf\xE9 au lait";
  const fs::path p = Write("t.txt", bytes);
  // Files capped at 8 bytes (which holds for root too): the UTF-16 form cannot be written.
  rlimit old_cap{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_cap), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit cap = old_cap;
  cap.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
  std::string message;
  try {
    ConvertTextFileToUtf16(p, options_);
  } catch (const FileError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_cap);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_NE(message.find(p.string()), std::string::npos) << message;
  EXPECT_NE(message.find("unchanged"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(p), bytes);
  EXPECT_EQ(FilesIn(dir_), 1u) << "no temporary file and no original copy left";

  // The original cannot be kept (the backup folder is a file): the text stays as it was.
  const fs::path blocker = Write("blocker", "x");
  ConvertToUtf16Options o = options_;
  o.backup_folder = blocker / "originals";
  EXPECT_THROW(ConvertTextFileToUtf16(p, o), FileError);
  EXPECT_EQ(ReadAll(p), bytes);
  EXPECT_EQ(FilesIn(dir_), 2u);

  // A stop at once before the rename: the same.
  CancelToken stop;
  stop.Raise(CancelToken::kAtOnce);
  o = options_;
  o.stop = &stop;
  EXPECT_THROW(ConvertTextFileToUtf16(p, o), FileError);
  EXPECT_EQ(ReadAll(p), bytes);
  EXPECT_EQ(FilesIn(dir_), 2u);
}

TEST_F(ConvertOnDiskTest, WhatIsNotAPlainTextFileIsRefused) {
  const fs::path target = Write("target.txt", "caf\xE9");
  const fs::path link = dir_ / "link.txt";
  fs::create_symlink(target, link);
  const fs::path empty = Write("empty.txt", "");
  const fs::path binary = Write("x.txt", std::string(300, '\x01'));
  const struct {
    fs::path path;
    std::string why;
  } cases[] = {
      {link, "symbolic link"}, {empty, "is empty"}, {binary, "not a text"}, {dir_ / "sub", "cannot be read"},
  };
  for (const auto& c : cases) {
    try {
      ConvertTextFileToUtf16(c.path, options_);
      ADD_FAILURE() << c.path << " was converted";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ReadAll(target), "caf\xE9");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(ConvertOnDiskTest, OriginalsNeverOverwriteOneAnotherAndFolderWalksSkipThem) {
  // An original kept from an earlier conversion is never replaced: the next one gets a number.
  const fs::path p = Write("a/t.txt", "first \xE9");
  Write("a/t.txt.orvel-orig", "an older original");
  const ConvertToUtf16Result r = ConvertTextFileToUtf16(p, options_);
  EXPECT_EQ(r.original, dir_ / "a/t.txt.2.orvel-orig");
  EXPECT_EQ(ReadAll(dir_ / "a/t.txt.orvel-orig"), "an older original");
  EXPECT_EQ(ReadAll(r.original), "first \xE9");

  // In a folder of the user's: the text's name, then numbered names for texts of the same name.
  ConvertToUtf16Options o = options_;
  o.backup_folder = dir_ / "originals";
  const fs::path b1 = Write("b/t.txt", "second \xE9");
  const fs::path b2 = Write("c/t.txt", "third \xE9");
  EXPECT_EQ(ConvertTextFileToUtf16(b1, o).original, dir_ / "originals/t.txt");
  EXPECT_EQ(ConvertTextFileToUtf16(b2, o).original, dir_ / "originals/t-2.txt");
  EXPECT_EQ(ReadAll(dir_ / "originals/t.txt"), "second \xE9");
  EXPECT_EQ(ReadAll(dir_ / "originals/t-2.txt"), "third \xE9");
  EXPECT_FALSE(fs::exists(dir_ / "b/t.txt.orvel-orig"));

  // Reading the folder again counts the converted text once; named alone, an original is read.
  TSharedChosenFilesClass chosen;
  chosen.AddPath((dir_ / "a").string(), false);
  ASSERT_EQ(chosen.FileCount(), 1u);
  EXPECT_EQ(chosen.File(0).name, u"t.txt");
  chosen.AddPath(r.original.string(), false);
  EXPECT_EQ(chosen.FileCount(), 2u);
}

TEST(ConvertOnDisk, CodePagesAreTheReaderOnes) {
  SettingsStore store;
  store.SetLanguage("ru");
  TextCodePages c = ReaderCodePages(store);
  EXPECT_EQ(c.plain, 1251);
  EXPECT_EQ(c.language, 1251);
  EXPECT_EQ(c.named, 0);
  store.Set("text.ansi_codepage=1252");
  c = ReaderCodePages(store);
  EXPECT_EQ(c.plain, 1251) << "plain 8-bit text goes by the language";
  EXPECT_EQ(c.named, 1252) << "a code page given by name is always taken";
}

TEST(ConvertOnDisk, SizesReadForPeople) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"}, {1, "1 byte"}, {1023, "1023 bytes"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
      {1048575, "1.0 MB"}, {int64_t{5} << 30, "5.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeAsString(bytes), text) << bytes;
}

}  // namespace
}  // namespace orvel
