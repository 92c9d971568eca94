// Key words of small study lists against small reference lists, each checked against the
// statistics computed directly; the list's block and settings record at their offsets.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "keywords/keywords_holder.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<TWordListRow>;

// Each test builds its study and reference lists as word list holders that share `store_` and so
// read the same settings; only the languages test gives one list its own store.
class KeywordsTest : public testing::Test {
 protected:
  // Adds the rows in the order given, then sorts alphabetically ascending, so every holder handed
  // to ComputeKWs or CompareWordlists is in that order whatever order the rows were listed in. The
  // holder owns the list, and the caller owns the holder.
  std::unique_ptr<T_WholeWordlistHolder> Holder(const Rows& rows, SettingsStore& store) {
    auto h = std::make_unique<T_WholeWordlistHolder>(store);
    for (const auto& r : rows) h->WordList().AddRow(r);
    h->WordList().SetSortAlphAscending();
    h->WordList().DoASort();
    return h;
  }
  // Study: 1,000 running words; reference: 100,000.
  Rows StudyRows() {
    // The frequencies add to 600 + 30 + 20 + 340 + 10 = 1,000 running words. ZEBRA is the only
    // word here that the reference lacks, so 4 of the 5 words are found there.
    return {{u"THE", 600, 1}, {u"ZEBRA", 30, 1}, {u"CAT", 20, 1}, {u"OF", 340, 1}, {u"RARE", 10, 1}};
  }
  Rows ReferenceRows() {
    // The frequencies add to 60,000 + 30,000 + 2,000 + 7,990 + 10 = 100,000. DOG appears only
    // here, so it can be listed only when the study side is searched too (the two-pass tests).
    return {{u"THE", 60000, 1}, {u"OF", 30000, 1}, {u"CAT", 2000, 1}, {u"DOG", 7990, 1}, {u"RARE", 10, 1}};
  }
  // Linear search by word. It returns null when the word is not in the list, and the pointer stays
  // valid only while the list is left unchanged.
  const TKeyWordEntry* Find(const TKeyWordList& l, std::u16string_view w) {
    for (size_t i = 0; i < l.Count(); ++i) {
      if (l.Entry(i).word == w) return &l.Entry(i);
    }
    return nullptr;
  }
  // With a maximum p of 0.05 and a minimum frequency of 1, small counts are not filtered out by
  // frequency. Only the p value limits what is kept, unless a test loosens it further.
  TKWSettingsRec Loose() {
    TKWSettingsRec s;
    s.max_p = 0.05f;
    s.min_freq = 1;
    return s;
  }
  SettingsStore store_;
};

TEST_F(KeywordsTest, WordAbsentFromTheReferenceIsAPositiveKeyWord) {
  auto study = Holder(StudyRows(), store_);
  auto ref = Holder(ReferenceRows(), store_);
  T_WholeKeywordsHolder kw(store_, Loose());
  ASSERT_NO_THROW(kw.ComputeKWs(*study, u"s.lst", *ref, u"r.lst"));
  const auto* z = Find(kw.List(), u"ZEBRA");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->rec.kw_freq, 30);
  EXPECT_EQ(z->rec.kw_ref_freq, 0);
  EXPECT_FALSE(z->rec.negative);
  // The same four counts go to the reference calculation: 30 of 1,000 study words against 0 of
  // 100,000 reference words. The list must agree with it to within 0.001.
  EXPECT_NEAR(z->rec.keyness, KWStatsCalculated(30, 0, 1000, 100000).keyness, 1e-3);
  // 4 of the 5 study words are in the reference.
  EXPECT_EQ(kw.List().KWSettings.percent_found, 80);
  // Both totals are the sums of the row frequencies given in StudyRows and ReferenceRows.
  EXPECT_EQ(kw.List().KWSettings.study_running_words64, 1000);
  EXPECT_EQ(kw.List().KWSettings.ref_running_words64, 100000);
}

