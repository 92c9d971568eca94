// Indexes whose token numbers, chain links, byte positions or counts pass 32 bits: the token and
// type files go wide as soon as one number does not fit, stay compact otherwise, and are read,
// walked, added to and saved again in either form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "index/index_handler.h"
#include "index/index_wordlist.h"
#include "platform/errors.h"
#include "platform/string_io.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A text as its words and the byte position of each.
using Text = std::vector<std::pair<std::string, int64_t>>;

constexpr int64_t kGB3 = 3000000000LL;  // 0xB2D05E00: past the 32-bit positions

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
int64_t I64At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int64_t>(U32At(b, at) | uint64_t{U32At(b, at + 4)} << 32);
}

void PutFile(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class WideIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-wide-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Base(const std::string& name) const { return (dir_ / name).string(); }
  fs::path File(const std::string& name, const char* ext) const { return fs::path(Base(name) + ext); }

  // Builds (or, with `adding`, adds to) the index at Base(name); running words count on from
  // `running` (an index added to counts on from its own texts' words besides).
  void Index(const std::string& name, const std::vector<Text>& texts, bool adding = false, int64_t running = 0) {
    TIndexHandler h(Base(name), adding ? TIndexFileOpeningMode::add : TIndexFileOpeningMode::create);
    ASSERT_TRUE(h.LoadedTheFiles());
    ASSERT_TRUE(h.ReadyToStartComputing());
    TOVStatsList stats;
    int32_t file = 0;
    for (const auto& t : texts) {
      ++file;
      h.SetRunningWordsAtFileStart(running);
      for (const auto& [w, at] : t) h.HandleAWord(std::u16string(w.begin(), w.end()), 0, ++running, at, file);
      h.EndOfText(file, {});
      TOne_text_stats_rec r;
      r.text_number = file;
      r.file_name = u"/t/" + std::u16string(1, static_cast<char16_t>(u'0' + file)) + u".txt";
      r.tokens_in_text = static_cast<int64_t>(t.size());
      stats.AddFormatted(r);
    }
    h.ProcessAfterWordHandling({}, stats, TTextsett_rec32{});
  }
  // The header and records of a token file, less the identity each save draws (bytes 40 to 55).
  std::vector<uint8_t> Records(const std::string& name, size_t header, size_t rec, int64_t tokens) const {
    auto b = ReadWholeFile(File(name, ".tokens"));
    b.resize(std::min(b.size(), header + rec * static_cast<size_t>(tokens)));
    for (size_t k = 40; k < 56; ++k) b[k] = 0;
    return b;
  }
  std::vector<int64_t> Places(TIndexHandler& h, const char16_t* word) const {
    std::vector<int64_t> v;
    for (const auto& c : h.ListOfAllContextsToAWord(word)) v.push_back(c.index_place);
    return v;
  }

  fs::path dir_;
};

const Text kSmall1 = {{"a", 0}, {"b", 2}, {"a", 4}};
const Text kSmall2 = {{"b", 3}, {"a", 5}};
const Text kBig2 = {{"b", kGB3}, {"a", kGB3 + 2}};
const Text kSmall3 = {{"c", 7}, {"b", 9}};

TEST_F(WideIndexTest, ATokenPastTwoGigabytesTurnsTheTokenFileWide) {
  Index("wide", {kSmall1, kBig2});
  Index("small", {kSmall1, kSmall2});
  const auto w = ReadWholeFile(File("wide", ".tokens"));
  ASSERT_EQ(w.size(), 65u + 24 * 5 + 3352);
  EXPECT_EQ(U32At(w, 8), 2u);       // version 2
  EXPECT_EQ(I64At(w, 57), 5);       // int64 count
  // Record 0 at 65: "a", text 1, next "a" at token 2, position 0.
  EXPECT_EQ(U32At(w, 65), 0u);
  EXPECT_EQ(U32At(w, 69), 1u);
  EXPECT_EQ(I64At(w, 73), 2);
  EXPECT_EQ(I64At(w, 81), 0);
  // Record 4 at 65 + 96 = 161: "a" with the end-of-text bit, text 2, end of its chain, at
  // 3,000,000,002 = 0xB2D05E02.
  const std::vector<uint8_t> rec4 = {0x00, 0, 0, 0x80, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x5E, 0xD0, 0xB2, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(rec4.begin(), rec4.end(), w.begin() + 161));
  // The other index stays compact, and its types file is compact in both.
  EXPECT_EQ(ReadWholeFile(File("small", ".tokens")).size(), 61u + 16 * 5 + 3352);
  EXPECT_EQ(U32At(ReadWholeFile(File("wide", ".types")), 8), 1u);

  TIndexHandler wide(Base("wide"), TIndexFileOpeningMode::read);
  TIndexHandler small(Base("small"), TIndexFileOpeningMode::read);
  ASSERT_TRUE(wide.LoadedTheFiles());
  ASSERT_TRUE(small.LoadedTheFiles());
  EXPECT_TRUE(wide.WideTokens());
  EXPECT_FALSE(small.WideTokens());
  // Every record the same but for the positions past 2 GB.
  const TTokenRecords wr = wide.TokenRecords(), sr = small.TokenRecords();
  ASSERT_EQ(wr.size(), 5);
  for (int64_t i = 0; i < 5; ++i) {
    TTokensFileRec a = wr[i];
    EXPECT_EQ(a, wide.IndexTokenRecFromN(i));
    if (i >= 3) a.file_byte_position -= kGB3 - 3;
    EXPECT_EQ(a, sr[i]) << i;
  }
  EXPECT_EQ(Places(wide, u"a"), (std::vector<int64_t>{0, 2, 4}));
  EXPECT_EQ(wide.AllContextsOf(u"b a"), (std::vector<TJumpTo>{{0, 2, 1}, {1, kGB3, 3}}));
  // A reader of 16-byte records is told, never handed the wide bytes.
  EXPECT_THROW(wide.MappedTokenRecords(), Error);
  EXPECT_EQ(small.MappedTokenRecords().size(), 5u * 16);
}

