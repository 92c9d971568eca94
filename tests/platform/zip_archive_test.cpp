/*
 * Tests the zip layer end to end. ZipWriter builds an archive that replaces the target only on a
 * successful Close. ZipReader lists entries and extracts them whole or as streams from OpenEntry,
 * and ZipArchiveCache keeps one reader per path. Corrupt archives, damaged data, false sizes or
 * CRCs, duplicate names and non-regular paths must each throw FileError naming the archive or
 * archive::entry. Several tests patch bytes in place to make damage the writer never would.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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
    // A name ending in a slash with no bytes becomes the directory entry that the reader reports
    // as such at index 2.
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
  // Index 3 is one past the three entries, and an out-of-range extract throws rather than
  // returning empty data.
  EXPECT_THROW(r.Extract(3), FileError);
  // No temporary file is left beside the archive.
  size_t files = 0;
  // Counts files whose name contains ".tmp-". After Close, none may remain next to the finished
  // archive.
  for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(files, 0u);
}

TEST_F(ZipTest, CorruptArchiveIsRefusedNamingIt) {
  // The file begins with the local-header signature but holds no valid structure after it, so a
  // signature check alone must not be enough to open it.
  auto bad = Write("broken.zip", "PK\x03\x04 this is not really a zip archive at all");
  try {
    ZipReader r(bad);
    FAIL() << "a corrupt archive was opened";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("broken.zip"), std::string::npos) << e.what();
  }
  // A path that does not exist fails in the constructor, not on a later call.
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
    // The local header plus the name is 30 + 5 = 35 bytes, so offset 36 is the second byte of
    // compressed data. XOR with 0x55 always changes that byte.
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
    // The error names the damaged entry as archive::entry, not just the archive.
    EXPECT_NE(std::string(e.what()).find("crc.zip::q.txt"), std::string::npos) << e.what();
  }
}

// First writes a good one-entry archive, then makes two later attempts on the same path: one whose
// Close fails and one dropped without Close. The reader must still find only the first archive.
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
    // Close is where the source file is read, so its removal surfaces here as a FileError.
    EXPECT_THROW(w.Close(), FileError);
  }
  {
    ZipWriter w(archive);  // abandoned without Close
    w.AddBytes("two.txt", std::span(reinterpret_cast<const uint8_t*>("2"), 1));
  }
  ZipReader r(archive);
  ASSERT_EQ(r.EntryCount(), 1u);
  EXPECT_EQ(r.EntryName(0), "one.txt");
  // A target in a missing folder fails when the writer is constructed.
  EXPECT_THROW(ZipWriter(dir_ / "no-such-folder" / "x.zip"), FileError);
}

// Patches a little-endian uint32 in the first local header (at `local`) and in the first central
// directory record (at `central` after its signature).
void PatchBoth(const fs::path& archive, size_t local, size_t central, uint32_t value) {
  std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The first central-directory signature marks the record of the first entry; the offset of the
  // central field is counted from it.
  const size_t cd = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  for (size_t at : {local, cd + central}) {
    f.seekp(static_cast<std::streamoff>(at));
    // Writes the value low byte first; 99999 = 0x0001869F goes out as 9F 86 01 00.
    for (int k = 0; k < 4; ++k) f.put(static_cast<char>((value >> (8 * k)) & 0xFF));
  }
}

// The size an entry states is never trusted: not for memory (an entry of 170 bytes claiming
// 4 GB used to take 4 GB), nor for where it ends; a wrong CRC fails the read too. Each bad entry
// fails as a read error naming it, whether read whole or piece by piece.
TEST_F(ZipTest, EntriesAreStreamsCheckedAgainstTheirSizeAndCrc) {
  const std::string body = [] {
    std::string b;
    for (int i = 0; b.size() < 100000; ++i) b += "word" + std::to_string(i) + " ";
    return b;
  }();
  struct Case {
    const char* name;
    size_t local, central;  // offsets of the patched field
    uint32_t value;         // 0: not patched
    const char* cause;      // empty: the entry reads back whole
  };
  // The two "claims" cases put a larger and a smaller size into the same pair of fields. The CRC
  // case patches a different pair. A value of 0 leaves the archive untouched.
  const std::vector<Case> cases = {
      {"good", 0, 0, 0, ""},
      {"claims 4 GB", 22, 24, 0xFFFFFFF0u, "the zip entry is shorter (100000 bytes) than it states (4294967280)"},
      {"claims less", 22, 24, 99999u, "the zip entry is longer than it states (99999 bytes)"},
      {"wrong CRC", 14, 16, 0x12345678u, "CRC error"},
  };
  for (const auto& c : cases) {
    const auto archive = dir_ / "s.zip";
    fs::remove(archive);
    {
      ZipWriter w(archive);
      w.AddBytes("s.txt", std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
      w.Close();
    }
    if (c.value) PatchBoth(archive, c.local, c.central, c.value);
    ZipReader r(archive);
    const std::string cause = c.cause;
    if (cause.empty()) {
      EXPECT_EQ(AsText(r.Extract(0)), body);
      auto e = r.OpenEntry(0);
      std::string pieces;
      uint8_t buf[777];
      // Skip reports how many bytes it passed over, and the reads that follow must start right
      // after them.
      EXPECT_EQ(e->Skip(10), 10u);
      for (size_t n; (n = e->Read(buf, sizeof buf)) > 0;) pieces.append(reinterpret_cast<char*>(buf), n);
      EXPECT_EQ(pieces, body.substr(10));
      EXPECT_NO_THROW(r.Verify(0));
      // A length argument limits the extract to the head of the entry and returns just those
      // bytes.
      EXPECT_EQ(AsText(r.Extract(0, 5)), body.substr(0, 5)) << "a head only";
      continue;
    }
    try {
      r.Extract(0);
      ADD_FAILURE() << c.name << ": read whole";
    } catch (const FileError& e) {
      // path() and cause() give the two halves of the message separately: path() is archive::entry
      // exactly, and cause() only has to contain the expected text.
      EXPECT_EQ(e.path(), archive.string() + "::s.txt") << c.name;
      EXPECT_NE(e.cause().find(cause), std::string::npos) << c.name << ": " << e.what();
    }
    // Verify reads the entry to its end and must fail the same way a whole extract does.
    EXPECT_THROW(r.Verify(0), FileError) << c.name;
    // In pieces, the bad entry fails at the latest with the piece that reaches its end.
    auto e = r.OpenEntry(0);
    uint8_t buf[4096];
    size_t got = 0;
    EXPECT_THROW(
        {
          for (size_t n; (n = e->Read(buf, sizeof buf)) > 0;) got += n;
        },
        FileError)
        << c.name;
    // Fewer bytes than the body means the piece that reached the bad end threw instead of being
    // returned.
    EXPECT_LT(got, body.size()) << c.name << ": the last piece was handed out";
  }
}

TEST_F(ZipTest, TwoEntriesOfOneNameAreRefusedNamingIt) {
  const auto archive = dir_ / "dup.zip";
  ZipWriter w(archive);
  const auto one = Write("one.lst", "1");
  w.AddFile(one, "results/one.lst");
  try {
    // Adding the same entry name twice throws at once with a message naming the archive and the
    // duplicate name.
    w.AddFile(one, "results/one.lst");
    FAIL() << "a second entry of one name was accepted";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), archive.string() +
                                         ": two results would have the same entry name \"results/one.lst\" in the archive");
  }
  // AddBytes refuses the taken name too, and the writer stays usable, so Close below still
  // succeeds with the one entry.
  EXPECT_THROW(w.AddBytes("results/one.lst", {}), FileError);
  w.Close();
  ZipReader r(archive);
  EXPECT_EQ(r.EntryCount(), 1u);
}

TEST_F(ZipTest, ArchivesAreOpenedOnceAndOnlyWhenRegularFiles) {
  const auto archive = dir_ / "c.zip";
  {
    ZipWriter w(archive);
    w.AddBytes("a.txt", std::span(reinterpret_cast<const uint8_t*>("a"), 1));
    w.Close();
  }
  ZipArchiveCache cache;
  ZipReader& first = cache.Open(archive);
  // The same path gives back the same reader object, so the archive is opened only once.
  EXPECT_EQ(&cache.Open(archive), &first);
  const auto fifo = dir_ / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(cache.Open(fifo), FileError);  // refused at once, never waiting for a writer
  EXPECT_THROW(cache.Open(dir_), FileError);
  // Failed opens of other paths leave the cached reader in place.
  EXPECT_EQ(&cache.Open(archive), &first);
}

TEST(ZipNames, FullNameSplitsAtTheLastSeparator) {
  // The full name joins the archive path and entry name with "::". SplitZipFullName undoes the
  // join and returns false when there is no "::".
  EXPECT_EQ(ZipFileFullFileName("/c/corpus.zip", "a/b.txt"), "/c/corpus.zip::a/b.txt");
  std::string archive, entry;
  ASSERT_TRUE(SplitZipFullName("/c/corpus.zip::a/b.txt", archive, entry));
  EXPECT_EQ(archive, "/c/corpus.zip");
  EXPECT_EQ(entry, "a/b.txt");
  EXPECT_FALSE(SplitZipFullName("/c/plain.txt", archive, entry));
}

}  // namespace
}  // namespace orvel
