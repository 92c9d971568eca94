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

uint64_t U64At(const std::vector<uint8_t>& b, size_t at) { return U32At(b, at) | uint64_t{U32At(b, at + 4)} << 32; }

TEST(IndexFiles, WideHeaderIs65BytesWithVersion2AndA64BitCount) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  WriteIndexHeader(w, 5000000000LL, "x.tokens", true);
  ASSERT_EQ(b.size(), 65u);
  EXPECT_EQ(U32At(b, 8), 2u);  // version: the wide form
  const std::vector<uint8_t> count = {0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0};  // 5,000,000,000
  EXPECT_TRUE(std::equal(count.begin(), count.end(), b.begin() + 57));
  ByteReader r(b, "x.tokens");
  TCheckSignature sig;
  EXPECT_EQ(ReadIndexHeader(r, &sig), 5000000000LL);
  EXPECT_TRUE(IsWideIndexFile(sig));
  // The compact header cannot hold the count; a version past the wide form is refused.
  std::vector<uint8_t> c;
  ByteWriter cw(c);
  try {
    WriteIndexHeader(cw, 5000000000LL, "x.tokens");
    ADD_FAILURE() << "a count past 32 bits was written compact";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("number of entries"), std::string::npos) << e.what();
  }
  b[8] = 3;
  ByteReader r3(b, "x.tokens");
  EXPECT_THROW(ReadIndexHeader(r3), FileError);
}

TEST(IndexFiles, WideTokenRecordIs24LittleEndianBytes) {
  // Chain link 4,294,967,298 and byte position 8,640,529,670 (0x2_0304_0506) need 64 bits.
  const TTokensFileRec rec{0x20000005u, 4294967298LL, 3, 0x203040506LL};
  uint8_t b[24];
  rec.ToWideBytes(b);
  const uint8_t want[24] = {0x05, 0,    0,    0x20, 3,    0, 0, 0, 0x02, 0, 0, 0,
                            0x01, 0,    0,    0,    0x06, 0x05, 0x04, 0x03, 0x02, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, want, 24), 0);
  EXPECT_EQ(TTokensFileRec::FromWideBytes(b), rec);
  EXPECT_EQ(TTokensFileRec::FromBytes(b, true), rec);
  // The compact record refuses what it cannot hold rather than cut it.
  EXPECT_FALSE(rec.FitsCompact());
  uint8_t small[16];
  EXPECT_THROW(rec.ToBytes(small), Error);
  // -1 (end of a chain) keeps all its bits in both forms.
  const TTokensFileRec last{7, -1, 1, 12};
  last.ToWideBytes(b);
  for (size_t i = 8; i < 16; ++i) EXPECT_EQ(b[i], 0xFF) << i;
  EXPECT_EQ(TTokensFileRec::FromWideBytes(b), last);
  // A view over records of either form reads the same records.
  std::vector<uint8_t> wide(48), compact(32);
  rec.ToWideBytes(wide.data());
  last.ToWideBytes(wide.data() + 24);
  last.ToBytes(compact.data() + 16);
  const TTokenRecords wv(wide, true), cv(compact, false);
  EXPECT_EQ(wv.size(), 2);
  EXPECT_EQ(cv.size(), 2);
  EXPECT_EQ(wv[0], rec);
  EXPECT_EQ(wv[1], last);
  EXPECT_EQ(cv[1], last);
  EXPECT_EQ(wv.WordTypeNumber(0), 0x20000005u);
}

// Two types whose counts and token places pass 32 bits, as an index of 4.3 billion tokens has.
std::vector<TIndexTypeRec> TwoBigTypes() {
  auto t = TwoTypes();
  t[0].first_token_place = 0x80000000LL;       // 2,147,483,648
  t[0].last_token_place = 0x100000005LL;       // 4,294,967,301
  t[0].last_running_word_count = 0x100000006LL;
  t[0].freq = 0x100000002LL;                   // 4,294,967,298
  return t;
}

