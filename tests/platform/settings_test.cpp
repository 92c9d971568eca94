/*
 * Checks the settings records and the store that fills them. Each record's ToBytes must put every
 * field at a fixed offset with zeros elsewhere, and FromBytes must read back the same record or
 * refuse short input, naming the file it was given. The store takes "section.name=value"
 * assignments and JSON files with comments, checking each value and leaving every setting
 * unchanged when any is refused. A language choice fills the identifier, name and code page, and
 * text fields win over it. The default settings file and its path are checked last.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Puts a little-endian value into `b` at `offset`.
void PutLE(std::vector<uint8_t>& b, size_t offset, uint64_t value, size_t bytes) {
  // Byte i takes bits 8*i to 8*i+7, so the value 1251 with two bytes gives 0xE3 and then 0x04.
  for (size_t i = 0; i < bytes; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutU16Text(std::vector<uint8_t>& b, size_t offset, std::u16string_view s) {
  // Each UTF-16 unit takes two little-endian bytes, so unit k lands at offset + 2k; no terminator
  // is written because the vector is already zero.
  for (size_t i = 0; i < s.size(); ++i) PutLE(b, offset + 2 * i, s[i], 2);
}

// Every field gets a distinct non-zero value, so a misplaced offset shows up as a wrong byte in
// the layout test.
TTextsett_rec32 SampleText() {
  TTextsett_rec32 t;
  t.allowed_at_end = true;
  t.allowed_at_start = true;
  t.lcid = 0x0419;
  t.hyphens_separate_words = true;
  t.ansi_codepage = 1251;
  t.allowables = u"'-";
  t.language_name = u"Russian";
  t.tag_treatment = 2;
  t.process_as_unicode = false;
  t.number_middle_chars = true;
  t.numbers_included = true;
  t.ignore_tag_starts = u"<[";
  t.ignore_tag_ends = u">]";
  // Of the eight markers only the first, second and last are set, so the layout test also proves
  // that unset markers stay zero.
  t.text_markers = {u"<s>", u"auto", u"", u"", u"", u"", u"", u"</sec>"};
  // Four different bytes show both the offset and the little-endian order of the 32-bit field.
  t.max_texts = 0x01020304;
  return t;
}

TEST(TextSettingsRecord, BytesAtEachOffsetAndZerosElsewhere) {
  // The record is 3028 bytes; because the vector starts as all zeros, every byte not set below
  // must be zero in the output.
  std::vector<uint8_t> expected(3028, 0);
  expected[0] = 1;
  expected[1] = 1;
  PutLE(expected, 4, 0x0419, 4);
  expected[45] = 1;
  PutLE(expected, 46, 1251, 2);
  PutU16Text(expected, 50, u"'-");
  PutU16Text(expected, 936, u"Russian");
  expected[1040] = 2;
  expected[1041] = 0;
  expected[1043] = 1;
  expected[1047] = 1;
  PutU16Text(expected, 1048, u"<[");
  PutU16Text(expected, 1060, u">]");
  PutU16Text(expected, 1072, u"<s>");
  // Markers are 204 bytes apart, so marker k starts at 1072 + 204k and the eighth at 2500;
  // max_texts at 2704 follows its 204 bytes.
  PutU16Text(expected, 1072 + 204, u"auto");
  PutU16Text(expected, 1072 + 7 * 204, u"</sec>");
  PutLE(expected, 2704, 0x01020304, 4);

  auto bytes = SampleText().ToBytes();
  ASSERT_EQ(bytes.size(), 3028u);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST(TextSettingsRecord, RoundTripsBothWays) {
  const TTextsett_rec32 t = SampleText();
  auto bytes = t.ToBytes();
  TTextsett_rec32 back = TTextsett_rec32::FromBytes(bytes, "x.lst");
  EXPECT_EQ(back, t);
  EXPECT_EQ(back.ToBytes(), bytes);
  // A default-built record must also come through the round trip unchanged.
  EXPECT_EQ(TTextsett_rec32::FromBytes(TTextsett_rec32{}.ToBytes(), "d"), TTextsett_rec32{});
}

TEST(TextSettingsRecord, FullFieldsKeepTheirTerminator) {
  TTextsett_rec32 t;
  t.allowables = u"0123456789";  // one unit too many: the stored field stays zero-terminated
  auto bytes = t.ToBytes();
  // Nine units fit before the terminator: the tenth, at bytes 68 and 69, is written as zero, and
  // reading stops at nine.
  EXPECT_EQ(bytes[50 + 18], 0);
  EXPECT_EQ(bytes[50 + 19], 0);
  EXPECT_EQ(TTextsett_rec32::FromBytes(bytes, "x").allowables, u"012345678");
}

TEST(TextSettingsRecord, ShortInputIsRefusedNamingTheFile) {
  // One byte short of the 3028-byte record.
  std::vector<uint8_t> bytes(3027, 0);
  try {
    TTextsett_rec32::FromBytes(bytes, "corpus.lst: text settings");
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("corpus.lst: text settings"), std::string::npos) << e.what();
  }
}

TEST(WordlistSettingsRecord, BytesAndRoundTrip) {
  TWordlist_settings_rec w;
  w.sttr_basis = -2;
  w.min_texts = 0x0102;
  // The spare bytes get a rising pattern, so the test proves they are written and read back rather
  // than zeroed.
  for (int i = 0; i < 12; ++i) w.spare[i] = static_cast<uint8_t>(0xA0 + i);
  w.max_frequency = 0x7FFFFFFE;
  w.case_sensitive = true;
  w.min_frequency = 3;
  w.min_word_length = 2;
  w.max_word_length = 40;
  // Layout traced from the fields: sttr_basis of -2 in 16 bits gives FE FF, min_texts gives 02 01,
  // then twelve spare bytes, max_frequency gives FE FF FF 7F, then one byte each for
  // case_sensitive, min_frequency, min_word_length and max_word_length, 24 bytes in all.
  const std::vector<uint8_t> expected = {0xFE, 0xFF, 0x02, 0x01, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                         0xA8, 0xA9, 0xAA, 0xAB, 0xFE, 0xFF, 0xFF, 0x7F, 1,    3,    2,    40};
  EXPECT_EQ(w.ToBytes(), expected);
  auto back = TWordlist_settings_rec::FromBytes(expected, "w");
  EXPECT_EQ(back, w);  // the spare bytes come back as read
  EXPECT_EQ(back.ToBytes(), expected);
  // 23 of the 24 bytes are too few and are refused.
  EXPECT_THROW(TWordlist_settings_rec::FromBytes(std::span(expected).first(23), "w"), FileError);
  // The byte keeps at most 255: a higher lowest frequency is written as 255, never wrapped.
  w.min_frequency = 1000;
  EXPECT_EQ(w.ToBytes()[21], 255);
  // 256 is the first value a byte cannot hold; it is clamped as well, not written as 0.
  w.min_frequency = 256;
  EXPECT_EQ(w.ToBytes()[21], 255);
}

TEST(RelationSettingsRecord, MaxShareIsTheNamedFieldAtOffset104) {
  SettingsStore store;
  // 2500 is 0x09C4, which little-endian gives C4 09 00 00 at offsets 104 to 107.
  store.Set("relation.max_percent_x100=2500");
  const std::vector<uint8_t> b = store.GetRelationSettings().ToBytes();
  ASSERT_EQ(b.size(), TRelation_settings32::kSize);
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + 104, b.begin() + 108)), (std::vector<uint8_t>{0xC4, 0x09, 0, 0}));
  EXPECT_EQ(TRelation_settings32::FromBytes(b, "r").max_percent_x100, 2500);
  // A record from elsewhere with the share set: read into the field, written back at the same place.
  std::vector<uint8_t> other(TRelation_settings32::kSize, 0);
  PutLE(other, 104, 150, 4);
  const auto read = TRelation_settings32::FromBytes(other, "r");
  EXPECT_EQ(read.max_percent_x100, 150);
  EXPECT_EQ(read.ToBytes()[104], 150);
  // The store refuses a share above 10000 even though the record field is four bytes wide.
  EXPECT_THROW(store.Set("relation.max_percent_x100=10001"), SettingError);
}

// An assignment the store must accept, and a check on the store after it.
struct GoodCase {
  const char* assignment;
  std::function<bool(const SettingsStore&)> check;
};

TEST(SettingsSet, AcceptsGoodValues) {
  // Cases cover hex and decimal numbers with spaces allowed around the equals sign, the full
  // 32-bit range of lcid, booleans as yes, FALSE, 0 or true, UTF-8 text stored as UTF-16, the
  // nine-unit limit of allowables, marker names 14 to 21 for slots 0 to 7, a min_frequency above
  // the record's byte, and a value holding an equals sign, where only the first one splits.
  const std::vector<GoodCase> cases = {
      {"text.lcid=0x0419", [](const SettingsStore& s) { return s.GetTextSettings().lcid == 0x419; }},
      {"text.lcid = 1049", [](const SettingsStore& s) { return s.GetTextSettings().lcid == 1049; }},
      {"text.lcid=4294967295", [](const SettingsStore& s) { return s.GetTextSettings().lcid == 0xFFFFFFFFu; }},
      {"text.allowed_at_end=yes", [](const SettingsStore& s) { return s.GetTextSettings().allowed_at_end; }},
      {"text.process_as_unicode=FALSE", [](const SettingsStore& s) { return !s.GetTextSettings().process_as_unicode; }},
      {"text.numbers_included=0", [](const SettingsStore& s) { return !s.GetTextSettings().numbers_included; }},
      {"text.allowables=\xE2\x80\x99-", [](const SettingsStore& s) { return s.GetTextSettings().allowables == u"\u2019-"; }},
      {"text.allowables=123456789", [](const SettingsStore& s) { return s.GetTextSettings().allowables == u"123456789"; }},
      {"text.allowables=", [](const SettingsStore& s) { return s.GetTextSettings().allowables.empty(); }},
      {"text.text_markers.21=</div>", [](const SettingsStore& s) { return s.GetTextSettings().text_markers[7] == u"</div>"; }},
      {"text.tag_treatment=3", [](const SettingsStore& s) { return s.GetTextSettings().tag_treatment == 3; }},
      {"text.max_texts=1", [](const SettingsStore& s) { return s.GetTextSettings().max_texts == 1; }},
      {"store.dispersion_divisions=100", [](const SettingsStore& s) { return s.GetWordListDispersionDivisions() == 100; }},
      {"wordlist.min_frequency=255", [](const SettingsStore& s) { return s.GetWordlistSettings().min_frequency == 255; }},
      {"wordlist.min_frequency=100000", [](const SettingsStore& s) { return s.GetWordlistSettings().min_frequency == 100000; }},
      {"wordlist.sttr_basis=32767", [](const SettingsStore& s) { return s.GetWordlistSettings().sttr_basis == 32767; }},
      {"wordlist.case_sensitive=true", [](const SettingsStore& s) { return s.GetWordlistSettings().case_sensitive; }},
      {"store.ignore_tags_span=500", [](const SettingsStore& s) { return s.GetIgnoreTagsSpan() == 500; }},
      {"store.end_of_doc_header=</header>;</head>", [](const SettingsStore& s) { return s.GetEndOfDocHeader() == u"</header>;</head>"; }},
      {"store.filter_library=/opt/f=1.so", [](const SettingsStore& s) { return s.values().filter_library == "/opt/f=1.so"; }},
      {"store.lemma_list_settings=0xFF00", [](const SettingsStore& s) { return s.GetLemmaListSettings() == 0xFF00u; }},
  };
  for (const auto& c : cases) {
    // A fresh store for each case keeps one assignment from affecting the next.
    SettingsStore s;
    ASSERT_NO_THROW(s.Set(c.assignment)) << c.assignment;
    EXPECT_TRUE(c.check(s)) << c.assignment;
  }
}

TEST(SettingsSet, RefusesBadValuesNamingTheSettingAndChangingNothing) {
  // Refusals cover numbers past a field's range or type, negatives, fractions and empty values,
  // text longer than its field or not valid UTF-8, misspelled or misnumbered names, and an
  // assignment with no equals sign; unknown names get their own message.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"wordlist.min_frequency=2147483648", "wordlist.min_frequency"},
      {"wordlist.min_word_length=256", "wordlist.min_word_length"},
      {"wordlist.min_frequency=-1", "wordlist.min_frequency"},
      {"wordlist.min_frequency=1.5", "wordlist.min_frequency"},
      {"wordlist.min_frequency=", "wordlist.min_frequency"},
      {"wordlist.sttr_basis=0", "wordlist.sttr_basis"},
      {"wordlist.max_frequency=2147483648", "wordlist.max_frequency"},
      {"text.lcid=0x100000000", "text.lcid"},
      {"text.lcid=99999999999999999999999", "text.lcid"},
      {"text.lcid=-1", "text.lcid"},
      {"text.tag_treatment=4", "text.tag_treatment"},
      {"text.allowed_at_end=maybe", "text.allowed_at_end"},
      {"text.allowables=0123456789", "text.allowables"},
      {"text.ignore_tag_starts=<<<<<<", "text.ignore_tag_starts"},
      {"text.allowables=\xFF", "text.allowables"},
      {"text.alowables=x", "text.alowables: unknown setting"},
      {"text.text_markers.22=x", "text.text_markers.22: unknown setting"},
      {"wordlist.spare=1", "wordlist.spare: unknown setting"},
      {"store.dispersion_divisions=0", "store.dispersion_divisions"},
      {"store.dispersion_divisions=1000000", "store.dispersion_divisions: 1000000 is out of range (1 to 100)"},
      {"store.ignore_tags_span=0", "store.ignore_tags_span"},
      {"store.ignore_tags_span=2000000000", "store.ignore_tags_span"},
      {"store.cut_start_of_text_line=-3", "store.cut_start_of_text_line"},
      {"store.tags_wanted=-1", "store.tags_wanted"},
      {"text.max_texts=0", "text.max_texts"},
      {"text.ansi_codepage=0", "text.ansi_codepage"},
      {"wordlist.min_texts=-2", "wordlist.min_texts"},
      {"wordlist.max_frequency=0", "wordlist.max_frequency"},
      {"wordlist.max_word_length=0", "wordlist.max_word_length"},
      {"lcid=1049", "lcid: unknown setting"},
      {"text.lcid", "text.lcid"},
  };
  for (const auto& [assignment, expected] : cases) {
    SettingsStore s;
    // The JSON dumps before and after must match, which proves that a refused assignment leaves no
    // partial change.
    const std::string before = s.ToJson();
    try {
      s.Set(assignment);
      ADD_FAILURE() << "accepted " << assignment;
    } catch (const SettingError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << assignment << " -> " << e.what();
    }
    EXPECT_EQ(s.ToJson(), before) << assignment;
  }
}

TEST(SettingsSet, LanguageSetsIdentifierNameAndCodePage) {
  SettingsStore s;
  s.SetLanguage("ru-RU");
  auto t = s.GetTextSettings();
  EXPECT_EQ(t.lcid, 0x0419u);
  EXPECT_EQ(t.ansi_codepage, 1251);
  EXPECT_NE(t.language_name.find(u"Russian"), std::u16string::npos);
  // A bare number is taken as an LCID and still sets the code page that goes with it.
  s.SetLanguage("1055");  // Turkish by LCID
  EXPECT_EQ(s.GetTextSettings().lcid, 1055u);
  EXPECT_EQ(s.GetTextSettings().ansi_codepage, 1254);
  EXPECT_THROW(s.SetLanguage("xx-nowhere-at-all"), SettingError);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps this folder apart from other test runs going on at the same time.
    dir_ = fs::temp_directory_path() / ("orvel_settings_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

TEST_F(SettingsFileTest, ReadsRecordsWithCommentsAndMarkers) {
  // Marker keys use the same numbers as Set, so "15" and "16" fill slots 1 and 2; a boolean may be
  // JSON false or a string such as "yes", and a number may be a hex string.
  auto p = Write("s.json", R"({
    // comments are allowed
    "text": {"allowables": "'", "lcid": "0x0407", "numbers_included": false,
             "text_markers": {"15": "", "16": "<p>"}},
    "wordlist": {"min_frequency": 2, "case_sensitive": "yes"},
    /* block comments too */
    "store": {"ignore_tags_span": 20, "log_filename": "/tmp/x.log"}
  })");
  SettingsStore s;
  s.LoadFile(p);
  EXPECT_EQ(s.GetTextSettings().lcid, 0x0407u);
  EXPECT_FALSE(s.GetTextSettings().numbers_included);
  EXPECT_EQ(s.GetTextSettings().text_markers[1], u"");
  EXPECT_EQ(s.GetTextSettings().text_markers[2], u"<p>");
  EXPECT_EQ(s.GetWordlistSettings().min_frequency, 2);
  EXPECT_TRUE(s.GetWordlistSettings().case_sensitive);
  EXPECT_EQ(s.GetIgnoreTagsSpan(), 20);
  EXPECT_EQ(s.GetTheLogFilename(), "/tmp/x.log");
}

