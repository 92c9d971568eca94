// Word boundaries on a chunk: sentence ends, structure marks, permitted symbols, punctuation,
// multi-word units, the lower-case cut and upper-casing.
#include "text/word_rules.h"
#include "text_test_util.h"

namespace orvel::test {
namespace {

constexpr uint16_t kEnd = 0x880F;

class WordRules : public ::testing::Test {
 protected:
  // Reads `utf8` as a text and returns its only chunk.
  RecordedChunk Chunk(const std::string& utf8, std::function<void(RecordingProcessor&)> after = {}) {
    const auto path = dir.Write("w.txt", "\xEF\xBB\xBF" + utf8);
    holder = std::make_unique<BufferHolder>(store, run);
    handler = std::make_unique<TTextTagHandler>(holder->text);
    TBufferProcessorArgs args;
    args.FullFilename = path.string();
    RecordingProcessor p(*holder, *handler, args);
    p.before_record = std::move(after);
    EXPECT_NO_THROW(p.SetupTheBuffer());
    EXPECT_EQ(p.ReadAndProcess(1), TReadResult::done);
    found = p.BufferDetailsRec.Arr_OfTextMarkersFound;
    EXPECT_EQ(p.chunks.size(), 1u);
    return p.chunks.empty() ? RecordedChunk{} : p.chunks[0];
  }
  static std::vector<size_t> Ends(const RecordedChunk& c) {
    std::vector<size_t> at;
    for (size_t i = 0; i < c.kinds.size(); ++i)
      if (c.kinds[i] == kEnd) at.push_back(i);
    return at;
  }

