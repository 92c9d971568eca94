// Relationships from a small index: the edge cases that matter (same word, span limit, both ways,
// ANY and ALL, unloaded collocates, boundaries and texts, sorting), and the relationships list's
// byte form, older forms, merging and its list file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "index/node_words.h"
#include "index/relationships.h"
#include "index/relationships_stats.h"
#include "index_fixture.h"
#include "platform/errors.h"
#include "platform/string_io.h"
#include "wordlist/list_file.h"
#include "wordlist/list_file_blocks.h"
#include "wordlist/list_kinds.h"

namespace orvel {
namespace {

using testing_index::SmallIndexTest;

class RelationshipsTest : public SmallIndexTest {
 protected:
  // Every word a node word; the relation settings as given.
  TMIOutcome Compute(TIndexHandler& h, const TRelation_settings32& r, TRelationshipsList& list,
                     const TStopWordSet* stop = nullptr) {
    auto& s = h.IndexSettings();
    s.SetI32(s.kMinClusterFreq, 1);
    s.SetF32(s.kMaxFreqPercent, 100);
    const auto b = r.ToBytes();
    std::copy(b.begin(), b.end(), s.bytes.begin() + TWordlist_index_settings_rec::kRelation);
    return ComputeMIAssociation(h, list, stop);
  }
  static TRelation_settings32 Settings(int span, bool both_sides, int min_joint = 1) {
    TRelation_settings32 r;
    r.span = static_cast<int16_t>(span);
    r.left_and_right = both_sides;
    r.min_joint_freq = min_joint;
    r.stop_at = 0;
    r.any_threshold = true;  // with the minimums at 0 every pair passes (log likelihood is never below 0)
    return r;
  }
  // word1 + " " + word2 -> joint frequency.
  static std::map<std::string, int64_t> Joint(const TRelationshipsList& l) {
    std::map<std::string, int64_t> m;
    for (size_t i = 0; i < l.Count(); ++i) {
      const auto& d = l.MIData(i);
      m[ToUtf8(d.word1) + " " + ToUtf8(d.word2)] = d.joint_freq;
    }
    return m;
  }
};

TEST_F(RelationshipsTest, OmitSameWordDropsAWordRepeatedNextToItself) {
  auto h = Build({"x a a y"});
  TRelationshipsList with, without;
  Compute(*h, Settings(1, true), with);
  EXPECT_EQ(Joint(with)["a a"], 1);  // the two occurrences make one pair
  TRelation_settings32 r = Settings(1, true);
  r.omit_same_word = true;
  Compute(*h, r, without);
  EXPECT_EQ(Joint(without).count("a a"), 0u);
  EXPECT_EQ(Joint(without)["a x"], 1);
  EXPECT_EQ(Joint(without)["a y"], 1);
}

TEST_F(RelationshipsTest, SpanFiveToTheRightNeverCountsSixAway) {
  auto h = Build({"n c1 c2 c3 c4 c5 c6"});
  TRelationshipsList l;
  Compute(*h, Settings(5, false), l);
  auto j = Joint(l);
  EXPECT_EQ(j["n c5"], 1);
  EXPECT_EQ(j.count("n c6"), 0u);
  EXPECT_EQ(j.count("c6 n"), 0u);  // nor to the left: right only
  EXPECT_EQ(j["c1 c6"], 1);
  // The distance of each pair and its one text.
  for (size_t i = 0; i < l.Count(); ++i) {
    const auto& d = l.MIData(i);
    if (d.word1 == u"n" && d.word2 == u"c4") {
      EXPECT_EQ(d.main_gap, 4);
    }
    EXPECT_EQ(d.pair_texts, 1);
  }
}

TEST_F(RelationshipsTest, BoundariesAndTextsStopTheSpan) {
  // "b." ends a sentence; the second text never reaches back into the first.
  auto h = Build({"a b. c d", "e f"});
  TRelation_settings32 r = Settings(3, true);
  r.stop_at = 2;
  TRelationshipsList l;
  Compute(*h, r, l);
  auto j = Joint(l);
  EXPECT_EQ(j["a b"], 1);
  EXPECT_EQ(j["b a"], 1);
  EXPECT_EQ(j.count("b c"), 0u);  // the node's own sentence end stops the right-hand walk
  EXPECT_EQ(j.count("c b"), 0u);
  EXPECT_EQ(j["c d"], 1);
  EXPECT_EQ(j.count("d e"), 0u);
  EXPECT_EQ(j.count("e d"), 0u);
  // Levels nest: stopping at punctuation stops at a sentence end too; none stops only at texts.
  r.stop_at = 1;
  Compute(*h, r, l);
  EXPECT_EQ(Joint(l).count("b c"), 0u);
  r.stop_at = 0;
  Compute(*h, r, l);
  EXPECT_EQ(Joint(l)["b c"], 1);
  EXPECT_EQ(Joint(l).count("d e"), 0u);
}

TEST_F(RelationshipsTest, BothWaysDoublesThePairsSwappedWithTheSwappedStatistics) {
  auto h = Build({"p q r p q s p q"});
  TRelationshipsList once, twice;
  Compute(*h, Settings(2, true, 2), once);
  TRelation_settings32 r = Settings(2, true, 2);
  r.both_ways = true;
  Compute(*h, r, twice);
  ASSERT_GT(once.Count(), 0u);
  ASSERT_EQ(twice.Count(), 2 * once.Count());
  for (size_t i = 0; i < once.Count(); ++i) {
    const auto& d = once.MIData(i);
    size_t found = 0;
    for (size_t k = 0; k < twice.Count(); ++k) {
      const auto& e = twice.MIData(k);
      if (e.word1 == d.word2 && e.word2 == d.word1 && e.freq1 == d.freq2 && e.freq2 == d.freq1 &&
          e.type1 == d.type2 && e.joint_freq == d.joint_freq) {
        // The statistics of the swapped counts: the symmetric ones equal, the directed ones traded.
        const auto want = RelationshipStatistics({e.joint_freq, e.freq1, e.freq2, 8, 4});
        for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(e.stats[k], static_cast<float>(want[k]));
        EXPECT_EQ(e.stats[static_cast<size_t>(TRelationshipStats::CProbA)],
                  d.stats[static_cast<size_t>(TRelationshipStats::CProbB)]);
        ++found;
      }
    }
    EXPECT_GE(found, 1u) << ToUtf8(d.word1) << " " << ToUtf8(d.word2);
  }
}

TEST_F(RelationshipsTest, AnyWithImpossibleThresholdsAddsNothingAllAtTheMinimumAddsEveryPair) {
  auto h = Build({"a b c a b d a b e", "a b f"});
  TRelation_settings32 r = Settings(2, true, 2);
  r.min_texts = 2;
  r.any_threshold = true;
  r.min_thresholds.fill(1e9f);
  TRelationshipsList none;
  const TMIOutcome o = Compute(*h, r, none);
  EXPECT_EQ(none.Count(), 0u);
  EXPECT_FALSE(o.RelationshipsComputed);
  r.any_threshold = false;
  r.min_thresholds.fill(-1e9f);
  TRelationshipsList all;
  Compute(*h, r, all);
  // Counted by hand: a-b and b-a (3 + 1 pairs of occurrences, each occurrence in one pair) are
  // the only pairs met twice that are in both texts.
  EXPECT_EQ(Joint(all), (std::map<std::string, int64_t>{{"a b", 4}, {"b a", 4}}));
  // At 0 (the default), ALL keeps only the pairs met at least as often as expected.
  r.min_thresholds.fill(0);
  r.min_texts = 1;
  TRelationshipsList positive;
  Compute(*h, r, positive);
  for (size_t i = 0; i < positive.Count(); ++i) {
    EXPECT_GE(positive.MIData(i).stats[static_cast<size_t>(TRelationshipStats::MutualInfo)], 0);
  }
}

TEST_F(RelationshipsTest, StatisticsUseTheIndexCountsAndTheWindow) {
  auto h = Build({"x y z x y w"});
  TRelationshipsList l;
  Compute(*h, Settings(1, true), l);
  for (size_t i = 0; i < l.Count(); ++i) {
    const auto& d = l.MIData(i);
    const auto want = RelationshipStatistics({d.joint_freq, d.freq1, d.freq2, 6, 2});
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(d.stats[k], static_cast<float>(want[k]));
  }
  EXPECT_EQ(Joint(l)["x y"], 2);
}

TEST_F(RelationshipsTest, AnUnloadedCollocateGivesNoEntry) {
  {
    auto h = Build({"a b a b a c"});
    (void)h;
  }
  // Raise the index's minimum load frequency to 2 in its stored settings: "c" (once) is not loaded.
  const std::string tokens = Base() + ".tokens";
  {
    std::fstream f(tokens, std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff at = 61 + 6 * 16 + TWordlist_index_settings_rec::kMinLoadFreq;
    f.seekp(at);
    const char two[4] = {2, 0, 0, 0};
    f.write(two, 4);
  }
  TIndexHandler h(Base(), TIndexFileOpeningMode::read);
  ASSERT_TRUE(h.LoadedTheFiles());
  TRelationshipsList l;
  Compute(h, Settings(1, true), l);
  auto j = Joint(l);
  EXPECT_EQ(j["a b"], 2);  // two b's: each pairs with one a
  EXPECT_EQ(j.count("a c"), 0u);
  EXPECT_EQ(j.count("c a"), 0u);
}

TEST_F(RelationshipsTest, StopListFiltersWordOneWordTwoOrBoth) {
  auto h = Build({"a the b the a the b"});
  TStopWordSet stop({u"THE"}, false, 0x0809);
  TRelation_settings32 r = Settings(1, true);
  TRelationshipsList l;
  r.stoplist_filter = 2;
  const TMIOutcome o = Compute(*h, r, l, &stop);
  EXPECT_EQ(Joint(l).count("a the"), 0u);
  EXPECT_GT(o.stoplist_MI_words_found, 0);
  EXPECT_EQ(Joint(l).count("the a"), 0u);  // a stop word is never a node word
}

TEST_F(RelationshipsTest, SortingByTScoreAndTheDefaultOrder) {
  auto h = Build({"a b a b a b c d c e f a c"});
  TRelationshipsList l;
  Compute(*h, Settings(2, true), l);
  ASSERT_GT(l.Count(), 3u);
  // As computed: by word 1, then the joint frequency, most first.
  for (size_t i = 1; i < l.Count(); ++i) {
    const auto& a = l.MIData(i - 1);
    const auto& b = l.MIData(i);
    ASSERT_LE(a.word1, b.word1);
    if (a.word1 == b.word1) {
      ASSERT_GE(a.joint_freq, b.joint_freq);
    }
  }
  l.SortByColumn(rel_col::kT, false);
  for (size_t i = 1; i < l.Count(); ++i) {
    EXPECT_GE(l.NumericalData(rel_col::kT, i - 1), l.NumericalData(rel_col::kT, i));
  }
  EXPECT_EQ(l.Columns()[rel_col::kT].heading, "T score");
}

// --- the list's byte form ---

TMutualInfo_recFeb2016 Rec(std::u16string w1, std::u16string w2, int64_t joint) {
  TMutualInfo_recFeb2016 d;
  d.pair_texts = 2;
  d.freq1 = 10;
  d.freq2 = 20;
  d.joint_freq = joint;
  d.main_gap = 1;
  for (int i = 0; i < kRelationshipStatCount; ++i) d.stats[static_cast<size_t>(i)] = 0.5f * static_cast<float>(i);
  d.total_tokens = 1000;
  d.window = 10;
  d.type1 = 7;
  d.type2 = 9;
  d.word1 = std::move(w1);
  d.word2 = std::move(w2);
  return d;
}

TEST(RelationshipsList, BlockBytesAtTheDocumentedOffsetsAndRoundTrip) {
  TRelationshipsList l;
  l.fSourceIndexFilename = u"ix";
  l.Add(std::make_unique<TRelationshipEntry>(Rec(u"AB", u"C", 3)));
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  l.SaveToStream(w);
  // Marker, then the name as a UTF-16 string (form 2, 2 units).
  const std::vector<uint8_t> head{0xDC, 0xFE, 0xCD, 0xAB, 0x02, 0x02, 0x00, 0x00, 0x00, 'i', 0, 'x', 0};
  ASSERT_GE(bytes.size(), head.size() + 16);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 13), head);
  // Base header: form 1, type 28, version 17, one entry, none unsaved.
  EXPECT_EQ(bytes[13], 1);
  EXPECT_EQ(bytes[14], 28);
  EXPECT_EQ(bytes[15], 17);
  EXPECT_EQ(bytes[19], 1);
  // The entry: after the 16-byte header, 104 sort bytes, width and reserved byte.
  const size_t e = 13 + 16 + 104 + 2;
  EXPECT_EQ(bytes[13 + 16 + 104], 1);  // UTF-16
  const std::vector<uint8_t> counts{2, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + e, bytes.begin() + e + 20), counts);
  float mi;
  std::memcpy(&mi, bytes.data() + e + 20 + 4, 4);
  EXPECT_EQ(mi, 0.5f);  // statistic 1
  // N 1000 as int64, w 10 as int32, then 8 reserved bytes.
  const std::vector<uint8_t> corpus{0xE8, 0x03, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + e + 64, bytes.begin() + e + 84), corpus);
  const std::vector<uint8_t> words{0x03, 4, 0, 0, 0, 'A', 0, 'B', 0, 0x03, 2, 0, 0, 0, 'C', 0, 7, 0, 0, 0, 9, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + e + 84, bytes.end()), words);

  TRelationshipsList back;
  ByteReader r(bytes, "t");
  back.ReadFromStream(r);
  EXPECT_EQ(r.left(), 0u);
  ASSERT_EQ(back.Count(), 1u);
  EXPECT_EQ(back.MIData(0), l.MIData(0));
  EXPECT_EQ(back.fSourceIndexFilename, u"ix");
  std::vector<uint8_t> again;
  ByteWriter w2(again);
  back.SaveToStream(w2);
  EXPECT_EQ(again, bytes);
}

