// Join Clusters in both directions, and one-character entries.
#include <gtest/gtest.h>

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
      // Plain substring with a space after: "he " is inside "the end ".
      {true, {u"he", u"the end"}, u"the end [he;] | "},
  };
  for (const auto& c : cases) {
    auto l = List(c.words);
    JoinClusters(*l, c.small_to_large);
    EXPECT_EQ(Tree(*l), c.want) << c.small_to_large;
  }
}

}  // namespace
}  // namespace orvel