TEST_F(WideIndexTest, AddingPastTwoGigabytesConvertsTheWholeIndex) {
  Index("all", {kSmall1, kBig2, kSmall3});
  Index("part", {kSmall1});
  ASSERT_EQ(ReadWholeFile(File("part", ".tokens")).size(), 61u + 16 * 3 + 3352);
  Index("part", {kBig2}, true);
  Index("part", {kSmall3}, true);  // added onto the wide index: it stays wide
  EXPECT_EQ(Records("all", 65, 24, 7), Records("part", 65, 24, 7));
  EXPECT_EQ(ReadWholeFile(File("part", ".tokens")).size(), 65u + 24 * 7 + 3352);
  TIndexHandler all(Base("all"), TIndexFileOpeningMode::read);
  TIndexHandler part(Base("part"), TIndexFileOpeningMode::read);
  ASSERT_TRUE(all.LoadedTheFiles());
  ASSERT_TRUE(part.LoadedTheFiles());
  EXPECT_EQ(part.Stats().Count(), 3u);
  EXPECT_EQ(all.AllTypes(), part.AllTypes());
  EXPECT_EQ(Places(part, u"b"), (std::vector<int64_t>{1, 3, 6}));
  EXPECT_EQ(part.AllContextsOf(u"b a"), (std::vector<TJumpTo>{{0, 2, 1}, {1, kGB3, 3}}));
  EXPECT_EQ(part.AllContextsOf(u"c b"), (std::vector<TJumpTo>{{2, 7, 5}}));
}

