// Mark-up handling: tag lists and their files, kept / excluded / translated / ignored tags,
// entities and parts of texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/binary_stream.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "text/entities.h"
#include "text/tag_handler.h"
#include "text/tag_lists.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A chunk with its kinds, as the buffer processor would hand it over.
struct Chunk {
  std::u16string text;
  std::vector<uint16_t> kinds;
  // kinds holds two entries more than the text, all zero until ComputeKindsUtf16 fills in each
  // character's kind.
  explicit Chunk(std::u16string t) : text(std::move(t)), kinds(text.size() + 2, 0) {
    ComputeKindsUtf16(text, kinds.data());
  }
  size_t n() const { return text.size(); }
};

// All list files used here are read from the markup folder under ORVEL_TEST_DATA.
fs::path Data(const char* name) { return fs::path(ORVEL_TEST_DATA) / "markup" / name; }

TEST(TagLists, KeptTagFileEntriesSwitchesAndBadLines) {
  TTagsToKeepList list;
  ASSERT_TRUE(list.ReadFromUserSpecifiedFile(Data("keep_tags.txt")));
  ASSERT_EQ(list.items.size(), 4u);
  EXPECT_EQ(list.items[0].tag, u"<p>");
  EXPECT_EQ(list.items[1].tag, u"</p>");
  // Start and end tags become partners.
  EXPECT_EQ(list.items[0].tag_type, TTag_OnOffUnique::on_tag);
  EXPECT_EQ(list.items[1].tag_type, TTag_OnOffUnique::off_tag);
  // A partner is an index into items, so <p> at 0 and </p> at 1 point at each other.
  EXPECT_EQ(list.items[0].partner, 1);
  EXPECT_EQ(list.items[1].partner, 0);
  // A colour on itself is shown black on white.
  EXPECT_EQ(list.items[2].tag, u"<b>");
  EXPECT_EQ(list.items[2].description, u"bold");
  EXPECT_EQ(list.items[2].foreground_colour, kColourBlack);
  EXPECT_EQ(list.items[2].background_colour, kColourWhite);
  EXPECT_EQ(list.items[3].foreground_colour, 0x800000);  // navy as 0x00BBGGRR
  // "not a tag" (declined by the non-blocking default) and the unclosed quote.
  EXPECT_EQ(list.bad_lines, 2);
}

// Each tag's partner is the first tag of the other kind with the same skeleton. A partner is
// stored in 16 bits: one beyond that is none, not a wrapped index. Tens of thousands of tags
// once took one comparison per pair (minutes for a large file).
TEST(TagLists, PartnersOfStartAndEndTags) {
  TTagsToKeepList list;
  // "< / b >" counts as the end tag of "<b>" despite its spaces, so the skeleton ignores blanks. A
  // second "<p>" shares the first end tag as its partner.
  for (const char16_t* t : {u"<p>", u"<p>", u"</p>", u"<b>", u"< / b >", u"<i>"}) {
    TStoredTagRec r;
    r.tag = t;
    list.items.push_back(r);
  }
  // The 70,000 filler tags push the last two tags to indices 70006 and 70007, past the int16
  // maximum of 32767.
  for (int i = 0; i < 70'000; ++i) {
    TStoredTagRec r;
    r.tag = u"<t" + FromUtf8(std::to_string(i)) + u">";
    list.items.push_back(r);
  }
  for (const char16_t* t : {u"<x>", u"</x>"}) {
    TStoredTagRec r;
    r.tag = t;
    list.items.push_back(r);
  }
  list.CheckTagPartners();
  using T = TTag_OnOffUnique;
  const std::vector<std::pair<T, int16_t>> expected = {
      {T::on_tag, 2}, {T::on_tag, 2}, {T::off_tag, 0}, {T::on_tag, 4}, {T::off_tag, 3}, {T::unique_tag, -1}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.items[i].tag_type, expected[i].first) << i;
    EXPECT_EQ(list.items[i].partner, expected[i].second) << i;
  }
  const size_t x = list.items.size() - 2;
  EXPECT_EQ(list.items[x].tag_type, T::on_tag);
  EXPECT_EQ(list.items[x + 1].tag_type, T::off_tag);
  // The types are still set, but neither index fits in 16 bits, so both partners are -1.
  EXPECT_EQ(list.items[x].partner, -1);
  EXPECT_EQ(list.items[x + 1].partner, -1);
}