TEST_F(KeywordsTest, ShortStudyListLowersTheMinimumFrequencyToTwo) {
  auto study = Holder({{u"A", 300, 1}, {u"ODD", 2, 1}}, store_);  // 302 running words
  auto ref = Holder({{u"A", 300000, 1}}, store_);
  TKWSettingsRec s = Loose();
  s.min_freq = 5;
  s.max_p = 1;
  T_WholeKeywordsHolder kw(store_, s);
  // The study has 300 + 2 = 302 running words. With max_p 1 no word is dropped for its p value, so
  // ODD (frequency 2) is listed only if the minimum of 5 was lowered to 2.
  ASSERT_NO_THROW(kw.ComputeKWs(*study, u"s", *ref, u"r"));
  EXPECT_NE(Find(kw.List(), u"ODD"), nullptr);
  // With 600 running words or more, the minimum stays 5.
  auto longer = Holder({{u"A", 600, 1}, {u"ODD", 2, 1}}, store_);
  // Here the study has 600 + 2 = 602 running words, so the minimum stays at 5 and ODD, at 2, is
  // dropped.
  T_WholeKeywordsHolder kw2(store_, s);
  ASSERT_NO_THROW(kw2.ComputeKWs(*longer, u"s", *ref, u"r"));
  EXPECT_EQ(Find(kw2.List(), u"ODD"), nullptr);
}

