#include <gtest/gtest.h>

#include "platform/plain_text.h"

namespace orvel {
namespace {

TEST(PlainText, TrimsEveryKindOfBlankAtTheEndsOnly) {
  struct Case {
    std::u16string in, out;
  };
  const Case cases[] = {
      {u"  word\t", u"word"},
      {u"\uFEFFword\r", u"word"},                       // a mark left by a file's start, a CR of CR LF
      {u"\u00A0\u3000two words\u3000\u00A0", u"two words"},  // no-break and ideographic spaces
      {u"\f\vword\u2029\n", u"word"},
      {u"a\u00A0b", u"a\u00A0b"},  // inside, kept
      {u" \t\u3000 ", u""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimmedBlanks(c.in), c.out);
}

TEST(PlainText, LowersAsciiLettersAndNothingElse) {
  EXPECT_EQ(AsciiLowered("Freq.TXT"), "freq.txt");
  EXPECT_EQ(AsciiLowered("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": the UTF-8 bytes stand
  EXPECT_EQ(LowerExtension("/Data/Corpus.ZIP"), ".zip");
  EXPECT_EQ(LowerExtension("/Data/README"), "");
  EXPECT_EQ(AsciiUpper(u'q'), u'Q');
  EXPECT_EQ(AsciiUpper(u'\u00E9'), u'\u00E9');
}

}  // namespace
}  // namespace orvel
