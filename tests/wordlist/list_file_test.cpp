// List files: byte layout at hand-computed offsets, save-load-save identity, entries kept out of
// saving, refusal of damaged or foreign files, safe saving, and batch results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/zip_archive.h"
#include "wordlist/holder.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  ByteReader r(b, "test");
  r.Seek(at);
  return r.Get<int32_t>();
}

class ListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-listfile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  // A holder with two words (the frequency order puts "beta" first) and one note line.
  void Fill(T_WholeWordlistHolder& h) {
    auto& wl = h.WordList();
    wl.AddRow({u"alpha", 2, 1, 0.5f});
    wl.AddRow({u"beta", 7, 2, 0.25f});
    wl.SetSortSettingsToDefault(true);
    wl.DoASort();
    wl.DoAnyFreqSorting();
    h.MutableNotes() = {"n"};
  }
  std::vector<uint8_t> Bytes(const fs::path& p) { return ReadWholeFile(p); }
  // Offset of the first difference (the size of the shorter when one is a prefix), or -1.
  static int64_t FirstDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (a[i] != b[i]) return static_cast<int64_t>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<int64_t>(std::min(a.size(), b.size()));
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  SettingsStore store_;
  fs::path dir_;
};

TEST_F(ListFileTest, HeaderHolderBlockAndFirstEntryAtTheirOffsets) {
  T_WholeWordlistHolder h(store_);
  Fill(h);
  const fs::path saved = h.SaveToFile(dir_ / "a", 300, 5, 400);
  EXPECT_EQ(saved.extension(), ".lst");  // default extension added
  const auto b = Bytes(saved);

  // File header.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "OVWL");
  EXPECT_EQ(I32(b, 4), -5);
  EXPECT_EQ(I32(b, 8), 300);
  EXPECT_EQ(I32(b, 12), 400);
  EXPECT_EQ(b[16], 14);
  EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 31), "ORVEL_WORDLIST");
  EXPECT_EQ(b[56], 9);
  // Holder block: version, main list count, then the empty parent name (UTF-16 form, 0 units).
  EXPECT_EQ(I32(b, 57), 19);
  EXPECT_EQ(I32(b, 57 + 56), 2);
  EXPECT_EQ(b[521], 0x02);
  EXPECT_EQ(I32(b, 522), 0);
  // Word-list settings (24 bytes at 526): sttr_basis 1000.
  EXPECT_EQ(b[526] | (b[527] << 8), 1000);
  // Notes at 550: form 1, one line "n".
  EXPECT_EQ(b[550], 1);
  EXPECT_EQ(I32(b, 551), 1);
  EXPECT_EQ(b[555], 0x02);
  EXPECT_EQ(b[560], 'n');
  // Text settings at 562, byte 2 marked saved.
  EXPECT_EQ(b[564], 1);
  // Word list at 3590: flag byte, N = 2, the frequency order (beta = entry 1 first).
  EXPECT_EQ(b[3590], 0);
  EXPECT_EQ(I32(b, 3591), 2);
  EXPECT_EQ(I32(b, 3595), 1);
  EXPECT_EQ(I32(b, 3599), 0);
  // Base list header at 3603: form 1, type 0, version 24, 2 entries, 0 not saved.
  EXPECT_EQ(b[3603], 1);
  EXPECT_EQ(b[3604], 0);
  EXPECT_EQ(I32(b, 3605), 24);
  EXPECT_EQ(I32(b, 3609), 2);
  EXPECT_EQ(I32(b, 3613), 0);
  // Sort settings at 3619: the int32 at offset 12 is set.
  EXPECT_EQ(I32(b, 3619 + 12), 1);
  // Width byte (UTF-16) and reserved byte, then the first entry "alpha".
  EXPECT_EQ(b[3723], 1);
  EXPECT_EQ(b[3724], 0);
  EXPECT_EQ(I32(b, 3725), 1);   // n_texts
  EXPECT_EQ(I32(b, 3729), 2);   // freq
  EXPECT_EQ(b[3737], 0x03);     // word as a block of UTF-16 units
  EXPECT_EQ(I32(b, 3738), 10);  // 5 units
  EXPECT_EQ(b[3742], 'a');
  EXPECT_EQ(b[3743], 0);
  // Colours close the file: 192 bytes; the heading colour is the second.
  EXPECT_EQ(I32(b, b.size() - 192 + 4), 0x000080);
}