TEST(TagLists, MissingEmptyAndMalformedFilesLeaveTheListAlone) {
  TTagsToDeleteList list;
  list.items.push_back(TStoredTagRec{});
  // A missing file returns false. The one placeholder item shows the list is left untouched.
  EXPECT_FALSE(list.ReadFromUserSpecifiedFile(Data("no_such_file.txt")));
  EXPECT_EQ(list.items.size(), 1u);
  const fs::path one = fs::temp_directory_path() / "orvel_h7_one_byte.txt";
  std::ofstream(one) << "<";
  // A one-byte file still counts as read (true) but adds no entry.
  EXPECT_TRUE(list.ReadFromUserSpecifiedFile(one));
  EXPECT_EQ(list.items.size(), 1u);
  fs::remove(one);

  list.Clear();
  ASSERT_TRUE(list.ReadFromUserSpecifiedFile(Data("exclude_tags.txt")));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].tag, u"<note>*</note>");
  EXPECT_EQ(list.items[0].description, u"notes");
  // Start, wildcard and end in one entry make a single item of type on_middle_and_off_again_tag
  // rather than two partners.
  EXPECT_EQ(list.items[0].tag_type, TTag_OnOffUnique::on_middle_and_off_again_tag);
  EXPECT_EQ(list.bad_lines, 1);

  TTagsToTranslateList tr;
  ASSERT_TRUE(tr.ReadFromUserSpecifiedFile(Data("translate_tags.txt")));
  ASSERT_EQ(tr.items.size(), 2u);
  EXPECT_EQ(tr.items[0].long_form, u"&eacute;");
  EXPECT_EQ(tr.items[0].short_form, u'\u00E9');
  EXPECT_EQ(tr.items[1].short_form, u'\u00E9');
  EXPECT_EQ(tr.bad_lines, 2);
}

TEST(TagLists, SplittingHonoursQuotesAndComments) {
  int32_t quotes = 0;
  // Entries split at commas and line ends, but not at a comma inside quotes. A ';' makes the rest
  // of its line a comment, and leading blanks and the \r are dropped.
  const auto e = SplitUserFileEntries(u"<a>, <b> /description \"x, y\"\n; comment, still comment\n  <c>\r\n", quotes);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1], u"<b> /description \"x, y\"");
  EXPECT_EQ(e[2], u"<c>");
}

TEST(TagLists, ListFileBytesAndRoundTrip) {
  const fs::path dir = fs::temp_directory_path() / "orvel_h7_swap";
  fs::create_directories(dir);
  TTagsToKeepList list;
  list.folder = dir;
  TStoredTagRec t;
  t.tag = u"<p>";
  t.description = u"section";
  t.isMediaTag = true;
  t.foreground_colour = 0x0000FF;
  list.items.push_back(t);
  const std::vector<uint8_t> bytes = list.SaveToBytes();
  // int32 -1, int32 version 1, then the 84 fixed bytes.
  ASSERT_GE(bytes.size(), 8u + 84u);
  // A header of int32 -1 and then the version, each little-endian.
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bytes[8], 0);                        // tag_type
  // The int16 partner -1 is stored as two 0xFF bytes.
  EXPECT_EQ(bytes[9], 0xFF);                     // partner -1
  EXPECT_EQ(bytes[10], 0xFF);
  EXPECT_EQ(bytes[11], 1);                       // isMediaTag
  // Colours are little-endian int32s: foreground 0x0000FF puts 0xFF in byte 12, and white's low
  // byte lands at 16.
  EXPECT_EQ(bytes[12], 0xFF);                    // foreground 0x0000FF
  EXPECT_EQ(bytes[16], 0xFF);                    // background white
  // SavedToTempfile writes into list.folder. A list given the same folder loads it back.
  ASSERT_TRUE(list.SavedToTempfile());
  TTagsToKeepList back;
  back.folder = dir;
  ASSERT_TRUE(back.LoadFromTempFile());
  ASSERT_EQ(back.items.size(), 1u);
  EXPECT_EQ(back.items[0], t);
  // Saving the loaded list again must give the same bytes, so nothing is lost in the round trip.
  EXPECT_EQ(back.SaveToBytes(), bytes);

  // A count the bytes cannot hold is refused before anything is read.
  std::vector<uint8_t> bad{0x00, 0x00, 0x00, 0x80 - 1, 0x01, 0, 0, 0};
  // Read little-endian, these first four bytes are 0x7F000000, a count of over two billion records
  // in an 8-byte buffer.
  EXPECT_THROW(back.LoadFromBytes(bad, "bad.dat"), Error);
  // Version 0 files hold only the first 12 fixed bytes.
  ByteWriter w;
  w.Put<int32_t>(1);
  t.WriteFixed(w);
  std::vector<uint8_t> v0 = w.Take();
  // Four header bytes plus only the first 12 fixed bytes of the record, the shorter version 0
  // layout.
  v0.resize(4 + 12);
  ByteWriter s;
  s.PutBytes(v0);
  // tag and description strings follow
  std::vector<uint8_t> strings;
  {
    TTagsToKeepList tmp;
    tmp.items.push_back(t);
    const auto full = tmp.SaveToBytes();
    // Skipping the 8 header bytes and the 84 fixed bytes leaves the tag and description strings.
    strings.assign(full.begin() + 8 + 84, full.end());
  }
  s.PutBytes(strings);
  TTagsToKeepList v0list;
  v0list.LoadFromBytes(s.Take(), "v0.dat");
  ASSERT_EQ(v0list.items.size(), 1u);
  EXPECT_EQ(v0list.items[0].tag, u"<p>");
  // isMediaTag sits at offset 3 of the fixed record, inside the 12 bytes version 0 keeps, so it
  // survives.
  EXPECT_TRUE(v0list.items[0].isMediaTag);
  fs::remove_all(dir);
}