TEST_F(WideIndexTest, RunningWordsPast32BitsTurnBothFilesWide) {
  Index("ix", {kSmall1, kSmall2}, false, kGB3);
  const auto t = ReadWholeFile(File("ix", ".tokens"));
  ASSERT_EQ(t.size(), 65u + 24 * 5 + 3352);
  // The settings block behind the records keeps the running words at the last text's start as
  // int64 at 3312 (the base of a new index, 0, at 3304).
  const size_t settings = 65 + 24 * 5;
  EXPECT_EQ(I64At(t, settings + 3304), 0);
  EXPECT_EQ(I64At(t, settings + 3312), kGB3 + 3);
  EXPECT_EQ(static_cast<int32_t>(U32At(t, settings + 3296)), INT32_MAX);  // the 32-bit field, held at its most
  const auto y = ReadWholeFile(File("ix", ".types"));
  EXPECT_EQ(U32At(y, 8), 2u);
  {
    TIndexHandler h(Base("ix"), TIndexFileOpeningMode::read);
    ASSERT_TRUE(h.LoadedTheFiles());
    EXPECT_EQ(h.AllTypes()[0].last_running_word_count, kGB3 + 5);  // "a", the 5th word
    EXPECT_EQ(h.AllTypes()[1].last_running_word_count, kGB3 + 4);
  }
  // Added to, the index reads on; running words continue from its texts' count.
  Index("ix", {kSmall3}, true);
  TIndexHandler h(Base("ix"), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  EXPECT_EQ(h.TotalTokensInIndex(), 7);
  EXPECT_EQ(Places(h, u"b"), (std::vector<int64_t>{1, 3, 6}));
  EXPECT_EQ(h.AllTypes()[0].last_running_word_count, kGB3 + 5);
}

// An index of the oldest form: version 0 type records (24 bytes, no spare), no identity and no
// manifest. It opens, takes added texts compact, and turns wide when a text passes 2 GB.
TEST_F(WideIndexTest, AnOlderIndexOpensAndTakesAddedTexts) {
  auto make_old = [&](const std::string& name) {
    fs::remove(File(name, ".manifest"));
    for (const char* ext : {".tokens", ".stats", ".markup"}) {
      auto b = ReadWholeFile(File(name, ext));
      StampIndexFile(b, TIndexStamp{});
      PutFile(File(name, ext), b);
    }
    const auto c = ReadTypesFile(ReadWholeFile(File(name, ".types")), "t", true);
    std::vector<uint8_t> b;
    ByteWriter w(b);
    TCheckSignature s;
    s.signature = kOrvelToolSignature;
    s.version = 0;
    s.field12 = -1;
    s.name = index_file::kIndexKindName;
    s.ToBytes(w);
    w.Put<int32_t>(static_cast<int32_t>(c.types.size()));
    const size_t table = b.size();
    w.PutZeros(4 * c.types.size());
    for (size_t n = 0; n < c.types.size(); ++n) {
      PutAt<uint32_t>(b, table + 4 * n, static_cast<uint32_t>(b.size()));
      const auto& t = c.types[n];
      for (int64_t v : {t.first_token_place, t.last_token_place, int64_t{t.word_type_num}, t.last_running_word_count,
                        t.n_texts, t.freq}) {
        w.Put<int32_t>(static_cast<int32_t>(v));
      }
      WriteAString(w, t.w, true);
    }
    SaveNotesBlock(w, c.headings);
    SaveNotesBlock(w, c.notes);
    PutFile(File(name, ".types"), b);
  };
  Index("all-small", {kSmall1, kSmall2});
  Index("all-big", {kSmall1, kBig2});
  for (const char* name : {"old-small", "old-big"}) {
    Index(name, {kSmall1});
    make_old(name);
    TIndexHandler h(Base(name), TIndexFileOpeningMode::read);
    ASSERT_TRUE(h.LoadedTheFiles()) << name;
    EXPECT_EQ(h.Stamp().id, 0u);
  }
  Index("old-small", {kSmall2}, true);
  Index("old-big", {kBig2}, true);
  EXPECT_EQ(Records("all-small", 61, 16, 5), Records("old-small", 61, 16, 5));
  EXPECT_EQ(Records("all-big", 65, 24, 5), Records("old-big", 65, 24, 5));
  for (const char* name : {"old-small", "old-big"}) {
    TIndexHandler h(Base(name), TIndexFileOpeningMode::read);
    ASSERT_TRUE(h.LoadedTheFiles()) << name;
    EXPECT_NE(h.Stamp().id, 0u);
    EXPECT_EQ(Places(h, u"a"), (std::vector<int64_t>{0, 2, 4})) << name;
    EXPECT_EQ(h.AllTypes()[1].freq, 2) << name;
  }
}

// An index of 2^31 + 16 tokens, written directly: the token file is sparse (about 51 GB long,
// a few blocks on disk), the frequency of "THE" and the places of "RARE" pass 32 bits. It opens,
// its chains are walked, and it is saved again.
TEST_F(WideIndexTest, AnIndexPast2To31TokensIsReadWalkedAndSavedAgain) {
  constexpr int64_t N = (int64_t{1} << 31) + 16;
  constexpr int64_t P1 = (int64_t{1} << 31) + 3, P2 = (int64_t{1} << 31) + 9;
  constexpr int64_t kPos = 5000000000LL;
  const TIndexStamp stamp{0x1234567890ABCDEFULL, N};
  const std::string name = "huge";

  // .tokens: records left out are zeros (type "THE", text 0), which nothing here walks.
  {
    const fs::path p = File(name, ".tokens");
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const uint64_t settings_at = index_file::kWideHeaderSize + static_cast<uint64_t>(N) * 24;
    if (::ftruncate(fd, static_cast<off_t>(settings_at + index_file::kSettingsSize)) != 0) {
      ::close(fd);
      GTEST_SKIP() << "the file system here holds no sparse file of 51 GB";
    }
    auto put = [&](const std::vector<uint8_t>& b, uint64_t at) {
      ASSERT_EQ(::pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)), static_cast<ssize_t>(b.size()));
    };
    std::vector<uint8_t> head;
    ByteWriter hw(head);
    WriteIndexHeader(hw, N, p.string(), true);
    StampIndexFile(head, stamp);
    put(head, 0);
    auto rec = [&](int64_t i, const TTokensFileRec& r) {
      std::vector<uint8_t> b(24);
      r.ToWideBytes(b.data());
      put(b, index_file::kWideHeaderSize + static_cast<uint64_t>(i) * 24);
    };
    rec(P1, {1, P2, 1, kPos});
    rec(P1 + 1, {0, -1, 1, kPos + 5});
    rec(P2, {1, -1, 1, kPos + 40});
    rec(N - 1, {index_file::kEndOfTextBit, -1, 1, kPos + 90});
    TWordlist_index_settings_rec s;
    s.SetI64(s.kWideRunningWordsBase, 0);
    s.SetI64(s.kWideLastTextStart, 0);
    put(std::vector<uint8_t>(s.bytes.begin(), s.bytes.end()), settings_at);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    if (st.st_blocks * 512 > (int64_t{64} << 20)) GTEST_SKIP() << "the file system here stores the zeros";
  }
  std::vector<TIndexTypeRec> types(2);
  types[0].word_type_num = 0;
  types[0].w = u"THE";
  types[0].first_token_place = 0;
  types[0].last_token_place = N - 1;
  types[0].freq = N - 2;  // 2,147,483,662
  types[0].n_texts = 1;
  types[0].last_running_word_count = N;
  types[1].word_type_num = 1;
  types[1].w = u"RARE";
  types[1].first_token_place = P1;
  types[1].last_token_place = P2;
  types[1].freq = 2;
  types[1].n_texts = 1;
  types[1].last_running_word_count = P2 + 1;
  auto types_bytes = TypesFileBytes(types, TIndexHandler::StandardHeadings(), {"written by hand"}, true, "x");
  ASSERT_EQ(U32At(types_bytes, 8), 2u);
  StampIndexFile(types_bytes, stamp);
  PutFile(File(name, ".types"), types_bytes);
  TOVStatsList stats;
  TOne_text_stats_rec one;
  one.text_number = 1;
  one.file_name = u"/t/huge.txt";
  stats.AddFormatted(one);
  auto stats_bytes = StatsFileBytes(stats);
  StampIndexFile(stats_bytes, stamp);
  PutFile(File(name, ".stats"), stats_bytes);
  auto markup = MarkupFileBytes({}, "x");
  StampIndexFile(markup, stamp);
  PutFile(File(name, ".markup"), markup);
  TIndexManifest m;
  m.stamp = stamp;
  m.types = 2;
  m.texts = 1;
  PutFile(File(name, ".manifest"), ManifestFileBytes(m));

  {
    TIndexHandler h(Base(name), TIndexFileOpeningMode::read);
    ASSERT_TRUE(h.LoadedTheFiles());
    EXPECT_EQ(h.TotalTokensInIndex(), N);
    EXPECT_TRUE(h.WideTokens());
    EXPECT_EQ(h.AllTypes()[0].freq, N - 2);
    const auto rare = h.ListOfAllContextsToAWord(u"RARE");
    ASSERT_EQ(rare.size(), 2u);
    EXPECT_EQ(rare[0].index_place, P1);
    EXPECT_EQ(rare[0].rec.next_known_token, P2);
    EXPECT_EQ(rare[0].rec.file_byte_position, kPos);
    EXPECT_EQ(rare[1].index_place, P2);
    EXPECT_EQ(rare[1].rec.file_byte_position, kPos + 40);
    EXPECT_EQ(h.AllContextsOf(u"RARE THE"), (std::vector<TJumpTo>{{0, kPos, P1}}));
    EXPECT_EQ(h.IndexTokenRecFromN(N - 1).Feature(), text_feature::kEndOfText);
    // A word list entry holds 32-bit counts: the frequency of THE is refused, not cut.
    TOVWordList list(23);
    try {
      LoadedIndexData(list, h);
      ADD_FAILURE() << "a frequency past 32 bits was put in a list entry";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("\"THE\" in the index (2147483662)"), std::string::npos) << e.what();
    }
    auto notes = h.Notes();
    notes.push_back("saved again");
    h.Save(notes, h.Headings());
  }
  // The records are kept byte for byte; the notes follow them.
  const auto again = ReadWholeFile(File(name, ".types"));
  const auto c = ReadTypesFile(again, "again", true);
  EXPECT_EQ(c.types, types);
  EXPECT_TRUE(std::equal(types_bytes.begin(), types_bytes.begin() + static_cast<long>(c.headings_start), again.begin()));
  EXPECT_EQ(c.notes.back(), "saved again");
  auto resaved = TypesFileBytes(c.types, c.headings, c.notes, true, "x");
  StampIndexFile(resaved, stamp);
  EXPECT_EQ(resaved, again);
  TIndexHandler h(Base(name), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  EXPECT_EQ(h.ListOfAllContextsToAWord(u"RARE").size(), 2u);
}

}  // namespace
}  // namespace orvel