TEST_F(ListFileTest, SaveLoadSaveGivesIdenticalBytes) {
  store_.text().tag_treatment = 1;  // a list with affixes was made with tags marked
  T_WholeWordlistHolder h(store_);
  Fill(h);
  h.WordList().Entry(0).category = u"set A";
  h.WordList().Entry(1).SetPrefix(u"<b>");
  TOne_text_stats_rec rec;
  rec.file_name = u"/corpus/one.txt";
  rec.tokens_used = 9;
  h.Stats().AddFormatted(rec);
  const auto a = h.SaveToFile(dir_ / "a.lst");

  T_WholeWordlistHolder back(store_);
  EXPECT_TRUE(back.ReadWholeFromFile(a));
  EXPECT_EQ(back.OpenedFilename(), a);
  ASSERT_EQ(back.WordList().Count(), 2u);
  EXPECT_EQ(back.WordList().Entry(1).MainWordPrefix(), u"<b>");
  EXPECT_EQ(back.WordList().Entry(0).category, u"set A");
  EXPECT_EQ(back.WordList().FreqNums(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(back.Notes(), std::vector<std::string>{"n"});
  ASSERT_EQ(back.Stats().Count(), 1u);
  EXPECT_EQ(back.Stats().FullName(0), u"/corpus/one.txt");
  const auto b = back.SaveToFile(dir_ / "b.lst");
  EXPECT_EQ(FirstDiff(Bytes(a), Bytes(b)), -1);
}

// Extra columns: their count in the byte after the width, their headings, and each entry's
// values after its data; the list is version 25, and saving what was read gives the same bytes.
TEST_F(ListFileTest, ExtraColumnsAtTheirOffsetsAndRoundTrip) {
  T_WholeWordlistHolder h(store_);
  Fill(h);
  auto& wl = h.WordList();
  wl.extra_columns = {u"DP", u"R"};
  const float alpha[] = {0.25f, 3.0f};
  wl.Entry(0).SetExtra(alpha);  // "beta" has none: NaN is written
  const auto a = h.SaveToFile(dir_ / "x.lst");
  const auto b = Bytes(a);
  EXPECT_EQ(I32(b, 3605), 25);  // version
  EXPECT_EQ(b[3723], 1);        // UTF-16
  EXPECT_EQ(b[3724], 2);        // two extra columns
  EXPECT_EQ(b[3725], 0x03);     // "DP": 2 units
  EXPECT_EQ(I32(b, 3726), 4);
  EXPECT_EQ(b[3730], 'D');
  EXPECT_EQ(b[3732], 'P');
  EXPECT_EQ(b[3734], 0x03);  // "R": 1 unit
  EXPECT_EQ(I32(b, 3735), 2);
  // "alpha": 12 bytes of data, word (5 + 10), empty prefix and suffix (5 each), then the values.
  const size_t entry = 3741;
  EXPECT_EQ(I32(b, entry + 4), 2);
  const size_t values = entry + 12 + 15 + 10;
  ByteReader r(b, "test");
  r.Seek(values);
  EXPECT_EQ(r.Get<float>(), 0.25f);
  EXPECT_EQ(r.Get<float>(), 3.0f);
  EXPECT_EQ(r.Get<uint8_t>(), 0);  // no private object
  EXPECT_EQ(r.Get<uint8_t>(), 0);  // no joined entries
  r.Skip(12 + 13 + 10);            // "beta": data, word (5 + 8), empty prefix and suffix
  EXPECT_TRUE(std::isnan(r.Get<float>()));

  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(a);
  EXPECT_EQ(back.WordList().extra_columns, wl.extra_columns);
  const auto cols = back.WordList().Columns();
  ASSERT_EQ(cols.size(), static_cast<size_t>(wl_col::kCount + 2));
  EXPECT_EQ(cols[wl_col::kCount].name, "DP");
  EXPECT_EQ(FirstDiff(b, Bytes(back.SaveToFile(dir_ / "y.lst"))), -1);
  // A damaged count of extra columns is refused, naming the block.
  auto bad = b;
  bad[3724] = 200;
  const auto p = Write("bad.lst", std::string(bad.begin(), bad.end()));
  T_WholeWordlistHolder none(store_);
  try {
    none.ReadWholeFromFile(p);
    ADD_FAILURE() << "read a damaged list";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("extra columns"), std::string::npos) << e.what();
  }
}

TEST_F(ListFileTest, EmptyListRoundTrips) {
  T_WholeWordlistHolder h(store_);
  const auto a = h.SaveToFile(dir_ / "e.lst");
  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(a);
  EXPECT_EQ(back.WordList().Count(), 0u);
  EXPECT_EQ(FirstDiff(Bytes(a), Bytes(back.SaveToFile(dir_ / "e2.lst"))), -1);
}

TEST_F(ListFileTest, EntriesNotForSavingAreLeftOutAndTheCountCorrected) {
  T_WholeWordlistHolder h(store_);
  auto& wl = h.WordList();
  wl.AddRow({u"of the", 3, 1, 0});   // a cluster
  wl.AddRow({u"the * of", 2, 1, 0}); // a phrase frame
  wl.AddRow({u"word", 5, 1, 0});
  wl.DoAnyFreqSorting();
  h.save_no_clusters = true;  // clusters out, phrase frames kept
  const auto a = h.SaveToFile(dir_ / "c.lst");
  const auto b = Bytes(a);
  EXPECT_EQ(I32(b, 57 + 56), 2);  // main list count
  // 3 entries in memory, 2 written: N = 2 and the header's count corrected to 2.
  const size_t wl_at = 3590 - 7;  // no notes: a 5-byte notes block instead of 12
  EXPECT_EQ(I32(b, wl_at + 1), 2);
  const size_t header_at = wl_at + 5 + 2 * 4;
  EXPECT_EQ(I32(b, header_at + 6), 2);
  EXPECT_EQ(I32(b, header_at + 10), 0);

  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(a);
  ASSERT_EQ(back.WordList().Count(), 2u);
  EXPECT_EQ(back.WordList().Find_Word(u"of the"), -1);
  EXPECT_GE(back.WordList().Find_Word(u"the * of"), 0);
  EXPECT_GE(back.WordList().Find_Word(u"word"), 0);
}

TEST_F(ListFileTest, DamagedAndForeignFilesAreRefusedNamingFileAndBlock) {
  T_WholeWordlistHolder h(store_);
  Fill(h);
  const auto good = Bytes(h.SaveToFile(dir_ / "g.lst"));
  auto expect_refused = [&](const std::string& name, const std::vector<uint8_t>& bytes, const std::string& block) {
    const fs::path p = Write(name, std::string(bytes.begin(), bytes.end()));
    T_WholeWordlistHolder r(store_);
    try {
      r.ReadWholeFromFile(p);
      ADD_FAILURE() << name << " was read";
    } catch (const FileError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(p.string()), std::string::npos) << what;
      EXPECT_NE(what.find(block), std::string::npos) << what;
    }
    EXPECT_TRUE(r.OpenedFilename().empty());
  };
  // Cut inside the first entry; cut inside the header.
  expect_refused("cut.lst", std::vector<uint8_t>(good.begin(), good.begin() + 3740), "(word list)");
  expect_refused("short.lst", std::vector<uint8_t>(good.begin(), good.begin() + 30), "(file header)");
  // Another tool's signature.
  auto other = good;
  other[0] = 'X';
  expect_refused("other.lst", other, "not a list file of this tool");
  // An impossible frequency-order length: nothing is allocated from it.
  auto huge = good;
  PatchInt32(huge, 3591, 0x7FFFFFF0);
  expect_refused("huge.lst", huge, "impossible frequency-order length");
  // An entry count the bytes left cannot hold.
  auto many = good;
  PatchInt32(many, 3609, 0x7FFFFFF0);
  expect_refused("many.lst", many, "impossible entry count");
  // A word length past the end.
  auto word = good;
  PatchInt32(word, 3738, 0x7FFFFFF0);
  expect_refused("word.lst", word, "truncated");
  // List types whose blocks do not exist yet.
  auto rel = good;
  const std::string sig = "ORVEL_RELATIONSHIPS";
  rel[16] = static_cast<uint8_t>(sig.size());
  std::copy(sig.begin(), sig.end(), rel.begin() + 17);
  expect_refused("rel.lst", rel, "cannot be saved or read yet");
}

