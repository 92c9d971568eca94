// Lemma, stop and match lists applied to word lists: joining variants under head words (also
// heads not in the list), stop counts for the statistics, the five match actions with both word
// sources, undo, and the lemma list text read back as a lemma list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ovm/lemma_match_stop_list.h"
#include "platform/locale.h"
#include "wordlist/list_operations.h"
#include "wordlist/word_list.h"

namespace orvel {
namespace {

// One row of a test list: the word as it is stored and its frequency.
struct Row {
  std::u16string word;
  int32_t freq;
};

// Rows go in in the order given, each with 1 text and dispersion 0.5; the tests below still expect
// alphabetical lookups to work afterwards.
std::unique_ptr<TOVWordList> MakeList(const std::vector<Row>& rows, bool case_sensitive = false) {
  auto list = std::make_unique<TOVWordList>(list_type::kWordList, 0x0809, case_sensitive);
  for (const auto& r : rows) list->AddRow({r.word, r.freq, 1, 0.5f});
  return list;
}

// word -> (frequency, joined forms "A,B")
std::map<std::string, std::pair<int, std::string>> Shape(const TOVWordList& list) {
  // The result is keyed by main word, so it compares equal whatever order the entries have; an
  // entry repeating a main word would overwrite the earlier one.
  std::map<std::string, std::pair<int, std::string>> out;
  for (size_t i = 0; i < list.Count(); ++i) {
    const auto& e = list.Entry(i);
    std::string forms;
    for (const auto& f : e.Joined()) forms += (forms.empty() ? "" : ",") + ToUtf8(f->MainWordOnly());
    out[ToUtf8(e.MainWordOnly())] = {e.data().freq, forms};
  }
  return out;
}

// SetLemmaLines returns the problems it found, so an empty result means every line was read;
// EXPECT_TRUE records a failure but still returns the holder.
TLemMatchStopRelHolder Lemmas(const std::vector<std::u16string>& lines) {
  TLemMatchStopRelHolder h;
  EXPECT_TRUE(h.SetLemmaLines(lines, "test").empty());
  return h;
}

// Trace: GOES and WENT join GO, WAS and IS join BE, and "gone" and "were" are not in the list;
// that is four forms joined, the returned count.
TEST(CheckLemmas, VariantsJoinUnderTheirHeadAndMissingHeadsAreAdded) {
  auto list = MakeList({{u"GO", 5}, {u"GOES", 3}, {u"WENT", 2}, {u"WAS", 4}, {u"IS", 6}, {u"THE", 9}});
  const auto h = Lemmas({u"go -> goes, went, gone", u"be -> was, is, were"});
  EXPECT_EQ(list->CheckLemmas(h, lemma_stage::kAlways, false, false), 4);
  using P = std::pair<int, std::string>;
  // BE was not in the list, so it is added with frequency 0; GO keeps 5 because forms are not
  // added to the head here; THE is untouched.
  std::map<std::string, P> expected{{"GO", P{5, "GOES,WENT"}}, {"BE", P{0, "WAS,IS"}}, {"THE", P{9, ""}}};
  EXPECT_EQ(Shape(*list), expected);
  EXPECT_TRUE(list->lemmatised);
  // Only heads that had to be added are recorded, so GO, already present, is not here.
  ASSERT_EQ(list->TempLemmaAddList().size(), 1u);
  EXPECT_EQ(list->TempLemmaAddList()[0].head, u"be");
  // Still alphabetical, so searches work on the new head.
  EXPECT_EQ(list->Find_Word(u"BE"), 0);
  // The lemma column carries the head with its forms; the frequency order follows it.
  EXPECT_EQ(list->CorrectFreq(static_cast<size_t>(list->Find_Word(u"GO")), true), 10);
}

// The settings ask for lemmas only when a list is opened, so the call while making a list returns
// 0 and joins nothing.
TEST(CheckLemmas, AdjustingAddsTheFormsToTheHeadAndAStageNotWantedDoesNothing) {
  auto list = MakeList({{u"GO", 5}, {u"GOES", 3}});
  TLemMatchStopRelHolder h = Lemmas({u"go -> goes"});
  h.lemma_list_settings = 0x01;  // lemmas wanted when a list is opened
  EXPECT_EQ(list->CheckLemmas(h, lemma_stage::kMakingAList, false, false), 0);
  EXPECT_EQ(list->Count(), 2u);
  // With the third argument true, GOES's 3 is added to GO's 5, giving 8, and the joined form no
  // longer counts as an entry.
  EXPECT_EQ(list->CheckLemmas(h, lemma_stage::kOpeningAList, true, false), 1);
  ASSERT_EQ(list->Count(), 1u);
  EXPECT_EQ(list->Entry(0).data().freq, 8);
}

// The list keeps case, so "Go -> Goes" joins only "Goes" (3); "goes" stays an entry of its own
// with its frequency 2.
TEST(CheckLemmas, CaseSensitiveLemmasOnlyFindTheSameCase) {
  auto list = MakeList({{u"Go", 1}, {u"goes", 2}, {u"Goes", 3}}, true);
  const auto h = Lemmas({u"Go -> Goes"});
  EXPECT_EQ(list->CheckLemmas(h, lemma_stage::kAlways, false, true), 1);
  using P = std::pair<int, std::string>;
  std::map<std::string, P> expected{{"Go", P{1, "Goes"}}, {"goes", P{2, ""}}};
  EXPECT_EQ(Shape(*list), expected);
}

// The text lists heads in alphabetical order (BE before GO), in the list's upper case, with the
// forms in the order they were joined.
TEST(CheckLemmas, LemmaListTextReadsBackAsTheSameLemmas) {
  auto list = MakeList({{u"GO", 5}, {u"GOES", 3}, {u"WENT", 2}, {u"WAS", 4}});
  list->CheckLemmas(Lemmas({u"go -> goes, went", u"be -> was"}), lemma_stage::kAlways, false, false);
  const auto text = list->LemmaListFromThisList();
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0], u"BE -> WAS");
  EXPECT_EQ(text[1], u"GO -> GOES, WENT");