// Writes a list block of an older version by hand: the name `name_form` (0 marker, 1 old string,
// 2 short-string path), then a common head and one entry of `version`'s record.
std::vector<uint8_t> OldBlock(int32_t version, int name_form) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  if (name_form == 0) {
    w.Put<uint32_t>(kRelationshipsMarker);
    WriteAString(w, u"ix", true);
  } else if (name_form == 1) {
    WriteAString(w, u"ix", true);
  } else {
    WriteShortString(w, "C:\\corpora\\ix");
  }
  TRelationshipsList shape;
  shape.version = version;
  list_block::SaveCommonListBlock(w, shape, 1, 0, 0, std::function<bool(size_t)>([&](size_t) {
    if (version >= 4) {
      for (int32_t v : {3, 10, 20, 4, 2}) w.Put<int32_t>(v);
      for (int i = 0; i < (version >= 16 ? 11 : 9); ++i) w.Put<float>(1.0f + static_cast<float>(i));
      if (version >= 16) w.PutZeros(20);
    } else {
      w.Put<int32_t>(10);
      w.Put<int32_t>(4);
      w.Put<float>(2.5f);
    }
    list_block::PutUnits(w, u"X", true);
    list_block::PutUnits(w, u"Y", true);
    if (version >= 14) {
      w.Put<uint32_t>(5);
      w.Put<uint32_t>(6);
    }
    w.Put<uint8_t>(0);
    w.Put<uint8_t>(0);
    return true;
  }));
  return b;
}

