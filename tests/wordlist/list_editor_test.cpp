// Edits of a saved data set: each word-list edit on one small list (entries and frequencies before
// and after), the refusals that leave the list as it was, and the upkeep of the texts' names,
// dates and order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ovm/stats_rec.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/settings.h"
#include "wordlist/holder.h"
#include "wordlist/list_edits.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A case-blind list: THE 10, CAT three times (4, 3, 2: a chain of equal words), DOG twice (the
// second carrying the joined form DOGGY), a tagged word, a number and a word of a web address.
void Fill(T_WholeWordlistHolder& h) {
  // Rows go straight into the holder's own list, so the edits and statistics checked later see
  // them.
  TOVWordList& list = h.WordList();
  // Row order fixes the indices used below: THE 0, the CATs 1 to 3, DOG 5 at 4, DOG 1 at 5, then
  // <B>, 1999, HTTP and DOGGY at 9.
  for (const auto& [w, f] : std::vector<std::pair<std::u16string, int32_t>>{
           {u"THE", 10}, {u"CAT", 4}, {u"CAT", 3}, {u"CAT", 2}, {u"DOG", 5}, {u"DOG", 1},
           {u"<B>", 1}, {u"1999", 2}, {u"HTTP", 1}, {u"DOGGY", 1}}) {
    list.AddRow({w, f, 1, 0.5f});
  }
  // Joining moves DOGGY out of the top level, so the list that every case starts from has nine
  // entries.
  list.Join(5, 9);  // DOGGY under the second DOG
  // The tokens are recomputed after the join so that the holder's totals start from the list as
  // built.
  h.RecomputeTokens();
}

// Entries as "WORD:frequency(+forms)" in list order.
std::vector<std::string> Entries(const TOVWordList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.Count(); ++i) {
    const auto& e = list.Entry(i);
    // A joined form is written after its head, e.g. "DOG:1+DOGGY".
    std::string s = ToUtf8(e.MainWordOnly()) + ":" + std::to_string(e.data().freq);
    for (const auto& f : e.Joined()) s += "+" + ToUtf8(f->MainWordOnly());
    out.push_back(s);
  }
  return out;
}

