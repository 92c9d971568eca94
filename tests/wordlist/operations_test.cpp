// Operations on whole word lists and data sets: merging lists (and refusing lists that cannot
// meet), equal words, tagged words, imports, compounds, and a run whose statistics lose what its
// stop list removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ovm/lemma_match_stop.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "wordlist/holder.h"
#include "wordlist/list_operations.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A test row; texts and dispersion default to 1 and 0.25 when not given.
struct Row {
  std::u16string word;
  int32_t freq;
  int32_t texts = 1;
  float dispersion = 0.25f;
};

// The language code is a parameter so that the merge tests can build lists that differ only in
// language.
std::unique_ptr<TOVWordList> MakeList(const std::vector<Row>& rows, uint32_t lcid = 0x0809) {
  auto list = std::make_unique<TOVWordList>(list_type::kWordList, lcid, false);
  for (const auto& r : rows) list->AddRow({r.word, r.freq, r.texts, r.dispersion});
  return list;
}

class OperationsTest : public ::testing::Test {
 protected:
  // The directory name carries the process id and the test name, so separate processes and tests
  // never share files. Any leftover from an earlier run is removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-ops-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  // Written in binary so the bytes, line ends included, reach the file as given.
  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Frequencies and text counts are added together, while dispersion is kept rather than summed. The
// merged-from list is emptied. Tokens: 2 × (7 + 3) = 20.
TEST(MergeLists, ACopyOfItselfDoublesCountsAndKeepsDispersions) {
  const std::vector<Row> rows{{u"THE", 7, 2, 0.9f}, {u"CAT", 3, 1, 0.4f}};
  auto a = MakeList(rows);
  auto b = MakeList(rows);
  a->MergeWith(*b);
  ASSERT_EQ(a->Count(), 2u);
  for (size_t i = 0; i < a->Count(); ++i) {
    const auto& e = a->Entry(i).data();
    const Row& r = e.word == u"THE" ? rows[0] : rows[1];
    EXPECT_EQ(e.freq, 2 * r.freq);
    EXPECT_EQ(e.n_texts, 2 * r.texts);
    EXPECT_FLOAT_EQ(e.dispersion, r.dispersion);
  }
  EXPECT_EQ(b->Count(), 0u);
  EXPECT_EQ(a->TokenTotal(), 20);
}

// Joined forms do not count as entries, so only GO and RUN are left. GO: 5 + 2 = 7, with WENT (1)
// and GOES (4) joined, total 5. RUN moves across with RAN (6) still joined.
TEST(MergeLists, NewWordsMoveAcrossAndJoinedFormsCountIntoEqualWords) {
  auto a = MakeList({{u"GO", 5}, {u"WENT", 1}});
  auto b = MakeList({{u"GO", 2}, {u"GOES", 4}, {u"RUN", 3}, {u"RAN", 6}});
  // Rows are in the order GO, GOES, RUN, RAN, so index 0 is GO and index 1 is GOES; the head comes
  // first, then the form.
  b->Join(0, 1);  // GO <- GOES
  b->Join(static_cast<size_t>(b->Find_Word(u"RUN")), static_cast<size_t>(b->Find_Word(u"RAN")));
  TLemMatchStopRelHolder went;
  ASSERT_TRUE(went.SetLemmaLines({u"go -> went"}, "t").empty());
  // a: GO <- WENT(1); b: GO(2) <- GOES(4), RUN(3) <- RAN(6)
  a->CheckLemmas(went, lemma_stage::kAlways, false, false);
  a->MergeWith(*b);
  ASSERT_EQ(a->Count(), 2u);
  const auto& go = a->Entry(static_cast<size_t>(a->Find_Word(u"GO")));
  EXPECT_EQ(go.data().freq, 7);
  ASSERT_EQ(go.JoinedCount(), 2u);
  EXPECT_EQ(go.JoinedTotal(), 5);
  const auto& run = a->Entry(static_cast<size_t>(a->Find_Word(u"RUN")));
  EXPECT_EQ(run.data().freq, 3);
  EXPECT_EQ(run.JoinedTotal(), 6);
  EXPECT_TRUE(a->SortedAlphabetically());
}

// The refused merge throws an Error that names the languages, and it leaves both lists as they
// were.
TEST(MergeLists, DifferentLanguagesAreRefusedAndWidthsMeetInUtf16) {
  auto en = MakeList({{u"THE", 1}});
  auto ru = MakeList({{u"THE", 1}}, 0x0419);
  try {
    en->MergeWith(*ru);
    ADD_FAILURE() << "lists in two languages were merged";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("languages"), std::string::npos) << e.what();
  }
  EXPECT_EQ(en->Entry(0).data().freq, 1);
  EXPECT_EQ(ru->Count(), 1u);

