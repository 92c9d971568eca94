/*
 * Checks TSharedChosenFilesClass, the set of chosen texts: how folders, zip archives and list
 * files are added, what is skipped or reported, duplicate and extension rules, the binary block it
 * saves and reads back, and byte divisions, file details, sorting and later changes to a text.
 * ChosenFilesTest gives each test its own folder under the temporary directory, named from the
 * process id and the test's name, and removes it afterwards; Write creates files there and Names
 * lists a set's texts relative to it, in set order. The stream tests build a known one-text set
 * and compare every saved byte, then damage copies of it.
 */
#include "text/chosen_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/zip_archive.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class ChosenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep separate tests and parallel runs out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("orvel_chosen_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run with the same id and name before creating the folder.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error_code form keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path Write(const fs::path& rel, std::string_view content) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // Binary mode writes the content byte for byte, so sizes and the UTF-16 list keep their exact
    // bytes.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::vector<std::string> Names(const TSharedChosenFilesClass& set) {
    std::vector<std::string> v;
    // Relative names such as sub/c.txt do not depend on where root_ lies.
    for (size_t i = 0; i < set.FileCount(); ++i) v.push_back(fs::relative(set.FullFilename(i), root_).string());
    return v;
  }

  fs::path root_;
};

TEST_F(ChosenFilesTest, FolderRecursionOrder) {
  Write("b.txt", "bb");
  Write("a.txt", "a");
  Write("empty.txt", "");
  Write("sub/c.txt", "ccc");
  Write("sub/deeper/d.txt", "dddd");
  Write("asub/e.txt", "eeeee");

  TSharedChosenFilesClass flat;
  // Without recursion only the two non-empty files of root_ are added; empty.txt is not counted.
  EXPECT_EQ(flat.AddPath(root_.string(), false), 2);
  EXPECT_EQ(Names(flat), (std::vector<std::string>{"a.txt", "b.txt"}));

  // Files of a folder in name order, then each sub-folder in name order; empty files are left out.
  TSharedChosenFilesClass deep;
  EXPECT_EQ(deep.AddPath(root_.string(), true), 5);
  EXPECT_EQ(Names(deep), (std::vector<std::string>{"a.txt", "b.txt", "asub/e.txt", "sub/c.txt", "sub/deeper/d.txt"}));
  // 1 + 2 + 5 + 3 + 4 = 15 bytes.
  EXPECT_EQ(deep.TotalBytes(), 15);
  // Four folders: root_, asub, sub and sub/deeper.
  EXPECT_EQ(deep.FolderCount(), 4u);
  // Nothing was refused, so Unsaid stays empty.
  EXPECT_TRUE(deep.Unsaid().empty());

  // The same folder again adds nothing.
  EXPECT_EQ(deep.AddPath(root_.string(), true), 0);
  EXPECT_EQ(deep.FileCount(), 5u);
}

TEST_F(ChosenFilesTest, DuplicatesAndExtensions) {
  fs::path one = Write("x/same.txt", "hello");
  fs::path two = Write("y/same.txt", "hello");
  TSharedChosenFilesClass set;
  // A path already in the set is refused.
  EXPECT_TRUE(set.ToolAddAFile(one));
  EXPECT_FALSE(set.ToolAddAFile(one));
  EXPECT_TRUE(set.ToolAddAFile(two));  // same name and size, another folder
  EXPECT_EQ(set.FileCount(), 2u);

  // Duplicates added past the check go, the earlier text stays in its place.
  TChosenFile_BaseRec rec = set.File(0);
  rec.folder_index = -1;
  set.AddedAFile(rec, set.FolderName(0));
  ASSERT_EQ(set.FileCount(), 3u);
  // The first x/same.txt stays at index 0 and the later copy goes.
  set.RemoveDuplicates();
  EXPECT_EQ(Names(set), (std::vector<std::string>{"x/same.txt", "y/same.txt"}));

  // Whether a name is taken depends on the restrict flag given to the constructor: .OVpreparsed is
  // refused even unrestricted, .docx only when restricted, while .html, .txt and .OVencrypted pass
  // either way.
  struct Case {
    const char16_t* name;
    bool restrict;
    bool added;
  } cases[] = {{u"a.OVpreparsed", false, false}, {u"a.docx", true, false}, {u"a.html", true, true},
               {u"a.docx", false, true},        {u"a.txt", true, true},   {u"a.OVencrypted", true, true}};
  for (const auto& c : cases) {
    TSharedChosenFilesClass s(c.restrict);
    TChosenFile_BaseRec r;
    r.name = c.name;
    // Size 1, since a zero size would leave out every case as an empty file.
    r.size = 1;
    EXPECT_EQ(s.AddedAFile(r, "/f"), c.added) << ToUtf8(c.name) << " restrict=" << c.restrict;
  }
}