TEST(RelationshipsList, OlderFormsAreRead) {
  struct Case {
    int32_t version;
    int name_form;
    std::u16string name;
  };
  for (const Case& c : {Case{16, 0, u"ix"}, Case{15, 0, u"ix"}, Case{13, 1, u"ix"}, Case{4, 2, u"C:\\corpora\\ix"},
                        Case{3, 0, u"ix"}}) {
    SCOPED_TRACE(c.version);
    const auto bytes = OldBlock(c.version, c.name_form);
    TRelationshipsList l;
    ByteReader r(bytes, "old.lst");
    l.ReadFromStream(r);
    EXPECT_EQ(r.left(), 0u);
    ASSERT_EQ(l.Count(), 1u);
    const auto& d = l.MIData(0);
    EXPECT_EQ(l.fSourceIndexFilename, c.name);
    EXPECT_EQ(d.word1, u"X");
    EXPECT_EQ(d.word2, u"Y");
    EXPECT_EQ(d.type1, c.version >= 14 ? 5u : 0u);
    // No corpus size or window before version 17: the cells of the table are blank, also after
    // the list is saved again (in the new form) and read back.
    EXPECT_EQ(d.total_tokens, 0);
    EXPECT_EQ(d.window, 0);
    for (int col = rel_col::kO11; col <= rel_col::kE22; ++col) {
      EXPECT_EQ(l.NumericalData(col, 0), kNoValue) << col;
      EXPECT_EQ(l.Cell(0, col), "") << col;
    }
    std::vector<uint8_t> again;
    ByteWriter w(again);
    l.SaveToStream(w);
    TRelationshipsList back;
    ByteReader rb(again, "again.lst");
    back.ReadFromStream(rb);
    EXPECT_EQ(back.MIData(0), d);
    EXPECT_EQ(back.NumericalData(rel_col::kE11, 0), kNoValue);
    if (c.version >= 4) {
      EXPECT_EQ(d.joint_freq, 4);
      EXPECT_EQ(d.main_gap, 2);
      EXPECT_EQ(d.stats[8], 9.0f);   // CProbB
      EXPECT_EQ(d.stats[9], c.version >= 16 ? 10.0f : 0.0f);  // Delta P was not kept before 16
    } else {
      EXPECT_EQ(d.freq1, 10);
      EXPECT_EQ(d.joint_freq, 4);
      EXPECT_EQ(d.stats[1], 2.5f);
    }
  }
}