TEST(TagLists, WildcardsAndColours) {
  // '#' needs at least one digit and only digits, so "n=" and "n=1a" fail. '*' takes any run,
  // including the space and "pos=NN" in the fifth case.
  EXPECT_TRUE(WildcardMatches(TagWildcardConverted(u"n=#"), u"n=123"));
  EXPECT_FALSE(WildcardMatches(TagWildcardConverted(u"n=#"), u"n="));
  EXPECT_FALSE(WildcardMatches(TagWildcardConverted(u"n=#"), u"n=1a"));
  EXPECT_TRUE(WildcardMatches(TagWildcardConverted(u"a*z"), u"abcz"));
  EXPECT_TRUE(WildcardMatches(TagWildcardConverted(u"<w n=#*>"), u"<w n=12 pos=NN>"));
  EXPECT_FALSE(WildcardMatches(TagWildcardConverted(u"<w n=#>"), u"<w n=12 >"));
  EXPECT_TRUE(WildcardMatches(TagWildcardConverted(u"*#"), u"ab12"));
  EXPECT_TRUE(WildcardMatches(TagWildcardConverted(u""), u""));
}

// A user's tag file is outside input: many stars once overflowed the stack (one call per
// star), and "*a*a*a...*b" against a long tag took exponential time.
TEST(TagLists, WildcardsOfHostileTagFiles) {
  const std::u16string long_tag = u"<" + std::u16string(1000, u'a') + u">";
  // A million stars must match without running out of stack.
  std::u16string stars = u"<" + std::u16string(1'000'000, u'*') + u">";
  EXPECT_TRUE(WildcardMatches(TagWildcardConverted(stars), u"<p class=x>"));
  std::u16string backtracking = u"<";
  for (int i = 0; i < 16; ++i) backtracking += u"*a";
  // Sixteen "*a" then "*b>" against a thousand a's must fail in bounded time. The same pattern
  // ending "*>" must match.
  EXPECT_FALSE(WildcardMatches(TagWildcardConverted(backtracking + u"*b>"), long_tag));
  EXPECT_TRUE(WildcardMatches(TagWildcardConverted(backtracking + u"*>"), long_tag));
  // Colour names ignore case and spaces and accept both spellings of grey. Hex names are turned
  // into the 0x00BBGGRR order, so #FF0000 gives 0x0000FF.
  EXPECT_EQ(NameToWebColour(u"Dark Grey"), NameToWebColour(u"darkgray"));
  EXPECT_EQ(NameToWebColour(u"Cream"), NameToWebColour(u"Ivory"));
  EXPECT_EQ(NameToWebColour(u"Dollar Green"), 0xC0DCC0);
  EXPECT_EQ(NameToWebColour(u"#FF0000"), 0x0000FF);
  EXPECT_FALSE(NameToWebColour(u"no such colour").has_value());
}

// --- the handler's operations on a chunk ---

TTextTagHandler HandlerWithKept(std::vector<std::u16string> tags) {
  TTextTagHandler h;
  for (auto& t : tags) {
    TStoredTagRec r;
    r.tag = t;
    h.items.push_back(r);
  }
  // PrepareKeptTags must run after items are filled. CharSize 2 matches the char16_t chunks.
  h.PrepareKeptTags();
  h.CharSize = 2;
  return h;
}

