// The eight-at-a-time paths of kinds, upper-casing, decoding and the block scans: each must give
// exactly what one character at a time gives, wherever a special character falls in a block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/locale_scan.h"

namespace orvel {
namespace {

// Random UTF-16 text over `pool`, where an entry of two units is a surrogate pair.
std::u16string RandomText(std::mt19937& rng, const std::vector<std::u16string>& pool, size_t units) {
  std::u16string s;
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  while (s.size() < units) s += pool[pick(rng)];
  return s;
}

// Mostly ASCII (so that whole blocks take the fast path), with the characters that must leave it.
const std::vector<std::u16string>& Pool() {
  static const std::vector<std::u16string> pool = {
      u"a", u"b", u"z", u"A", u"Z", u"i", u"`", u"{", u"@", u"[", u" ", u"7", u".", u"e", u"t", u"o", u"n",
      u"\u00E9", u"\u00DF", u"\u017F", u"\u03C3", u"\u0131", u"\u2019", u"\u00A0",
      u"\U00010428",         // a supplementary letter with an upper case
      u"\xD800", u"\xDC00",  // lone surrogates
  };
  return pool;
}

TEST(LocaleBlocks, UpperCaseMatchesCharacterByCharacter) {
  std::mt19937 rng(7);
  for (const uint32_t lcid : {0x0409u, 0x041Fu}) {  // English, Turkish
    for (size_t len : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17}, size_t{300}}) {
      for (int round = 0; round < 20; ++round) {
        const std::u16string text = RandomText(rng, Pool(), len);
        std::u16string expected;
        for (size_t i = 0; i < text.size(); ++i) {
          // One code point at a time, far shorter than a block.
          const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
                            text[i + 1] <= 0xDFFF;
          expected += UpperCased(text.substr(i, pair ? 2 : 1), lcid);
          if (pair) ++i;
        }
        EXPECT_EQ(UpperCased(text, lcid), expected) << "lcid " << lcid << " length " << len;
      }
    }
  }
}

TEST(LocaleBlocks, KindsMatchCodePointByCodePoint) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const std::u16string text = RandomText(rng, Pool(), 1 + round % 40);
    std::vector<uint16_t> kinds(text.size(), 0xFFFF);
    ComputeKindsUtf16(text, kinds.data());
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ASSERT_EQ(kinds[i], KindOfCodePoint(cp)) << i;
        ASSERT_EQ(kinds[i + 1], KindOfCodePoint(cp)) << i;
        ++i;
      } else {
        ASSERT_EQ(kinds[i], KindOfCodePoint(c)) << "unit " << i << " of round " << round;
      }
    }
  }
}

TEST(LocaleBlocks, SingleByteDecodingMatchesByteByByte) {
  std::mt19937 rng(3);
  // 37 is EBCDIC: ASCII bytes mean other characters there, so its runs take the table.
  for (const uint16_t cp : {uint16_t{1252}, uint16_t{1251}, uint16_t{20866}, uint16_t{37}}) {
    for (size_t len = 0; len < 40; ++len) {
      std::string bytes;
      for (size_t i = 0; i < len; ++i) {
        const uint32_t r = rng() % 10;
        bytes.push_back(static_cast<char>(r < 8 ? 'a' + r : 0x80 + rng() % 128));
      }
      std::u16string expected;
      size_t expected_bad = 0;
      for (char b : bytes) {
        size_t bad = 0;
        expected += DecodeCodePage(std::string(1, b), cp, &bad);
        expected_bad += bad;
      }
      std::u16string out(bytes.size(), u'\0');
      size_t bad = 0;
      ASSERT_EQ(DecodeCodePageTo(bytes, cp, out.data(), &bad), bytes.size());
      EXPECT_EQ(out, expected) << "code page " << cp;
      EXPECT_EQ(bad, expected_bad);
    }
  }
  char16_t none[4];
  EXPECT_EQ(DecodeCodePageTo("ab", 932, none), kNeedsConverter);
}

TEST(LocaleBlocks, Utf8AsciiRunsAroundOtherCharacters) {
  // ASCII runs of every length up to two blocks, then a multi-byte or a bad sequence.
  for (size_t run = 0; run < 34; ++run) {
    const std::string tails[] = {"\xC3\xA9", "\xF0\x90\x90\xA8", "\xFF", std::string(1, '\0')};
    for (const std::string& tail : tails) {
      const std::string bytes = std::string(run, 'x') + tail + "yz";
      std::u16string out(bytes.size(), u'\0');
      size_t bad = 0;
      out.resize(DecodeUtf8To(bytes, out.data(), &bad));
      EXPECT_EQ(out.substr(0, run), std::u16string(run, u'x'));
      EXPECT_EQ(out.substr(out.size() - 2), u"yz");
      EXPECT_EQ(bad, tail == "\xFF" ? 1u : 0u);
      EXPECT_EQ(out, DecodeUtf8(bytes));
    }
  }
}

TEST(LocaleBlocks, ScansFindEveryPositionInAndAcrossBlocks) {
  for (size_t n = 0; n < 40; ++n) {
    for (size_t hit = 0; hit <= n; ++hit) {  // hit == n: nothing to find
      std::vector<uint16_t> kinds(n + 1, 0x0100);
      std::u16string text(n + 1, u'a');
      if (hit < n) {
        kinds[hit] = 0x0110;
        text[hit] = u'<';
      }
      for (size_t from = 0; from <= n; ++from) {
        const size_t want = hit >= from ? hit : n;
        ASSERT_EQ(scan::NextKindWith(kinds.data(), from, n, 0x0010), want) << n << " " << hit << " " << from;
        ASSERT_EQ(scan::NextChar(text.data(), from, n, u'<'), want) << n << " " << hit << " " << from;
      }
    }
  }
  // A block test that says yes too often still finds only what the exact test accepts.
  const std::string text = "..x.....x..........x";
  std::vector<size_t> found;
  const auto always = [](size_t) { return scan::Splat(1); };
  const auto exact = [&](size_t i) { return text[i] == 'x'; };
  for (size_t i = scan::NextWhere(0, text.size(), always, exact); i < text.size();
       i = scan::NextWhere(i + 1, text.size(), always, exact))
    found.push_back(i);
  EXPECT_EQ(found, (std::vector<size_t>{2, 8, 19}));
}

}  // namespace
}  // namespace orvel