TEST_F(KeywordsTest, MoreThanWantedKeepsTheStrongestByKeyness) {
  Rows study, reference;
  for (int i = 0; i < 20; ++i) {
    const std::u16string w = u"W" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    // WA gets 10, and each later letter 5 more, up to WT at 105. Every one has 10 in the
    // reference, so keyness rises with the letter.
    study.push_back({w, 10 + 5 * i, 1});
    reference.push_back({w, 10, 1});
  }
  // FILL brings the study to 1,150 + 5,000 = 6,150 and the reference to 200 + 100,000 = 100,200.
  // At about 0.81 of the study against 0.998 of the reference, FILL comes out negative and is
  // removed by exclude_negative.
  study.push_back({u"FILL", 5000, 1});
  reference.push_back({u"FILL", 100000, 1});
  auto s = Holder(study, store_);
  auto r = Holder(reference, store_);
  TKWSettingsRec set = Loose();
  set.max_wanted = 5;
  set.exclude_negative = 1;
  T_WholeKeywordsHolder kw(store_, set);
  ASSERT_NO_THROW(kw.ComputeKWs(*s, u"s", *r, u"r"));
  const auto& l = kw.List();
  ASSERT_EQ(l.Count(), 5u);
  EXPECT_GT(l.n_actually_obtained, 5);
  EXPECT_TRUE(l.LimitReached());
  // The strongest come first: the five highest study frequencies, in falling order.
  const char16_t* strongest[] = {u"WT", u"WS", u"WR", u"WQ", u"WP"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(l.Entry(i).word, strongest[i]);
  const auto details = l.DetailsOfCurrentSettings();
  EXPECT_NE(details.back().find("5 key words kept of"), std::string::npos) << details.back();
  EXPECT_NE(details.back().find("lowest BIC kept"), std::string::npos);
}

// The cap keeps the strongest N positive and the strongest N negative key words: negative
// keyness is below every positive one, so one cap over both kept no negative key word at all.
TEST_F(KeywordsTest, CapHoldsForPositiveAndNegativeApart) {
  Rows study, reference;
  for (int i = 0; i < 10; ++i) {
    const std::u16string up = u"P" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    const std::u16string down = u"N" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    // Study frequencies run from PA at 100 to PJ at 280 against 100 in the reference. So PH, PI
    // and PJ (i = 7, 8, 9) are the three strongest positives.
    study.push_back({up, 100 + 20 * i, 1});
    reference.push_back({up, 100, 1});
    study.push_back({down, 100, 1});
    // Each N word has 100 in the study against 200 + 30i in the reference. The largest reference
    // counts, NH, NI and NJ, are the strongest negatives.
    reference.push_back({down, 200 + 30 * i, 1});
  }
  study.push_back({u"FILL", 20000, 1});
  reference.push_back({u"FILL", 20000, 1});
  auto s = Holder(study, store_);
  auto r = Holder(reference, store_);
  TKWSettingsRec set = Loose();
  set.max_p = 1;
  set.max_wanted = 3;
  T_WholeKeywordsHolder kw(store_, set);
  ASSERT_NO_THROW(kw.ComputeKWs(*s, u"s", *r, u"r"));
  const auto& l = kw.List();
  std::vector<std::u16string> pos, neg;
  for (size_t i = 0; i < l.Count(); ++i) (l.Entry(i).rec.negative ? neg : pos).push_back(l.Entry(i).word);
  // Only which words were kept is checked, not their order, so both sides are sorted before
  // comparing.
  std::sort(pos.begin(), pos.end());
  std::sort(neg.begin(), neg.end());
  EXPECT_EQ(pos, (std::vector<std::u16string>{u"PH", u"PI", u"PJ"}));
  EXPECT_EQ(neg, (std::vector<std::u16string>{u"NH", u"NI", u"NJ"}));
  EXPECT_EQ(l.n_actually_obtained, 18);  // 8 positive with a BIC of at least 0, and 10 negative
}

// Effect sizes and the 2x2 table are columns of the list, from the counts it keeps.
TEST_F(KeywordsTest, EffectSizeAndTableColumns) {
  auto study = Holder(StudyRows(), store_);
  auto ref = Holder(ReferenceRows(), store_);
  T_WholeKeywordsHolder kw(store_, Loose());
  ASSERT_NO_THROW(kw.ComputeKWs(*study, u"s.lst", *ref, u"r.lst"));
  const auto& l = kw.List();
  size_t row = l.Count();
  for (size_t i = 0; i < l.Count(); ++i)
    if (l.Entry(i).word == u"ZEBRA") row = i;
  ASSERT_LT(row, l.Count());
  const TKWEffectSizes e = KWEffectSizes(30, 0, 1000, 100000);
  EXPECT_DOUBLE_EQ(l.NumericalData(kw_col::kPctDiff, row), e.pct_diff);
  EXPECT_DOUBLE_EQ(l.NumericalData(kw_col::kOddsRatio, row), e.odds_ratio);
  EXPECT_DOUBLE_EQ(l.NumericalData(kw_col::kLogRatioLow, row), e.log_ratio_low);
  // The 2x2 table for ZEBRA is: O11 = 30 in the study, O12 = 0 in the reference, O21 = 1,000 - 30
  // = 970 and O22 = 100,000 - 0.
  EXPECT_EQ(l.NumericalData(kw_col::kO11, row), 30);
  EXPECT_EQ(l.NumericalData(kw_col::kO12, row), 0);
  EXPECT_EQ(l.NumericalData(kw_col::kO21, row), 970);
  EXPECT_EQ(l.NumericalData(kw_col::kO22, row), 100000);
  EXPECT_NEAR(l.NumericalData(kw_col::kE11, row), l.Entry(row).rec.expected_study, 1e-3);
  // The export names where the rows come from.
  const KeyWordsExportSource src(l);
  const auto about = src.Provenance();
  // Looks up a provenance entry by name. A missing name gives an empty string, on which each find
  // below returns npos, so the check fails.
  auto value = [&](const std::string& name) {
    for (const auto& [n, v] : about)
      if (n == name) return v;
    return std::string();
  };
  EXPECT_NE(value("Program").find("orvel"), std::string::npos);
  EXPECT_NE(value("Study corpus").find("1000 running words"), std::string::npos);
  EXPECT_NE(value("Reference corpus").find("100000 running words"), std::string::npos);
  EXPECT_NE(value("Settings").find("maximum p 0.05"), std::string::npos);
}

// A list compared with itself is refused before anything is read, by any name it goes by.
TEST(KeyWordEdits, ANewFrequencyBlanksTheDispersionOverTexts) {
  TKeyWordList l;
  // Each entry's `extra` holds one value per extra column, in the same order: Range 2.0 and DP
  // 0.25.
  l.extra_columns = {u"Range", u"DP"};
  for (const char16_t* w : {u"A", u"B"}) {
    TKeyword_entry_rec rec;
    rec.kw_freq = 10;
    auto e = std::make_unique<TKeyWordEntry>(rec, std::u16string(w));
    e->extra = {2.0f, 0.25f};
    l.Add(std::move(e));
  }
  // Entry 0 changes from 10 to 12, so each of its extra values must become NaN.
  l.SetItemFrequency(0, 12);
  l.SetItemFrequency(1, 10);  // the same count: the values still hold
  for (float v : l.Entry(0).extra) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(l.Entry(1).extra, (std::vector<float>{2.0f, 0.25f}));
}

TEST_F(KeywordsTest, ListComparedWithItselfIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-kw-self-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "s.lst";
  {
    // The content is not a list at all, so the test can pass only if the refusal comes before the
    // file is read.
    std::ofstream(file) << "not read";
  }
  const fs::path link = dir / "link.lst";
  fs::create_symlink(file, link);
  // The same file by its own path, through a symlink, and by a path with a "." part. Each must be
  // recognised as the study list itself.
  for (const fs::path& ref : {file, link, dir / "." / "s.lst"}) {
    T_WholeKeywordsHolder kw(store_, Loose());
    try {
      kw.ComputeKWs({file}, ref);
      ADD_FAILURE() << "a list was compared with itself";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("compared with itself"), std::string::npos) << e.what();
    }
  }
  fs::remove_all(dir);
}

