/*
 * Checks the character kinds, decoders, upper-casing, language lookup, composition and collation
 * of platform/locale.h against fixed expected values and, for UTF-8, against ICU's own decoder.
 * Kinds are sets of C1_ bits given per UTF-16 unit or per input byte, and a surrogate pair or a
 * multi-byte character gives its one kind to every unit or byte it covers. Decoders put U+FFFD for
 * what they cannot map and report how many through an optional count. An unknown code page,
 * language tag or language id throws SettingError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <unicode/ustring.h>

#include "platform/errors.h"
#include "platform/locale.h"

namespace orvel {
namespace {

using namespace kind;

// Filling with 0xFFFF makes any unit that ComputeKindsUtf16 fails to write show up as a wrong
// kind.
std::vector<uint16_t> Kinds(std::u16string_view text) {
  std::vector<uint16_t> k(text.size(), 0xFFFF);
  ComputeKindsUtf16(text, k.data());
  return k;
}

TEST(Kinds, Utf16Table) {
  struct Case {
    const char* name;
    char16_t c;
    uint16_t kind;
  };
  // 'a' to 'f' carry C1_XDIGIT but 'z' does not; a combining mark counts as alpha, and an
  // unassigned code point gets 0, without even C1_DEFINED.
  const Case cases[] = {
      {"A", u'A', C1_UPPER | C1_ALPHA | C1_XDIGIT | C1_DEFINED},
      {"a", u'a', C1_LOWER | C1_ALPHA | C1_XDIGIT | C1_DEFINED},
      {"z", u'z', C1_LOWER | C1_ALPHA | C1_DEFINED},
      {"1", u'1', C1_DIGIT | C1_XDIGIT | C1_DEFINED},
      {"space", u' ', C1_SPACE | C1_BLANK | C1_DEFINED},
      {"tab", u'\t', C1_SPACE | C1_BLANK | C1_DEFINED},
      {"LF", u'\n', C1_SPACE | C1_CNTRL | C1_DEFINED},
      {"NUL", u'\0', C1_CNTRL | C1_DEFINED},
      {"full stop", u'.', C1_PUNCT | C1_DEFINED},
      {"dollar", u'$', C1_PUNCT | C1_DEFINED},
      {"e acute", u'\u00e9', C1_LOWER | C1_ALPHA | C1_DEFINED},
      {"combining acute", u'\u0301', C1_ALPHA | C1_DEFINED},
      {"CJK ideograph", u'\u4e2d', C1_ALPHA | C1_DEFINED},
      {"Arabic-Indic digit", u'\u0663', C1_DIGIT | C1_DEFINED},
      {"no-break space", u'\u00a0', C1_SPACE | C1_BLANK | C1_DEFINED},
      {"title case dz", u'\u01c5', C1_UPPER | C1_ALPHA | C1_DEFINED},
      {"unassigned", u'\u0378', 0},
  };
  // Each case goes through both the UTF-16 path and KindOfCodePoint, which must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(Kinds(std::u16string(1, c.c))[0], c.kind) << c.name;
    EXPECT_EQ(KindOfCodePoint(c.c), c.kind) << c.name;
  }
}

TEST(Kinds, SurrogatePairsTakeTheKindOfTheirCodePoint) {
  // U+10400 DESERET CAPITAL LETTER LONG I between two ASCII letters.
  auto k = Kinds(u"a\U00010400b");
  // Four units: 'a' at 0, the pair at 1 and 2, and 'b' at 3.
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[1], C1_ALPHA | C1_UPPER | C1_DEFINED);
  EXPECT_EQ(k[2], C1_ALPHA | C1_UPPER | C1_DEFINED);
  EXPECT_EQ(k[3], C1_LOWER | C1_ALPHA | C1_XDIGIT | C1_DEFINED);

  // Lone surrogates: high at the end, low at the start, high followed by a letter.
  const std::u16string lone = {0xDC00, u'x', 0xD800, u'y', 0xD801};
  auto l = Kinds(lone);
  // A lone surrogate gets only C1_DEFINED, and the unit after it keeps its own kind: the high
  // surrogate at 2 is not paired with the 'y' after it.
  EXPECT_EQ(l[0], C1_DEFINED);
  EXPECT_EQ(l[1], C1_LOWER | C1_ALPHA | C1_DEFINED);
  EXPECT_EQ(l[2], C1_DEFINED);
  EXPECT_EQ(l[3], C1_LOWER | C1_ALPHA | C1_DEFINED);
  EXPECT_EQ(l[4], C1_DEFINED);
}

TEST(Kinds, EightBitCodePages) {
  struct Case {
    const char* name;
    uint16_t codepage;
    uint8_t byte;
    uint16_t kind;
  };
  const Case cases[] = {
      {"1251 capital A (cyr)", 1251, 0xC0, C1_UPPER | C1_ALPHA | C1_DEFINED},
      {"1251 small ya", 1251, 0xFF, C1_LOWER | C1_ALPHA | C1_DEFINED},
      {"1251 0x98 (a C1 control, as Windows maps it)", 1251, 0x98, C1_CNTRL | C1_DEFINED},
      {"1253 unmapped 0xD2", 1253, 0xD2, 0},
      {"1251 ascii 'b'", 1251, 'b', C1_LOWER | C1_ALPHA | C1_XDIGIT | C1_DEFINED},
      {"KOI8-R small a", 20866, 0xC1, C1_LOWER | C1_ALPHA | C1_DEFINED},
      {"KOI8-R capital A", 20866, 0xE1, C1_UPPER | C1_ALPHA | C1_DEFINED},
      {"KOI8-R box drawing", 20866, 0x80, C1_PUNCT | C1_DEFINED},
      {"1252 e acute", 1252, 0xE9, C1_LOWER | C1_ALPHA | C1_DEFINED},
      {"1252 nbsp", 1252, 0xA0, C1_SPACE | C1_BLANK | C1_DEFINED},
  };
  for (const auto& c : cases) {
    std::string text(1, static_cast<char>(c.byte));
    uint16_t k = 0xFFFF;
    // A single byte yields a single kind, the kind of the character that byte stands for in the
    // code page.
    ComputeKinds8(text, c.codepage, &k);
    EXPECT_EQ(k, c.kind) << c.name;
  }
}

TEST(Kinds, MultiByteCodePageGivesEveryByteItsCharacterKind) {
  // "a" + U+4E2D in Shift_JIS (0x92 0x86) + "1".
  const std::string text = "a\x92\x86" "1";
  std::vector<uint16_t> k(text.size());
  ComputeKinds8(text, 932, k.data());
  // Both bytes of the two-byte character carry the ideograph's kind; the digit after it still gets
  // its own.
  EXPECT_EQ(k[1], C1_ALPHA | C1_DEFINED);
  EXPECT_EQ(k[2], C1_ALPHA | C1_DEFINED);
  EXPECT_EQ(k[3], C1_DIGIT | C1_XDIGIT | C1_DEFINED);
}

TEST(Decoding, Windows1252AndKoi8r) {
  size_t bad = 99;
  // In windows-1252, bytes 0x93, 0x94 and 0x80 decode to curly quotes and the euro sign, not to
  // control characters.
  EXPECT_EQ(DecodeCodePage("caf\xE9 \x93q\x94 \x80", 1252, &bad), u"caf\u00e9 \u201cq\u201d \u20ac");
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(DecodeCodePage("\xD0\xD2\xC9\xD7\xC5\xD4", 20866, &bad), u"\u043f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(bad, 0u);
  // 0xD2 is unmapped in windows-1253.
  EXPECT_EQ(DecodeCodePage("a\xD2z", 1253, &bad), u"a\ufffdz");
  // The one unmapped byte becomes one U+FFFD and a count of 1.
  EXPECT_EQ(bad, 1u);
}

TEST(Decoding, MultiByteCodePagesCountBadSequences) {
  size_t bad = 99;
  EXPECT_EQ(DecodeCodePage("\x92\x86\x8D\x91", 932, &bad), u"\u4e2d\u56fd");
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(DecodeCodePage("\xD6\xD0\xB9\xFA", 936, &bad), u"\u4e2d\u56fd");
  // Only the first character is checked; the bad byte after the valid pair adds one to the count.
  EXPECT_EQ(DecodeCodePage("\x92\x86\xFF", 932, &bad).substr(0, 1), u"\u4e2d");
  EXPECT_EQ(bad, 1u);
}

TEST(Decoding, Utf8InvalidSequencesAreReplacedAndCounted) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    size_t bad;
  };
  // Overlong, surrogate and beyond-range sequences give one U+FFFD per byte (2, 3 and 4 here),
  // while a sequence that is cut short after a valid start gives a single U+FFFD.
  const Case cases[] = {
      {"ascii", "plain text, long enough for the fast loop", u"plain text, long enough for the fast loop", 0},
      {"two three four", "\xC3\xA9\xE2\x82\xAC\xF0\x90\x90\x80", u"\u00e9\u20ac\U00010400", 0},
      {"stray continuation", "a\x80z", u"a\ufffdz", 1},
      {"overlong", "\xC0\xAF", u"\ufffd\ufffd", 2},
      {"surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd", 3},
      {"cut three-byte", "\xE2\x82z", u"\ufffdz", 1},
      {"cut at end", "ab\xF0\x90\x90", u"ab\ufffd", 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", 4},
      {"F5 lead", "\xF5", u"\ufffd", 1},
  };
  for (const auto& c : cases) {
    size_t bad = 99;
    EXPECT_EQ(DecodeUtf8(c.bytes, &bad), c.text) << c.name;
    EXPECT_EQ(bad, c.bad) << c.name;
    // Code page 65001 must decode exactly as DecodeUtf8 does.
    EXPECT_EQ(DecodeCodePage(c.bytes, 65001, &bad), c.text) << c.name;
  }
}

TEST(Decoding, Utf8AgreesWithIcuOnRandomBytes) {
  // Bytes drawn mostly from the edges of the UTF-8 ranges, where decoders go wrong.
  const uint8_t pool[] = {0x00, 'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                          0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1), len(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(len(rng), '\0');
    for (auto& b : bytes) b = static_cast<char>(pool[pick(rng)]);
    // A byte never gives more than one UTF-16 unit, so the byte count plus one for ICU's
    // terminating zero is always enough room.
    std::u16string expected(bytes.size() + 1, u'\0');
    int32_t n = 0, subs = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(expected.data(), static_cast<int32_t>(expected.size()), &n, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, &subs, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    // n is the number of units ICU wrote, without the terminating zero.
    expected.resize(static_cast<size_t>(n));
    size_t bad = 0;
    ASSERT_EQ(DecodeUtf8(bytes, &bad), expected) << "round " << round;
    // ICU's substitution count must equal the bad-sequence count.
    ASSERT_EQ(bad, static_cast<size_t>(subs)) << "round " << round;
  }
}

TEST(Decoding, Utf8RoundTrip) {
  const std::u16string text = u"Zo\u00eb \u4e2d\u6587 \U0001F600 end";
  EXPECT_EQ(DecodeUtf8(ToUtf8(text)), text);
  // A lone surrogate encodes as EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

TEST(CodePages, KnownNumbers) {
  for (uint16_t cp : {874, 866, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258,
                      20866, 21866, 28591, 28592, 28595, 28597, 28599, 28605, 50220, 51932, 54936, 65001}) {
    EXPECT_TRUE(CodePageKnown(cp)) << cp;
  }
  EXPECT_FALSE(CodePageKnown(12345));
  EXPECT_THROW(DecodeCodePage("x", 12345), SettingError);
  // U+0434 is byte 0xE4 in windows-1251; U+4E2D has no byte there and becomes '?'.
  EXPECT_EQ(EncodeCodePage(u"\u0434\u4e2d", 1251), "\xE4?");
}

TEST(UpperCase, LanguageRulesAndOneUnitForOne) {
  const uint32_t en = LanguageFor("en-US").lcid;
  const uint32_t tr = LanguageFor("tr").lcid;
  const uint32_t de = LanguageFor("de").lcid;
  EXPECT_EQ(UpperCased(u"istanbul", tr), u"\u0130STANBUL");
  EXPECT_EQ(UpperCased(u"\u0131s", tr), u"IS");
  EXPECT_EQ(UpperCased(u"istanbul", en), u"ISTANBUL");
  // The result keeps one unit per unit, so sharp s stays instead of becoming "SS".
  EXPECT_EQ(UpperCased(u"stra\u00dfe", de), u"STRA\u00dfE");                        // sharp s stays
  EXPECT_EQ(UpperCased(u"\u03bb\u03cc\u03b3\u03bf\u03c2", en), u"\u039b\u038c\u0393\u039f\u03a3");  // final sigma
  EXPECT_EQ(UpperCased(u"\U00010428x", en), u"\U00010400X");                       // Deseret pair
  std::u16string lone = {0xD800, u'a'};
  // A lone surrogate passes through unchanged while the letter after it is upper-cased.
  EXPECT_EQ(UpperCased(lone, en), (std::u16string{0xD800, u'A'}));
}

TEST(UpperCase, EightBit) {
  std::string ru = "\xEF\xF0\xE8\xE2\xE5\xF2";  // привет in windows-1251
  // The bytes are upper-cased in place within the same code page, one byte for each byte.
  UpperCaseInPlace8(ru, 1251, LanguageFor("ru").lcid);
  EXPECT_EQ(ru, "\xCF\xD0\xC8\xC2\xC5\xD2");
  std::string tr = "iy";  // windows-1254 has capital dotted I at 0xDD
  UpperCaseInPlace8(tr, 1254, LanguageFor("tr").lcid);
  EXPECT_EQ(tr, "\xDDY");
  std::string de = "gro\xDF";  // sharp s has no capital in 1252
  UpperCaseInPlace8(de, 1252, LanguageFor("de").lcid);
  EXPECT_EQ(de, "GRO\xDF");
}

TEST(Languages, TagsAndIds) {
  auto ru = LanguageFor("ru-RU");
  EXPECT_EQ(ru.lcid, 0x0419u);
  EXPECT_EQ(ru.ansi_codepage, 1251);
  EXPECT_EQ(ru.name, u"Russian (Russia)");
  // Decimal 1049 is 0x0419 and gives the same locale as the tag.
  EXPECT_EQ(LanguageFor("1049").locale, ru.locale);
  EXPECT_EQ(LanguageFor("0x0419").lcid, 0x0419u);
  // An underscore separates the tag's parts as a hyphen does.
  EXPECT_EQ(LanguageFor("en_GB").lcid, 0x0809u);
  struct Case {
    const char* tag;
    uint16_t codepage;
  };
  const Case cases[] = {{"en", 1252}, {"fr-FR", 1252}, {"pl", 1250}, {"el", 1253}, {"tr", 1254},
                        {"he", 1255}, {"ar-EG", 1256}, {"lt", 1257}, {"vi", 1258}, {"th", 874},
                        {"ja", 932},  {"zh-CN", 936},  {"ko", 949},  {"zh-TW", 950}, {"uk", 1251}};
  for (const auto& c : cases) EXPECT_EQ(LanguageFor(c.tag).ansi_codepage, c.codepage) << c.tag;
  // A malformed tag and an unknown language both throw, as does an id that names no language.
  EXPECT_THROW(LanguageFor("not a tag!"), SettingError);
  EXPECT_THROW(LanguageFor("xq"), SettingError);
  EXPECT_THROW(LanguageForLcid(0xFFFF), SettingError);
}

TEST(Languages, CombiningCharacters) {
  for (const char* yes : {"ar", "he", "th", "hi", "vi", "fa"}) {
    EXPECT_TRUE(LanguageHasCombiningCharacters(LanguageFor(yes).lcid)) << yes;
  }
  for (const char* no : {"en", "ru", "el", "ja"}) {
    EXPECT_FALSE(LanguageHasCombiningCharacters(LanguageFor(no).lcid)) << no;
  }
}

TEST(Compose, CanonicalComposition) {
  EXPECT_EQ(ComposeCanonical(u"cafe\u0301"), u"caf\u00e9");
  EXPECT_EQ(ComposeCanonical(u"already \u00e9"), u"already \u00e9");
  EXPECT_EQ(ComposeCanonical(u""), u"");
}

TEST(Collation, OrderInEnglishAndSwedish) {
  auto sorted = [](uint32_t lcid, std::vector<std::u16string> words) {
    Collator coll(lcid);
    std::sort(words.begin(), words.end(), [&](const auto& a, const auto& b) { return coll.Compare(a, b) < 0; });
    return words;
  };
  const std::vector<std::u16string> words = {u"zebra", u"\u00e5ngstr\u00f6m", u"apple", u"Apple", u"banana"};
  const std::vector<std::u16string> en = {u"\u00e5ngstr\u00f6m", u"apple", u"Apple", u"banana", u"zebra"};
  // Swedish sorts å after z, while English sorts it with a.
  const std::vector<std::u16string> sv = {u"apple", u"Apple", u"banana", u"zebra", u"\u00e5ngstr\u00f6m"};
  EXPECT_EQ(sorted(LanguageFor("en").lcid, words), en);
  EXPECT_EQ(sorted(LanguageFor("sv").lcid, words), sv);
}

TEST(Collation, SortKeysCompareLikeCompare) {
  for (bool case_sensitive : {true, false}) {
    Collator coll(LanguageFor("sv").lcid, case_sensitive);
    const std::u16string words[] = {u"", u"a", u"A", u"ab", u"\u00e5", u"z", u"Zebra", u"zebra", u"r\u00e9sum\u00e9", u"resume"};
    for (const auto& a : words) {
      for (const auto& b : words) {
        std::string ka = coll.SortKey(a), kb = coll.SortKey(b);
        // Sort keys are compared as plain byte strings and must give the same sign as Compare for
        // every pair of words.
        int by_key = ka < kb ? -1 : (ka == kb ? 0 : 1);
        EXPECT_EQ(by_key, coll.Compare(a, b)) << case_sensitive;
        // No key holds a zero byte.
        EXPECT_EQ(ka.find('\0'), std::string::npos);
      }
    }
    // Only the case-insensitive collator treats "Zebra" and "zebra" as equal.
    EXPECT_EQ(coll.Compare(u"Zebra", u"zebra") == 0, !case_sensitive);
    // Keys appended one after another into one buffer are the keys SortKey gives, including a
    // word long enough that the first guess of its key's length is too short.
    std::string all;
    std::vector<std::string> one_by_one;
    std::vector<std::u16string> more(std::begin(words), std::end(words));
    more.push_back(std::u16string(40, u'\u00e5') + u"\u0301\u0302\u0303");
    for (const auto& w : more) {
      one_by_one.push_back(coll.SortKey(w));
      // AppendSortKey adds each key to the end of the same buffer without clearing it, so the
      // buffer must equal all the keys joined in order.
      coll.AppendSortKey(w, all);
    }
    std::string joined;
    for (const auto& k : one_by_one) joined += k;
    EXPECT_EQ(all, joined);
  }
}

}  // namespace
}  // namespace orvel