// Cases whose edit leaves the order open are compared as sorted copies, so only which entries
// remain counts.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each case refills a fresh holder, so no edit sees another's result.
TEST(ListEditor, EachEditOnTheFixtureList) {
  struct Case {
    const char* name;
    // Edits may also check their own return, e.g. merging returns 3 because two CATs and one DOG
    // go, leaving six of the nine entries.
    std::function<void(TListEditor&)> edit;
    // Merged frequencies are sums: CAT 4+3+2 is 9, DOG 5+1 is 6, and DOGGY stays under it.
    std::vector<std::string> want;  // entries afterwards (in list order when `ordered`)
    bool ordered;
    std::string summary;
  } cases[] = {
      {"merge equal words: a chain of three becomes one, joined forms move along",
       [](TListEditor& e) { EXPECT_EQ(e.MergeEqualWords(), 3); },
       {"1999:2", "<B>:1", "CAT:9", "DOG:6+DOGGY", "HTTP:1", "THE:10"}, false, "3 entries merged"},
      {"delete tagged",
       [](TListEditor& e) { EXPECT_EQ(e.DeleteTagged(true), 1); },
       {"1999:2", "CAT:2", "CAT:3", "CAT:4", "DOG:1+DOGGY", "DOG:5", "HTTP:1", "THE:10"}, false, "1 entry deleted"},
      {"keep tagged", [](TListEditor& e) { e.DeleteTagged(false); }, {"<B>:1"}, false, "8 entries deleted"},
      {"delete numbers and a plain word given in lower case",
       [](TListEditor& e) {
         // As the case name says, "#" stands for the numbers, and the lower-case "http" still
         // finds HTTP in this case-blind list.
         const std::vector<std::u16string> p{u"#", u"http"};
         EXPECT_EQ(e.DeleteMatching(p, false), 2);
       },
       {"<B>:1", "CAT:2", "CAT:3", "CAT:4", "DOG:1+DOGGY", "DOG:5", "THE:10"}, false, "2 entries deleted"},
      {"keep what any of two patterns finds",
       [](TListEditor& e) {
         // With true the matches are kept: th* finds THE and *og the two DOGs, so 9-3 = 6 entries
         // go.
         const std::vector<std::u16string> p{u"th*", u"*og"};
         e.DeleteMatching(p, true);
       },
       {"DOG:1+DOGGY", "DOG:5", "THE:10"}, false, "6 entries deleted"},
      {"delete a word taken as it is (a star is part of it)",
       [](TListEditor& e) {
         const std::vector<std::u16string> w{u"cat"};
         EXPECT_EQ(e.DeleteWords(w, false), 3);
       },
       {"1999:2", "<B>:1", "DOG:1+DOGGY", "DOG:5", "HTTP:1", "THE:10"}, false, "3 entries deleted"},
      {"make a word unique: each of its entries a different word",
       [](TListEditor& e) {
         // The two DOG entries get one and two zero-width spaces added, so they no longer merge as
         // equal words.
         const std::vector<std::u16string> w{u"dog"};
         EXPECT_EQ(e.MakeUnique(w), 2);
         EXPECT_EQ(e.MergeEqualWords(), 2);  // the cats still merge, the dogs no longer
       },
       {"1999:2", "<B>:1", "CAT:9", "DOG\u200B:5", "DOG\u200B\u200B:1+DOGGY", "HTTP:1", "THE:10"}, false,
       "2 entries merged, 2 entries made unique"},
      {"sort on frequency, ties by word",
       [](TListEditor& e) { e.Sort("-freq,word"); },
       {"THE:10", "DOG:5", "CAT:4", "CAT:3", "1999:2", "CAT:2", "<B>:1", "DOG:1+DOGGY", "HTTP:1"}, true,
       "entries sorted"},
      {"sort on length, then ascending frequency",
       [](TListEditor& e) { e.Sort("length,+freq"); },
       {"<B>:1", "DOG:1+DOGGY", "CAT:2", "CAT:3", "CAT:4", "DOG:5", "THE:10", "HTTP:1", "1999:2"}, true,
       "entries sorted"},
  };
  // Ties such as <B> and DOG, both of length 3 and frequency 1, keep the order the expectations
  // show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsStore store;
    T_WholeWordlistHolder h(store);
    Fill(h);
    // The note count before the edit shows that every edit, even one that keeps entries, adds a
    // note.
    const size_t notes = h.Notes().size();
    TListEditor editor(h);
    c.edit(editor);
    const auto got = Entries(h.WordList());
    const std::vector<std::string>& want = c.want;
    EXPECT_EQ(c.ordered ? got : Sorted(got), c.ordered ? want : Sorted(want));
    EXPECT_EQ(editor.Summary(), c.summary);
    EXPECT_GT(h.Notes().size(), notes);
    // The note added last starts with "Edited (".
    EXPECT_NE(h.Notes().back().find("Edited ("), std::string::npos);
    // The statistics follow the list: its entries and the tokens it holds.
    EXPECT_EQ(h.Stats().Overall().types, static_cast<int64_t>(h.WordList().Count()));
    // The overall statistics must follow the edited list, both in entries and in tokens.
    EXPECT_EQ(h.Stats().Overall().sum_of_entries, h.WordList().ComputedCurrentTokens());
  }
}

// Every refused call here must leave both the entries and the editor's summary as they were.
TEST(ListEditor, RefusalsLeaveTheListAsItWas) {
  SettingsStore store;
  T_WholeWordlistHolder h(store);
  Fill(h);
  const auto before = Entries(h.WordList());
  TListEditor editor(h);
  // One bad pattern next to the good "the" makes the whole call fail with a usage error.
  for (const std::u16string p : {u"", u"*", u"**", u"c*t"}) {
    SCOPED_TRACE(ToUtf8(p));
    const std::vector<std::u16string> patterns{u"the", p};
    EXPECT_THROW(editor.DeleteMatching(patterns, false), SettingError);
  }
  const std::vector<std::u16string> unknown{u"the", u"mouse"};
  // An unknown word is refused with a general Error naming it, not with a usage error, whichever
  // edit is given it.
  for (const auto& edit : std::vector<std::function<void()>>{
           [&] { editor.DeleteMatching(unknown, false); }, [&] { editor.DeleteWords(unknown, true); },
           [&] { editor.MakeUnique(unknown); }}) {
    try {
      edit();
      ADD_FAILURE() << "an unknown word was taken";
    } catch (const SettingError&) {
      ADD_FAILURE() << "an unknown word is not a usage error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("no entry \"mouse\""), std::string::npos) << e.what();
    }
  }
  // An unknown key and a fourth key are both refused.
  EXPECT_THROW(editor.Sort("freq,colour"), SettingError);
  EXPECT_THROW(editor.Sort("word,freq,texts,length"), SettingError);
  EXPECT_EQ(Entries(h.WordList()), before);
  EXPECT_EQ(editor.Summary(), "nothing changed");
}