TEST_F(KeywordsTest, NegativeKeyWordsExcludedWhateverTheirP) {
  auto study = Holder(StudyRows(), store_);
  auto ref = Holder(ReferenceRows(), store_);
  TKWSettingsRec s = Loose();
  s.max_p = 1;
  s.two_pass = 1;
  T_WholeKeywordsHolder with(store_, s);
  ASSERT_NO_THROW(with.ComputeKWs(*study, u"s", *ref, u"r"));
  size_t negatives = 0;
  // Counts the negative entries when negatives are allowed. max_p 1 and the second pass make sure
  // some are found.
  for (size_t i = 0; i < with.List().Count(); ++i) negatives += with.List().Entry(i).rec.negative;
  EXPECT_GT(negatives, 0u);
  s.exclude_negative = 1;
  T_WholeKeywordsHolder without(store_, s);
  ASSERT_NO_THROW(without.ComputeKWs(*study, u"s", *ref, u"r"));
  for (size_t i = 0; i < without.List().Count(); ++i) EXPECT_FALSE(without.List().Entry(i).rec.negative);
  // Excluding negatives must remove exactly those entries and keep every other one.
  EXPECT_EQ(without.List().Count() + negatives, with.List().Count());
}

// The second pass finds a word only the reference has; its keyness is that of study count 0
// against the study total and reference count against the reference total.
TEST_F(KeywordsTest, SecondPassPairsEachCountWithItsOwnTotal) {
  auto study = Holder(StudyRows(), store_);
  auto ref = Holder(ReferenceRows(), store_);
  TKWSettingsRec s = Loose();
  s.two_pass = 1;
  T_WholeKeywordsHolder kw(store_, s);
  ASSERT_NO_THROW(kw.ComputeKWs(*study, u"s", *ref, u"r"));
  const auto* dog = Find(kw.List(), u"DOG");
  ASSERT_NE(dog, nullptr);
  // DOG is absent from the study, so its study count is 0. Its keyness must match that of 0 of
  // 1,000 against 7,990 of 100,000.
  EXPECT_EQ(dog->rec.kw_freq, 0);
  EXPECT_EQ(dog->rec.kw_ref_freq, 7990);
  EXPECT_TRUE(dog->rec.negative);
  const TKWStats expected = KWStatsCalculated(0, 7990, 1000, 100000);
  EXPECT_NEAR(dog->rec.keyness, expected.keyness, 1e-3);
  EXPECT_NEAR(dog->rec.log_ratio, expected.log_ratio, 1e-4);
  // Words of the first pass are not listed twice.
  size_t cats = 0;
  for (size_t i = 0; i < kw.List().Count(); ++i) cats += kw.List().Entry(i).word == u"CAT";
  // At most one CAT is allowed; the test passes whether CAT is listed once or not at all.
  EXPECT_LE(cats, 1u);
}