TEST_F(SettingsFileTest, TextFieldsOverrideTheLanguageWhateverTheirOrder) {
  // ansi_codepage comes before language in the file, yet 866 still wins over the language's 1251,
  // as if the language were applied first whatever the order.
  auto p = Write("s.json", R"({"text": {"ansi_codepage": 866}, "language": "ru-RU"})");
  SettingsStore s;
  s.LoadFile(p);
  EXPECT_EQ(s.GetTextSettings().lcid, 0x0419u);
  EXPECT_EQ(s.GetTextSettings().ansi_codepage, 866);
}

TEST_F(SettingsFileTest, BadJsonNamesTheFileAndLine) {
  // The doubled comma sits on the third line, which the error must name along with the file.
  auto p = Write("broken.json", "{\n  \"text\": {\n    \"lcid\": 1049,,\n  }\n}\n");
  SettingsStore s;
  try {
    s.LoadFile(p);
    FAIL() << "no error";
  } catch (const FileError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("broken.json"), std::string::npos) << m;
    EXPECT_NE(m.find("line 3"), std::string::npos) << m;
  }
}

TEST_F(SettingsFileTest, UnknownOrBadSettingNamesItAndChangesNothing) {
  // In the first case a valid min_frequency comes before the bad key, and the check after the
  // catch proves it was not applied, since 1 is the default; marker 9 lies outside the numbers the
  // markers use.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"wordlist": {"min_frequency": 3}, "text": {"alowables": "'"}})", "text.alowables: unknown setting"},
      {R"({"txt": {}})", "txt: unknown setting"},
      {R"({"wordlist": {"min_word_length": 300}})", "wordlist.min_word_length"},
      {R"({"wordlist": {"min_frequency": 2.5}})", "wordlist.min_frequency"},
      {R"({"text": {"allowables": 5}})", "text.allowables"},
      {R"({"text": {"text_markers": {"9": "x"}}})", "text.text_markers.9"},
  };
  for (const auto& [text, expected] : cases) {
    auto p = Write("bad.json", text);
    SettingsStore s;
    try {
      s.LoadFile(p);
      ADD_FAILURE() << "accepted " << text;
    } catch (const SettingError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(expected), std::string::npos) << m;
      // Each refusal also names the file it came from.
      EXPECT_NE(m.find("bad.json"), std::string::npos) << m;
    }
    EXPECT_EQ(s.GetWordlistSettings().min_frequency, 1) << text;
  }
}

