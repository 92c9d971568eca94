// Join Clusters in both directions, whole words only, one-character entries, and the same joins
// as a plain comparison of every pair.
#include <gtest/gtest.h>

#include <random>

#include "wordlist/join_clusters.h"

namespace orvel {
namespace {

std::unique_ptr<TOVWordList> List(const std::vector<std::u16string>& words) {
  auto l = std::make_unique<TOVWordList>();
  for (const auto& w : words) l->AddRow(TWordListRow{w, 2, 1, 0});
  return l;
}

std::u16string Tree(const TOVWordList& l) {
  std::u16string s;
  for (size_t i = 0; i < l.Count(); ++i) {
    s += std::u16string(l.Entry(i).MainWordOnly());
    if (l.Entry(i).JoinedCount() > 0) {
      s += u" [";
      for (const auto& j : l.Entry(i).Joined()) s += std::u16string(j->MainWordOnly()) + u";";
      s += u"]";
    }
    s += u" | ";
  }
  return s;
}

TEST(JoinClusters, BothDirectionsAndOneCharacterEntries) {
  struct Case {
    bool small_to_large;
    std::vector<std::u16string> words;
    std::u16string want;
  };
  const std::vector<Case> cases = {
      {true, {u"in the", u"in the end"}, u"in the end [in the;] | "},
      {false, {u"in the", u"in the end"}, u"in the [in the end;] | "},
      {true, {u"in the end", u"in the"}, u"in the end [in the;] | "},
      {false, {u"in the end", u"in the"}, u"in the [in the end;] | "},
      // "a" is inside "a b" but one character long: never the shorter side.
      {true, {u"a", u"a b"}, u"a | a b | "},
      {false, {u"a b", u"a"}, u"a b | a | "},
      // Whole words only: no word is cut ("on the" is not in "upon the", "he" not in "the").
      {true, {u"he", u"the end"}, u"he | the end | "},
      {true, {u"on the", u"upon the"}, u"on the | upon the | "},
      {false, {u"he", u"the", u"she", u"headache"}, u"he | the | she | headache | "},
      // An entry goes under the first entry that holds it.
      {true, {u"the", u"in the end", u"end the"}, u"in the end [the;] | end the | "},
      // A run of words inside, not only at the start or the end.
      {true, {u"b c", u"a b c d", u"a c"}, u"a b c d [b c;] | a c | "},
  };
  for (const auto& c : cases) {
    auto l = List(c.words);
    RunContext run;
    JoinClusters(*l, c.small_to_large, run);
    EXPECT_EQ(Tree(*l), c.want) << c.small_to_large;
  }
}

// Random entries of a few words from a small vocabulary: the joins are those of a plain
// comparison of every pair in list order, word by word.
TEST(JoinClusters, SameAsComparingEveryPair) {
  std::mt19937 rng(7);
  const std::u16string vocab[] = {u"a", u"bb", u"cc", u"ab", u"ba", u"dd"};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::u16string> words;
    std::vector<std::vector<std::u16string>> split;
    for (int i = 0; i < 60; ++i) {
      std::u16string w;
      std::vector<std::u16string> parts;
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < n; ++k) {
        parts.push_back(vocab[rng() % 6]);
        w += (k ? u" " : u"") + parts.back();
      }
      if (std::find(words.begin(), words.end(), w) != words.end()) continue;
      words.push_back(w);
      split.push_back(parts);
    }
    auto inside = [&](size_t a, size_t b) {  // a's words in a row among b's
      const auto& x = split[a];
      const auto& y = split[b];
      if (words[a].size() <= 1 || x.size() > y.size()) return false;
      for (size_t at = 0; at + x.size() <= y.size(); ++at)
        if (std::equal(x.begin(), x.end(), y.begin() + static_cast<long>(at))) return true;
      return false;
    };
    for (const bool small_to_large : {true, false}) {
      auto got = List(words);
      RunContext run;
      JoinClusters(*got, small_to_large, run);
      auto want = List(words);
      std::vector<std::pair<TOVBaseListObject*, TOVBaseListObject*>> pairs;
      for (size_t i = 0; i < words.size(); ++i) {
        for (size_t j = i + 1; j < words.size(); ++j) {
          TOVBaseListObject* ei = &want->Entry(i);
          TOVBaseListObject* ej = &want->Entry(j);
          if (inside(i, j)) pairs.emplace_back(small_to_large ? ej : ei, small_to_large ? ei : ej);
          else if (inside(j, i)) pairs.emplace_back(small_to_large ? ei : ej, small_to_large ? ej : ei);
        }
      }
      want->JoinPairs(pairs);
      want->RecomputeTokens();
      EXPECT_EQ(Tree(*got), Tree(*want)) << round << " " << small_to_large;
    }
  }
}

}  // namespace
}  // namespace orvel