TEST(IndexFiles, WideTypeFileLayoutAtHandComputedOffsets) {
  const auto types = TwoBigTypes();
  EXPECT_TRUE(TypesNeedWideForm(types));
  EXPECT_FALSE(TypesNeedWideForm(TwoTypes()));
  const auto b = TypesFileBytes(types, {"N"}, {"note"}, true, "x.types");
  EXPECT_EQ(U32At(b, 8), 2u);     // version 2
  EXPECT_EQ(U64At(b, 57), 2u);    // int64 count
  // Offset table of uint64 at 65: record 0 right after it (65 + 16 = 81); record 0 is 56 + 9
  // bytes ("ab"), so record 1 starts at 146.
  EXPECT_EQ(U64At(b, 65), 81u);
  EXPECT_EQ(U64At(b, 73), 146u);
  const std::vector<uint8_t> first = {0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(first.begin(), first.end(), b.begin() + 81));  // first token place
  const std::vector<uint8_t> last = {0x05, 0, 0, 0, 0x01, 0, 0, 0};
  EXPECT_TRUE(std::equal(last.begin(), last.end(), b.begin() + 89));  // last token place
  EXPECT_EQ(U32At(b, 97), 0u);                 // type number (uint32)
  EXPECT_EQ(U64At(b, 101), 0x100000006u);      // running words
  EXPECT_EQ(U64At(b, 109), 1u);                // texts
  const std::vector<uint8_t> freq = {0x02, 0, 0, 0, 0x01, 0, 0, 0};
  EXPECT_TRUE(std::equal(freq.begin(), freq.end(), b.begin() + 117));  // frequency
  for (size_t i = 125; i < 137; ++i) EXPECT_EQ(b[i], 0xFF) << i;       // spare
  const std::vector<uint8_t> word = {0x02, 2, 0, 0, 0, 'a', 0, 'b', 0};
  EXPECT_TRUE(std::equal(word.begin(), word.end(), b.begin() + 137));
  EXPECT_EQ(U64At(b, 146), 1u);          // record 1: first token place
  EXPECT_EQ(U32At(b, 146 + 16), 1u);     // its type number
  EXPECT_EQ(U64At(b, 146 + 36), 1u);     // its frequency
  // Headings right behind the last record: 146 + 56 + 7.
  const auto c = ReadTypesFile(b, "x.types", true);
  EXPECT_EQ(c.version, 2);
  EXPECT_EQ(c.headings_start, 209u);
  EXPECT_EQ(b[209], 1);
  EXPECT_EQ(c.types, types);
  EXPECT_EQ(c.notes, std::vector<std::string>{"note"});
  // Save, load, save: the same bytes; and a type set that fits again goes back to compact.
  EXPECT_EQ(TypesFileBytes(c.types, c.headings, c.notes, true, "x.types"), b);
  EXPECT_EQ(ReadTypesFile(TypesFileBytes(TwoTypes(), {}, {}, true, "x.types"), "x.types", true).version, 1);
}

TEST(IndexFiles, WideTypeFilesCheckTheirLengthsAsCompactOnesDo) {
  const auto good = TypesFileBytes(TwoBigTypes(), {}, {}, true, "x.types");
  ASSERT_EQ(ReadTypesFile(good, "x.types", true).types.size(), 2u);
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> put;
  };
  const std::vector<Case> cases = {
      {"count of 2^62 types", 57, {0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"negative count", 57, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"offset past 4 GiB", 73, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"offset into the table", 73, {70, 0, 0, 0, 0, 0, 0, 0}},
      {"number not its slot", 146 + 16, {9}},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    std::copy(c.put.begin(), c.put.end(), bytes.begin() + static_cast<long>(c.at));
    try {
      ReadTypesFile(bytes, "x.types", true);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("x.types"), std::string::npos) << c.what << ": " << e.what();
    }
  }
  auto cut = good;
  cut.resize(150);
  EXPECT_THROW(ReadTypesFile(cut, "x.types", true), FileError);
}

TEST(IndexFiles, WideSettingsFieldsLieBehindTheNamedOnes) {
  TWordlist_index_settings_rec s;
  s.SetI64(s.kWideRunningWordsBase, 5000000000LL);
  s.SetI64(s.kWideLastTextStart, -2);
  EXPECT_EQ(s.bytes[3304], 0x00);
  EXPECT_EQ(s.bytes[3305], 0xF2);
  EXPECT_EQ(s.bytes[3308], 0x01);
  EXPECT_EQ(s.I64(3304), 5000000000LL);
  EXPECT_EQ(s.I64(3312), -2);
  // They do not touch the last fields of the block before them.
  EXPECT_EQ(s.I32(s.kLastTextStart), 0);
  EXPECT_EQ(s.bytes[s.kSegmentation], 0);
}

}  // namespace
}  // namespace orvel