  auto fresh = MakeList({{u"GO", 5}, {u"GOES", 3}, {u"WENT", 2}, {u"WAS", 4}});
  TLemMatchStopRelHolder again;
  EXPECT_TRUE(again.SetLemmaLines(text, "saved").empty());
  fresh->CheckLemmas(again, lemma_stage::kAlways, false, true);
  EXPECT_EQ(Shape(*fresh), Shape(*list));
}

// Six stop words, but "The" and "the" name one entry and "absent" names none, so 4 types are
// stopped.
TEST(CheckStops, StoppedEntriesAreCountedForTheStatistics) {
  // ZERO has frequency 0 and still adds 1 token; a word of 51 letters counts in no length.
  const std::u16string longword(51, u'X');
  auto list = MakeList({{u"THE", 10}, {u"OF", 4}, {u"ZERO", 0}, {u"CAT", 2}, {longword, 3}});
  TLemMatchStopRelHolder h;
  h.SetStopWords({u"The", u"of", u"zero", u"the", longword, u"absent"});
  const TStopResults& r = list->CheckStops(h, false);
  EXPECT_EQ(r.types, 4);
  // ZERO adds 1 token though its frequency is 0, so the total is 18 rather than 17.
  EXPECT_EQ(r.tokens, 10 + 4 + 1 + 3);
  EXPECT_EQ(r.lengths[3], 10);
  EXPECT_EQ(r.lengths[2], 4);
  // The token ZERO adds is left out of the lengths, so length 4 stays 0 and the lengths sum to 14,
  // not 18.
  EXPECT_EQ(r.lengths[4], 0);
  int64_t sum = 0;
  for (auto v : r.lengths) sum += v;
  EXPECT_EQ(sum, 14);
  ASSERT_EQ(list->Count(), 1u);
  EXPECT_EQ(list->Entry(0).MainWordOnly(), u"CAT");
}

// The list keeps case, yet the stop words are applied to every case. "*ing" and "*alk*" both match
// WALKING, which still counts as one type. The "#" stop word removes both 1984 and #, so all six
// go: 3+2+1+1+1+7 = 15 tokens.
TEST(CheckStops, CaseBlindStopWordsTakeEveryCaseAndPatternsCountAWordOnce) {
  auto list = MakeList({{u"the", 3}, {u"The", 2}, {u"walking", 1}, {u"talking", 1}, {u"1984", 1}, {u"#", 7}},
                       true);
  TLemMatchStopRelHolder h;
  h.SetStopWords({u"THE", u"*ing", u"*alk*", u"#"});
  const TStopResults& r = list->CheckStops(h, false);
  EXPECT_EQ(r.types, 6);
  EXPECT_EQ(r.tokens, 15);
  EXPECT_EQ(list->Count(), 0u);

  auto kept = MakeList({{u"the", 3}, {u"The", 2}}, true);
  TLemMatchStopRelHolder exact;
  exact.SetStopWords({u"The"});
  // With the second argument true the stop word must match case too, so only "The" goes.
  EXPECT_EQ(kept->CheckStops(exact, true).types, 1);
  ASSERT_EQ(kept->Count(), 1u);
  EXPECT_EQ(kept->Entry(0).MainWordOnly(), u"the");
}

// The two patterns both match WALKING and one matches WALK; TALK and CAT match neither.
class CheckMatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = MakeList({{u"WALK", 4}, {u"WALKING", 2}, {u"TALK", 3}, {u"CAT", 5}});
    holder_.SetMatchWords({u"walk*", u"*ing"});
  }
  // Shows each entry as its word plus " d" if deleted, " m" if marked, and its category in
  // brackets.
  std::vector<std::string> Flags() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < list_->Count(); ++i) {
      const auto& e = list_->Entry(i);
      out.push_back(ToUtf8(e.MainWordOnly()) + (e.deleted ? " d" : "") + (e.matched ? " m" : "") +
                    (e.category.empty() ? "" : " [" + ToUtf8(e.category) + "]"));
    }
    return out;
  }
  std::unique_ptr<TOVWordList> list_;
  TLemMatchStopRelHolder holder_;
};