  SettingsStore store;
  RunContext run;
  std::unique_ptr<BufferHolder> holder;
  std::unique_ptr<TTextTagHandler> handler;
  std::array<int32_t, kTextMarkerCount> found{};
  TempDir dir;
};

TEST_F(WordRules, AutomaticSentenceEnds) {
  struct Case {
    const char* text;
    std::vector<size_t> ends;
  };
  const Case cases[] = {
      {"Mr. Smith came", {2}},
      {"see e.g. the list", {}},
      {"pi is 3.14 or so", {}},
      {"It ended.", {8}},
      {"Why?! Because", {3}},
      {"Wait... Then", {4}},
      {"wait... then", {}},
      {"a <b.c> d", {}},                       // a full stop inside a tag is never a candidate
      {"x < y. Z", {5}},                        // "<" without ">" stops hiding after the span
  };
  store.values().ignore_tags_span = 2;
  for (const auto& c : cases) {
    const auto chunk = Chunk(c.text);
    EXPECT_EQ(Ends(chunk), c.ends) << c.text;
    EXPECT_EQ(found[1], static_cast<int32_t>(c.ends.size())) << c.text;
  }
}

TEST_F(WordRules, EmptyLineEndsAParagraphByDefault) {
  constexpr uint16_t kPara = 0x8800 + 17;
  struct Case {
    const char* text;
    std::vector<size_t> ends;  // positions marked as paragraph ends
  };
  const Case cases[] = {
      {"one\n\ntwo", {3}},
      {"one\r\n\r\ntwo", {3}},                // on the CR of the paragraph's last line
      {"one\n \t \ntwo", {3}},                // spaces and tabs on the empty line
      {"one\n\n\n\ntwo\n\nthree", {3, 10}},   // a run of empty lines is one end
      {"one\ntwo\r\nthree", {}},              // line breaks alone end nothing
      {"\n\n  \none\n\ntwo", {8}},            // nor do empty lines before the first word
      {"one\n\n", {3}},
  };
  for (const auto& c : cases) {
    const auto chunk = Chunk(c.text);
    std::vector<size_t> at;
    for (size_t i = 0; i < chunk.kinds.size(); ++i)
      if (chunk.kinds[i] == kPara) at.push_back(i);
    EXPECT_EQ(at, c.ends) << c.text;
    EXPECT_EQ(found[3], static_cast<int32_t>(c.ends.size())) << c.text;
  }
  // Still settable: an explicit mark replaces the detector, an empty one turns it off.
  store.text().text_markers[3] = u"";
  Chunk("one\n\ntwo");
  EXPECT_EQ(found[3], 0);
  store.text().text_markers[3] = u"</p>";
  Chunk("one</p>\n\ntwo</p>");
  EXPECT_EQ(found[3], 2);
}

TEST_F(WordRules, StructureMarksPlainAndWithWildcards) {
  store.text().text_markers[4] = u"<h>";     // 18 heading start
  store.text().text_markers[5] = u"</h>";    // 19 heading end
  store.text().text_markers[6] = u"<sec #>"; // 20 section start: "#" is a run of digits
  store.text().text_markers[7] = u"<end *>"; // 21 section end: "*" is any short run
  const auto c = Chunk("<h>Intro.</h> Next <sec 12> a <sec x> b <end of it> c");
  EXPECT_EQ(c.kinds[0], 0x8800 + 18);
  EXPECT_EQ(c.kinds[1], 0x8800);
  EXPECT_EQ(c.kinds[2], 0x8800);
  EXPECT_EQ(Ends(c), std::vector<size_t>{8});  // the sentence end inside the heading
  EXPECT_EQ(c.kinds[9], 0x8800 + 19);
  EXPECT_EQ(c.kinds[12], 0x8800);
  const size_t sec = c.text.find(u"<sec 12>");
  EXPECT_EQ(c.kinds[sec], 0x8800 + 20);
  EXPECT_EQ(c.kinds[sec + 7], 0x8800);
  // The ignored-tag step has blanked "<sec x>" in the chunk by now: find it in the input.
  const size_t bad = std::u16string_view(u"<h>Intro.</h> Next <sec 12> a <sec x> b <end of it> c").find(u"<sec x>");
  ASSERT_LT(bad, c.kinds.size());
  EXPECT_NE(c.kinds[bad], 0x8800 + 20) << "a non-digit run does not match \"#\"";
  const size_t end = c.text.find(u"<end of it>");
  EXPECT_EQ(c.kinds[end], 0x8800 + 21);
  EXPECT_EQ(c.kinds[end + 10], 0x8800);
  EXPECT_EQ(found[4], 1);
  EXPECT_EQ(found[5], 1);
  EXPECT_EQ(found[6], 1);
  EXPECT_EQ(found[7], 1);
  const auto words = WalkWords(c);
  // "<sec x>" is no mark, so the default ignored tags ("<" ">") blank it as any other tag.
  EXPECT_EQ(words, (std::vector<std::u16string>{u"Intro", u"Next", u"a", u"b", u"c"}));
}

TEST_F(WordRules, PermittedSymbolsAndPunctuation) {
  store.text().allowables = u"'";
  store.text().hyphens_separate_words = false;
  const auto c = Chunk("don't self-evident and/or 3.14 1,000,000 1\u00A0000 'quoted' x-");
  EXPECT_EQ(WalkWords(c), (std::vector<std::u16string>{u"don't", u"self-evident", u"and", u"or", u"3.14",
                                                       u"1,000,000", U16("1\u00A0000"), u"quoted", u"x"}));
  // The slash is blanked in the text but keeps its punctuation kind.
  const size_t slash = c.text.find(u"and or");
  ASSERT_NE(slash, std::u16string::npos);
  EXPECT_TRUE(c.kinds[slash + 3] & kind::C1_PUNCT);
  // With number middle characters off, 3.14 is two words.
  store.text().number_middle_chars = false;
  EXPECT_EQ(WalkWords(Chunk("3.14")), (std::vector<std::u16string>{u"3", u"14"}));
  // With hyphens separating words and the apostrophe allowed at the start, 'tis keeps it.
  store.text().hyphens_separate_words = true;
  store.text().allowed_at_start = true;
  const auto d = Chunk("'tis self-evident");
  EXPECT_EQ(d.kinds[0], kind::KIND_IN_WORD);
  EXPECT_EQ(WalkWords(d), (std::vector<std::u16string>{u"tis", u"self", u"evident"}));
}

// A structure mark's low bits hold its code, not character classes: no mark, of any kind, makes
// the character beside it look like a letter or digit to the permitted-symbol step, the
// punctuation filter or the lower-case cut.
TEST_F(WordRules, StructureMarksAreNeverWordCharacters) {
  struct Case {
    int code;              // the mark's code; 0 for the automatic sentence end
    const char* text;
    std::vector<std::u16string> words;
  };
  const Case cases[] = {
      {0, "it was the priests'. Then", {u"it", u"was", u"the", u"priests", u"Then"}},
      {0, "the priests' feet", {u"the", u"priests", u"feet"}},
      {14, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {15, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {16, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {17, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {18, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {19, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {20, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {21, "the priests'@ feet", {u"the", u"priests", u"feet"}},
      {20, "feet @'tis", {u"feet", u"tis"}},  // nor after a mark, at a word's start
  };
  for (const auto& c : cases) {
    store.text() = TTextsett_rec32{};
    store.text().allowables = u"'";
    if (c.code != 0) {
      store.text().text_markers[1] = u"";
      store.text().text_markers[static_cast<size_t>(c.code - 14)] = u"@";
    }
    const auto chunk = Chunk(c.text);
    EXPECT_EQ(WalkWords(chunk), c.words) << c.code << ": " << c.text;
  }
  // The lower-case cut: a word right after a mark begins a word, whatever the mark's code.
  for (int code = 14; code <= 21; ++code) {
    store.text() = TTextsett_rec32{};
    store.text().text_markers[1] = u"";
    store.text().text_markers[static_cast<size_t>(code - 14)] = u"[p]";
    const auto chunk = Chunk("Big [p]the Cat", [](RecordingProcessor& p) { p.CutLowerCaseWords(); });
    EXPECT_EQ(WalkWords(chunk), (std::vector<std::u16string>{u"Big", u"Cat"})) << code;
  }
  // The punctuation filter leaves a symbol beside a mark in the text.
  store.text() = TTextsett_rec32{};
  store.text().text_markers[3] = u"@";  // 17
  const auto chunk = Chunk("ab/@ cd");
  EXPECT_EQ(chunk.text.substr(0, 4), u"ab/@");
}

TEST_F(WordRules, MultiWordUnitIsOneWord) {
  store.values().wordlist_cluster_tag = u"<mwu>";
  const auto c = Chunk("in <mwu>New York</mwu> today");
  const size_t space = c.text.find(u"New York") + 3;
  EXPECT_EQ(c.kinds[space], kind::KIND_JOINED);
  const auto words = WalkWords(c);
  EXPECT_NE(std::find(words.begin(), words.end(), u"New York"), words.end());
}

TEST_F(WordRules, LowerCaseCutAndCapitalise) {
  const auto c = Chunk("the Cat sat on my iPhone", [](RecordingProcessor& p) { p.CutLowerCaseWords(); });
  EXPECT_EQ(WalkWords(c), (std::vector<std::u16string>{u"Cat", u"Phone"}));
  const auto u = Chunk("straße istanbul", [](RecordingProcessor& p) { p.Capitalise(); });
  EXPECT_EQ(u.text, U16("STRAßE ISTANBUL "));
  store.SetLanguage("tr");
  const auto t = Chunk("istanbul", [](RecordingProcessor& p) { p.Capitalise(); });
  EXPECT_EQ(t.text, U16("İSTANBUL "));
}

TEST_F(WordRules, ZeroWidthJoinersWithSpecialLanguages) {
  const std::u16string text = u"a\u200Db\u200Cc";
  std::vector<uint16_t> kinds(text.size(), 0x0210);
  SetZeroWidthJoiners(text.data(), kinds.data(), text.size());
  EXPECT_EQ(kinds[1], kind::KIND_IN_WORD);
  EXPECT_EQ(kinds[3], kind::KIND_ZWNJ);
}

}  // namespace
}  // namespace orvel::test