TEST_F(ChosenFilesTest, ZipEntriesNamesSizesAndBadArchive) {
  // Entries of 10, 3 and 0 bytes.
  fs::path a = Write("src/one.txt", "first text");
  fs::path b = Write("src/two.txt", "2nd");
  fs::path c = Write("src/empty.txt", "");
  fs::path zip_path = root_ / "corpus.zip";
  {
    ZipWriter z(zip_path);
    z.AddFile(a, "texts/one.txt");
    z.AddFile(c, "texts/empty.txt");
    // An entry name with parent-folder steps; the set keeps it as written.
    z.AddFile(b, "../../escape.txt");
    z.Close();
  }
  TSharedChosenFilesClass set;
  // The empty entry is left out: two of three entries are added.
  EXPECT_EQ(set.AddPath(zip_path.string(), false), 2);
  ASSERT_EQ(set.FileCount(), 2u);
  // A full name is the absolute, normalised archive path, then kZipSeparator, then the entry name
  // as stored.
  std::string archive = fs::absolute(zip_path).lexically_normal().string();
  EXPECT_EQ(set.FullFilename(0), archive + std::string(kZipSeparator) + "texts/one.txt");
  EXPECT_EQ(set.FullFilename(1), archive + std::string(kZipSeparator) + "../../escape.txt");
  EXPECT_EQ(set.File(0).size, 10);
  // zip_entry follows the order the entries were written, counted from 1: 1 and 3, the empty 2nd
  // skipped.
  EXPECT_EQ(set.File(0).zip_entry, 1);
  EXPECT_EQ(set.File(1).size, 3);
  EXPECT_EQ(set.File(1).zip_entry, 3);
  auto bytes = set.ReadTextBytes(0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first text");

  // The copy of an entry goes into our temporary folder under our own name.
  fs::path copy = set.TempFilewithZipOpened(1);
  EXPECT_EQ(copy.parent_path(), TempFolder());
  EXPECT_TRUE(fs::exists(copy));
  // No escape.txt appears two levels above root_, where the entry's steps would lead from the
  // archive's folder.
  EXPECT_FALSE(fs::exists(root_.parent_path().parent_path() / "escape.txt"));
  // An index past the set gives an empty path rather than an exception.
  EXPECT_TRUE(set.TempFilewithZipOpened(5).empty());

  EXPECT_EQ(set.CheckFilesExist(), 2);

  // A broken archive is named once and skipped.
  fs::path bad = Write("bad.zip", "this is not a zip archive");
  EXPECT_EQ(set.AddPath(bad.string(), false), 0);
  ASSERT_EQ(set.Unsaid().size(), 1u);
  // The one message names the archive file.
  EXPECT_NE(set.Unsaid()[0].find("bad.zip"), std::string::npos);
  EXPECT_EQ(set.FileCount(), 2u);
}

TEST_F(ChosenFilesTest, TextListWithMissingFile) {
  Write("texts/a.txt", "aaa");
  Write("texts/b.txt", "bbbb");
  // UTF-16 with a byte-order mark, relative and absolute paths, comments and blank lines.
  std::u16string list = u"\uFEFF# texts for the test\r\ntexts/a.txt\r\n\r\n   \r\n" +
                        FromUtf8((root_ / "texts/b.txt").string()) + u"\r\ntexts/gone.txt\r\n  texts/a.txt  \r\n";
  std::string bytes;
  // Written as UTF-16 little-endian, low byte first, byte-order mark included.
  for (char16_t ch : list) {
    bytes.push_back(static_cast<char>(ch & 0xFF));
    bytes.push_back(static_cast<char>(ch >> 8));
  }
  fs::path lp = Write("list.txt", bytes);

  TSharedChosenFilesClass set;
  // The @ prefix reads the path as a list; relative lines are found from the list's folder.
  EXPECT_EQ(set.AddPath("@" + lp.string(), false), 2);
  // Two texts: the trimmed second a.txt is a duplicate and gone.txt is missing.
  EXPECT_EQ(Names(set), (std::vector<std::string>{"texts/a.txt", "texts/b.txt"}));
  ASSERT_EQ(set.Unsaid().size(), 1u);
  EXPECT_NE(set.Unsaid()[0].find("gone.txt"), std::string::npos);
  ASSERT_EQ(set.Notes().size(), 1u);
  // Only the start of the note is compared.
  EXPECT_EQ(ToUtf8(set.Notes()[0]).substr(0, 21), "2 text files loaded f");

  // Written back as a plain list and read again: the same texts.
  fs::path out = root_ / "again.txt";
  set.WriteAllChosenToFileAsPlainText(out);
  TSharedChosenFilesClass again;
  // ReadChosenFromFile returns how many texts it read.
  EXPECT_EQ(again.ReadChosenFromFile(out), 2);
  EXPECT_EQ(Names(again), Names(set));

  // A missing path adds nothing and a second Unsaid entry.
  EXPECT_EQ(set.AddPath((root_ / "nowhere").string(), false), 0);
  EXPECT_EQ(set.Unsaid().size(), 2u);
}

// A set with one text in folder "/d", as stored.
TSharedChosenFilesClass SmallSet() {
  TSharedChosenFilesClass set;
  TChosenFile_BaseRec r;
  r.zip_entry = 0;
  r.file_date = 45000.5;
  r.size = 300;
  r.words = 55;
  r.flag28 = 7;
  r.format = 4;
  r.textual_date = 2460000.5;
  r.altered_value = 9;
  r.jumps = {16, 2048};
  r.name = u"a.txt";
  // The only folder, so the text gets folder index 0.
  set.AddedAFile(r, "/d");
  set.AddNote(u"n");
  return set;
}

TEST(ChosenFilesStream, HandCheckedBytesAndRoundTrip) {
  TSharedChosenFilesClass set = SmallSet();
  std::vector<uint8_t> b;
  ByteWriter w(b);
  set.SaveToStream(w);

  // Reads a little-endian int32 at a byte offset; the top byte is widened to uint32 before the
  // shift by 24, so it never shifts into the sign bit of int.
  auto i32 = [&](size_t at) { return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
  // Signature block.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "OVWL");
  EXPECT_EQ(i32(8), 1);  // version
  std::string name = TSharedChosenFilesClass::SignatureName();
  EXPECT_EQ(name, "ORVEL_CHOSEN_TEXTS_(1280792143)");
  // The name is stored as a length byte, then its characters.
  EXPECT_EQ(b[16], name.size());
  EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 17 + static_cast<long>(name.size())), name);
  // The name's 31 bytes end at 47; bytes 48 to 56 stay zero, making the signature block 57 bytes.
  EXPECT_EQ(b[56], 0);
  // Extra statistics: block version at 57 + 12.
  EXPECT_EQ(i32(69), 2);
  // One text; its first int32 is -(folder index + 1).
  EXPECT_EQ(i32(97), 1);
  EXPECT_EQ(i32(101), -1);
  EXPECT_EQ(i32(101 + 16), 300);        // size
  EXPECT_EQ(i32(101 + 24), 55);         // words
  EXPECT_EQ(b[101 + 28], 7);            // carried flag
  EXPECT_EQ(b[101 + 34], 4);            // format
  EXPECT_EQ(i32(101 + 36), 2);          // record version
  EXPECT_EQ(i32(101 + 48), 9);          // altered value
  // Name: form 2, 5 units.
  EXPECT_EQ(b[165], 0x02);
  EXPECT_EQ(i32(166), 5);
  // The 5 UTF-16 units fill bytes 170 to 179, so the jump count starts at 180.
  EXPECT_EQ(b[170], 'a');
  EXPECT_EQ(b[171], 0);
  // Jumps: count 2, 16, 2048.
  EXPECT_EQ(i32(180), 2);
  EXPECT_EQ(i32(184), 16);
  EXPECT_EQ(i32(188), 2048);
  // Folders "/d", notes "n".
  EXPECT_EQ(i32(192), 2);
  EXPECT_EQ(b[196], '/');
  EXPECT_EQ(i32(200), 1);
  EXPECT_EQ(b[204], 'n');
  // The note's single unit ends at byte 205.
  EXPECT_EQ(b.size(), 206u);
  // The whole block, as shown in docs/file-formats.md.
  std::string golden =
      "4f 56 57 4c 00 00 00 00 01 00 00 00 00 00 00 00 "
      "1f 4f 52 56 45 4c 5f 43 48 4f 53 45 4e 5f 54 45 "
      "58 54 53 5f 28 31 32 38 30 37 39 32 31 34 33 29 "
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 01 00 00 00 ff ff ff ff 00 00 00 00 00 00 00 "
      "00 10 f9 e5 40 2c 01 00 00 00 00 00 00 37 00 00 "
      "00 07 00 00 00 00 00 04 00 02 00 00 00 00 00 00 "
      "40 b0 c4 42 41 09 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 02 05 00 00 00 61 00 2e 00 74 00 "
      "78 00 74 00 02 00 00 00 10 00 00 00 00 08 00 00 "
      "02 00 00 00 2f 00 64 00 01 00 00 00 6e 00 ";
  std::string got;
  // Spaced hex makes a mismatch show which byte moved.
  for (uint8_t x : b) got += fmt::format("{:02x} ", x);
  EXPECT_EQ(got, golden);

  TSharedChosenFilesClass back;
  ByteReader r(b, "test.lst");
  // Reading back must use every byte, restore the full name and the non-integer date, and save
  // again to identical bytes.
  ASSERT_TRUE(back.ReadFromStream(r));
  EXPECT_EQ(r.left(), 0u);
  EXPECT_EQ(back.FullFilename(0), "/d/a.txt");
  EXPECT_EQ(back.File(0).jumps, (std::vector<int32_t>{16, 2048}));
  EXPECT_EQ(back.File(0).file_date, 45000.5);
  std::vector<uint8_t> b2;
  ByteWriter w2(b2);
  back.SaveToStream(w2);
  EXPECT_EQ(b, b2);

  // An empty set: signature, extra statistics, three zero counts.
  TSharedChosenFilesClass empty;
  std::vector<uint8_t> e;
  ByteWriter we(e);
  empty.SaveToStream(we);
  // 57 signature bytes, 40 of extra statistics, then the text, folder and note counts at 4 bytes
  // each.
  EXPECT_EQ(e.size(), 57u + 40 + 4 + 4 + 4);
}