  // An 8-bit Cyrillic list and a UTF-16 list of the same language: both words meet as UTF-16.
  auto eight = std::make_unique<TOVWordList>(list_type::kWordList, 0x0419, false);
  eight->SetTextFormat(2);
  eight->SetCodePage(1251);
  // Each byte of the code page is held as one UTF-16 unit; the merge turns the list to Unicode and
  // converts the word, so both rows meet and 2 + 3 = 5.
  eight->AddRow({std::u16string{0xC4, 0xC5, 0xCD, 0xDC}, 2, 1, 0});  // "ДЕНЬ" in windows-1251
  auto wide = MakeList({{u"ДЕНЬ", 3}}, 0x0419);
  eight->MergeWith(*wide);
  EXPECT_TRUE(eight->IsUnicode());
  ASSERT_EQ(eight->Count(), 1u);
  EXPECT_EQ(eight->Entry(0).MainWordOnly(), u"ДЕНЬ");
  EXPECT_EQ(eight->Entry(0).data().freq, 5);
}

// 2,000,000,000 + 2,000,000,000 exceeds the int32 maximum of 2,147,483,647. The throw comes before
// C moves across or A changes, so the count stays 2.
TEST(MergeLists, AFrequencyThatWouldNotFitIsRefusedBeforeAnythingChanges) {
  auto a = MakeList({{u"A", 2'000'000'000}, {u"B", 1}});
  auto b = MakeList({{u"A", 2'000'000'000}, {u"C", 1}});
  EXPECT_THROW(a->MergeWith(*b), Error);
  EXPECT_EQ(a->Count(), 2u);
  EXPECT_EQ(a->Entry(0).data().freq, 2'000'000'000);
}

// Pairs come in alphabetical order: A (1 and 9) first, then THE (5 and 5).
TEST(EqualWords, TheLaterOfTwoEqualFrequenciesKeepsBoth) {
  auto list = MakeList({{u"THE", 5, 2, 0.3f}, {u"THE", 5, 4, 0.7f}, {u"A", 1}, {u"A", 9}});
  list->SetLanguage(0x0809, true);
  const auto pairs = CheckForEqualStrings(*list);
  ASSERT_EQ(pairs.size(), 2u);
  for (const auto& p : pairs) MergeEqualWords(*list, p);
  // Merging a pair again leaves the counts checked below as they were.
  MergeEqualWords(*list, pairs[1]);  // a second time changes nothing
  // A: the lower frequency (1) is dropped; THE: the earlier one.
  EXPECT_EQ(list->Entry(pairs[0].keep).data().freq, 10);
  EXPECT_TRUE(list->Entry(pairs[0].drop).deleted);
  const auto& kept = list->Entry(pairs[1].keep).data();
  // With equal frequencies the later THE is kept. Its frequency becomes 10, but it keeps its own 4
  // texts and 0.7 dispersion rather than sums.
  EXPECT_EQ(pairs[1].keep, pairs[1].drop + 1);
  EXPECT_EQ(kept.freq, 10);
  EXPECT_EQ(kept.n_texts, 4);
  EXPECT_FLOAT_EQ(kept.dispersion, 0.7f);
}

// With true, only "<B>", a whole tag, is deleted; "<HALF" has no closing bracket and stays. With
// false, words without tags are the ones deleted.
TEST(TaggedWords, DeletingOrKeepingTheTaggedOnes) {
  auto list = MakeList({{u"<B>", 1}, {u"WORD", 2}, {u"<HALF", 3}});
  DeleteAllTaggedWords(*list, true);
  EXPECT_TRUE(list->Entry(0).deleted);
  EXPECT_FALSE(list->Entry(1).deleted);
  EXPECT_FALSE(list->Entry(2).deleted);
  auto plain = MakeList({{u"A", 1}, {u"B", 2}});
  DeleteAllTaggedWords(*plain, false);
  EXPECT_TRUE(plain->Entry(0).deleted && plain->Entry(1).deleted);
}

TEST(SpaceToWord, AZeroWidthSpaceMakesTheWordUnequal) {
  auto list = MakeList({{u"THE", 1}, {u"THE", 2}});
  list->SetLanguage(0x0809, true);
  // Appends U+200B to entry 1, so the two THE rows no longer compare equal and no pair is found.
  AddASpaceToWordNumber(*list, 1);
  EXPECT_EQ(list->Entry(1).MainWordOnly(), u"THE\u200B");
  EXPECT_TRUE(CheckForEqualStrings(*list).empty());
}

TEST_F(OperationsTest, ImportCutsLongWordsSkipsShortOnesAndKeepsTheLargerTotal) {
  SettingsStore store;
  store.Set("wordlist.min_word_length", "2");
  store.Set("wordlist.max_word_length", "5");
  T_WholeWordlistHolder holder(store);
  std::vector<std::string> problems;
  const auto items = ParseImportLines({u"the\t10", u"a\t4", u"extraordinary\t3", u"cat", u"bad\tx1", u"",
                                       u"dog\t 2 "},
                                      "words.txt", problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("line 5"), std::string::npos);
  // A given total larger than the words' own total is kept as the token count.
  EXPECT_EQ(holder.ImportDataFromStringList(items, 100), 100);
  std::map<std::u16string, int> words;
  for (size_t i = 0; i < holder.WordList().Count(); ++i) {
    words[std::u16string(holder.WordList().Entry(i).MainWordOnly())] = holder.WordList().Entry(i).data().freq;
  }
  EXPECT_EQ(words, (std::map<std::u16string, int>{{u"the", 10}, {u"extr+", 3}, {u"cat", 1}, {u"dog", 2}}));
  const auto& overall = holder.Stats().Overall();
  // Length 3 is 10 + 1 + 2 for the, cat and dog; length 5 is the cut word; "a" adds nothing at
  // length 1.
  EXPECT_EQ(overall.word_lengths[3], 13);
  EXPECT_EQ(overall.word_lengths[5], 3);
  EXPECT_EQ(overall.word_lengths[1], 0);
  EXPECT_EQ(overall.tokens_used, 100);
  EXPECT_EQ(overall.types, 4);
  // With a given total of 0, the words' own total is returned: 10 + 3 + 1 + 2 = 16.
  EXPECT_EQ(holder.ImportDataFromStringList(items, 0), 16);
}

TEST_F(OperationsTest, ImportAppliesTheStopAndLemmaListsOfTheSettings) {
  SettingsStore store;
  store.Set("store.stop_list_file", Write("stop.txt", "the\n").string());
  store.Set("store.lemma_list_file", Write("lemmas.txt", "go -> went\n").string());
  T_WholeWordlistHolder holder(store);
  std::vector<std::string> problems;
  const auto items = ParseImportLines({u"the\t10", u"go\t4", u"went\t3"}, "w", problems);
  // 17 is 10 + 4 + 3, every imported token, before the stop and lemma lists remove any.
  EXPECT_EQ(holder.ImportDataFromStringList(items, 0), 17);
  ASSERT_EQ(holder.WordList().Count(), 1u);
  // The head keeps its own frequency; its lemma total counts the form (each token once).
  EXPECT_EQ(holder.WordList().Entry(0).data().freq, 4);
  // GO keeps 4, and its lemma total adds WENT's 3 once. The stopped "the" (10) leaves 7 tokens
  // used.
  EXPECT_EQ(holder.WordList().CorrectFreq(0, true), 7);
  EXPECT_EQ(holder.Stats().Overall().sum_of_entries, 7);
  EXPECT_EQ(holder.Stats().Overall().stop_tokens, 10);
  EXPECT_EQ(holder.Stats().Overall().tokens_used, 7);
}

// From the outcomes: 2 is a frequency floor, which RARE (1) fails, and 3 is the shortest part
// allowed, which S and EF fail. The path to the file that does not exist excludes nothing. The
// four compounds are FOOTBALL, FOOTBALLS, ABCDEFG and ABCDEF.
TEST_F(OperationsTest, CompoundsSplitIntoListedWords) {
  auto list = MakeList({{u"FOOTBALL", 3}, {u"FOOT", 5}, {u"BALL", 4}, {u"FOOTBALLS", 2}, {u"BALLS", 2},
                        {u"ABCDEF", 2}, {u"ABC", 2}, {u"DEF", 2}, {u"ABCD", 2}, {u"EF", 2}, {u"RARE", 1},
                        {u"FOOTRARE", 2}, {u"ABCDEFG", 2}, {u"DEFG", 2}, {u"EFG", 2}});
  const fs::path out = dir_ / "compounds.txt";
  EXPECT_EQ(ExportedCompounds(*list, out, dir_ / "none.txt", {}, 2, 3), 4);
  const std::string text = Read(out);
  EXPECT_NE(text.find("FOOTBALL\t{FOOT,BALL}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FOOTBALLS\t{FOOT,BALLS}\n"), std::string::npos) << text;  // S is too short
  EXPECT_NE(text.find("ABCDEFG\t{ABC,DEFG}\t{ABCD,EFG}\n"), std::string::npos) << text;
  // ABCDEF is 2 x 3 long: split only at 3, never ABCD + EF.
  EXPECT_NE(text.find("ABCDEF\t{ABC,DEF}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("FOOTRARE"), std::string::npos);  // RARE is below the frequency
  // The text output has a COMPOUNDS heading and a row of 60 asterisks.
  EXPECT_NE(text.find("COMPOUNDS"), std::string::npos);
  EXPECT_NE(text.find(std::string(60, '*')), std::string::npos);
}

// The line starting ";" is skipped and "hand" excludes HANDBALL, so only FOOTBALL is found.
TEST_F(OperationsTest, CompoundExclusionsAndSpreadsheets) {
  auto list = MakeList({{u"FOOTBALL", 3}, {u"FOOT", 5}, {u"BALL", 4}, {u"HANDBALL", 2}, {u"HAND", 2}});
  const fs::path prefixes = Write("prefixes.txt", "; prefixes\nhand\nab\n");
  const fs::path sheet = dir_ / "compounds.xlsx";
  EXPECT_EQ(ExportedCompounds(*list, sheet, prefixes, {}, 1, 3), 1);
  const std::string bytes = Read(sheet);
  ASSERT_GE(bytes.size(), 4u);
  // A .xlsx path is written as a zip archive, which starts with "PK"; no .part file is left
  // behind.
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  EXPECT_FALSE(fs::exists(dir_ / "compounds.xlsx.part.xlsx"));

  auto empty = MakeList({});
  // Finding no compound writes no file at all.
  EXPECT_EQ(ExportedCompounds(*empty, dir_ / "empty.txt", {}, {}, 1, 3), 0);
  EXPECT_FALSE(fs::exists(dir_ / "empty.txt"));
}

class RunWithListsTest : public OperationsTest {
 protected:
  // Each call replaces holder_, so a reference from an earlier call no longer points at a live
  // holder.
  T_WholeWordlistHolder& RunOn(SettingsStore& store, const std::string& text) {
    const fs::path t = Write("text.txt", text);
    holder_ = std::make_unique<T_WholeWordlistHolder>(store);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(t.string(), false);
    int32_t converted = 0;
    EXPECT_NO_THROW(holder_->MakeWordlist(chosen, 0, converted));
    return *holder_;
  }
  std::unique_ptr<T_WholeWordlistHolder> holder_;
};

// The text has the ×3 and ×2, plus cat, dog and bird. Stopping THE and "and" (matched case-blind)
// leaves 3 types, stops 2 types and 5 tokens, and removes 5 from length 3. BIRD keeps length 4 as
// it was.
TEST_F(RunWithListsTest, StatisticsLoseTheStoppedTokensTypesAndLengths) {
  const std::string text = "the cat and the dog and the bird\n";
  SettingsStore plain;
  // Copied by value because the next RunOn destroys this holder.
  const TOne_text_stats_rec before = RunOn(plain, text).Stats().Overall();

  SettingsStore store;
  store.Set("store.stop_list_file", Write("stop.txt", "THE\nand\n").string());
  T_WholeWordlistHolder& h = RunOn(store, text);
  const TOne_text_stats_rec& after = h.Stats().Overall();
  EXPECT_EQ(h.WordList().Count(), 3u);
  EXPECT_EQ(after.stop_types, 2);
  EXPECT_EQ(after.stop_tokens, 5);
  EXPECT_EQ(after.types, before.types - 2);
  EXPECT_EQ(after.tokens_used, before.tokens_used - 5);
  EXPECT_EQ(after.word_lengths[3], before.word_lengths[3] - 5);
  EXPECT_EQ(after.word_lengths[4], before.word_lengths[4]);
}

TEST_F(RunWithListsTest, LemmasAndMatchesOfTheSettingsApplyToARun) {
  SettingsStore store;
  store.Set("store.lemma_list_file", Write("lemmas.txt", "be -> is, was\nno arrow here\n").string());
  store.Set("store.match_list_file", Write("match.txt", "c*\n").string());
  store.Set("store.match_action", "2");
  T_WholeWordlistHolder& h = RunOn(store, "the cat is here and the cow was there\n");
  const auto messages = h.Run().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("line 2"), std::string::npos) << messages[0];
  const TOVWordList& list = h.WordList();
  EXPECT_TRUE(list.lemmatised);
  // Keeping only the matches: the others are gone from the list.
  std::vector<std::u16string> words;
  for (size_t i = 0; i < list.Count(); ++i) words.emplace_back(list.Entry(i).MainWordOnly());
  EXPECT_EQ(words, (std::vector<std::u16string>{u"CAT", u"COW"}));
}

// The file name appears in the message and no word is stopped, so a, b and c remain.
TEST_F(RunWithListsTest, MissingListFilesAreReportedAndChangeNothing) {
  SettingsStore store;
  store.Set("store.stop_list_file", (dir_ / "missing-stop.txt").string());
  T_WholeWordlistHolder& h = RunOn(store, "a b c\n");
  EXPECT_EQ(h.WordList().Count(), 3u);
  const auto messages = h.Run().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("missing-stop.txt"), std::string::npos);
}

// Data sets "a b b" and "b c" give 3 types and 5 tokens. B has 2 + 1 = 3 and appears in both
// texts. There is one statistics record per data set, and the notes name the merged file.
TEST_F(RunWithListsTest, MergingDataSetsAddsCountsStatisticsAndNotes) {
  SettingsStore store;
  const fs::path t1 = Write("one.txt", "a b b\n");
  const fs::path t2 = Write("two.txt", "b c\n");
  auto run = [&](const fs::path& p) {
    auto h = std::make_unique<T_WholeWordlistHolder>(store);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(p.string(), false);
    int32_t converted = 0;
    EXPECT_NO_THROW(h->MakeWordlist(chosen, 0, converted));
    return h;
  };
  auto one = run(t1);
  auto two = run(t2);
  one->MergeWith(*two, "two.lst");
  EXPECT_EQ(one->WordList().Count(), 3u);
  EXPECT_EQ(one->Stats().Count(), 2u);
  EXPECT_EQ(one->WordlistCounts(), 5);
  EXPECT_EQ(one->Stats().Overall().types, 3);
  const auto& b = one->WordList().Entry(static_cast<size_t>(one->WordList().Find_Word(u"B")));
  EXPECT_EQ(b.data().freq, 3);
  EXPECT_EQ(b.data().n_texts, 2);
  bool noted = false;
  for (const auto& n : one->Notes()) noted |= n.find("two.lst") != std::string::npos;
  EXPECT_TRUE(noted);
}

}  // namespace
}  // namespace orvel
