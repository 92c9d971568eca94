// Reading lemma, stop and match list files (encodings, comments, bad lines, missing files) and
// the position matching that stop and match patterns rest on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ovm/base_list.h"
#include "ovm/lemma_match_stop.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class LemmaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name includes the process id and the test name. Old content is removed first,
    // so each test starts with an empty directory.
    dir_ = fs::temp_directory_path() / ("orvel-lemma-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // Binary mode writes the bytes exactly, without newline translation, so CRLF and each encoding
    // reach the reader as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(LemmaFileTest, LemmaLinesPairEachFormWithItsHeadAndReportBadLinesByNumber) {
  // Lines starting with ; are comments and blank lines are skipped. Forms after the arrow are
  // split at commas, with or without spaces. CRLF endings and a missing final newline are both
  // accepted.
  const fs::path f = Write("lemmas.txt",
                           "; verbs\n"
                           "go -> goes, went,gone\r\n"
                           "\n"
                           "be being been\n"          // line 4: no arrow
                           " -> orphan\n"             // line 5: no head
                           "run -> \n"                // line 6: no forms
                           "run->ran");
  TLemMatchStopRelHolder h;
  const auto problems = h.LoadLemmaFile(f, 1252);
  // Four pairs result: go with goes, went and gone at indices 0-2, and run with ran at index 3.
  // The bad lines add nothing.
  ASSERT_EQ(h.GetLemmaVariantCount(), 4u);
  EXPECT_EQ(h.GetLemmalistVariantWithHeadword(0).head, u"go");
  EXPECT_EQ(h.GetLemmalistVariantWithHeadword(0).variant, u"goes");
  EXPECT_EQ(h.GetLemmalistVariantWithHeadword(2).variant, u"gone");
  EXPECT_EQ(h.GetLemmalistVariantWithHeadword(3).head, u"run");
  EXPECT_EQ(h.GetLemmalistVariantWithHeadword(3).variant, u"ran");
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("line 4"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("->"), std::string::npos);
  EXPECT_NE(problems[1].find("line 5"), std::string::npos);
  EXPECT_NE(problems[2].find("line 6"), std::string::npos);
}

TEST_F(LemmaFileTest, ListFilesAreReadInEveryEncodingTheTextReaderKnows) {
  // "straße" and "день" one per line: UTF-8 with and without a mark, UTF-16 both orders, and
  // 8-bit Cyrillic in the code page given.
  const std::u16string a = u"straße", b = u"день";
  // Writes the byte-order mark for the chosen order, then each UTF-16 code unit in that order;
  // every character here fits in one unit.
  auto utf16 = [&](bool be) {
    std::string s = be ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : a + u"\n" + b + u"\n") {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      s += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    return s;
  };
  const std::string utf8 = "stra\xC3\x9F" "e\n\xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C\n";
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t cp;
    bool cyrillic_only;
  } cases[] = {
      {"utf8.txt", utf8, 1252, false},
      {"utf8bom.txt", "\xEF\xBB\xBF" + utf8, 1252, false},
      {"le.txt", utf16(false), 1252, false},
      {"be.txt", utf16(true), 1252, false},
      {"cp1251.txt", "\xE4\xE5\xED\xFC\r\n", 1251, true},
  };
  // Every case passes a code page, but only the 8-bit file depends on it. The UTF-8 file without a
  // mark is still read as UTF-8 under 1252.
  for (const auto& c : cases) {
    const auto lines = ReadListFileLines(Write(c.name, c.bytes), c.cp);
    if (c.cyrillic_only) {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      // The single CRLF-ended line must come back as exactly one line, equal to the word, with no
      // carriage return left in it.
      EXPECT_EQ(lines[0], b) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 2u) << c.name;
      EXPECT_EQ(lines[0], a) << c.name;
      EXPECT_EQ(lines[1], b) << c.name;
    }
  }
}