TEST(ChosenFilesStream, RefusesDamageAndIgnoresForeignBlocks) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  SmallSet().SaveToStream(w);

  // Every cut is refused with the file and the part named; nothing is half-read.
  for (size_t cut : {size_t{10}, size_t{80}, size_t{99}, size_t{150}, size_t{175}, size_t{190}, size_t{203}}) {
    TSharedChosenFilesClass s;
    // The reader sees only the first cut bytes.
    ByteReader r(std::span<const uint8_t>(b).first(cut), "cut.lst");
    try {
      s.ReadFromStream(r);
      ADD_FAILURE() << "cut at " << cut << " was accepted";
    } catch (const FileError& e) {
      // The message starts with the reader's file name and names the block.
      EXPECT_NE(std::string(e.what()).find("cut.lst: chosen-texts block ("), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.FileCount(), 0u);
  }

  // A huge text count is refused before anything is sized from it.
  std::vector<uint8_t> big = b;
  // Bytes 97 to 100 become 0x7FFFFFFF, the largest int32, as the text count.
  big[97] = 0xFF, big[98] = 0xFF, big[99] = 0xFF, big[100] = 0x7F;
  TSharedChosenFilesClass s;
  ByteReader rb(big, "big.lst");
  EXPECT_THROW(s.ReadFromStream(rb), FileError);

  // Another tool's block leaves the set as it was.
  std::vector<uint8_t> foreign = b;
  // One flipped bit of the first signature byte marks the block as another tool's.
  foreign[0] ^= 1;
  TSharedChosenFilesClass keep = SmallSet();
  ByteReader rf(foreign, "other.lst");
  // false, not an exception, and the set keeps its one text.
  EXPECT_FALSE(keep.ReadFromStream(rf));
  EXPECT_EQ(keep.FileCount(), 1u);
}