TEST(RelationshipsList, DamageIsRefusedNamingTheBlock) {
  auto bytes = OldBlock(16, 0);
  bytes[0] = 0x11;  // not the marker, not a name
  TRelationshipsList l;
  ByteReader r(bytes, "bad.lst (relationships)");
  try {
    l.ReadFromStream(r);
    FAIL() << "read";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("MutualInfoList.readfromstream"), std::string::npos) << e.what();
  }
  TRelationshipsList full;
  full.Add(std::make_unique<TRelationshipEntry>(Rec(u"A", u"B", 3)));
  std::vector<uint8_t> good;
  ByteWriter w(good);
  full.SaveToStream(w);
  for (size_t cut : {good.size() - 1, good.size() - 30, size_t{40}}) {
    std::vector<uint8_t> shortened(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    ByteReader rr(shortened, "cut.lst");
    TRelationshipsList m;
    EXPECT_THROW(m.ReadFromStream(rr), FileError) << cut;
  }
  // A count that does not fit a list file is refused on saving.
  TRelationshipsList big;
  big.Add(std::make_unique<TRelationshipEntry>(Rec(u"A", u"B", int64_t{3} << 32)));
  std::vector<uint8_t> out;
  ByteWriter wb(out);
  EXPECT_THROW(big.SaveToStream(wb), Error);
}