TEST_F(SettingsFileTest, MissingFileIsAFileError) {
  SettingsStore s;
  EXPECT_THROW(s.LoadFile(dir_ / "none.json"), FileError);
}

TEST_F(SettingsFileTest, DefaultFileAndShownJsonReadBack) {
  SettingsStore defaults;
  SettingsStore s;
  s.Set("wordlist.min_frequency=9");
  // Loading the default file text over a changed store must bring back every default, so that text
  // sets each setting, not just some of them.
  s.LoadFile(Write("default.json", SettingsStore::DefaultFileText()));
  EXPECT_EQ(s.ToJson(), defaults.ToJson());
  // The default text holds line comments, which LoadFile must accept.
  EXPECT_NE(SettingsStore::DefaultFileText().find("// "), std::string::npos);

  SettingsStore changed;
  changed.Set("text.allowables=\xE2\x80\x99");
  changed.Set("text.text_markers.16=<p>");
  changed.Set("store.cut_lowercase_words=true");
  SettingsStore back;
  // ToJson output read back by LoadFile must give the same store, including non-ASCII text and a
  // numbered marker.
  back.LoadFile(Write("shown.json", changed.ToJson()));
  EXPECT_EQ(back.ToJson(), changed.ToJson());
  EXPECT_EQ(back.GetTextSettings(), changed.GetTextSettings());
}

TEST(SettingsDefaultPath, FollowsXdgConfigHomeThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(SettingsStore::DefaultPath(), fs::path("/cfg/orvel/settings.json"));
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/u", 1);
  // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME/.config.
  EXPECT_EQ(SettingsStore::DefaultPath(), fs::path("/home/u/.config/orvel/settings.json"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsStore::DefaultPath(), fs::path("/home/u/.config/orvel/settings.json"));
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace orvel