TEST_F(LemmaFileTest, MissingOrEmptyFilesLeaveTheListUnusedWithAMessage) {
  TLemMatchStopRelHolder h;
  // Words set earlier do not keep the list in use once loading a file fails.
  h.SetStopWords({u"old"});
  auto problems = h.LoadStopFile(dir_ / "nowhere.txt", 1252);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("nowhere.txt"), std::string::npos);
  EXPECT_FALSE(h.StopListInUse());

  // A file holding only a comment and a blank line counts as empty.
  problems = h.LoadMatchFile(Write("empty.txt", "; only a comment\n\n"), 1252);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("empty.txt"), std::string::npos);
  EXPECT_FALSE(h.MatchListInUse());

  // An empty lemma file gives at least one problem and leaves lemmatisation unused.
  problems = h.LoadLemmaFile(Write("nolemmas.txt", ""), 1252);
  EXPECT_FALSE(problems.empty());
  EXPECT_FALSE(h.LemmaListInUse());
}

TEST_F(LemmaFileTest, SettingsNameTheFilesAndCarryTheirFlags) {
  SettingsStore store;
  // The comment line in the stop file is skipped, which leaves "the" and "of".
  store.Set("store.stop_list_file", Write("stop.txt", "the\n;comment\nof\n").string());
  store.Set("store.match_list_file", Write("match.txt", "*ing\n").string());
  // The settings value is read from hex text; byte 3 of stop_list_settings then reads back as 1.
  store.Set("store.stop_list_settings", "0x01000000");
  TLemMatchStopRelHolder h;
  // The empty problem list shows that both named files loaded and that the missing lemma key is
  // not reported.
  EXPECT_TRUE(h.LoadFromSettings(store).empty());
  EXPECT_EQ(h.GetWordCount(lms_kind::kStop), 2u);
  EXPECT_EQ(h.GetStoplistWord(1), u"of");
  EXPECT_EQ(h.GetWordCount(lms_kind::kMatch), 1u);
  EXPECT_FALSE(h.LemmaListInUse());
  EXPECT_EQ(SettingsByte(h.stop_list_settings, 3), 1);
}

TEST(FindPosWordStr, StarsAnchorAndHashStandsForANumber) {
  // pattern is the text with its * and # signs removed. at_start and at_end say the pattern is
  // anchored at that end, with no star there. number says a # stood before it, which the text must
  // meet with a run of digits.
  struct Case {
    std::u16string pattern, text;
    bool at_start, at_end, number;
    bool expected;
  } cases[] = {
      {u"ing", u"walking", false, true, false, true},    // *ing
      {u"ing", u"ingot", false, true, false, false},
      {u"walk", u"walking", true, false, false, true},   // walk*
      {u"alk", u"walking", true, false, false, false},
      {u"alk", u"walking", false, false, false, true},   // *alk*
      {u"walk", u"walk", true, true, false, true},
      {u"", u"1984", true, true, true, true},            // #
      {u"", u"#", true, true, true, true},               // the sign removed numbers become
      {u"", u"19a", true, true, true, false},
      {u"th", u"25th", true, true, true, true},          // #th
      {u"th", u"fifth", true, true, true, false},
      {u"5", u"155", true, true, true, true},            // #5: the run is split back
      {u"", u"7up", true, false, true, true},            // #*
      {u"", u"up7", true, false, true, false},
      {u"", u"anything", false, false, false, false},    // a bare star finds nothing
  };
  for (const auto& c : cases) {
    // The failure message narrows each UTF-16 unit to a char, which reads correctly only for these
    // ASCII cases.
    EXPECT_EQ(Find_PosWordStr(c.pattern, c.text, c.at_start, c.at_end, c.number), c.expected)
        << "pattern \"" << std::string(c.pattern.begin(), c.pattern.end()) << "\" text \""
        << std::string(c.text.begin(), c.text.end()) << "\"";
  }
}

}  // namespace
}  // namespace orvel