TEST(ChosenFilesStream, TempFileHandsTheSetOver) {
  // The saving set is a temporary and no path is passed either way, so the load finds the file the
  // save wrote.
  ASSERT_TRUE(SmallSet().SavedToTempFile());
  TSharedChosenFilesClass back;
  ASSERT_TRUE(back.LoadedChosenFromTempFile());
  EXPECT_EQ(back.FullFilename(0), "/d/a.txt");
  EXPECT_EQ(back.Notes(), std::vector<std::u16string>{u"n"});
}

TEST(ChosenFilesSet, ByteDivisionsDetailsAndSorting) {
  TSharedChosenFilesClass set;
  // An empty set has no divisions.
  EXPECT_TRUE(set.ComputedByteDivisions(4).empty());
  auto add = [&](const char16_t* name, int64_t size, const std::string& folder) {
    TChosenFile_BaseRec r;
    r.name = name;
    r.size = size;
    set.AddedAFile(r, folder);
  };
  add(u"b.txt", 4, "/one");
  add(u"A.txt", 3, "/one");
  add(u"c.txt", 3, "/two");
  // 10 bytes in 3 parts gives bounds of 10 * k / 3 in whole bytes: 3, 6, then the total 10; one
  // part is the total and zero parts give none.
  EXPECT_EQ(set.ComputedByteDivisions(3), (std::vector<int64_t>{3, 6, 10}));
  EXPECT_EQ(set.ComputedByteDivisions(1), (std::vector<int64_t>{10}));
  EXPECT_TRUE(set.ComputedByteDivisions(0).empty());

  // Index 1 is the last text of /one, so it finishes a folder without starting one; index 2 starts
  // /two.
  auto d = set.GetFullFileDetails(1);
  EXPECT_EQ(d.folder, "/one");
  EXPECT_FALSE(d.starting_a_folder);
  EXPECT_TRUE(d.finishing_a_folder);
  EXPECT_TRUE(set.GetFullFileDetails(2).starting_a_folder);
  size_t bad = 0;
  // An index past the set passes it to on_error and returns an empty record.
  set.on_error = [&](size_t i) { bad = i; };
  EXPECT_EQ(set.GetFullFileDetails(7).rec.size, 0);
  EXPECT_EQ(bad, 7u);

  set.SetSortTo(TChosenFileSort_type::chosen_nome_arquivo);
  set.DoASort(true);
  EXPECT_EQ(set.File(0).name, u"A.txt");  // case ignored
  // With DoASort(false) the 4-byte b.txt leads, then the two 3-byte texts in name order.
  set.SetSortTo(TChosenFileSort_type::chosen_tamanho, TChosenFileSort_type::chosen_nome_arquivo);
  set.DoASort(false);
  EXPECT_EQ(set.File(0).name, u"b.txt");
  EXPECT_EQ(set.File(1).name, u"A.txt");
  EXPECT_EQ(set.File(2).name, u"c.txt");

  T1ChosenFileAlteredFields changes;
  changes.detected_format = TOVFileFormat::utf16be;
  changes.wanted_state = 1;
  changes.copied_to_temp = true;
  set.AdjustDetailsOf(2, changes, 120);
  // utf16be is stored as format 8.
  EXPECT_EQ(set.File(2).format, 8);
  EXPECT_EQ(set.File(2).wanted, 1);
  EXPECT_EQ(set.File(2).words, 120);
  // copied_to_temp moves the text's folder to one named from the OVTemp resource under its own.
  EXPECT_EQ(set.FolderName(2), "/two/" + std::string(ResourceString(Res::OVTemp)));
  set.AdjustDetailsOf(2, changes);
  EXPECT_EQ(set.File(2).words, 120);  // no count given: kept
}

}  // namespace
}  // namespace orvel