TEST(RelationshipsList, MergingKeepsARepeatedPairOnceAndRefusesAnotherWidth) {
  TRelationshipsList a, b;
  a.Add(std::make_unique<TRelationshipEntry>(Rec(u"A", u"B", 3)));
  b.Add(std::make_unique<TRelationshipEntry>(Rec(u"A", u"B", 3)));  // the same relationship
  b.Add(std::make_unique<TRelationshipEntry>(Rec(u"A", u"B", 5)));  // the same pair from another corpus
  b.Add(std::make_unique<TRelationshipEntry>(Rec(u"C", u"D", 4)));
  a.MergeWith(b);
  EXPECT_EQ(a.Count(), 3u);
  TRelationshipsList narrow;
  narrow.SetTextFormat(1);
  try {
    a.MergeWith(narrow);
    ADD_FAILURE() << "lists of two widths were merged";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("8-bit"), std::string::npos) << e.what();
  }
  EXPECT_EQ(a.Count(), 3u);
}

TEST_F(RelationshipsTest, ListFileHoldsNoStatisticsAndNamesTheIndex) {
  auto h = Build({"a b a b a c"});
  SettingsStore store;
  T_WholeWordlistHolder holder(store);
  PrepareForRelationshipsFiles(holder);
  TRelationshipsList& l = *RelationshipsListOf(holder);
  Compute(*h, Settings(1, true), l);
  ASSERT_GT(l.Count(), 0u);
  const auto saved = holder.SaveToFile(Base("r.lst"));
  EXPECT_EQ(ListFileType(saved), list_type::kRelationships);
  EXPECT_EQ(holder.HolderBlock().parent_filename, FromUtf8(Base()));

  T_WholeWordlistHolder again(store);
  OpenListFile(saved, again);
  EXPECT_EQ(again.ListType(), list_type::kRelationships);
  const TRelationshipsList& back = *RelationshipsListOf(again);
  ASSERT_EQ(back.Count(), l.Count());
  for (size_t i = 0; i < l.Count(); ++i) EXPECT_EQ(back.MIData(i), l.MIData(i));
  // Nothing follows the list's block: a file saved again is the same to the byte.
  const auto first = ReadWholeFile(saved);
  const auto resaved = again.SaveToFile(Base("r2.lst"));
  EXPECT_EQ(ReadWholeFile(resaved), first);
  // A holder not prepared for relationships refuses the file plainly.
  T_WholeWordlistHolder plain(store);
  EXPECT_THROW(plain.ReadWholeFromFile(saved), FileError);
}

