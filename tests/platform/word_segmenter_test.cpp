// Runs of unspaced scripts and the dictionary cuts inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/word_segmenter.h"

namespace orvel {
namespace {

// The words of `run` as the segmenter cuts them (the user's words kept whole when given).
std::vector<std::string> Words(std::u16string_view run, uint32_t lcid = 0x0409, const UserWords* words = nullptr) {
  std::vector<uint32_t> cuts;
  SegmenterFor(lcid).Cuts(run, cuts, words);
  std::vector<std::string> out;
  size_t from = 0;
  for (uint32_t c : cuts) {
    EXPECT_GT(c, from);
    out.push_back(ToUtf8(run.substr(from, c - from)));
    from = c;
  }
  out.push_back(ToUtf8(run.substr(from)));
  return out;
}

TEST(WordSegmenter, CutsASentenceOfEachScriptIntoItsWords) {
  struct Case {
    const char* script;
    const char* run;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Chinese", "我喜欢北京的天气", {"我", "喜欢", "北京", "的", "天气"}},
      {"Japanese", "私は東京に住んでいます", {"私", "は", "東京", "に", "住", "んで", "い", "ます"}},
      {"Thai", "ฉันชอบกินข้าว", {"ฉัน", "ชอบ", "กิน", "ข้าว"}},
      {"Lao", "ຂ້ອຍຮັກເຈົ້າ", {"ຂ້ອຍ", "ຮັກ", "ເຈົ້າ"}},
      {"Khmer", "ខ្ញុំស្រឡាញ់អ្នក", {"ខ្ញុំ", "ស្រឡាញ់", "អ្នក"}},
      {"Burmese", "ကျွန်တော်စာအုပ်ဖတ်တယ်", {"ကျွန်တော်", "စာအုပ်", "ဖတ်", "တယ်"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(FromUtf8(c.run)), c.words) << c.script;
}

TEST(WordSegmenter, ClassesOfCharacters) {
  EXPECT_EQ(UnspacedClassOfUnit(u'a'), UnspacedClass::none);
  EXPECT_EQ(UnspacedClassOfUnit(u'\u4E2D'), UnspacedClass::core);   // 中
  EXPECT_EQ(UnspacedClassOfUnit(u'\u3042'), UnspacedClass::core);   // あ
  EXPECT_EQ(UnspacedClassOfUnit(u'\u30AB'), UnspacedClass::core);   // カ
  EXPECT_EQ(UnspacedClassOfUnit(u'\u0E01'), UnspacedClass::core);   // Thai ko kai
  EXPECT_EQ(UnspacedClassOfUnit(u'\u0E31'), UnspacedClass::core);   // Thai vowel mark
  EXPECT_EQ(UnspacedClassOfUnit(u'\u30FC'), UnspacedClass::joins);  // long-vowel mark
  EXPECT_EQ(UnspacedClassOfUnit(u'\u3002'), UnspacedClass::none);   // 。 punctuation
  EXPECT_EQ(UnspacedClassOfUnit(u'\uAC00'), UnspacedClass::none);   // Hangul is written with spaces
  EXPECT_EQ(UnspacedClassOfUnit(u'\u0E51'), UnspacedClass::none);   // Thai digit
  EXPECT_EQ(UnspacedClassOf(0x20000), UnspacedClass::core);         // Han, supplementary plane
  for (char16_t u = 0; u < kFirstUnspacedUnit; ++u) ASSERT_EQ(UnspacedClassOfUnit(u), UnspacedClass::none) << int{u};
}

TEST(WordSegmenter, LongRunsAreCutInBoundedPiecesAtWordBoundaries) {
  // 100,000 Han characters without punctuation: every cut lies on a boundary of the repeated
  // words, and the pieces keep the time linear.
  const std::u16string phrase = FromUtf8("我们喜欢北京");
  std::u16string run;
  while (run.size() < 100000) run += phrase;
  std::vector<uint32_t> cuts;
  SegmenterFor(0x0804).Cuts(run, cuts);
  ASSERT_GT(cuts.size(), run.size() / 3);
  uint32_t last = 0;
  for (uint32_t c : cuts) {
    ASSERT_GT(c, last);
    ASSERT_EQ(c % 2, 0u) << "a cut inside a word at " << c;
    last = c;
  }
  ASSERT_LT(last, run.size());
}

TEST(WordSegmenter, PiecesNeverSplitASurrogatePairAndEveryPieceMovesOn) {
  // Supplementary Han characters (two units each), more than one piece of them, and a run of one
  // unknown letter repeated: cuts fall between whole characters, and the run ends.
  std::u16string pairs;
  while (pairs.size() < 3 * WordSegmenter::kPieceUnits + 1) pairs += u"\U00020000\U00020001";
  std::vector<uint32_t> cuts;
  SegmenterFor(0x0804).Cuts(pairs, cuts);
  for (uint32_t c : cuts) EXPECT_EQ(c % 2, 0u) << c;
  const std::u16string same(3 * WordSegmenter::kPieceUnits + 7, u'\u0E01');
  cuts.clear();
  SegmenterFor(0x041E).Cuts(same, cuts);
  for (size_t k = 1; k < cuts.size(); ++k) EXPECT_GT(cuts[k], cuts[k - 1]);
  if (!cuts.empty()) {
    EXPECT_LT(cuts.back(), same.size());
  }
}

TEST(UserWords, KeepTheLongestListedWordWholeAndLeaveTheOtherCuts) {
  const UserWords words({u"宝玉", u"贾宝玉", u"王夫人", u"贾母", u"", u"王夫人"});
  EXPECT_EQ(words.size(), 4u);  // the empty line and the repeat are left out
  struct Case {
    const char* what;
    std::u16string run;
    std::vector<uint32_t> cuts, mended;
  };
  const Case cases[] = {
      {"a cut inside a listed word goes; its ends are cuts", u"王夫人说", {1, 3}, {3}},
      {"the longest word that begins there wins", u"贾宝玉来了", {1, 3, 4}, {3, 4}},
      {"a listed word at the end of the run", u"来了贾母", {1, 2, 3}, {1, 2}},
      {"the same word twice, one after the other", u"贾母贾母", {1, 2, 3}, {2}},
      {"two listed words side by side", u"王夫人贾宝玉", {1, 2, 4, 5}, {3}},
      {"no listed word: the cuts stay", u"我喜欢北京", {1, 3}, {1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> cuts = c.cuts;
    words.Apply(c.run, cuts);
    EXPECT_EQ(cuts, c.mended) << c.what;
  }
}

TEST(UserWords, NamesTheDictionaryDoesNotKnowStayWhole) {
  const std::u16string run = u"王夫人笑道贾母来了";
  const UserWords names({u"王夫人", u"贾母"});
  const std::vector<std::string> cut = Words(run, 0x0804, &names);
  EXPECT_EQ(cut.front(), "王夫人");
  EXPECT_NE(std::find(cut.begin(), cut.end(), "贾母"), cut.end());
  // Without the list the dictionary splits both names.
  const std::vector<std::string> plain = Words(run, 0x0804);
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "王夫人"), plain.end());
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "贾母"), plain.end());
}

TEST(WordSegmenter, SmallKanaAndTheLongVowelMarkNeverBeginAWord) {
  // Verbs in the past and te forms (言った, 行って), katakana loan words with small letters and
  // long vowels: no word starts with a small kana or ー.
  const char* const runs[] = {"彼は言ったがもう行ってしまった", "ちょっと待ってください", "コンピューターでチェックした",
                              "シャッターを切った", "やっぱりそうだった"};
  for (const char* r : runs) {
    const std::u16string run = FromUtf8(r);
    std::vector<uint32_t> cuts;
    SegmenterFor(0x0411).Cuts(run, cuts);
    for (const uint32_t c : cuts) EXPECT_FALSE(NeverBeginsAWord(run[c])) << r << " cut at " << c;
  }
  for (const char16_t c : std::u16string(u"っゃゅょぁぃぅぇぉゎッャュョァィゥェォー")) EXPECT_TRUE(NeverBeginsAWord(c));
  for (const char16_t c : std::u16string(u"つやゆよあツヤ言。a")) EXPECT_FALSE(NeverBeginsAWord(c));
}

}  // namespace
}  // namespace orvel