TEST_F(KeywordsTest, DifferentLanguagesGiveNoListAndOneMessage) {
  SettingsStore russian;
  auto t = russian.GetTextSettings();
  // The study holder reads its text settings from this store, so its lcid differs from that of the
  // reference holder on `store_`.
  t.lcid = 0x0419;
  russian.SetTextSettings(t);
  auto study = Holder(StudyRows(), russian);
  auto ref = Holder(ReferenceRows(), store_);
  T_WholeKeywordsHolder kw(store_, Loose());
  try {
    kw.ComputeKWs(*study, u"s", *ref, u"r");
    ADD_FAILURE() << "lists in different languages were compared";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("languages differ"), std::string::npos) << e.what();
  }
  // The refusal leaves the key-word list empty rather than partly filled.
  EXPECT_EQ(kw.List().Count(), 0u);
  try {
    CompareWordlists(*study, u"s", *ref, u"r", Loose(), store_);
    ADD_FAILURE() << "lists in different languages were compared";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("languages differ"), std::string::npos) << e.what();
  }
  // CompareWordlists throws before attaching any key-word list to the study holder.
  EXPECT_EQ(study->KeyWords(), nullptr);
}

// An 8-bit list (bytes in its code page) against a UTF-16 list: words are compared as UTF-16.
TEST_F(KeywordsTest, ListsOfDifferentWidthsAreComparedAsUtf16) {
  auto study = Holder({{u"THE", 900, 1}, {std::u16string{u'C', u'A', u'F', char16_t{0xC9}}, 100, 1}}, store_);
  study->WordList().SetTextFormat(1);
  study->WordList().SetCodePage(1252);
  auto ref = Holder({{u"THE", 90000, 1}, {u"CAF\u00C9", 10, 1}}, store_);
  T_WholeKeywordsHolder kw(store_, Loose());
  ASSERT_NO_THROW(kw.ComputeKWs(*study, u"s", *ref, u"r"));
  const auto* cafe = Find(kw.List(), u"CAF\u00C9");
  ASSERT_NE(cafe, nullptr);
  EXPECT_EQ(cafe->rec.kw_ref_freq, 10);
  EXPECT_TRUE(kw.List().IsUnicode());
  // Both study words are found in the reference, so the share found is 100.
  EXPECT_EQ(kw.List().KWSettings.percent_found, 100);
}

TEST_F(KeywordsTest, DispersionComparesNumbersOfTexts) {
  auto study = Holder({{u"A", 50, 9}, {u"B", 500, 1}}, store_);
  auto ref = Holder({{u"A", 50, 1}, {u"B", 500, 10}}, store_);
  // Each holder gets ten text records, so both sides count 10 texts.
  for (auto* h : {study.get(), ref.get()}) {
    for (int i = 0; i < 10; ++i) {
      TOne_text_stats_rec rec;
      rec.tokens_used = 55;
      rec.file_name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".txt";
      h->Stats().Add(std::make_unique<TOVBaseStatsEntry>(rec));
    }
  }
  TKWSettingsRec s = Loose();
  s.procedure = 1;
  s.max_p = 1;
  s.min_texts_share = 0;
  T_WholeKeywordsHolder kw(store_, s);
  ASSERT_NO_THROW(kw.ComputeKWs(*study, u"s", *ref, u"r"));
  const auto* a = Find(kw.List(), u"A");
  const auto* b = Find(kw.List(), u"B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Equal frequencies, so only the numbers of texts make A positive and B negative.
  EXPECT_NEAR(a->rec.keyness, KWStatsCalculated(9, 1, 10, 10).keyness, 1e-4);
  EXPECT_GT(a->rec.keyness, 0);
  EXPECT_LT(b->rec.keyness, 0);
  EXPECT_EQ(a->rec.kw_freq, 50);
  EXPECT_EQ(kw.List().Columns()[kw_col::kFreqPercent].name, "Texts %");
  size_t row = 0;
  while (&kw.List().Entry(row) != a) ++row;
  // A is in 9 of the 10 study texts, so its "Texts %" is 90.0.
  EXPECT_DOUBLE_EQ(kw.List().NumericalData(kw_col::kFreqPercent, row), 90.0);
}

// --- the list-file block and the settings record ---

std::vector<uint8_t> Bytes(const fs::path& p) {
  // Reads the whole file. A file that cannot be opened gives an empty vector.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  // Reads little-endian. The top byte is widened to unsigned before the shift so that it cannot
  // shift into the sign bit of an int. For example, bytes 00 00 C0 BF give 0xBFC00000, the bit
  // pattern of -1.5f.
  return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24));
}

