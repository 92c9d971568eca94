// Statistics record image, running triples and their union, and the statistics list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ovm/stats_list.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/string_io.h"

namespace orvel {
namespace {

// Assembles a little-endian 32-bit value. The top byte is widened to unsigned before its shift, so
// bit 31 does not overflow a signed int.
int32_t I32At(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<int32_t>(b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24);
}
// Takes the same four bytes as the bit pattern of a float, copied with memcpy.
float F32At(const std::vector<uint8_t>& b, size_t off) {
  uint32_t u = static_cast<uint32_t>(I32At(b, off));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Each checked field gets a distinct value so its offset in the image can be recognised;
// word_lengths[0] stays zero.
TOne_text_stats_rec Sample() {
  TOne_text_stats_rec r;
  r.tokens_used = 1001;
  r.sentences = {3, 4.0, 2.5, 0};
  r.paragraphs = {2, 6.0, 1.5, 0};
  r.headings = {1, 2.0, 0, 0};
  r.sections = {4, 3.0, 0.5, 0};
  r.tokens_in_text = 1004;
  r.stop_tokens = 7;
  r.stop_types = 8;
  r.numbers_removed = 3;
  r.types = 400;
  r.sttr_basis = 1000;
  r.sum_of_entries = 1001;
  r.text_date = 2460000.5;
  r.file_size = 0xFFFFFFF0u;
  r.sttr = {1, 412.0, 0, 0};
  for (int i = 1; i <= 50; ++i) r.word_lengths[static_cast<size_t>(i)] = i * 10;
  r.text_number = 5;
  r.folder_index = 2;
  r.centrality = {11, 12};
  r.file_name = u"a.txt";
  return r;
}

TEST(StatsRecord, ImageAtHandCheckedOffsets) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  Sample().WriteImage(w);
  // The image has a fixed size of 360 bytes, and the file name is not part of it.
  ASSERT_EQ(b.size(), 360u);
  EXPECT_EQ(I32At(b, 0), 1001);
  // Each triple takes 12 bytes: a 32-bit count, then mean and deviation as 32-bit floats. So
  // sentences, paragraphs, headings and sections start at 12, 24, 36 and 48.
  EXPECT_EQ(I32At(b, 12), 3);
  EXPECT_EQ(F32At(b, 16), 4.0f);
  EXPECT_EQ(F32At(b, 20), 2.5f);
  EXPECT_EQ(I32At(b, 24), 2);
  EXPECT_EQ(I32At(b, 36), 1);
  EXPECT_EQ(I32At(b, 48), 4);
  EXPECT_EQ(I32At(b, 60), 1004);
  EXPECT_EQ(I32At(b, 64), 7);
  EXPECT_EQ(I32At(b, 68), 8);
  EXPECT_EQ(I32At(b, 72), 3);
  EXPECT_EQ(I32At(b, 76), 400);
  EXPECT_EQ(I32At(b, 80), 1000);
  EXPECT_EQ(I32At(b, 84), 1001);
  double d;
  // The text date is an 8-byte double at offset 88.
  std::memcpy(&d, b.data() + 88, 8);
  EXPECT_EQ(d, 2460000.5);
  // The file size is read as unsigned, so a value with its top bit set survives.
  EXPECT_EQ(static_cast<uint32_t>(I32At(b, 100)), 0xFFFFFFF0u);
  EXPECT_EQ(I32At(b, 104), 1);
  EXPECT_EQ(F32At(b, 108), 412.0f);
  // 51 word-length slots, for indices 0 to 50, take 4 bytes each and run from offset 116 to 316.
  EXPECT_EQ(I32At(b, 116), 0);        // word_lengths[0]
  EXPECT_EQ(I32At(b, 120), 10);       // word_lengths[1]
  EXPECT_EQ(I32At(b, 316), 500);      // word_lengths[50]
  EXPECT_EQ(I32At(b, 320), 5);
  EXPECT_EQ(I32At(b, 324), 2);
  EXPECT_EQ(I32At(b, 328), 11);
  EXPECT_EQ(I32At(b, 332), 12);
  // A sentinel follows the last field, and zero bytes pad the image to 360.
  EXPECT_EQ(I32At(b, 336), kStatsSentinel);
  for (size_t i = 340; i < 360; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(StatsRecord, SaveLoadSaveAndRefusals) {
  TOVBaseStatsEntry e(Sample());
  std::vector<uint8_t> first;
  ByteWriter w(first);
  e.SaveToStream(w);
  ByteReader r(first, "test.lst: statistics");
  // The second argument is the current basis, which replaces a stored basis of 0, as the end of
  // this test shows.
  auto back = TOVBaseStatsEntry::ReadFromStream(r, 1000);
  EXPECT_EQ(back->Data().file_name, u"a.txt");
  std::vector<uint8_t> second;
  ByteWriter w2(second);
  back->SaveToStream(w2);
  // Reading back and saving again must give identical bytes.
  EXPECT_EQ(first, second);
  // A short image is refused with the block named; a count too big for 32 bits is an error.
  std::vector<uint8_t> shorter(first.begin(), first.begin() + 200);
  ByteReader rs(shorter, "test.lst: statistics");
  EXPECT_THROW(TOVBaseStatsEntry::ReadFromStream(rs, 1000), FileError);
  auto big = Sample();
  // 2^33 does not fit in the 32-bit slot, so writing throws instead of truncating.
  big.tokens_used = int64_t{1} << 33;
  std::vector<uint8_t> b;
  ByteWriter wb(b);
  EXPECT_THROW(big.WriteImage(wb), Error);
  // An entry whose basis is 0 takes the current one.
  auto no_basis = Sample();
  no_basis.sttr_basis = 0;
  std::vector<uint8_t> nb;
  ByteWriter wn(nb);
  TOVBaseStatsEntry(no_basis).SaveToStream(wn);
  ByteReader rn(nb, "x");
  EXPECT_EQ(TOVBaseStatsEntry::ReadFromStream(rn, 500)->Data().sttr_basis, 500);
}

TEST(StatsTriple, RunningUpdateAndUnion) {
  // 2, 3, 7: mean 4, sd sqrt(7). 10, 12: mean 11, sd sqrt(2). Union 2,3,7,10,12: mean 6.8,
  // sd sqrt(((4.8)^2 + 3.8^2 + 0.2^2 + 3.2^2 + 5.2^2) / 4) = sqrt(74.8 / 4).
  TStatsTriple a, b, all;
  // The deviation uses n - 1. For 2, 3, 7 the squared distances from 4 are 4 + 1 + 9 = 14, and 14
  // / 2 = 7.
  for (double x : {2.0, 3.0, 7.0}) a.Add(x);
  for (double x : {10.0, 12.0}) b.Add(x);
  // 0 and -1 are not counted, so all holds the same five values as a and b together.
  for (double x : {2.0, 3.0, 7.0, 10.0, 12.0, 0.0, -1.0}) all.Add(x);
  a.Finalise();
  b.Finalise();
  all.Finalise();
  EXPECT_DOUBLE_EQ(a.mean, 4.0);
  EXPECT_NEAR(a.deviation, std::sqrt(7.0), 1e-12);
  EXPECT_EQ(all.count, 5);
  EXPECT_NEAR(all.deviation, std::sqrt(74.8 / 4), 1e-12);
  // The union is computed from the two finished triples alone, without the raw values, and must
  // equal the direct figures.
  auto u = MergedTextStats(a, b);
  EXPECT_EQ(u.count, 5);
  EXPECT_NEAR(u.mean, 6.8, 1e-12);
  EXPECT_NEAR(u.deviation, all.deviation, 1e-12);
  TStatsTriple one;
  one.Add(5);
  one.Finalise();
  // A single value gives deviation 0.
  EXPECT_EQ(one.deviation, 0.0);
  // Merging in an empty triple leaves the other triple's mean unchanged.
  EXPECT_EQ(MergedTextStats(TStatsTriple{}, a).mean, a.mean);
}

// Builds a one-text record with the given path and counts; tokens_used and tokens_in_text are set
// to the same value.
TOne_text_stats_rec Text(const std::u16string& path, int64_t tokens, int64_t types) {
  TOne_text_stats_rec r;
  r.file_name = path;
  r.tokens_used = tokens;
  r.tokens_in_text = tokens;
  r.types = types;
  r.sttr_basis = 1000;
  r.text_date = 2460000.5;
  return r;
}

TEST(StatsList, FoldersRowsAndCells) {
  TOVStatsList l;
  l.AddFormatted(Text(u"/data/a/one.txt", 200, 50));
  // One text: no overall row; row 0 is the text and its number cell is blank.
  EXPECT_EQ(l.RowCount(), 1u);
  EXPECT_FALSE(l.Cell(0, stats_col::kRow).HasValue());
  EXPECT_EQ(l.Cell(0, stats_col::kName).text, "one.txt");
  // TTR is types per token as a percentage: 50 / 200 x 100 = 25.
  EXPECT_DOUBLE_EQ(l.Cell(0, stats_col::kTTR).value, 25.0);
  l.AddFormatted(Text(u"/data/a/two.txt", 0, 0));
  l.AddFormatted(Text(u"/data/b/three.txt", 100, 10));
  // Texts in /data/a and /data/b give two folders.
  EXPECT_EQ(l.Folders().size(), 2u);
  EXPECT_EQ(l.FullName(2), u"/data/b/three.txt");
  // DataFormatted returns the full path, while the entry itself keeps only the bare name.
  EXPECT_EQ(l.DataFormatted(1).file_name, u"/data/a/two.txt");
  EXPECT_EQ(l.Entry(1).Data().file_name, u"two.txt");
  // Three texts plus the Overall row at 0, which shifts the texts to rows 1-3.
  EXPECT_EQ(l.RowCount(), 4u);
  EXPECT_EQ(l.Cell(0, stats_col::kName).text, "Overall");
  EXPECT_DOUBLE_EQ(l.Cell(1, stats_col::kRow).value, 1);
  // Row 2 is two.txt.
  EXPECT_FALSE(l.Cell(2, stats_col::kTTR).HasValue());  // tokens_used 0: blank
  // The search ignores case and returns the entry index, not the row.
  EXPECT_EQ(l.Find_Word(u"THREE.TXT"), 2);
  l.ComputeTotalWordStats();
  // 200 + 0 + 100 = 300.
  EXPECT_EQ(l.Overall().tokens_used, 300);
  EXPECT_EQ(TOVStatsList::Columns(StatsLayout::Statistics).size(), 78u);

  // With false, token counts 200, 100, 0 put one.txt first and two.txt last.
  l.SortByColumn(stats_col::kTokensUsed, false);
  EXPECT_EQ(l.Entry(0).Data().file_name, u"one.txt");
  EXPECT_EQ(l.Entry(2).Data().file_name, u"two.txt");
  l.SortByColumn(stats_col::kName);
  EXPECT_EQ(l.Entry(0).Data().file_name, u"one.txt");
  // two.txt comes before three.txt, which would not happen if the bare name alone decided the
  // order.
  EXPECT_EQ(l.Entry(1).Data().file_name, u"two.txt");

  l.ConvertToFilenamesList();
  // The Overall row is dropped, leaving one row per text. Column 1 holds the full path and column
  // 3 the formatted text date.
  EXPECT_EQ(l.RowCount(), 3u);
  EXPECT_EQ(l.Cell(2, 1).text, "/data/b/three.txt");
  EXPECT_EQ(l.Cell(2, 3).text, "2023.02.25");
}

TEST(StatsList, StopListInfoAndMerge) {
  TOVStatsList a, b;
  a.AddFormatted(Text(u"/d/x.txt", 10, 5));
  a.Overall().word_lengths[3] = 6;
  a.Overall().types = 20;
  a.Overall().tokens_used = 100;
  std::array<int64_t, 51> stopped{};
  stopped[3] = 2;
  // Removes 4 stop types, 9 stop tokens and the per-length counts: types 20 - 4 = 16, tokens 100 -
  // 9 = 91, and length 3 falls from 6 - 2 = 4.
  a.SetStopListInfo(4, 9, stopped);
  EXPECT_EQ(a.Overall().types, 16);
  EXPECT_EQ(a.Overall().tokens_used, 91);
  EXPECT_EQ(a.Overall().word_lengths[3], 4);
  EXPECT_EQ(a.Overall().stop_tokens, 9);

  b.AddFormatted(Text(u"/d/x.txt", 10, 5));
  b.AddFormatted(Text(u"/d/y.txt", 30, 5));
  for (double x : {2.0, 3.0, 7.0}) a.Overall().sentences.Add(x);
  for (double x : {10.0, 12.0}) b.Overall().sentences.Add(x);
  a.Overall().sentences.Finalise();
  b.Overall().sentences.Finalise();
  a.Overall().sttr = {2, 400, 10, 0};
  b.Overall().sttr = {2, 500, 10, 0};
  // b's overall triples are merged into a's as in StatsTriple, and 33 becomes the overall type
  // count.
  a.MergeWith(b, 33, 500, 1000);
  EXPECT_EQ(a.Count(), 2u);  // x.txt is not added twice
  EXPECT_EQ(a.Overall().types, 33);
  EXPECT_EQ(a.Overall().sttr.mean, 0.0);  // different bases
  EXPECT_EQ(a.Overall().sentences.count, 5);
  EXPECT_NEAR(a.Overall().sentences.mean, 6.8, 1e-12);
  EXPECT_NEAR(a.Overall().sentences.deviation, std::sqrt(74.8 / 4), 1e-9);
}

TEST(StatsList, TailRoundTripAndFilesStillExisting) {
  auto dir = std::filesystem::temp_directory_path() / "orvel_stats_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "here.txt") << "x";
  TOVStatsList l;
  const std::u16string d = FromUtf8(dir.string());
  l.AddFormatted(Text(d + u"/here.txt", 1, 1));
  l.AddFormatted(Text(u"/no/such/folder/a.txt", 1, 1));
  l.AddFormatted(Text(u"/no/such/folder/b.txt", 1, 1));
  // Only the file created in the temporary folder exists, and each entry's found flag is set by
  // the check.
  EXPECT_EQ(l.FilesStillExisting(), 1);
  EXPECT_EQ(l.Entry(0).found, 1);
  EXPECT_EQ(l.Entry(2).found, 0);

  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  l.SaveTailToStream(w);
  TOVStatsList back;
  ByteReader r(bytes, "t.lst: statistics");
  back.ReadTailFromStream(r, 1000);
  EXPECT_EQ(back.Folders(), l.Folders());
  // The overall record read back is named Overall.
  EXPECT_EQ(back.Overall().file_name, u"Overall");
  // A folder count the bytes cannot hold is refused before anything is allocated.
  std::vector<uint8_t> bad(bytes.begin(), bytes.begin() + 360);
  ByteWriter wb(bad);
  wb.Put<int32_t>(0x7FFFFFFF);
  ByteReader rb(bad, "t.lst: statistics");
  EXPECT_THROW(back.ReadTailFromStream(rb, 1000), FileError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel
