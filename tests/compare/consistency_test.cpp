// Detailed consistency: rows, minimums, relations, column totals, the texts check, the language
// rule and the saved form, over small word lists saved to a private folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compare/detailed_consistency.h"
#include "platform/errors.h"
#include "platform/zip_archive.h"
#include "wordlist/holder.h"
#include "wordlist/list_file.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A row of a test list; texts is the value a comparison takes when value_kind is 1.
struct W {
  std::u16string word;
  int32_t freq;
  int32_t texts = 1;
};

class ConsistencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name adds the test's name to the process id, so each test has its own folder even within
    // one process.
    dir_ = fs::temp_directory_path() /
           ("orvel-consist-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A saved word list of `words`, made from `texts` (names of its statistics entries).
  fs::path List(const std::string& name, const std::vector<W>& words, const std::vector<std::u16string>& texts = {},
                const std::string& language = "en-GB") {
    SettingsStore store;
    // The list's language is saved with it; MissingFilesAndOtherLanguagesAreNamedAndLeftOut relies
    // on lists made here in ru-RU and en-US.
    store.SetLanguage(language);
    T_WholeWordlistHolder h(store);
    int64_t tokens = 0;
    for (const auto& w : words) {
      // Each row gets the given frequency and text count. tokens adds up the frequencies, so a
      // list of THE 5 and CAT 2 has 7 running words.
      h.WordList().AddRow(TWordListRow{w.word, w.freq, w.texts, 0});
      tokens += w.freq;
    }
    for (const auto& t : texts) {
      TOne_text_stats_rec rec;
      // Each text is recorded only by its name under /corpus/; lists that record the same name
      // count as sharing that text in the texts check.
      rec.file_name = u"/corpus/" + t;
      h.Stats().AddFormatted(rec);
    }
    h.Stats().Overall().tokens_in_text = tokens;
    // The saved file's path is returned and passed on to the comparison.
    return h.SaveToFile(dir_ / name);
  }

  // Builds into the fixture's holder_ with store_, so changes made to store_ before the call take
  // effect. L() then reads that holder's list and assumes one was made.
  TConsistencyResult Make(const std::vector<fs::path>& files) { return MakeDetailedConsistencyList(holder_, store_, files); }
  TDetailedConsistencyList& L() { return *ConsistencyListOf(holder_); }
  // Row of `word`, or -1.
  int64_t Row(const TDetailedConsistencyList& l, std::u16string_view word) {
    for (size_t i = 0; i < l.Count(); ++i) {
      if (l.Entry(i).data.word == word) return static_cast<int64_t>(i);
    }
    return -1;
  }

  fs::path dir_;
  // store_ is declared before holder_, which is built from it, so the store exists when the holder
  // is constructed.
  SettingsStore store_;
  T_WholeWordlistHolder holder_{store_};
};

