// Byte forms of the index files, checked at hand-computed offsets and by save-load-save.
#include <gtest/gtest.h>

#include <cstring>

#include "index/index_files.h"
#include "platform/errors.h"
#include "text/check_signature.h"

namespace orvel {
namespace {

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(IndexFiles, HeaderIs61BytesWithVersion1AndSaveWidthMinus1) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  WriteIndexHeader(w, 7, "x.tokens");
  ASSERT_EQ(b.size(), 61u);
  EXPECT_EQ(U32At(b, 0), 0x4C57564Fu);  // "OVWL"
  EXPECT_EQ(U32At(b, 4), 0u);
  EXPECT_EQ(U32At(b, 8), 1u);            // version
  EXPECT_EQ(U32At(b, 12), 0xFFFFFFFFu);  // save width -1
  EXPECT_EQ(b[16], 20);                  // "ORVEL_INDEX_WORDLIST"
  EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 37), "ORVEL_INDEX_WORDLIST");
  for (size_t i = 37; i < 57; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(U32At(b, 57), 7u);
  ByteReader r(b, "x.tokens");
  EXPECT_EQ(ReadIndexHeader(r), 7);
}

TEST(IndexFiles, TokenRecordIs16LittleEndianBytes) {
  TTokensFileRec rec{0x20000005u, -1, 3, 0x01020304};
  uint8_t b[16];
  rec.ToBytes(b);
  const uint8_t want[16] = {0x05, 0, 0, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(b, want, 16), 0);
  EXPECT_EQ(TTokensFileRec::FromBytes(b), rec);
  EXPECT_EQ(rec.Type(), 5u);
  EXPECT_EQ(rec.Feature(), 2);
}

TEST(IndexFiles, RunningWordsBaseIsStoredNegated) {
  EXPECT_EQ(TWordlist_index_settings_rec::EncodeBase(0), -1);
  EXPECT_EQ(TWordlist_index_settings_rec::EncodeBase(41), -42);
  EXPECT_EQ(TWordlist_index_settings_rec::DecodeBase(-42), 41);
  EXPECT_EQ(TWordlist_index_settings_rec::DecodeBase(17), 17);  // an old block: as it stands
  EXPECT_THROW(TWordlist_index_settings_rec::EncodeBase(INT32_MAX), Error);
  TWordlist_index_settings_rec s;
  EXPECT_EQ(s.bytes.size(), 3352u);
  EXPECT_EQ(s.I32(3244), 3);   // minimum cluster size
  EXPECT_EQ(s.F32(3252), 1.5f);
  EXPECT_EQ(s.I32(3292), 1);   // minimum load frequency
  EXPECT_EQ(s.bytes[3286], 1);  // Unicode
}

std::vector<TIndexTypeRec> TwoTypes() {
  std::vector<TIndexTypeRec> t(2);
  t[0].first_token_place = 0;
  t[0].last_token_place = 2;
  t[0].word_type_num = 0;
  t[0].last_running_word_count = 3;
  t[0].n_texts = 1;
  t[0].freq = 2;
  t[0].w = u"ab";
  t[1].first_token_place = 1;
  t[1].last_token_place = 1;
  t[1].word_type_num = 1;
  t[1].last_running_word_count = 2;
  t[1].n_texts = 1;
  t[1].freq = 1;
  t[1].w = u"c";
  return t;
}

TEST(IndexFiles, TypeFileLayoutAtHandComputedOffsets) {
  const auto types = TwoTypes();
  const auto b = TypesFileBytes(types, {"N"}, {"note"}, true, "x.types");
  EXPECT_EQ(U32At(b, 57), 2u);
  // Offset table at 61: record 0 right after the table (61 + 8 = 69); record 0 is 36 + 9 bytes
  // ("ab": form 02, count 2, two units), so record 1 starts at 114.
  EXPECT_EQ(U32At(b, 61), 69u);
  EXPECT_EQ(U32At(b, 65), 114u);
  EXPECT_EQ(U32At(b, 69), 0u);    // first token place
  EXPECT_EQ(U32At(b, 73), 2u);    // last token place
  EXPECT_EQ(U32At(b, 77), 0u);    // type number
  EXPECT_EQ(U32At(b, 81), 3u);    // running words
  EXPECT_EQ(U32At(b, 85), 1u);    // texts
  EXPECT_EQ(U32At(b, 89), 2u);    // frequency
  for (size_t i = 93; i < 105; ++i) EXPECT_EQ(b[i], 0xFF);  // spare, as made while building
  const std::vector<uint8_t> word = {0x02, 2, 0, 0, 0, 'a', 0, 'b', 0};
  EXPECT_TRUE(std::equal(word.begin(), word.end(), b.begin() + 105));
  EXPECT_EQ(U32At(b, 114 + 8), 1u);
  // Headings start right behind the last record: 114 + 36 + 7.
  const auto c = ReadTypesFile(b, "x.types", true);
  EXPECT_EQ(c.headings_start, 157u);
  EXPECT_EQ(b[157], 1);  // headings form
  ASSERT_EQ(c.types.size(), 2u);
  EXPECT_EQ(c.types, types);
  EXPECT_EQ(c.headings, std::vector<std::string>{"N"});
  EXPECT_EQ(c.notes, std::vector<std::string>{"note"});
  // Save, load, save: the same bytes.
  EXPECT_EQ(TypesFileBytes(c.types, c.headings, c.notes, true, "x.types"), b);
}