TEST_F(ListFileTest, FailedSaveLeavesTheOldFileAndSaysSo) {
  T_WholeWordlistHolder h(store_);
  Fill(h);
  const auto path = h.SaveToFile(dir_ / "keep.lst");
  const auto before = Bytes(path);
  // A count that does not fit the file's 32-bit field fails the save half-way.
  h.WordList().AddRow({u"gamma", 1, 1, 0});
  h.Stats().Overall().tokens_used = int64_t{1} << 40;
  EXPECT_THROW(h.SaveToFile(path), Error);
  EXPECT_EQ(Bytes(path), before);
  // A target that cannot be replaced (a folder): the message says the old file is unchanged and
  // no temporary file is left behind.
  h.Stats().Overall().tokens_used = 0;
  fs::create_directories(dir_ / "folder.lst" / "x");
  try {
    h.SaveToFile(dir_ / "folder.lst");
    ADD_FAILURE() << "saved over a folder";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("unchanged"), std::string::npos);
  }
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST_F(ListFileTest, OlderHolderVersionHasTwentyBytesInsteadOfAName) {
  T_WholeWordlistHolder h(store_);
  Fill(h);
  auto b = Bytes(h.SaveToFile(dir_ / "v.lst"));
  // Version 17: the 5-byte empty name becomes 20 bytes of old fields.
  PatchInt32(b, 57, 17);
  b.erase(b.begin() + 521, b.begin() + 526);
  b.insert(b.begin() + 521, 20, 0xEE);
  const fs::path p = Write("old.lst", std::string(b.begin(), b.end()));
  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(p);
  EXPECT_EQ(back.WordList().Count(), 2u);
  EXPECT_EQ(back.HolderBlock().OrvelHolderVersion, 17);
}

