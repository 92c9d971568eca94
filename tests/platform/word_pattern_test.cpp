// The one wildcard matcher of searches and queries.
#include <gtest/gtest.h>

#include <string>

#include "platform/word_pattern.h"

namespace orvel {
namespace {

TEST(WordPattern, MatchesWholeWords) {
  struct Case {
    std::u16string pattern, word;
    bool matches;
  };
  const Case cases[] = {
      {u"WHAL*", u"WHALE", true},     {u"WHAL*", u"WHAL", true},      {u"WHAL*", u"AWHALE", false},
      {u"*ALE", u"WHALE", true},      {u"W?ALE", u"WHALE", true},     {u"W?ALE", u"WALE", false},
      {u"*", u"", true},              {u"?", u"", false},             {u"A*B*C", u"AXXBYYC", true},
      {u"A*B*C", u"AXXBYY", false},   {u"\\*", u"*", true},           {u"\\*", u"X", false},
      {u"A\\?", u"A?", true},         {u"A\\?", u"AB", false},        {u"WHALE", u"WHALES", false},
      // "?" is one character, a surrogate pair too; "*" never ends inside one.
      {u"?", u"\U0001D400", true},    {u"A?B", u"A\U0001D400B", true}, {u"A*\xDC00", u"A\U0001D400", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WordPatternMatches(c.pattern, c.word), c.matches)
        << std::string(c.pattern.begin(), c.pattern.end()) << " / " << std::string(c.word.begin(), c.word.end());
  // Many stars cost |pattern| x |word|, not a search of every split.
  const std::u16string stars = u"*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*A*B";
  EXPECT_FALSE(WordPatternMatches(stars, std::u16string(5000, u'A')));
}

TEST(WordPattern, AlternativesAndEscapes) {
  EXPECT_EQ(SplitAlternatives(u"WHALE|WHAL*"), (std::vector<std::u16string>{u"WHALE", u"WHAL*"}));
  EXPECT_EQ(SplitAlternatives(u"A\\|B"), (std::vector<std::u16string>{u"A\\|B"}));
  EXPECT_EQ(SplitAlternatives(u"A||B").size(), 3u);
  EXPECT_TRUE(HasWildcards(u"A*"));
  EXPECT_FALSE(HasWildcards(u"A\\*"));
  EXPECT_EQ(PlainWord(u"A\\*\\\\"), u"A*\\");
}

}  // namespace
}  // namespace orvel