TEST(IndexFiles, Version0TypeRecordsHave24Bytes) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  TCheckSignature s;
  s.signature = kOrvelToolSignature;
  s.version = 0;
  s.field12 = 0;
  s.name = index_file::kIndexKindName;
  s.ToBytes(w);
  w.Put<int32_t>(1);
  w.Put<uint32_t>(65);  // offset of the record
  for (int32_t v : {4, 5, 0, 9, 1, 2}) w.Put<int32_t>(v);
  w.Put<uint8_t>(1);  // 8-bit word "hi"
  w.Put<uint32_t>(2);
  w.Put<uint8_t>('h');
  w.Put<uint8_t>('i');
  w.Put<uint8_t>(1);
  w.Put<int32_t>(0);
  w.Put<uint8_t>(1);
  w.Put<int32_t>(0);
  const auto c = ReadTypesFile(b, "old.types", false);
  ASSERT_EQ(c.types.size(), 1u);
  EXPECT_EQ(c.version, 0);
  EXPECT_EQ(c.types[0].first_token_place, 4);
  EXPECT_EQ(c.types[0].freq, 2);
  EXPECT_EQ(c.types[0].w, u"hi");
  for (uint8_t x : c.types[0].spare) EXPECT_EQ(x, 0);
}

// Damaged type files: each refused with the file named, never a crash.
TEST(IndexFiles, DamagedTypeFilesAreRefused) {
  const auto good = TypesFileBytes(TwoTypes(), {}, {}, true, "x.types");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
  cases.push_back({"truncated records", std::vector<uint8_t>(good.begin(), good.begin() + 100)});
  auto foreign = good;
  foreign[17] = 'X';
  cases.push_back({"foreign signature", foreign});
  auto outside = good;
  outside[65] = 0xF0;  // offset of type 1 far past the end
  outside[66] = 0xFF;
  cases.push_back({"offset outside", outside});
  auto into_table = good;
  into_table[65] = 10;  // offset of type 1 inside the header
  into_table[66] = 0;
  cases.push_back({"offset into the table", into_table});
  auto renumbered = good;
  renumbered[114 + 8] = 5;
  cases.push_back({"number not its slot", renumbered});
  auto huge = good;
  huge[57] = 0xFF;
  huge[58] = 0xFF;
  huge[59] = 0xFF;
  huge[60] = 0x7F;
  cases.push_back({"count beyond the bytes", huge});
  for (const auto& c : cases) {
    try {
      ReadTypesFile(c.bytes, "x.types", true);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("x.types"), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(IndexFiles, MarkupRoundTrip) {
  const std::vector<TIndexSectionStart> s = {{1, 10, u"<h1>"}, {2, 5000000000LL, u"chapter"}};
  const auto b = MarkupFileBytes(s, "x.markup");
  EXPECT_EQ(ReadMarkupFile(b, "x.markup"), s);
  EXPECT_EQ(MarkupFileBytes(ReadMarkupFile(b, "x.markup"), "x.markup"), b);
  auto cut = b;
  cut.resize(cut.size() - 3);
  EXPECT_THROW(ReadMarkupFile(cut, "x.markup"), FileError);
}

TEST(IndexFiles, ValuesBeyond32BitsAreErrorsNotWraps) {
  auto t = TwoTypes();
  t[0].freq = int64_t{1} << 32;
  EXPECT_THROW(TypesFileBytes(t, {}, {}, true, "x.types"), FileError);
}

}  // namespace
}  // namespace orvel