// The tags, in order: mark the matches, delete them, delete everything else, and set the category
// of each match to its own word. Each returns 2 because WALKING counts once though both patterns
// match it.
TEST_F(CheckMatchesTest, EachActionOnTheMatchList) {
  struct Case {
    int tag;
    int64_t result;
    std::vector<std::string> flags;  // alphabetical
  } cases[] = {
      {0, 2, {"CAT", "TALK", "WALK m", "WALKING m"}},
      {1, 2, {"CAT", "TALK", "WALK d", "WALKING d"}},
      {2, 2, {"CAT d", "TALK d", "WALK", "WALKING"}},
      {3, 2, {"CAT", "TALK", "WALK [WALK]", "WALKING [WALKING]"}},
  };
  for (const auto& c : cases) {
    // Rebuilds the list and the match words, so each case starts from unmarked rows.
    SetUp();
    EXPECT_EQ(list_->CheckMatches(holder_, false, {}, c.tag), c.result) << c.tag;
    EXPECT_EQ(Flags(), c.flags) << c.tag;
    // Undo brings back the marks as they were.
    EXPECT_TRUE(list_->Undo());
    EXPECT_EQ(Flags(), (std::vector<std::string>{"CAT", "TALK", "WALK", "WALKING"})) << c.tag;
  }
}

// With no word matching, keeping the matches deletes every row and the count returned is 0.
TEST_F(CheckMatchesTest, KeepingWithoutAMatchDeletesAllAndUnmarkClearsEveryMark) {
  TLemMatchStopRelHolder none;
  none.SetMatchWords({u"dog"});
  EXPECT_EQ(list_->CheckMatches(none, false, {}, 2), 0);
  EXPECT_EQ(Flags(), (std::vector<std::string>{"CAT d", "TALK d", "WALK d", "WALKING d"}));

  SetUp();
  list_->CheckMatches(holder_, false, {}, 0);
  // Tag 4 clears the marks tag 0 made, yet returns 0 when the holder's match list is the source;
  // compare the typed-words test below.
  EXPECT_EQ(list_->CheckMatches(holder_, false, {}, 4), 0);
  EXPECT_EQ(Flags(), (std::vector<std::string>{"CAT", "TALK", "WALK", "WALKING"}));
}

// word_source 1 takes the semicolon-separated typed words instead of the holder's list. "cat" and
// "*alk" match CAT, TALK and WALK but not WALKING, giving 3.
TEST_F(CheckMatchesTest, TypedWordsAreSearchedInTheWordColumn) {
  TMatchListSettings typed;
  typed.word_source = 1;
  typed.typed_words = u"cat; *alk";
  EXPECT_EQ(list_->CheckMatches(holder_, false, typed, 0), 3);
  EXPECT_EQ(Flags(), (std::vector<std::string>{"CAT m", "TALK m", "WALK m", "WALKING"}));
  // Unmarking with typed words counts the marked ones it found.
  typed.typed_words = u"walk*";
  // Only WALK is both marked and matched by "walk*", so 1 is returned and its mark is cleared.
  EXPECT_EQ(list_->CheckMatches(holder_, false, typed, 4), 1);
  EXPECT_EQ(Flags(), (std::vector<std::string>{"CAT m", "TALK m", "WALK", "WALKING"}));

  // Row 0 is CAT, found before it has a category; once it is given one, the same search finds no
  // row.
  const auto items = SearchItemsFromTyped(u"cat", false);
  std::vector<size_t> rows = list_->ItemsWhichMatchBreakdown(items, u"", 8, 1);
  EXPECT_EQ(rows, (std::vector<size_t>{0}));
  list_->Entry(0).category = u"animal";
  rows = list_->ItemsWhichMatchBreakdown(items, u"", 8, 1);
  EXPECT_TRUE(rows.empty());
}

// A holder with no lemma, stop or match words: each check returns 0, and both rows stay in place
// and undeleted.
TEST(ListChecks, EmptyListsLeaveTheListAsItWas) {
  auto list = MakeList({{u"B", 1}, {u"A", 2}});
  TLemMatchStopRelHolder empty;
  EXPECT_EQ(list->CheckLemmas(empty, lemma_stage::kAlways, true, false), 0);
  EXPECT_EQ(list->CheckStops(empty, false).types, 0);
  EXPECT_EQ(list->CheckMatches(empty, false, {}, 1), 0);
  EXPECT_EQ(list->Count(), 2u);
  for (size_t i = 0; i < list->Count(); ++i) EXPECT_FALSE(list->Entry(i).deleted);
}

}  // namespace
}  // namespace orvel
