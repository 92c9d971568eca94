#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "platform/zip_archive.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-zip-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& text) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
  fs::path dir_;
};

TEST_F(ZipTest, WriterThenReader) {
  auto text = Write("a.txt", "The cat sat on the mat.\n");
  const auto old_time = fs::last_write_time(text) - std::chrono::hours(24 * 400);
  fs::last_write_time(text, old_time);
  auto archive = dir_ / "corpus.zip";
  {
    ZipWriter w(archive);
    w.AddFile(text, "texts/a.txt");
    const std::string big(100000, 'x');
    w.AddBytes("texts/big.txt", std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    w.AddBytes("folder/", {});
    w.SetComment("made by a test");
    w.Close();
  }
  ZipReader r(archive);
  ASSERT_EQ(r.EntryCount(), 3u);
  EXPECT_EQ(r.EntryName(0), "texts/a.txt");
  EXPECT_EQ(r.EntrySize(0), 24u);
  EXPECT_FALSE(r.EntryIsDirectory(0));
  EXPECT_EQ(AsText(r.Extract(0)), "The cat sat on the mat.\n");
  EXPECT_EQ(r.Extract(1).size(), 100000u);
  EXPECT_TRUE(r.EntryIsDirectory(2));
  EXPECT_THROW(r.Extract(3), FileError);
  // No temporary file is left beside the archive.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(files, 0u);
}

TEST_F(ZipTest, CorruptArchiveIsRefusedNamingIt) {
  auto bad = Write("broken.zip", "PK\x03\x04 this is not really a zip archive at all");
  try {
    ZipReader r(bad);
    FAIL() << "a corrupt archive was opened";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("broken.zip"), std::string::npos) << e.what();
  }
  EXPECT_THROW(ZipReader(dir_ / "missing.zip"), FileError);
}

TEST_F(ZipTest, DamagedEntryDataIsRefused) {
  auto archive = dir_ / "crc.zip";
  const std::string body(5000, 'q');
  {
    ZipWriter w(archive);
    w.AddBytes("q.txt", std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    w.Close();
  }
  // Flip a byte inside the compressed data (after the 30-byte local header and the 5-byte name).
  {
    std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(36);
    char c;
    f.get(c);
    f.seekp(36);
    f.put(static_cast<char>(c ^ 0x55));
  }
  ZipReader r(archive);
  try {
    auto data = r.Extract(0);
    FAIL() << "a damaged entry was read back as " << data.size() << " bytes";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("crc.zip::q.txt"), std::string::npos) << e.what();
  }
}

TEST_F(ZipTest, FailedWriteKeepsTheOldArchive) {
  auto archive = dir_ / "keep.zip";
  {
    ZipWriter w(archive);
    w.AddBytes("one.txt", std::span(reinterpret_cast<const uint8_t*>("1"), 1));
    w.Close();
  }
  auto gone = Write("gone.txt", "soon removed");
  {
    ZipWriter w(archive);
    w.AddFile(gone, "gone.txt");
    fs::remove(gone);  // the file is read when the archive is written
    EXPECT_THROW(w.Close(), FileError);
  }
  {
    ZipWriter w(archive);  // abandoned without Close
    w.AddBytes("two.txt", std::span(reinterpret_cast<const uint8_t*>("2"), 1));
  }
  ZipReader r(archive);
  ASSERT_EQ(r.EntryCount(), 1u);
  EXPECT_EQ(r.EntryName(0), "one.txt");
  EXPECT_THROW(ZipWriter(dir_ / "no-such-folder" / "x.zip"), FileError);
}

TEST(ZipNames, FullNameSplitsAtTheLastSeparator) {
  EXPECT_EQ(ZipFileFullFileName("/c/corpus.zip", "a/b.txt"), "/c/corpus.zip::a/b.txt");
  std::string archive, entry;
  ASSERT_TRUE(SplitZipFullName("/c/corpus.zip::a/b.txt", archive, entry));
  EXPECT_EQ(archive, "/c/corpus.zip");
  EXPECT_EQ(entry, "a/b.txt");
  EXPECT_FALSE(SplitZipFullName("/c/plain.txt", archive, entry));
}

}  // namespace
}  // namespace orvel
