// Terminal columns of texts: wide East Asian characters, combining marks, emoji sequences and
// Hangul in jamo, and cutting a text to a width without splitting a character.
#include "platform/display_width.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    const char* text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"THE", 3},
      {"caf\u00e9", 4},                 // precomposed
      {"cafe\u0301", 4},                // e + combining acute
      {"\u732b\u72ac", 4},              // two CJK ideographs
      {"\uff21", 2},                    // full-width A
      {"\u30cf\u30ed\u30fc", 6},        // katakana
      {"\u1100\u1161\u11a8", 2},        // one Hangul syllable in jamo
      {"\ud55c\uad6d\uc5b4", 6},        // precomposed Hangul
      {"\u0928\u092e\u0938\u094d\u0924\u0947", 4},  // Devanagari: the virama and vowel sign take no column
      {"\U0001F600", 2},                // an emoji
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},  // one family: a ZWJ sequence
      {"\u2764\uFE0F", 2},              // a heart shown as an emoji
      {"\U0001F1EB\U0001F1F7", 2},      // a flag: two regional indicators
      {"a\u200Bb", 2},                  // a zero-width space
      {"\xff" "a", 2},                  // a malformed byte counts one
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(DisplayWidth, CutsBetweenWholeCharacters) {
  EXPECT_EQ(PrefixFittingWidth("abcdef", 4), 4u);
  EXPECT_EQ(PrefixFittingWidth("abc", 10), 3u);
  const std::string cjk = "\u732b\u72ac\u732b";  // 3 bytes and 2 columns each
  EXPECT_EQ(PrefixFittingWidth(cjk, 5), 6u);      // the third would need columns 5 and 6
  EXPECT_EQ(PrefixFittingWidth(cjk, 1), 0u);
  EXPECT_EQ(PrefixFittingWidth("cafe\u0301s", 4), 6u);  // the mark stays with its letter
}

}  // namespace
}  // namespace orvel