// A deleted mark set by the user must outlast an edit that removes other entries.
TEST(ListEditor, MarksCarriedFromBeforeStayOnTheEntriesThatStay) {
  SettingsStore store;
  T_WholeWordlistHolder h(store);
  Fill(h);
  h.WordList().Entry(0).deleted = true;  // THE, marked by the user
  TListEditor editor(h);
  const std::vector<std::u16string> p{u"cat"};
  // THE came first, so deleting the three CATs still leaves it at index 0.
  EXPECT_EQ(editor.DeleteMatching(p, false), 3);
  ASSERT_EQ(ToUtf8(h.WordList().Entry(0).MainWordOnly()), "THE");
  EXPECT_TRUE(h.WordList().Entry(0).deleted);
}

// --- the texts ---

void AddText(TOVStatsList& s, const std::string& full, int64_t types, double date) {
  // Only the name, types and date are set; the sorts and date checks below read nothing else.
  TOne_text_stats_rec r;
  r.file_name = FromUtf8(full);
  r.types = types;
  r.text_date = date;
  s.AddFormatted(r);
}

std::vector<std::string> Names(const TOVStatsList& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.Count(); ++i) out.push_back(ToUtf8(s.FullName(i)));
  return out;
}

TEST(StatsUpkeep, SearchAndReplaceInNamesAndFolders) {
  TOVStatsList s;
  AddText(s, "/data/old/A.TXT", 1, 1);
  AddText(s, "/data/old/b.txt", 1, 1);
  AddText(s, "/data/new/c.text", 1, 1);
  // The names after both calls are the ones given below: .txt endings become .text and /data/
  // becomes /srv/.
  EXPECT_EQ(s.DoAFilenameSearchAndReplace(u".txt", u".text", false), 2);
  EXPECT_EQ(s.DoAFilenameSearchAndReplace(u"/DATA/", u"/srv/", true), 2);
  EXPECT_EQ(Names(s), (std::vector<std::string>{"/srv/old/A.text", "/srv/old/b.text", "/srv/new/c.text"}));
  // Only the first occurrence.
  EXPECT_EQ(s.DoAFilenameSearchAndReplace(u"t", u"T", false), 3);
  // "/srv/old/b.text" changes only its first t, the one in "text".
  EXPECT_EQ(Names(s)[1], "/srv/old/b.Text");
  // Names never become paths or nothing; nothing is changed then.
  const auto before = Names(s);
  // Each of these would leave a name that is a path, an empty name or an empty search, and all
  // three are refused.
  EXPECT_THROW(s.DoAFilenameSearchAndReplace(u"b.", u"x/", false), SettingError);
  EXPECT_THROW(s.DoAFilenameSearchAndReplace(u"A.Text", u"", false), SettingError);
  EXPECT_THROW(s.DoAFilenameSearchAndReplace(u"", u"x", false), SettingError);
  EXPECT_EQ(Names(s), before);
}