TEST(TagHandlerMarkup, KeptTagsGetTheirNumberAndAFarEndIsNoTag) {
  TTextTagHandler h = HandlerWithKept({u"<p*>", u"<s n=#>"});
  Chunk c(u"<p a> x <s n=12> y <s n=ab> <p ...............>");
  // The last argument caps how far a tag may reach. "<p" followed by 15 dots and ">" is 19
  // characters, beyond the cap of 10.
  h.CheckBufferForTagFileMarkup(TTagHandleOperation::ttho_keep, false, c.n(), c.text.data(), c.kinds.data(), 10);
  // A kept tag's characters get 0x0800 plus its index plus one: "<p a>" fills 0 to 4 with 0x0801,
  // and "<s n=12>" fills 8 to 15 with 0x0802.
  EXPECT_EQ(c.kinds[0], 0x0801);
  EXPECT_EQ(c.kinds[4], 0x0801);
  EXPECT_NE(c.kinds[5], 0x0801);
  EXPECT_EQ(c.kinds[8], 0x0802);
  EXPECT_EQ(c.kinds[15], 0x0802);
  const size_t ab = c.text.find(u"<s n=ab>");
  EXPECT_LT(c.kinds[ab], 0x0800);  // the wildcard wants digits
  const size_t far = c.text.rfind(u"<p");
  EXPECT_LT(c.kinds[far], 0x0800);  // its ">" lies beyond the span
  EXPECT_EQ(h.TagToDisplay(1, false), u"<s n=#>");
}

TEST(TagHandlerMarkup, ExcludedTagsNeedTheirEnd) {
  TTextTagHandler h;
  TStoredTagRec r;
  r.tag = u"<note>*</note>";
  h.FExcludeTagList.items.push_back(r);
  h.PrepareExcludedTags();
  h.CharSize = 2;
  Chunk c(u"a <note>b c</note> d");
  h.CheckBufferForTagFileMarkup(TTagHandleOperation::ttho_exclude, false, c.n(), c.text.data(), c.kinds.data(), 1000);
  // The 16 characters of "<note>b c</note>" become spaces, so the text keeps its length of 20.
  EXPECT_EQ(c.text, u"a                  d");
  EXPECT_EQ(c.kinds[5], kind::KIND_HIDDEN);
  Chunk open(u"a <note>b c d");
  h.CheckBufferForTagFileMarkup(TTagHandleOperation::ttho_exclude, false, open.n(), open.text.data(),
                                open.kinds.data(), 1000);
  EXPECT_EQ(open.text, u"a <note>b c d");
}

TEST(TagHandlerMarkup, AdjacentOneCharacterTranslations) {
  TTextTagHandler h;
  h.CharSize = 2;
  h.ArrayOfTranslationTagfileTags.push_back({u'e', KindOfCodePoint(u'e'), u"%"});
  h.ArrayOfTranslationTagfileTags.push_back({u'\u00E9', KindOfCodePoint(u'\u00E9'), u"&eacute;"});
  Chunk c(u"%%x caf&eacute;");
  // Three translations: two adjacent single-character '%' replacements and one entity.
  EXPECT_EQ(h.CheckBufferForTranslationTags(c.text.data(), c.kinds.data(), c.n()), 3);
  EXPECT_EQ(c.text.substr(0, 3), u"eex");
  EXPECT_EQ(c.text.substr(4, 4), u"caf\u00E9");
  // "café" takes positions 4 to 7. The rest of "&eacute;" from 8 on is hidden rather than removed.
  EXPECT_EQ(c.kinds[8], kind::KIND_HIDDEN);
  EXPECT_EQ(c.kinds[0], KindOfCodePoint(u'e'));
}