// --- batch results ---

class BatchTest : public ListFileTest {
 protected:
  void RunBatch(T_WholeWordlistHolder& h, const std::vector<fs::path>& paths, int mode) {
    TSharedChosenFilesClass chosen;
    for (const auto& p : paths) chosen.AddPath(p.string(), true);
    int32_t converted = 0;
    h.MakeWordlist(chosen, mode, converted);
  }
};

TEST_F(BatchTest, ModeOneZipsOneListPerTextIntoOneArchive) {
  Write("in/a.txt", "one two two");
  Write("in/b.txt", "three");
  Write("in/c.txt", "four four four");
  T_WholeWordlistHolder h(store_);
  h.batch.BatchRootFolder = dir_ / "out";
  h.batch.zip_results = true;
  ASSERT_NO_THROW(RunBatch(h, {dir_ / "in"}, 1));
  const fs::path zip = dir_ / "out" / "out.zip";
  ASSERT_TRUE(fs::exists(zip));
  ZipReader r(zip);
  ASSERT_EQ(r.EntryCount(), 3u);
  std::vector<std::string> names;
  for (size_t i = 0; i < 3; ++i) names.push_back(r.EntryName(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.lst", "b.lst", "c.lst"}));
  // Each entry is a whole list of its own text.
  const auto bytes = r.Extract(0);
  const fs::path one = Write("one.lst", std::string(bytes.begin(), bytes.end()));
  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(one);
  EXPECT_EQ(back.Stats().Count(), 1u);
  EXPECT_GE(back.WordList().Count(), 1u);
  EXPECT_EQ(back.Notes().at(1), "# " + std::to_string(1 + std::distance(names.begin(),
                                          std::find(names.begin(), names.end(), r.EntryName(0)))));
  // Nothing but the archive in the output folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator{}), 1);
}

TEST_F(BatchTest, ModeThreePoolsEachFolderIntoOneList) {
  Write("in/x/a.txt", "cat dog");
  Write("in/x/b.txt", "cat");
  Write("in/y/c.txt", "bird");
  T_WholeWordlistHolder h(store_);
  h.batch.BatchRootFolder = dir_ / "out";
  ASSERT_NO_THROW(RunBatch(h, {dir_ / "in" / "x", dir_ / "in" / "y"}, 3));
  ASSERT_EQ(h.BatchSavedFiles().size(), 2u);
  T_WholeWordlistHolder x(store_);
  x.ReadWholeFromFile(h.BatchSavedFiles()[0]);
  EXPECT_EQ(x.Stats().Count(), 2u);
  const auto cat = x.WordList().Find_Word(u"CAT");
  ASSERT_GE(cat, 0);
  EXPECT_EQ(x.WordList().Entry(static_cast<size_t>(cat)).MainWordFrequency(), 2);
  T_WholeWordlistHolder y(store_);
  y.ReadWholeFromFile(h.BatchSavedFiles()[1]);
  EXPECT_EQ(y.Stats().Count(), 1u);
  EXPECT_EQ(y.WordList().Count(), 1u);
}

// Beyond the archive's count the results of each result folder get an archive of their own;
// at the count itself, one archive takes them all. Small counts stand in for 512 and 65,435.
TEST_F(BatchTest, ArchivesSplitByResultFolderBeyondTheirCount) {
  for (const char* name : {"a", "b", "c", "d", "e"}) Write(std::string("in/") + name + ".txt", name + std::string(" word"));
  struct Case {
    size_t per_archive;
    std::vector<std::pair<std::string, size_t>> archives;  // name and entries
  } cases[] = {
      {5, {{"out.zip", 5}}},
      {4, {{"out_0.zip", 2}, {"out_1.zip", 2}, {"out_2.zip", 1}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "out");
    T_WholeWordlistHolder h(store_);
    h.batch.BatchRootFolder = dir_ / "out";
    h.batch.zip_results = true;
    h.batch.files_per_folder = 2;
    h.batch.files_per_archive = c.per_archive;
    ASSERT_NO_THROW(RunBatch(h, {dir_ / "in"}, 1));
    std::vector<std::pair<std::string, size_t>> got;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      got.emplace_back(e.path().filename().string(), ZipReader(e.path()).EntryCount());
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.archives) << c.per_archive;
  }
}

TEST(BatchFolders, ArchivesNamedByResultFolder) {
  const std::vector<fs::path> files = {"/t/0/vIf6lzn/a.lst", "/t/0/vIf6lzn/b.lst", "/t/1/vIf6lzn/a.lst"};
  const auto one = BatchArchives("/r/out.zip", files, 3);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].archive, fs::path("/r/out.zip"));
  const auto two = BatchArchives("/r/out.zip", files, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].archive, fs::path("/r/out_0.zip"));
  EXPECT_EQ(two[0].files.size(), 2u);
  EXPECT_EQ(two[1].archive, fs::path("/r/out_1.zip"));
  EXPECT_EQ(two[1].files, std::vector<fs::path>{"/t/1/vIf6lzn/a.lst"});
}

TEST(BatchFolders, SubfoldersBeyond512Results) {
  EXPECT_EQ(BatchResultFolder("/r", 5, 100), fs::path("/r"));
  EXPECT_EQ(BatchResultFolder("/r", 0, 600), fs::path("/r/0/vIf6lzn"));
  EXPECT_EQ(BatchResultFolder("/r", 599, 600), fs::path("/r/1/vIf6lzn"));
}

}  // namespace
}  // namespace orvel