TEST(StatsUpkeep, DatesFromDiskAndFromAList) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-dates-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.txt") << "a";
  // 2001-09-09 01:46:40 UTC is 1,000,000,000 seconds after the epoch.
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'000'000'000)));
  fs::last_write_time(dir / "a.txt", when);
  TOVStatsList s;
  AddText(s, (dir / "a.txt").string(), 1, 5);
  AddText(s, (dir / "gone.txt").string(), 1, 7);
  AddText(s, "/elsewhere/a.txt", 1, 9);
  // The names returned are those whose files are not on disk: gone.txt and /elsewhere/a.txt.
  const auto missing = s.ReReadFileDates();
  EXPECT_NEAR(s.Entry(0).Data().text_date, JulianFromUnixSeconds(1e9), 1e-6);
  EXPECT_EQ(JulianDateText(s.Entry(0).Data().text_date), "2001.09.09");
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(ToUtf8(missing[0]), (dir / "gone.txt").string());
  // A text whose file is missing keeps its old date of 7.
  EXPECT_EQ(s.Entry(1).Data().text_date, 7);

  // A bare name dates every text of that name; a full name one text.
  std::ofstream(dir / "dates.txt") << "; texts and their dates\n"
                                   << "A.TXT\t2000-01-01\n"
                                   << (dir / "gone.txt").string() << "\t1999.12.31 12:00\n"
                                   << "\n"
                                   << "nowhere.txt\t2000-01-01\n";
  // The bare A.TXT dates texts 0 and 2, the full name dates text 1, so 3 texts are dated; the
  // comment and blank lines are passed over, and nowhere.txt is reported as unknown.
  const TDatesApplied applied = s.DateAllFromFileList(dir / "dates.txt", 1252);
  EXPECT_EQ(applied.dated, 3);
  EXPECT_EQ(applied.unknown, std::vector<std::string>{"nowhere.txt"});
  EXPECT_EQ(s.Entry(0).Data().text_date, 2451544.5);  // 2000-01-01 00:00
  EXPECT_EQ(s.Entry(2).Data().text_date, 2451544.5);
  // A Julian day starts at noon, so 12:00 on 1999-12-31 is a whole number.
  EXPECT_EQ(s.Entry(1).Data().text_date, 2451544.0);  // 1999-12-31 12:00

  // A bad line is named, and no date changes.
  for (const char* bad : {"a.txt 2000-01-01\n", "a.txt\t2001-02-29\n", "a.txt\t2000-1-01\n", "a.txt\t01/02/2000\n"}) {
    SCOPED_TRACE(bad);
    // The first line is valid, so an unchanged date for text 1 shows that no line is applied when
    // a later one fails.
    std::ofstream(dir / "bad.txt") << "gone.txt\t2010-10-10\n" << bad;
    try {
      s.DateAllFromFileList(dir / "bad.txt", 1252);
      ADD_FAILURE() << "taken";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.Entry(1).Data().text_date, 2451544.0);
  }
  // A list file that does not exist is a file error, not a usage error.
  EXPECT_THROW(s.DateAllFromFileList(dir / "no-such-list.txt", 1252), FileError);
  fs::remove_all(dir);
}

TEST(StatsUpkeep, DateTexts) {
  const struct {
    const char* text;
    // Refusals include 2023-02-29, a day that does not exist, the hour 24:00, text left after the
    // date and mixed separators.
    double julian;  // 0: refused
  } cases[] = {
      {"2000-01-01", 2451544.5},    {"2000.01.01 12:00", 2451545.0}, {"2000/01/01T18:00:00", 2451545.25},
      {"2024-02-29", 2460369.5},    {"1970-01-01", 2440587.5},       {"2023-02-29", 0},
      {"2000-13-01", 0},            {"2000-01-01 24:00", 0},         {"2000-01-01x", 0},
      {"2000-01.01", 0},            {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto j = JulianFromDateText(c.text);
    if (c.julian == 0) {
      EXPECT_FALSE(j.has_value());
    } else {
      ASSERT_TRUE(j.has_value());
      EXPECT_DOUBLE_EQ(*j, c.julian);
    }
  }
}

TEST(StatsUpkeep, SortOnUpToThreeKeys) {
  TOVStatsList s;
  AddText(s, "/t/d.txt", 5, 2);
  AddText(s, "/t/a.txt", 5, 1);
  AddText(s, "/t/c.txt", 9, 1);
  AddText(s, "/t/b.txt", 5, 1);
  // Types descending, then the date, then the name.
  s.SortByKeys(StatsSortKeysFromText("-types,date,name"));
  // c.txt leads on 9 types, then among the 5s a and b (date 1, by name) come before d (date 2).
  EXPECT_EQ(Names(s), (std::vector<std::string>{"/t/c.txt", "/t/a.txt", "/t/b.txt", "/t/d.txt"}));
  // Keys may be written in any case and after a comma with a space, and a key may be given as a
  // number.
  s.SortByKeys(StatsSortKeysFromText("6, -Date"));
  EXPECT_EQ(Names(s), (std::vector<std::string>{"/t/d.txt", "/t/a.txt", "/t/b.txt", "/t/c.txt"}));
  // Refused: a fourth key, an unknown name, the number 99 and an empty key between commas.
  for (const char* bad : {"name,date,types,size", "colour", "99", "name,,date"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StatsSortKeysFromText(bad), SettingError);
  }
}

}  // namespace
}  // namespace orvel
