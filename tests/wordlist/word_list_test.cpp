#include "wordlist/word_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace orvel {
namespace {

constexpr uint32_t kEnglishUK = 0x0809;
constexpr uint32_t kRussian = 0x0419;

std::vector<std::u16string> Words(const TOVWordList& l) {
  std::vector<std::u16string> w;
  for (size_t i = 0; i < l.Count(); ++i) w.push_back(l.Entry(i).data().word);
  return w;
}

std::unique_ptr<TOVWordList> MakeList(std::initializer_list<TWordListRow> rows, uint32_t lcid = kEnglishUK,
                                      bool case_sensitive = false) {
  auto l = std::make_unique<TOVWordList>(list_type::kWordList, lcid, case_sensitive);
  std::vector<TWordListRow> v(rows);
  l->AddRows(v);
  return l;
}

TEST(WordListSort, KindsAndTieRule) {
  auto l = MakeList({{u"cherry", 5, 2, 0.5f},
                     {u"Banana", 7, 1, 0.1f},
                     {u"apple", 5, 3, 0.9f},
                     {u"the", 2, 1, 0},
                     {u"The", 2, 1, 0},
                     {u"kiwi", 5, 3, 0.2f}});

  // Locale order ignores case; "The" and "the" compare equal and fall back to code-unit order.
  l->SortBy(TWordSortKind::Word, true);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"apple", u"Banana", u"cherry", u"kiwi", u"The", u"the"}));
  EXPECT_TRUE(l->SortedAlphabetically());

  // Descending word order still breaks ties by ascending code units.
  l->SortBy(TWordSortKind::Word, false);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"The", u"the", u"kiwi", u"cherry", u"Banana", u"apple"}));
  EXPECT_FALSE(l->SortedAlphabetically());

  // Frequency descending: the three 5s come in code-unit order of their words.
  l->SortBy(TWordSortKind::Frequency, false);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"Banana", u"apple", u"cherry", u"kiwi", u"The", u"the"}));

  l->SortBy(TWordSortKind::NTexts, false);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"apple", u"kiwi", u"cherry", u"Banana", u"The", u"the"}));

  l->SortBy(TWordSortKind::Length, true);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"The", u"the", u"kiwi", u"apple", u"Banana", u"cherry"}));

  l->SortBy(TWordSortKind::Dispersion, true);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"The", u"the", u"Banana", u"kiwi", u"cherry", u"apple"}));

  l->SortBy(TWordSortKind::CapitalFirst, false);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"Banana", u"The", u"apple", u"cherry", u"kiwi", u"the"}));
}

// Number keys with many ties: the ties go by the words' code units, whether the words differ in
// their first units, share a long start, or one is the start of another.
TEST(WordListSort, NumberKeysWithManyTiesAgainstAPlainSort) {
  std::vector<TWordListRow> rows;
  std::srand(11);
  for (int i = 0; i < 20000; ++i) {
    std::u16string w;
    const int shape = i % 3;
    if (shape == 0) w = u"common" + std::u16string(1 + i % 7, static_cast<char16_t>(u'a' + i % 26));
    else if (shape == 1) w = std::u16string(1 + i % 5, static_cast<char16_t>(u'a' + (i / 3) % 26));
    else w = std::u16string(1, static_cast<char16_t>(0x4E00 + i)) + u"z";
    w += std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + std::u16string(i / 1000, u'q');
    rows.push_back({w, 1 + std::rand() % 5, 1 + std::rand() % 3, 0});
  }
  for (const auto kind : {TWordSortKind::Frequency, TWordSortKind::NTexts}) {
    for (const bool ascending : {true, false}) {
      TOVWordList l;
      l.AddRows(std::span<const TWordListRow>(rows));
      l.SortBy(kind, ascending);
      std::vector<TWordListRow> expected = rows;
      auto key = [&](const TWordListRow& r) { return kind == TWordSortKind::Frequency ? r.freq : r.n_texts; };
      std::sort(expected.begin(), expected.end(), [&](const TWordListRow& a, const TWordListRow& b) {
        if (key(a) != key(b)) return ascending ? key(a) < key(b) : key(a) > key(b);
        return a.word < b.word;
      });
      std::vector<std::u16string> want;
      for (const auto& r : expected) want.push_back(r.word);
      EXPECT_EQ(Words(l), want) << static_cast<int>(kind) << " " << ascending;
    }
  }
}

TEST(WordListSort, ReversedWordAndSecondaryStage) {
  auto l = MakeList({{u"abc", 1, 1, 0}, {u"xyb", 3, 1, 0}, {u"zza", 3, 1, 0}, {u"bca", 1, 1, 0}});
  l->SortBy(TWordSortKind::Reversed, true);  // by "cba", "byx", "azz", "acb"
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"bca", u"zza", u"xyb", u"abc"}));

  // Main: frequency (column 2, descending on first click); secondary: word, ascending.
  l->SetSortSettingsToDefault(true);
  l->Set1Sort(0, wl_col::kFreq, true);
  EXPECT_FALSE(l->SortStages()[0].ascending);
  l->Set1Sort(1, wl_col::kWord, false);
  l->DoASort();
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"xyb", u"zza", u"abc", u"bca"}));
  // Clicking the same column again turns the sense round.
  l->Set1Sort(0, wl_col::kFreq, true);
  EXPECT_TRUE(l->SortStages()[0].ascending);
}

TEST(WordListSort, ColumnToKind) {
  TOVWordList l;
  struct Case {
    int col;
    TWordSortKind main;
  } cases[] = {{1, TWordSortKind::Word},       {2, TWordSortKind::Frequency},  {3, TWordSortKind::Frequency},
               {4, TWordSortKind::NTexts},     {5, TWordSortKind::NTexts},     {6, TWordSortKind::Dispersion},
               {7, TWordSortKind::JoinedForms}, {8, TWordSortKind::Category}, {11, TWordSortKind::ExtraNumeric}};
  for (const auto& c : cases) EXPECT_EQ(l.HeaderColumnToSortNeeded(0, c.col), c.main) << "column " << c.col;
  EXPECT_EQ(l.HeaderColumnToSortNeeded(1, 2), TWordSortKind::Word);
  EXPECT_EQ(l.HeaderColumnToSortNeeded(2, 7), TWordSortKind::JoinedForms);
  l.alpha_sort_variant = 2;
  EXPECT_EQ(l.HeaderColumnToSortNeeded(0, 1), TWordSortKind::Length);
  l.holds_multi_word_units = true;
  EXPECT_EQ(l.HeaderColumnToSortNeeded(0, 1), TWordSortKind::WordsInEntry);
}

// Sort kinds 10 (an extra column's values) and 12 (the relative entropy of the lemma groups) on
// a fixture whose orders differ from the word order and from each other.
TEST(WordListSort, ExtraColumnsAndRelativeEntropy) {
  auto l = MakeList({{u"go", 6}, {u"went", 2}, {u"goes", 2}, {u"be", 4}, {u"is", 4}, {u"cat", 9}, {u"dog", 1},
                     {u"am", 0}});
  l->extra_columns = {u"Range", u"DP"};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<std::u16string, std::array<float, 2>>> extra = {
      {u"go", {3, 0.5f}}, {u"went", {1, 0.9f}}, {u"goes", {2, 0.1f}}, {u"be", {5, nan}},
      {u"is", {4, 0.3f}}, {u"cat", {2, 0.7f}}, {u"dog", {1, 0.2f}}, {u"am", {1, 0.05f}}};
  for (const auto& [w, v] : extra) l->Entry(static_cast<size_t>(l->Find_Word(w))).SetExtra(v);

  auto sorted_by = [&](int column, bool toggle_to_descending) {
    l->SetSortAlphAscending();
    l->Set1Sort(0, column, false);
    if (toggle_to_descending) l->Set1Sort(0, column, true);
    l->DoASort();
    return Words(*l);
  };
  // Column 10 (DP), ascending: a blank value first, ties by word.
  EXPECT_EQ(sorted_by(10, false),
            (std::vector<std::u16string>{u"be", u"am", u"goes", u"dog", u"is", u"go", u"cat", u"went"}));
  // Column 9 (Range) descending.
  EXPECT_EQ(sorted_by(9, true),
            (std::vector<std::u16string>{u"be", u"is", u"go", u"cat", u"goes", u"am", u"dog", u"went"}));

  // Lemma groups: go <- went, goes (6, 2, 2); be <- is, am (4, 4, 0); cat alone; dog <- nothing.
  l->DoAlphabeticalAscendingSort();
  l->Join(static_cast<size_t>(l->Find_Word(u"go")), static_cast<size_t>(l->Find_Word(u"went")));
  l->Join(static_cast<size_t>(l->Find_Word(u"go")), static_cast<size_t>(l->Find_Word(u"goes")));
  l->Join(static_cast<size_t>(l->Find_Word(u"be")), static_cast<size_t>(l->Find_Word(u"is")));
  l->Join(static_cast<size_t>(l->Find_Word(u"be")), static_cast<size_t>(l->Find_Word(u"am")));
  l->relative_entropy_column = true;
  const int re = l->RelativeEntropyColumn();
  EXPECT_EQ(re, 11);
  EXPECT_EQ(l->HeaderColumnToSortNeeded(0, re), TWordSortKind::RelativeEntropy);
  EXPECT_EQ(l->HeaderColumnToSortNeeded(0, 10), TWordSortKind::ExtraNumeric);
  EXPECT_EQ(l->Columns().back().name, "Rel. entropy");
  // go: shares 0.6, 0.2, 0.2 over three forms; be: 0.5, 0.5 and an empty form over three.
  const double go = -(0.6 * std::log2(0.6) + 0.4 * std::log2(0.2)) / std::log2(3.0);
  const double be = 1 / std::log2(3.0);
  l->DoAlphabeticalAscendingSort();
  EXPECT_NEAR(l->NumericalData(re, static_cast<size_t>(l->Find_Word(u"go")), false), go, 1e-12);
  EXPECT_NEAR(l->NumericalData(re, static_cast<size_t>(l->Find_Word(u"be")), false), be, 1e-12);
  EXPECT_EQ(l->NumericalData(re, static_cast<size_t>(l->Find_Word(u"cat")), false), kNoValue);
  EXPECT_EQ(l->Cell(static_cast<size_t>(l->Find_Word(u"cat")), re, false), "");
  EXPECT_EQ(l->Cell(static_cast<size_t>(l->Find_Word(u"go")), re, false), "0.865");
  // Descending: the most even group first, entries without forms last.
  EXPECT_EQ(sorted_by(re, true), (std::vector<std::u16string>{u"go", u"be", u"cat", u"dog"}));
  EXPECT_GT(go, be);
}

TEST(WordListSort, CyrillicByRussianCollation) {
  auto l = MakeList({{u"яблоко", 1, 1, 0}, {u"ель", 1, 1, 0}, {u"жук", 1, 1, 0}, {u"арбуз", 1, 1, 0}, {u"ёж", 1, 1, 0}},
                    kRussian);
  l->SortBy(TWordSortKind::Word, true);
  // ё sorts with е (code-unit order would put it after я).
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"арбуз", u"ёж", u"ель", u"жук", u"яблоко"}));
  EXPECT_EQ(l->Find_Word(u"ёж"), 1);
  EXPECT_EQ(l->Find_Word(u"яблоко"), 4);
}

TEST(WordListSort, ChangedWordGetsNewKey) {
  auto l = MakeList({{u"alpha", 1, 1, 0}, {u"beta", 1, 1, 0}, {u"gamma", 1, 1, 0}});
  l->SortBy(TWordSortKind::Word, true);
  l->Entry(0).SetWord(u"zeta");
  l->SortBy(TWordSortKind::Word, true);
  EXPECT_EQ(Words(*l), (std::vector<std::u16string>{u"beta", u"gamma", u"zeta"}));
}