TEST(RelationSettings, TheRecordsNamedBytesAndTheStore) {
  SettingsStore s;
  s.Set("relation.span=4");
  s.Set("relation.left_and_right=false");
  s.Set("relation.min_t_score=2.5");
  s.Set("relation.stoplist_filter=3");
  const auto b = s.GetRelationSettings().ToBytes();
  ASSERT_EQ(b.size(), 180u);
  EXPECT_EQ(b[1], 2);   // stop at sentence
  EXPECT_EQ(b[6], 0);   // right only
  EXPECT_EQ(b[7], 3);
  EXPECT_EQ(b[16], 4);  // span
  EXPECT_EQ(b[20], 5);  // minimum joint frequency
  float t;
  std::memcpy(&t, b.data() + 28 + 4 * 5, 4);
  EXPECT_EQ(t, 2.5f);
  EXPECT_EQ(b[96], 1);
  EXPECT_EQ(b[100], 1);
  auto back = TRelation_settings32::FromBytes(b, "t");
  EXPECT_EQ(back, s.GetRelationSettings());
  // A stored span of 0 is the usual 5; bytes not named are kept.
  auto raw = b;
  raw[16] = 0;
  raw[150] = 0x7E;
  back = TRelation_settings32::FromBytes(raw, "t");
  EXPECT_EQ(back.span, 5);
  EXPECT_EQ(back.ToBytes()[150], 0x7E);
  EXPECT_THROW(s.Set("relation.span=0"), SettingError);
  EXPECT_THROW(s.Set("relation.min_dice=abc"), SettingError);
}

}  // namespace
}  // namespace orvel
