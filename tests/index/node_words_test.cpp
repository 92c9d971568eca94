// Choosing node words from an index: each filter alone, their order and the order of the result.
#include <gtest/gtest.h>

#include "index_fixture.h"
#include "index/node_words.h"
#include "platform/locale.h"

namespace orvel {
namespace {

using testing_index::SmallIndexTest;

class NodeWordsTest : public SmallIndexTest {
 protected:
  // 20 tokens: zeta x4, mid x3, alpha x3, #1 x2, b#x x2, rare x1, then five words once.
  std::unique_ptr<TIndexHandler> Index() {
    return Build({"zeta mid alpha zeta #1 b#x rare zeta mid alpha", "zeta alpha mid #1 b#x q r s t u"});
  }
  std::vector<std::u16string> Words(TIndexHandler& h, const TNodeWords& n) {
    std::vector<std::u16string> v;
    for (uint32_t t : n.types) v.push_back(*h.WordFromWordType(t));
    return v;
  }
};

TEST_F(NodeWordsTest, EachFilterAloneAndTheLocaleOrder) {
  auto h = Index();
  ASSERT_EQ(h->TotalTokensInIndex(), 20);
  TStopWordSet stops({u"MID", u"Q*"}, false, 0x0809);
  struct Case {
    const char* what;
    TNodeWordSelection sel;
    std::vector<std::u16string> want;
  };
  TNodeWordSelection base;
  base.min_freq = 2;
  base.max_percent = 100;
  std::vector<Case> cases;
  cases.push_back({"minimum frequency 2", base, {u"#1", u"alpha", u"b#x", u"mid", u"zeta"}});
  {
    Case c{"maximum percentage 15 drops zeta (20%) only", base, {u"#1", u"alpha", u"b#x", u"mid"}};
    c.sel.max_percent = 15;
    cases.push_back(c);
  }
  {
    Case c{"exactly at the percentage stays", base, {u"#1", u"alpha", u"b#x", u"mid", u"zeta"}};
    c.sel.max_percent = 20;
    cases.push_back(c);
  }
  {
    Case c{"omit #", base, {u"alpha", u"mid", u"zeta"}};
    c.sel.omit_hash = true;
    cases.push_back(c);
  }
  {
    Case c{"stop list, case folded", base, {u"#1", u"alpha", u"b#x", u"zeta"}};
    c.sel.stop_words = &stops;
    cases.push_back(c);
  }
  {
    Case c{"selection is an exact match and still needs the frequency", base, {u"zeta"}};
    c.sel.process_selection = 1;
    c.sel.items_to_process = {u"zeta", u"ZETA", u"rare", u"alp"};
    cases.push_back(c);
  }
  {
    Case c{"minimum frequency 1 with a stop pattern", base, {}};
    c.sel.min_freq = 1;
    c.sel.stop_words = &stops;
    c.want = {u"#1", u"alpha", u"b#x", u"r", u"rare", u"s", u"t", u"u", u"zeta"};
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    const TNodeWords n = SelectNodeWords(*h, c.sel);
    EXPECT_FALSE(n.cancelled) << c.what;
    EXPECT_EQ(Words(*h, n), c.want) << c.what;
  }
}

// A stop list finds the same words among node words as it does in a word list.
TEST(StopWordSetTest, PatternsFindWhatTheyFindInAWordList) {
  TStopWordSet stops({u"the", u"*ly", u"un*", u"*ation*", u"#", u"#th", u"*"}, false, 0x0809);
  const struct {
    const char16_t* word;
    bool stopped;
  } cases[] = {
      {u"THE", true},  {u"The", true},     {u"QUICKLY", true}, {u"UNDO", true},  {u"NATIONS", true},
      {u"1990", true}, {u"5TH", true},     {u"21TH", true},    {u"7UP", false},  {u"OTHER", false},
      {u"TH", false},  {u"LYRIC", false},  {u"RUN", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stops.Holds(c.word), c.stopped) << ToUtf8(c.word);
  // Case is kept when the stop list says so.
  TStopWordSet exact({u"the"}, true, 0x0809);
  EXPECT_TRUE(exact.Holds(u"the"));
  EXPECT_FALSE(exact.Holds(u"THE"));
}

TEST_F(NodeWordsTest, ANamedWordIsANodeWordWhateverItsShareAndTheOthersAreReported) {
  auto h = Index();
  TNodeWordSelection sel;
  sel.min_freq = 2;
  sel.max_percent = 12;  // zeta 20 %, mid and alpha 15 % are above it; #1 and b#x (10 %) are not
  const TNodeWords all = SelectNodeWords(*h, sel);
  EXPECT_EQ(Words(*h, all), (std::vector<std::u16string>{u"#1", u"b#x"}));
  ASSERT_EQ(all.left_out_by_share.size(), 3u);
  EXPECT_EQ(all.left_out_by_share[0].word, u"zeta");  // most frequent first
  EXPECT_EQ(all.left_out_by_share[0].freq, 4);
  EXPECT_DOUBLE_EQ(all.left_out_by_share[0].percent, 20);
  EXPECT_EQ(LeftOutByShareText(all.left_out_by_share, sel.max_percent),
            "Not node words, above the maximum share of 12.00 % of all tokens (3): zeta (20.00 %), mid (15.00 %), "
            "alpha (15.00 %)");
  EXPECT_EQ(LeftOutByShareText(all.left_out_by_share, sel.max_percent, 1),
            "Not node words, above the maximum share of 12.00 % of all tokens (3): zeta (20.00 %) and 2 more");
  EXPECT_EQ(LeftOutByShareText({}, 1.5f), "");
  // Named, zeta is walked; the share leaves nothing out of a selection.
  sel.process_selection = 1;
  sel.items_to_process = {u"zeta", u"#1"};
  const TNodeWords named = SelectNodeWords(*h, sel);
  EXPECT_EQ(Words(*h, named), (std::vector<std::u16string>{u"#1", u"zeta"}));
  EXPECT_TRUE(named.left_out_by_share.empty());
  // A word is looked up as the index holds it, else upper-cased (the fixture keeps case).
  EXPECT_EQ(WordAsIndexed(*h, u"zeta"), u"zeta");
  EXPECT_EQ(WordAsIndexed(*h, u"nowhere"), u"nowhere");
}

TEST_F(NodeWordsTest, HashNumberIsTheLastHashWordInTypeOrder) {
  auto h = Index();
  TNodeWordSelection sel;
  sel.omit_hash = true;
  sel.min_freq = 1;
  sel.max_percent = 100;
  const TNodeWords n = SelectNodeWords(*h, sel);
  EXPECT_EQ(n.hash_number, h->WordNumberFromWord(u"b#x"));
  sel.omit_hash = false;
  EXPECT_EQ(SelectNodeWords(*h, sel).hash_number, -1);
}

TEST_F(NodeWordsTest, SettingsOfTheIndexAndAStoredZeroPercentage) {
  TWordlist_index_settings_rec s;
  s.SetI32(s.kMinClusterFreq, 7);
  s.SetF32(s.kMaxFreqPercent, 0);
  s.SetU8(s.kOmitHash, 1);
  const auto sel = TNodeWordSelection::FromIndexSettings(s);
  EXPECT_EQ(sel.min_freq, 7);
  EXPECT_FLOAT_EQ(sel.max_percent, 1.5f);
  EXPECT_TRUE(sel.omit_hash);
  // The share is a 32-bit float: 1 in 3 is 33.333332, not above 33.333332f.
  EXPECT_FALSE(AboveMaxPercent(1, 3, 100.0f / 3));
  EXPECT_TRUE(AboveMaxPercent(2, 3, 66.0f));
  EXPECT_FALSE(AboveMaxPercent(5, 0, 1.5f));
}

TEST_F(NodeWordsTest, CancelledChoosesNothing) {
  auto h = Index();
  h->Run().cancel().Raise(CancelToken::kAtEndOfText);
  TNodeWordSelection sel;
  sel.min_freq = 1;
  const TNodeWords n = SelectNodeWords(*h, sel);
  EXPECT_TRUE(n.cancelled);
  EXPECT_TRUE(n.types.empty());
}

}  // namespace
}  // namespace orvel