// A list large enough that its sort keys are made, and it is sorted, on two threads sorts as one
// collator orders the words, with equal words in code-unit order; a key cached before the sort is
// still used.
TEST(WordListSort, LargeListInCollatorOrder) {
  const std::u16string letters = u"aAeÉéoöß-'z";
  std::vector<TWordListRow> rows;
  uint32_t seed = 7;
  for (int i = 0; i < 40000; ++i) {
    std::u16string w;
    for (int k = 0; k < 2 + i % 6; ++k) {
      seed = seed * 1103515245u + 12345u;
      w.push_back(letters[(seed >> 16) % letters.size()]);
    }
    rows.push_back({w, 1 + i % 5, 1, 0});
  }
  auto l = std::make_unique<TOVWordList>(list_type::kWordList, kEnglishUK, false);
  l->AddRows(std::vector<TWordListRow>(rows));  // taking the words
  ASSERT_EQ(l->Count(), rows.size());
  EXPECT_EQ(l->Entry(123).data().word, rows[123].word);
  EXPECT_EQ(l->Entry(123).data().freq, rows[123].freq);
  l->Find_Word(rows[30000].word);  // caches a few keys in the entries
  l->SortBy(TWordSortKind::Word, true);
  ASSERT_EQ(l->Count(), rows.size());

  Collator collator(kEnglishUK, false);
  for (size_t i = 1; i < l->Count(); ++i) {
    const auto& a = l->Entry(i - 1).data().word;
    const auto& b = l->Entry(i).data().word;
    const int c = collator.Compare(a, b);
    ASSERT_TRUE(c < 0 || (c == 0 && a <= b)) << "rows " << i - 1 << " and " << i;
  }
  EXPECT_NE(l->Find_Word(rows[30000].word), -1);
}

// Equal sums put the later entry first, also when a sum is beyond a list entry's own range.
TEST(WordListFrequencyOrder, TiesAndSumsBeyondAnEntry) {
  for (const int32_t big : {1000, 2'000'000'000}) {
    auto l = MakeList({{u"a", 5, 1, 0}, {u"b", big, 1, 0}, {u"c", 5, 1, 0}, {u"d", big, 1, 0}, {u"e", 7, 1, 0}});
    l->SortBy(TWordSortKind::Word, true);
    // "d" takes "b" as a joined form: 2 * big, past 2^31 for the large value.
    l->Join(l->Find_Word(u"d"), l->Find_Word(u"b"));
    l->DoAnyFreqSorting();
    EXPECT_EQ(l->FreqNums(), (std::vector<int32_t>{2, 3, 1, 0})) << big;  // d, e, c, a
  }
}

// Many entries, many equal sums, sums below and above 65,536: the order is always descending by
// sum, the later entry first among equal sums.
TEST(WordListFrequencyOrder, ManyEntriesAgainstAPlainSort) {
  for (const int32_t spread : {1000, 3'000'000}) {
    TOVWordList l;
    std::vector<TWordListRow> rows;
    std::srand(5);
    for (int i = 0; i < 20000; ++i) {
      const int32_t f = std::rand() % 3 == 0 ? 1 + std::rand() % 4 : 1 + std::rand() % spread;
      rows.push_back({u"w" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + std::u16string(i / 26 % 50, u'x'), f, 1, 0});
    }
    l.AddRows(std::span<const TWordListRow>(rows));
    l.DoAnyFreqSorting();
    std::vector<int32_t> expected(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) expected[i] = static_cast<int32_t>(i);
    std::sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
      return rows[a].freq != rows[b].freq ? rows[a].freq > rows[b].freq : a > b;
    });
    EXPECT_EQ(l.FreqNums(), expected) << spread;
  }
}

TEST(WordListFrequencyOrder, JoinedFormsRanksAndRowConversion) {
  TOVWordList empty;
  empty.DoAnyFreqSorting();
  EXPECT_TRUE(empty.FreqNums().empty());
  EXPECT_EQ(empty.Converted_Freq_Overall(3, kFrequencyWindow), 3);
  EXPECT_EQ(empty.ConvertedToFrequency(3, kFrequencyWindow), 3);

  auto l = MakeList({{u"be", 10, 1, 0}, {u"cat", 12, 1, 0}, {u"dog", 4, 1, 0}, {u"is", 3, 1, 0}, {u"was", 2, 1, 0},
                     {u"zoo", 4, 1, 0}});
  l->SortBy(TWordSortKind::Word, true);
  l->Join(l->Find_Word(u"be"), l->Find_Word(u"is"));
  l->Join(l->Find_Word(u"be"), l->Find_Word(u"was"));
  l->SortBy(TWordSortKind::Word, true);
  ASSERT_EQ(Words(*l), (std::vector<std::u16string>{u"be", u"cat", u"dog", u"zoo"}));

  // "be" counts 10 + 3 + 2 = 15 and comes before "cat" (12); equal sums: the later entry first.
  l->DoAnyFreqSorting();
  EXPECT_EQ(l->FreqNums(), (std::vector<int32_t>{0, 1, 3, 2}));
  EXPECT_EQ(l->Cell(0, wl_col::kWord, true), "be");
  // The lemma total the order sorts by comes first, then the head and its forms.
  EXPECT_EQ(l->Cell(0, wl_col::kLemmas, true), "be[10] is[3] was[2]");
  EXPECT_EQ(l->NumericalData(wl_col::kLemmas, 0, true), 15);
  EXPECT_EQ(l->NumericalData(wl_col::kLemmas, 1, true), kNoValue);

  l->ComputedRankOrdersOfWords();
  EXPECT_EQ(l->RankOrders(), (std::vector<int32_t>{0, 1, 3, 2}));
  EXPECT_EQ(l->Converted_Freq_Overall(2, kFrequencyWindow), 3);
  EXPECT_EQ(l->ConvertedToFrequency(3, kFrequencyWindow), 2);
  EXPECT_EQ(l->Converted_Freq_Overall(2, 0), 2);  // not the frequency window
  EXPECT_EQ(l->Converted_Freq_Overall(9, kFrequencyWindow), 9);  // outside the order
  EXPECT_EQ(l->WordlistData(true, 2).word, u"zoo");

  // Sorting by another column keeps the frequency view right.
  l->SortBy(TWordSortKind::Word, false);
  EXPECT_EQ(l->Cell(0, wl_col::kWord, true), "be");
  EXPECT_EQ(l->Cell(1, wl_col::kWord, true), "cat");
  EXPECT_EQ(l->Cell(2, wl_col::kWord, true), "dog");  // equal sums: the later entry first
  l->SortBy(TWordSortKind::Word, true);

  l->headword_frequency_only = true;
  l->DoAnyFreqSorting();
  EXPECT_EQ(l->FreqNums(), (std::vector<int32_t>{1, 0, 3, 2}));
  EXPECT_EQ(l->NumericalData(wl_col::kLemmas, 1, true), 10);
}

TEST(WordListDisplay, PercentagesPerMillionAndBlanks) {
  auto l = MakeList({{u"a", 50, 3, 0.75f}, {u"b", 150, 4, 0.5f}});
  // No token total yet: the bare frequency.
  EXPECT_EQ(l->Cell(0, wl_col::kFreqPercent, false), "50");
  EXPECT_EQ(l->Columns()[wl_col::kFreqPercent].name, "Freq. %");
  l->RecomputeTokens();
  EXPECT_EQ(l->TokenTotal(), 200);
  EXPECT_EQ(l->Cell(0, wl_col::kFreqPercent, false), "25.00");
  l->display_per_million = true;
  EXPECT_EQ(l->Cell(0, wl_col::kFreqPercent, false), "250000.00");
  EXPECT_EQ(l->Columns()[wl_col::kFreqPercent].name, "Per million");

  EXPECT_EQ(l->Cell(0, wl_col::kTextsPercent, false), "");  // no text total known
  l->SetTextTotal(4);
  EXPECT_EQ(l->Cell(0, wl_col::kTextsPercent, false), "75.00");
  EXPECT_EQ(l->Cell(1, wl_col::kRow, false), "2");
  EXPECT_EQ(l->Cell(1, wl_col::kFreq, false), "150");
  EXPECT_EQ(l->Cell(0, wl_col::kDispersion, false), "0.75");

  // Texts columns are not applicable in a lemmatised list whose texts were not re-checked.
  l->lemmatised = true;
  l->n_texts_checked = false;
  EXPECT_EQ(l->Cell(0, wl_col::kTexts, false), "");
  EXPECT_EQ(l->NumericalData(wl_col::kTextsPercent, 0, false), kNoValue);

  // A word list of an index carries no dispersion.
  TOVWordList index_list(list_type::kIndexWordList);
  index_list.AddRow({u"x", 1, 1, 0.3f});
  EXPECT_EQ(index_list.Cell(0, wl_col::kDispersion, false), "");
  EXPECT_EQ(index_list.NumericalData(wl_col::kDispersion, 0, false), kNoValue);
}

TEST(WordListSearch, FindWordAndPositions) {
  auto l = MakeList({{u"THE", 9, 1, 0}, {u"the", 8, 1, 0}, {u"cat", 3, 1, 0}, {u"catalogue", 1, 1, 0},
                     {u"scatter", 1, 1, 0}, {u"bobcat", 1, 1, 0}});
  l->SortBy(TWordSortKind::Word, true);
  ASSERT_EQ(Words(*l), (std::vector<std::u16string>{u"bobcat", u"cat", u"catalogue", u"scatter", u"THE", u"the"}));
  EXPECT_EQ(l->Find_Word(u"cat"), 1);
  EXPECT_EQ(l->Find_Word(u"the"), 5);  // the exact form among case-blind equals
  EXPECT_EQ(l->Find_Word(u"THE"), 4);
  EXPECT_EQ(l->Find_Word(u"The"), 4);  // equal by the list's comparison
  EXPECT_EQ(l->Find_Word(u"dog"), -1);
  EXPECT_EQ(l->Find_Word(u"a"), -1);
  EXPECT_EQ(l->Find_Word(u"zzz"), -1);

  struct Case {
    std::u16string w;
    bool cs, start, end;
    size_t from;
    int64_t want;
  } cases[] = {
      {u"cat", true, true, true, 0, 1},    {u"cat", true, true, false, 2, 2},  {u"cat", true, false, true, 0, 0},
      {u"cat", true, false, false, 3, 3},  {u"The", false, true, true, 0, 4},  {u"The", true, true, true, 0, -1},
      {u"dog", false, false, false, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(l->Find_PosWord(c.w, c.cs, c.start, c.end, false, c.from), c.want);
  }
  EXPECT_EQ(l->Find_PosWord(u"3", false, false, false, true, 0), 2);
  EXPECT_EQ(l->Find_PosWord(u"7", false, false, false, true, 0), -1);

  // An unsorted list is searched all through.
  l->SortBy(TWordSortKind::Frequency, false);
  EXPECT_EQ(l->Find_Word(u"scatter"), l->Find_PosWord(u"scatter", true, true, true, false, 0));
}

TEST(WordListEntries, EightBitListAndEdits) {
  // "при" in windows-1251, one byte a unit.
  TOVWordList l(list_type::kWordList, kRussian, false);
  l.SetTextFormat(2);
  l.SetCodePage(1251);
  l.AddRow({std::u16string{char16_t(0xEF), char16_t(0xF0), char16_t(0xE8)}, 2, 1, 0});
  EXPECT_FALSE(l.IsUnicode());
  EXPECT_EQ(l.Cell(0, wl_col::kWord, false), "при");
  l.SetUnicode();
  EXPECT_TRUE(l.IsUnicode());
  EXPECT_EQ(l.Entry(0).data().word, u"при");

  TWordlistEntry& e = l.Entry(0);
  EXPECT_FALSE(e.SetFrequencyFromText(u"12x"));
  EXPECT_EQ(e.data().freq, 2);
  EXPECT_TRUE(e.SetFrequencyFromText(u" 42 "));
  EXPECT_EQ(e.data().freq, 42);
  EXPECT_FALSE(e.SetNTextsFromText(u"99999999999"));
  EXPECT_EQ(e.data().n_texts, 1);
}

TEST(WordListEntries, SettingsLines) {
  TOVWordList l;
  l.settings.min_frequency = 2;
  l.settings.case_sensitive = true;
  auto lines = l.DetailsOfCurrentSettings();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Minimum frequency: 2");
  EXPECT_EQ(lines[6], "Case sensitive: yes");
}

}  // namespace
}  // namespace orvel