TEST_F(ConsistencyTest, RowsHoldEachListsValueAndTheMinimumNumberOfListsHidesSingleWords) {
  const auto a = List("a.lst", {{u"THE", 5}, {u"CAT", 2}});
  const auto b = List("b.lst", {{u"THE", 3}, {u"DOG", 4}});
  // a and b share only THE, so there are three rows.
  ASSERT_TRUE(Make({a, b}).made);
  auto& l = L();
  ASSERT_EQ(l.NLists(), 2u);
  ASSERT_EQ(l.Count(), 3u);
  // Code-unit order of the words.
  EXPECT_EQ(l.Entry(0).data.word, u"CAT");
  EXPECT_EQ(l.Entry(1).data.word, u"DOG");
  EXPECT_EQ(l.Entry(2).data.word, u"THE");
  const auto& the = l.Entry(2).data;
  // THE's row total is 5 + 3 = 8; list a holds its larger value, so the most frequent column is 0.
  EXPECT_EQ(the.freqs, (std::vector<int32_t>{5, 3}));
  EXPECT_EQ(the.row_total, 8u);
  EXPECT_EQ(the.n_wlist_files, 2u);
  EXPECT_EQ(the.most_frequent_column, 0);
  const auto& dog = l.Entry(1).data;
  EXPECT_EQ(dog.n_wlist_files, 1u);
  EXPECT_EQ(dog.freqs, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(dog.most_frequent_column, 1);
  // Headings are the file names without .lst. Each list's running words are the sum of its
  // frequencies: 5 + 2 and 3 + 4.
  EXPECT_EQ(l.headings, (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(l.list_running_words, (std::vector<int32_t>{7, 7}));
  ASSERT_EQ(l.relations.Count(), 1u);
  const auto& rel = l.relations.Entry(0).data;
  EXPECT_EQ(rel.word_type_matches, 1);
  EXPECT_EQ(rel.file1_Total, 2);
  EXPECT_EQ(rel.file2_total, 2);
  EXPECT_EQ(rel.file1_name, u"a.lst");
  EXPECT_EQ(rel.file2_name, u"b.lst");
  // The relation is 2 × matches / (total of a + total of b) = 2 × 1 / (2 + 2) = 0.5.
  EXPECT_FLOAT_EQ(rel.relation, 0.5f);

  // Words in one list only are left out when two lists are asked for; they still count as
  // matches of nothing, and the pair still shares THE.
  store_.consistency().min_lists = 2;
  // A new holder is used because holder_ already holds the first comparison.
  T_WholeWordlistHolder again(store_);
  MakeDetailedConsistencyList(again, store_, {a, b});
  auto& l2 = *ConsistencyListOf(again);
  // Only THE is in at least two lists; the relation still counts its one match.
  ASSERT_EQ(l2.Count(), 1u);
  EXPECT_EQ(l2.Entry(0).data.word, u"THE");
  EXPECT_EQ(l2.relations.Entry(0).data.word_type_matches, 1);
}

TEST_F(ConsistencyTest, ListsWithNoSharedWordHaveNoMatchesAndDiceZero) {
  const auto a = List("a.lst", {{u"X", 1}});
  const auto b = List("b.lst", {{u"Y", 1}});
  const auto c = List("c.lst", {{u"X", 2}, {u"Z", 1}});
  Make({a, b, c});
  auto& r = L().relations;
  ASSERT_EQ(r.Count(), 3u);
  // Pair order 0-1, 0-2, 1-2.
  EXPECT_EQ(r.Entry(0).data.word_type_matches, 0);
  EXPECT_EQ(r.Entry(0).data.relation, 0.0f);
  EXPECT_EQ(r.Entry(1).data.word_type_matches, 1);
  EXPECT_FLOAT_EQ(r.Entry(1).data.relation, 2.0f / 3.0f);
  EXPECT_EQ(r.Entry(2).data.word_type_matches, 0);
  EXPECT_EQ(r.Entry(2).data.file1_name, u"b.lst");
  EXPECT_EQ(r.Entry(2).data.file2_name, u"c.lst");
  // Two empty lists with no match give 0.
  EXPECT_EQ(Dice_Coefficient(0, 0, 0), 0.0);
}

TEST_F(ConsistencyTest, AListWhoseEntriesAllFallBelowTheIndividualMinimumStillGetsAColumn) {
  const auto a = List("a.lst", {{u"THE", 5}, {u"CAT", 3}});
  const auto b = List("b.lst", {{u"THE", 1}, {u"DOG", 1}});
  const auto c = List("c.lst", {{u"THE", 4}});
  // min_individual 2 leaves out every value of b, since both are 1. DOG therefore has no row, and
  // THE shows 0 in b's place.
  store_.consistency().min_individual = 2;
  Make({a, b, c});
  auto& l = L();
  ASSERT_EQ(l.NLists(), 3u);
  EXPECT_EQ(l.headings[1], u"b");
  EXPECT_EQ(Row(l, u"DOG"), -1);
  const auto the = Row(l, u"THE");
  ASSERT_GE(the, 0);
  EXPECT_EQ(l.Entry(static_cast<size_t>(the)).data.freqs, (std::vector<int32_t>{5, 0, 4}));
  // The relations still give b its entry count.
  EXPECT_EQ(l.relations.Entry(0).data.file2_total, 2);
  EXPECT_EQ(l.relations.Entry(2).data.file1_name, u"b.lst");
  // There are six fixed columns plus one per list; b keeps its heading though it has no value in
  // any row.
  EXPECT_EQ(l.Columns().size(), 6u + 3u);
  EXPECT_EQ(l.Columns()[dc_col::kFirstList + 1].heading, "b");
}

TEST_F(ConsistencyTest, ColumnTotalsJudgeTheMostFrequentColumnOnRelativeFrequency) {
  // W: 10 in a (of 20 in all), 20 in b (of 1000): raw b, relative a.
  const auto a = List("a.lst", {{u"W", 10}, {u"X", 10}});
  const auto b = List("b.lst", {{u"W", 20}, {u"Y", 980}});
  Make({a, b});
  auto& l = L();
  const auto w = static_cast<size_t>(Row(l, u"W"));
  // Before column totals are known, raw counts decide: 20 in b beats 10 in a.
  EXPECT_EQ(l.Entry(w).data.most_frequent_column, 1);
  EXPECT_TRUE(l.ListCell(w, 1).most_frequent);
  EXPECT_EQ(l.ListCell(w, 1).value, 20);
  // After ComputeColumnTotals, a's 10 of 20 is 50% and b's 20 of 1000 is 2%. Column 0 becomes the
  // most frequent, while the row total stays 30.
  l.ComputeColumnTotals();
  EXPECT_EQ(l.column_totals, (std::vector<int32_t>{20, 1000}));
  EXPECT_EQ(l.Entry(w).data.most_frequent_column, 0);
  EXPECT_EQ(l.Entry(w).data.row_total, 30u);
  const auto cell = l.ListCell(w, 0);
  EXPECT_TRUE(cell.column_total);
  EXPECT_TRUE(cell.most_frequent);
  EXPECT_DOUBLE_EQ(cell.value, 50.0);
  EXPECT_DOUBLE_EQ(l.ListCell(w, 1).value, 2.0);
}

TEST_F(ConsistencyTest, PercentageCellsUseEachListsRunningWordsOrPerMillion) {
  const auto a = List("a.lst", {{u"W", 1}, {u"X", 3}});
  const auto b = List("b.lst", {{u"W", 2}});
  Make({a, b});
  auto& l = L();
  const auto w = static_cast<size_t>(Row(l, u"W"));
  // Percentages are taken of each list's own running words: a has 1 + 3 = 4, and b has 2.
  l.percentages = true;
  EXPECT_DOUBLE_EQ(l.ListCell(w, 0).value, 25.0);   // 1 of 4 running words
  EXPECT_DOUBLE_EQ(l.ListCell(w, 1).value, 100.0);  // 2 of 2
  l.per_million = true;
  // Per million instead: 1 / 4 × 1,000,000 = 250,000, and the heading says so.
  EXPECT_DOUBLE_EQ(l.ListCell(w, 0).value, 250000.0);
  EXPECT_EQ(l.Columns()[dc_col::kFirstList].heading, "a per million");
}

TEST_F(ConsistencyTest, OverlappingTextsAndALemmatisedListHideTheNumberOfLists) {
  const auto a = List("a.lst", {{u"GO", 2}, {u"WENT", 3}}, {u"t1.txt", u"t2.txt"});
  const auto b = List("b.lst", {{u"GO", 1}}, {u"t2.txt"});
  // The lemma file joins GO and WENT into one row with one joined entry.
  const fs::path lemmas = dir_ / "lemmas.txt";
  std::ofstream(lemmas) << "GO -> WENT\n";
  store_.values().lemma_list_file = lemmas.string();
  const auto result = Make({a, b});
  // t2.txt is in both lists, so the texts check fails.
  EXPECT_FALSE(result.texts_checked);
  auto& l = L();
  EXPECT_TRUE(l.lemmatised);
  EXPECT_FALSE(l.ShowsListCount());
  ASSERT_EQ(l.Count(), 1u);
  ASSERT_EQ(l.Entry(0).JoinedCount(), 1u);
  ConsistencyExportSource src(l);
  // Lemmatised with a text shared, the number-of-lists cell is left empty, with neither a value
  // nor text.
  EXPECT_EQ(src.Cell(0, dc_col::kLists).value, kNoValue);
  EXPECT_EQ(src.Cell(0, dc_col::kLists).text, "");
  // Texts kept apart: the count is shown even though the list is lemmatised.
  const auto c = List("c.lst", {{u"GO", 1}}, {u"t3.txt"});
  T_WholeWordlistHolder apart(store_);
  // a and c share no text, so the check holds and GO's count of lists, 2, is shown.
  EXPECT_TRUE(MakeDetailedConsistencyList(apart, store_, {a, c}).texts_checked);
  auto& l2 = *ConsistencyListOf(apart);
  EXPECT_TRUE(l2.lemmatised);
  EXPECT_EQ(ConsistencyExportSource(l2).Cell(0, dc_col::kLists).value, 2);
}

TEST_F(ConsistencyTest, MissingFilesAndOtherLanguagesAreNamedAndLeftOut) {
  const auto a = List("a.lst", {{u"THE", 5}});
  const auto ru = List("ru.lst", {{u"THE", 5}}, {}, "ru-RU");
  const auto us = List("us.lst", {{u"THE", 2}}, {}, "en-US");  // the same primary language
  std::ofstream(dir_ / "junk.lst") << "not a list";
  // Five files go in. The missing and the junk file are skipped, in that order, each with a
  // reason. ru is unusable for its language, and a and us are compared.
  const auto result = Make({a, dir_ / "missing.lst", ru, dir_ / "junk.lst", us});
  ASSERT_EQ(result.skipped.size(), 2u);
  EXPECT_EQ(result.skipped[0].name, (dir_ / "missing.lst").string());
  // The junk file's reason names its header.
  EXPECT_NE(result.skipped[1].why.find("header"), std::string::npos) << result.skipped[1].why;
  ASSERT_EQ(result.unusable.size(), 1u);
  EXPECT_EQ(result.unusable[0], ru.string());
  EXPECT_EQ(L().NLists(), 2u);
  EXPECT_EQ(L().headings[1], u"us");

  // The first list sets the language, so lists in another language than the settings' compare.
  const auto ru2 = List("ru2.lst", {{u"THE", 1}}, {}, "ru-RU");
  T_WholeWordlistHolder russian(store_);
  // With ru first, the comparison takes Russian: a becomes the unusable one, and ru and ru2 are
  // compared with the lcid of ru-RU.
  EXPECT_TRUE(MakeDetailedConsistencyList(russian, store_, {ru, ru2, a}).unusable.size() == 1);
  EXPECT_EQ(russian.TextSettings().lcid, 0x0419u);
  EXPECT_EQ(ConsistencyListOf(russian)->NLists(), 2u);

  // A favourite language is taken on.
  store_.values().favourite_languages = "ru-RU";
  T_WholeWordlistHolder fav(store_);
  // With ru-RU as a favourite language, ru is compared beside a and nothing is unusable.
  EXPECT_TRUE(MakeDetailedConsistencyList(fav, store_, {a, ru}).unusable.empty());
}

TEST_F(ConsistencyTest, ZipArchivesGiveOneListPerMemberInNameOrder) {
  const auto a = List("a.lst", {{u"THE", 5}});
  const auto b = List("b.lst", {{u"THE", 3}, {u"CAT", 1}});
  const auto c = List("c.lst", {{u"CAT", 2}});
  {
    ZipWriter zip(dir_ / "lists.zip");
    // Members are added c first, but the headings follow member names: b before c, both after a.
    zip.AddFile(c, "c.lst");
    zip.AddFile(b, "b.lst");
    zip.Close();
  }
  ASSERT_TRUE(Make({a, dir_ / "lists.zip"}).made);
  auto& l = L();
  EXPECT_EQ(l.headings, (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // CAT is absent from a, 1 in b and 2 in c.
  EXPECT_EQ(l.Entry(static_cast<size_t>(Row(l, u"CAT"))).data.freqs, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(ConsistencyTest, SortKindsOrderByTotalListsOrOneListWithTheWordBreakingTies) {
  const auto a = List("a.lst", {{u"B", 1}, {u"A", 5}, {u"C", 2}});
  const auto b = List("b.lst", {{u"B", 4}, {u"D", 3}, {u"C", 1}});
  Make({a, b});
  auto& l = L();
  auto words = [&] {
    std::u16string w;
    for (size_t i = 0; i < l.Count(); ++i) w += l.Entry(i).data.word;
    return w;
  };
  // Rows start in word order.
  EXPECT_EQ(words(), u"ABCD");
  l.SortByColumn(dc_col::kTotal, false);  // A 5, B 5, C 3, D 3: ties by word
  EXPECT_EQ(words(), u"ABCD");
  l.SortByColumn(dc_col::kLists, false);  // B, C in both lists
  EXPECT_EQ(words(), u"BCAD");
  l.SortByColumn(dc_col::kFirstList + 1, false);  // b's values 4, 3, 1, 0
  EXPECT_EQ(words(), u"BDCA");
  // The sort remembers which list it used.
  EXPECT_EQ(l.sort_list_columns[0], 1);
  // false puts the larger first for the word column as well, giving DCBA.
  l.SortByColumn(dc_col::kWord, false);
  EXPECT_EQ(words(), u"DCBA");
}

TEST_F(ConsistencyTest, TheNumberOfTextsCanBeTheValue) {
  const auto a = List("a.lst", {{u"THE", 50, 3}});
  const auto b = List("b.lst", {{u"THE", 7, 2}});
  // value_kind 1 takes each row's number of texts, 3 and 2, instead of 50 and 7.
  store_.consistency().value_kind = 1;
  Make({a, b});
  EXPECT_EQ(L().Entry(0).data.freqs, (std::vector<int32_t>{3, 2}));
}

TEST_F(ConsistencyTest, CaseIsFoldedUnlessTheSettingsKeepIt) {
  const auto a = List("a.lst", {{u"The", 5}});
  const auto b = List("b.lst", {{u"THE", 3}});
  // By default The and THE fold into one row; case_sensitive keeps two.
  Make({a, b});
  ASSERT_EQ(L().Count(), 1u);
  store_.wordlist().case_sensitive = true;
  T_WholeWordlistHolder kept(store_);
  MakeDetailedConsistencyList(kept, store_, {a, b});
  EXPECT_EQ(ConsistencyListOf(kept)->Count(), 2u);
}

TEST_F(ConsistencyTest, SaveAndReopenGiveTheSameRowsAndRelations) {
  const auto a = List("a.lst", {{u"THE", 5}, {u"CAT", 2}}, {u"t1.txt"});
  const auto b = List("b.lst", {{u"THE", 3}, {u"DOG", 4}}, {u"t2.txt"});
  const auto c = List("c.lst", {{u"DOG", 1}}, {u"t3.txt"});
  Make({a, b, c});
  // A category set on a row must survive saving and reading.
  L().Entry(0).category = u"set";
  const fs::path out = holder_.SaveToFile(dir_ / "out.lst");
  const auto first = ReadWholeFile(out);

  T_WholeWordlistHolder back(store_);
  PrepareForConsistencyFiles(back);
  back.ReadWholeFromFile(out);
  ASSERT_EQ(back.ListType(), list_type::kConsistency);
  auto& l = *ConsistencyListOf(back);
  auto& m = L();
  ASSERT_EQ(l.Count(), m.Count());
  for (size_t i = 0; i < l.Count(); ++i) {
    const auto& x = l.Entry(i).data;
    const auto& y = m.Entry(i).data;
    EXPECT_EQ(x.word, y.word);
    EXPECT_EQ(x.freqs, y.freqs);
    EXPECT_EQ(x.row_total, y.row_total);
    EXPECT_EQ(x.n_wlist_files, y.n_wlist_files);
    EXPECT_EQ(x.most_frequent_column, y.most_frequent_column);
  }
  EXPECT_EQ(l.Entry(0).category, u"set");
  EXPECT_EQ(l.headings, m.headings);
  EXPECT_EQ(l.list_running_words, m.list_running_words);
  EXPECT_EQ(l.settings, m.settings);
  ASSERT_EQ(l.relations.Count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(l.relations.Entry(i).data.relation, m.relations.Entry(i).data.relation);
    EXPECT_EQ(l.relations.Entry(i).data.word_type_matches, m.relations.Entry(i).data.word_type_matches);
    EXPECT_EQ(l.relations.Entry(i).data.file2_name, m.relations.Entry(i).data.file2_name);
  }
  // There is one statistics entry per text: t1, t2 and t3.
  EXPECT_EQ(back.Stats().Count(), 3u);
  EXPECT_EQ(back.Notes(), holder_.Notes());

  const fs::path again = back.SaveToFile(dir_ / "again.lst");
  // Saving what was read gives the same bytes as the first save.
  EXPECT_EQ(ReadWholeFile(again), first);
}

TEST_F(ConsistencyTest, TheBlockHasItsBytesAtTheDocumentedOffsets) {
  TDetailedConsistencyList l;
  l.list_running_words = {100, 200};
  TDetailedConsistency_rec_Jan2020 d;
  d.most_frequent_column = 1;
  d.lemma_count = 3;
  d.n_wlist_files = 2;
  d.row_total = 9;
  d.freqs = {4, 5};
  d.word = u"AB";
  l.Add(std::make_unique<TDetailedConsistencyEntry>(d));
  TInterFileRelation rel;
  rel.relation = 0.5f;
  rel.word_type_matches = 1;
  rel.file1_Total = 2;
  rel.file2_total = 2;
  rel.file1_name = u"a";
  rel.file2_name = u"b";
  l.relations.Add(std::make_unique<TDetailedConsistencyRelationsEntry>(rel));
  std::vector<uint8_t> buf;
  ByteWriter w(buf);
  l.SaveToStream(w);
  // Reads a little-endian u32. The top byte is widened to uint32_t before the shift by 24, so a
  // byte of 0x80 or more does not overflow int.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16 | uint32_t{buf[at + 3]} << 24);
  };
  EXPECT_EQ(u32(0), 2u);                    // number of lists
  EXPECT_EQ(buf[4], 1);                     // base header form
  EXPECT_EQ(buf[5], 4);                     // list type
  EXPECT_EQ(u32(6), 23u);                   // version
  EXPECT_EQ(u32(10), 1u);                   // entries
  EXPECT_EQ(buf[124], 1);                   // UTF-16
  EXPECT_EQ(buf[126], 1);                   // most frequent column (int16)
  EXPECT_EQ(buf[127], 0);
  EXPECT_EQ(u32(130), 3u);                  // lemma_count
  EXPECT_EQ(u32(134), 2u);                  // n_wlist_files
  EXPECT_EQ(u32(138), 9u);                  // row_total
  EXPECT_EQ(u32(142), 4u);                  // list 0
  EXPECT_EQ(u32(146), 5u);                  // list 1
  // The word is a form byte, a u32 byte length, then UTF-16LE code units, which puts 'A' at 155
  // and 'B' at 157.
  EXPECT_EQ(buf[150], 0x03);                // word: block form
  EXPECT_EQ(u32(151), 4u);                  // 4 bytes
  EXPECT_EQ(buf[155], 'A');
  EXPECT_EQ(buf[157], 'B');
  EXPECT_EQ(buf[159], 0);                   // no private object
  EXPECT_EQ(buf[160], 0);                   // no joined rows
  // The settings block is 56 bytes, from 161 to 216, so the running words follow at 217.
  EXPECT_EQ(u32(161), 2u);                  // settings: number of lists
  EXPECT_EQ(u32(161 + 8), 1u);              // minimum overall frequency
  EXPECT_EQ(u32(217), 100u);                // running words of list 0
  EXPECT_EQ(u32(221), 200u);
  EXPECT_EQ(buf[225], 1);                   // relations: base header form
  EXPECT_EQ(buf[226], 3);                   // list type 3
  EXPECT_EQ(u32(227), 10u);                 // version
  // 0x3F000000 is the IEEE 754 single-precision bit pattern of 0.5.
  EXPECT_EQ(u32(347 + 0), 0x3F000000u);     // relation 0.5f
  EXPECT_EQ(u32(351), 1u);                  // matches
  EXPECT_EQ(buf[363], 0x02);                // first name: UTF-16 form
  // The two one-letter names take 7 bytes each after offset 363, and 2 more bytes end the block.
  EXPECT_EQ(buf.size(), 363u + 7 + 7 + 2);

  // Read back; a block cut short anywhere is refused, naming the reader's block.
  TDetailedConsistencyList back;
  ByteReader r(buf, "x.lst (detailed consistency)");
  back.ReadFromStream(r);
  // The reader must use up every byte.
  EXPECT_EQ(r.left(), 0u);
  EXPECT_EQ(back.Entry(0).data.freqs, d.freqs);
  EXPECT_EQ(back.headings, (std::vector<std::u16string>{u"a", u"b"}));
  // Two cuts fall in the header and the others in the word, the settings, the relations and one
  // byte short of the end; each must throw FileError.
  for (size_t cut : {size_t{3}, size_t{100}, size_t{152}, size_t{200}, size_t{300}, buf.size() - 1}) {
    TDetailedConsistencyList t;
    ByteReader rc(std::span<const uint8_t>(buf).first(cut), "x.lst (detailed consistency)");
    EXPECT_THROW(t.ReadFromStream(rc), FileError) << cut;
  }
  // An impossible number of lists is refused before anything is sized from it.
  std::vector<uint8_t> bad = buf;
  // The list count's top byte becomes 0x7F, a count above two thousand million. It must be refused
  // before it is used to size anything.
  bad[3] = 0x7F;
  TDetailedConsistencyList t;
  ByteReader rb(bad, "x.lst (detailed consistency)");
  EXPECT_THROW(t.ReadFromStream(rb), FileError);
}

TEST(ConsistencySettings, NamedSettingsAndTheir56Bytes) {
  SettingsStore store;
  // Both forms of Set are accepted; value_kind 2 is out of range.
  store.Set("consistency.min_lists=2");
  store.Set("consistency.value_kind=1");
  store.Set("consistency.min_overall", "7");
  store.Set("consistency.min_individual", "3");
  EXPECT_THROW(store.Set("consistency.value_kind=2"), SettingError);
  TDetConsistSettings s = store.GetDetailedConsistencySettings();
  s.n_lists = 5;
  // spare[35] lands at byte 55, the last, so the spare bytes run from 20 to 55.
  s.spare[35] = 0xEE;
  const auto bytes = s.ToBytes();
  ASSERT_EQ(bytes.size(), TDetConsistSettings::kSize);
  // Five little-endian u32 come first: n_lists 5, then 1, 7, 3 and 2. These are the value kind,
  // overall minimum, individual minimum and minimum number of lists set above.
  const std::vector<uint8_t> head = {5, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), head);
  EXPECT_EQ(bytes[55], 0xEE);  // spare bytes are kept as read
  EXPECT_EQ(TDetConsistSettings::FromBytes(bytes, "x"), s);
  // One byte short is refused.
  EXPECT_THROW(TDetConsistSettings::FromBytes(std::span<const uint8_t>(bytes).first(55), "x"), FileError);
}

TEST_F(ConsistencyTest, ASuggestedNameCountsTheFiles) {
  const auto a = List("a.lst", {{u"THE", 5}});
  const auto b = List("b.lst", {{u"THE", 3}});
  const auto result = Make({a, b});
  // The name goes in the folder of the lists, counts them and has the .dcl extension.
  EXPECT_EQ(result.suggested_name.parent_path(), dir_);
  EXPECT_EQ(result.suggested_name.filename().string().rfind("consistency_(2_files)_", 0), 0u);
  EXPECT_EQ(result.suggested_name.extension(), ".dcl");
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// Merging comparisons: the texts check holds only when no text is on both sides; comparisons of
// other value kinds, lemmatised ones and a word list are refused with nothing changed.
TEST_F(ConsistencyTest, MergingComparisonsChecksTextsAndRefusesUnlikeComparisons) {
  const auto a = List("a.lst", {{u"THE", 5}, {u"CAT", 2}}, {u"t1.txt"});
  const auto b = List("b.lst", {{u"THE", 3}}, {u"t2.txt"});
  const auto c = List("c.lst", {{u"DOG", 4}}, {u"t3.txt"});
  const auto d = List("d.lst", {{u"THE", 1}}, {u"t1.txt"});
  // holder_ gets a with b, and bd gets c with d; d shares t1.txt with a.
  Make({a, b});
  T_WholeWordlistHolder bd(store_);
  MakeDetailedConsistencyList(bd, store_, {c, d});
  {
    // t1.txt is in a list of each side.
    T_WholeWordlistHolder ab(store_);
    // Merging into a fresh ab leaves holder_ as it was made, for the byte comparison below. The
    // merge gives four lists, but the texts check fails.
    MakeDetailedConsistencyList(ab, store_, {a, b});
    ab.MergeWith(bd, "bd");
    EXPECT_FALSE(ConsistencyListOf(ab)->n_texts_checked);
    EXPECT_EQ(ConsistencyListOf(ab)->NLists(), 4u);
  }
  const std::vector<uint8_t> before = [&] {
    std::vector<uint8_t> bytes;
    ByteWriter w(bytes);
    L().SaveToStream(w);
    return bytes;
  }();
  store_.consistency().value_kind = 1;
  T_WholeWordlistHolder texts(store_);
  MakeDetailedConsistencyList(texts, store_, {c, d});
  // Put back, so the lemmatised comparison below differs from holder_ only by lemmatising.
  store_.consistency().value_kind = 0;
  EXPECT_THROW(holder_.MergeWith(texts, "texts"), Error);
  T_WholeWordlistHolder word_list(store_);
  // A plain word list read from c.lst is not a comparison.
  word_list.ReadWholeFromFile(c);
  EXPECT_THROW(holder_.MergeWith(word_list, "c.lst"), Error);
  const fs::path lemmas = dir_ / "lemmas.txt";
  std::ofstream(lemmas) << "THE -> CAT\n";
  store_.values().lemma_list_file = lemmas.string();
  T_WholeWordlistHolder lemmatised(store_);
  MakeDetailedConsistencyList(lemmatised, store_, {a, c});
  ASSERT_TRUE(ConsistencyListOf(lemmatised)->lemmatised);
  EXPECT_THROW(holder_.MergeWith(lemmatised, "lemmatised"), Error);
  std::vector<uint8_t> after;
  ByteWriter w(after);
  L().SaveToStream(w);
  // The three refused merges left holder_'s saved bytes unchanged.
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace orvel