TEST(TagHandlerMarkup, IgnoredTagsBlankedOrMarkedButStructureMarksSurvive) {
  TTextsett_rec32 t;
  t.text_markers[2] = u"<p>";  // paragraph start
  TTextTagHandler h(t);
  h.CharSize = 2;
  std::array<int32_t, kTextMarkerCount> found{};
  h.SetBufferTargets(&found, nullptr);
  Chunk c(u"<p>One <b>two</b> a<c three");
  // Text marker tags are checked first, so "<p>" is marked KIND_MARK+16 and counted in found[2]
  // before BlankUnwantedTags blanks the other tags.
  h.CheckBufferForTextMarkerTags(c.text.data(), c.kinds.data(), 1000, c.n());
  h.BlankUnwantedTags(u'<', u'>', c.text.data(), c.kinds.data(), c.n(), 1000);
  EXPECT_EQ(c.text.substr(0, 3), u"<p>");
  EXPECT_EQ(c.kinds[0], kind::KIND_MARK + 16);
  // "<b>" and "</b>" become 3 and 4 spaces.
  EXPECT_EQ(c.text.substr(3), u"One    two     a<c three");  // no ">": not a tag
  EXPECT_EQ(found[2], 1);

  Chunk m(u"x <b>y</b>.");
  h.MarkUnwantedTags(u'<', u'>', m.text.data(), m.kinds.data(), m.n(), 1000);
  // MarkUnwantedTags keeps the tag's length: '<' becomes character 25, '>' becomes 24, and the
  // characters between are hidden.
  EXPECT_EQ(m.text[2], char16_t(25));
  EXPECT_EQ(m.text[4], char16_t(24));
  EXPECT_EQ(m.kinds[3], kind::KIND_HIDDEN);
}

TEST(TagHandlerMarkup, EntitiesDecodedWithoutRegardToCase) {
  TEntityRecList list;
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"a &LT;b&gt; c", u"a <b> c"},
      {u"&lt b", u"&lt b"},                      // the space is part of the name looked up
      {u"&amp;&#65;&#x42;&#67 x", u"&ABC x"},
      {u"&#0; &#xD800; &#99999999;", u"&#0; &#xD800; &#99999999;"},
      {u"&#128512;", u"\U0001F600"},
      {u"&unknown; &", u"&unknown; &"},
  };
  for (const auto& k : cases) {
    std::u16string s = k.in;
    // Decoding shortens the text in place. Every character past the decoded output is zero.
    ReplaceEntitiesInPlace(s.data(), s.size(), list);
    EXPECT_EQ(s.substr(0, k.out.size()), k.out) << ToUtf8(k.in);
    for (size_t i = k.out.size(); i < s.size(); ++i) EXPECT_EQ(s[i], 0) << ToUtf8(k.in);
  }
  TEntityRecList user;
  // An entry is "&name;" then a space or tab and either a decimal code or the character itself. A
  // missing '&' or a code like "12ab" is refused.
  EXPECT_TRUE(user.AddIfFormatOK(u"&eacute; 233"));
  EXPECT_TRUE(user.AddIfFormatOK(u"&ouml;\t\u00F6"));
  EXPECT_FALSE(user.AddIfFormatOK(u"eacute 233"));
  EXPECT_FALSE(user.AddIfFormatOK(u"&x; 12ab"));
  EXPECT_EQ(user.Lookup(u"&EACUTE;"), char32_t(233));
}

TEST(TagHandlerMarkup, PartsOfTexts) {
  TTextTagHandler h;
  h.CharSize = 2;
  std::array<std::u16string, 28> ctx{};
  std::array<uint8_t, 14> types{};
  ctx[0] = u"<body>";
  ctx[1] = u"</body>";
  ctx[2] = u"<del n=#>";
  ctx[3] = u"</del>";
  types[1] = 2;
  // ctx holds start/end pairs, and types[1] = 2 makes the second pair, the del tags, a part to
  // cut.
  h.SetTextSelectWithin(ctx, types, 0);
  ASSERT_TRUE(h.HandlingOnlyPartsOfText);
  Chunk c(u"head <body>a <del n=1>b</del> c</body> tail");
  h.HandleOnlyPartsOfText(c.text.data(), c.kinds.data(), c.n());
  // Text outside <body> is blanked, as are the 16 characters of "<del n=1>b</del>". The body tags
  // themselves remain.
  EXPECT_EQ(c.text, u"     <body>a " + std::u16string(16, u' ') + u" c</body>     ");
  EXPECT_EQ(c.kinds[0], kind::C1_CNTRL);
  EXPECT_EQ(h.fparts_of_text_counts.keep_count, 1);
  EXPECT_EQ(h.fparts_of_text_counts.cut_count, 1);

  TTextTagHandler lines;
  lines.CharSize = 2;
  // With no tags and -2, each line's characters before its first tab are blanked. "none" has no
  // tab and stays.
  lines.SetTextSelectWithin({}, {}, -2);
  Chunk l(u"12\tone\nxx\ttwo\nnone");
  lines.HandleOnlyPartsOfText(l.text.data(), l.kinds.data(), l.n());
  EXPECT_EQ(l.text, u"  \tone\n  \ttwo\nnone");
}

}  // namespace
}  // namespace orvel