TEST_F(KeywordsTest, BlockAndSettingsRecordAtTheirOffsets) {
  TKeyWordList l;
  TKeyword_entry_rec rec;
  rec.kw_freq = 30;
  rec.kw_ref_freq = 2;
  rec.keyness = -1.5f;
  rec.kw_texts = 3;
  rec.negative = true;
  rec.kw_ref_texts = 4;
  l.Add(std::make_unique<TKeyWordEntry>(rec, u"AB"));
  std::vector<uint8_t> b;
  ByteWriter w(b);
  l.SaveToStream(w, 1000);
  EXPECT_EQ(b[0], 0);                 // skipped byte
  EXPECT_EQ(b[1], 1);                 // base header form
  EXPECT_EQ(b[2], 1);                 // list type 1
  EXPECT_EQ(I32(b, 3), 23);           // version
  EXPECT_EQ(I32(b, 7), 1);            // one entry
  EXPECT_EQ(b[121], 1);               // UTF-16
  EXPECT_EQ(I32(b, 123), 30);         // kw_freq
  EXPECT_EQ(I32(b, 127), 2);          // kw_ref_freq
  EXPECT_EQ(I32(b, 131), static_cast<int32_t>(0xBFC00000));  // -1.5f
  EXPECT_EQ(I32(b, 135), 3);          // kw_texts
  EXPECT_EQ(b[151], 1);               // negative flag
  EXPECT_EQ(I32(b, 155), 4);          // kw_ref_texts
  EXPECT_EQ(I32(b, 167), 0);          // no detail lines
  const std::vector<uint8_t> word = {0x03, 0, 0, 0, 0, 0x03, 0, 0, 0, 0, 0x03, 4, 0, 0, 0, 'A', 0, 'B', 0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 171, b.begin() + 190), word);  // prefix, suffix, word
  EXPECT_EQ(b[190], 0);  // no private object
  EXPECT_EQ(b[191], 0);  // no joined entries

  TKWSettingsRec s;
  s.max_wanted = 250;
  s.max_p = 0.5f;
  s.min_freq = 4;
  s.two_pass = 1;
  // 5,000,000,000 is past INT32_MAX. The 32-bit field at 36 saturates, and the field at 52 holds
  // the low word, 5,000,000,000 - 4,294,967,296 = 705,032,704.
  s.SetStudy(int64_t{5'000'000'000}, 7);
  s.reference_corpus = u"ref.lst";
  const auto r = s.ToBytes();
  ASSERT_EQ(r.size(), 2664u);
  const std::vector<uint8_t> rv(r.begin(), r.end());
  EXPECT_EQ(rv[2], 1);
  EXPECT_EQ(I32(rv, 4), 7);
  // A max_wanted of 250 is stored as -250.
  EXPECT_EQ(I32(rv, 8), -250);
  EXPECT_EQ(rv[14], 1);
  EXPECT_EQ(I32(rv, 16), 0x3F000000);  // 0.5f
  EXPECT_EQ(I32(rv, 20), 4);
  EXPECT_EQ(I32(rv, 36), INT32_MAX);   // the 32-bit count saturates
  EXPECT_EQ(I32(rv, 44), 7);
  EXPECT_EQ(I32(rv, 52), static_cast<int32_t>(5'000'000'000 & 0xFFFFFFFF));
  EXPECT_EQ(I32(rv, 56), 1);
  EXPECT_EQ(rv[76], 'r');
  EXPECT_EQ(rv[77], 0);
  const TKWSettingsRec back = TKWSettingsRec::FromBytes(r, "test");
  EXPECT_EQ(back.max_wanted, 250);
  EXPECT_EQ(back.study_running_words64, 5'000'000'000);
  EXPECT_EQ(back.reference_corpus, u"ref.lst");
  // The record read back must save again to the same 2,664 bytes.
  EXPECT_EQ(back.ToBytes(), r);
}

TEST_F(KeywordsTest, SaveLoadSaveKeepsTheKeyWordsByteForByte) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-kw-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto study = Holder(StudyRows(), store_);
  auto ref = Holder(ReferenceRows(), store_);
  TKWSettingsRec s = Loose();
  s.two_pass = 1;
  // CompareWordlists attaches the key words to the study holder. They are then saved with it into
  // a.lst.
  CompareWordlists(*study, u"s.lst", *ref, u"r.lst", s, store_);
  const size_t n = study->KeyWords()->Count();
  ASSERT_GT(n, 2u);
  study->SaveToFile(dir / "a.lst");
  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(dir / "a.lst");
  ASSERT_NE(back.KeyWords(), nullptr);
  ASSERT_EQ(back.KeyWords()->Count(), n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(back.KeyWords()->Entry(i).word, study->KeyWords()->Entry(i).word);
    EXPECT_EQ(back.KeyWords()->Entry(i).rec.keyness, study->KeyWords()->Entry(i).rec.keyness);
  }
  EXPECT_EQ(back.KeyWords()->KWSettings.reference_corpus, u"r.lst");
  EXPECT_EQ(back.KeyWords()->n_actually_obtained, study->KeyWords()->n_actually_obtained);
  EXPECT_EQ(back.KeyWords()->DiceCoefficient, study->KeyWords()->DiceCoefficient);
  EXPECT_EQ(back.KeyWords()->DetailsOfCurrentSettings(), study->KeyWords()->DetailsOfCurrentSettings());
  // The reference frequency column takes its name from the reference, r.lst, shown as "r".
  EXPECT_EQ(back.KeyWords()->Columns()[5].name, "Freq. in r");
  back.SaveToFile(dir / "b.lst");
  const auto a = Bytes(dir / "a.lst"), b = Bytes(dir / "b.lst");
  ASSERT_EQ(a.size(), b.size());
  // ASSERT stops at the first byte that differs and reports its index.
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "first difference at byte " << i << " of " << a.size();
  // The settings record sits before the 192 colour bytes.
  ASSERT_GT(a.size(), 2664u + 192u);
  // The file ends with 192 colour bytes, and the 2,664-byte settings record ends just before them.
  const size_t rec = a.size() - 192 - 2664;
  EXPECT_EQ(a[rec + 2], 1);
  EXPECT_EQ(I32(a, rec + 4), 7);
  // This is the same field that held -250 for a max_wanted of 250 above.
  EXPECT_EQ(I32(a, rec + 8), -500);
  // A truncated key-words block is refused naming the block.
  std::vector<uint8_t> cut(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(rec - 40));
  std::ofstream(dir / "c.lst", std::ios::binary).write(reinterpret_cast<const char*>(cut.data()),
                                                      static_cast<std::streamsize>(cut.size()));
  T_WholeWordlistHolder broken(store_);
  try {
    broken.ReadWholeFromFile(dir / "c.lst");
    ADD_FAILURE() << "a truncated file was read";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("key-words"), std::string::npos) << e.what();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel
