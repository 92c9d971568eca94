// Edits of a finished list that must never lose a count: lemma chains and cycles, the totals and
// percentages after lemmas and stop lists (on a real text), duplicate words in imports, damaged
// values in list files, and words kept with their tags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../corpora_dir.h"
#include "ovm/lemma_match_stop_list.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "wordlist/holder.h"
#include "wordlist/list_file_grid.h"
#include "wordlist/list_operations.h"
#include "wordlist/word_list.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Each row gets the given frequency, one text and a dispersion of 0.5, in the field order word,
// frequency, texts, dispersion that the saved-file offsets in the damaged-value test also follow.
std::unique_ptr<TOVWordList> MakeList(const std::vector<std::pair<std::u16string, int32_t>>& rows) {
  auto list = std::make_unique<TOVWordList>(list_type::kWordList, 0x0809, false);
  for (const auto& [w, f] : rows) list->AddRow({w, f, 1, 0.5f});
  return list;
}

// Parsing reports its problems as a collection that must be empty here. Cycles pass this step: the
// cycle test expects CheckLemmas to refuse them, not this call.
TLemMatchStopRelHolder Lemmas(const std::vector<std::u16string>& lines) {
  TLemMatchStopRelHolder h;
  EXPECT_TRUE(h.SetLemmaLines(lines, "lemmas.txt").empty());
  return h;
}

// word -> (own frequency, lemma total, joined forms "A,B")
struct Row {
  // The entry's own frequency, apart from anything joined under it.
  int own;
  // CorrectFreq with true, which for a lemma head is its own count plus its forms.
  int64_t total;
  std::string forms;
  // The defaulted equality lets EXPECT_EQ compare whole maps of rows.
  bool operator==(const Row&) const = default;
};
// Keyed on the main word, so the comparison does not depend on entry order.
std::map<std::string, Row> Shape(const TOVWordList& list) {
  std::map<std::string, Row> out;
  for (size_t i = 0; i < list.Count(); ++i) {
    const auto& e = list.Entry(i);
    std::string forms;
    // The forms are joined in the order Joined() returns them, so expectations such as "IS,ARE,BE"
    // also check the join order.
    for (const auto& f : e.Joined()) forms += (forms.empty() ? "" : ",") + ToUtf8(f->MainWordOnly());
    out[ToUtf8(e.MainWordOnly())] = {e.data().freq, list.CorrectFreq(i, true), forms};
  }
  return out;
}

// Heads' lemma totals plus the unjoined entries.
int64_t TokensHeld(const TOVWordList& list) {
  int64_t t = 0;
  // Lemmatisation must leave this sum unchanged, so a form counted both on its own and under a
  // head, or dropped, shows here.
  for (size_t i = 0; i < list.Count(); ++i) t += list.CorrectFreq(i, true);
  return t;
}

TEST(LemmaChains, AHeadThatIsAFormPassesItsFormsToTheLastHead) {
  struct Case {
    const char* name;
    std::vector<std::u16string> lemma_lines;
    std::map<std::string, Row> want;
  } cases[] = {
      {"head listed later as a form",
       {u"be -> is, are", u"exist -> be"},
       {{"EXIST", {0, 12, "IS,ARE,BE"}}, {"THE", {9, 9, ""}}}},
      {"head listed first as a form",
       {u"exist -> be", u"be -> is, are"},
       {{"EXIST", {0, 12, "BE,IS,ARE"}}, {"THE", {9, 9, ""}}}},
      {"three links",
       {u"a -> is", u"b -> a", u"exist -> b", u"be -> are"},
       {{"BE", {5, 8, "ARE"}}, {"EXIST", {0, 4, "IS"}}, {"THE", {9, 9, ""}}}},
  };
  // Worked example for the first case: BE 5 + IS 4 + ARE 3 = 12 goes to EXIST, whose own count is
  // 0. THE stays at 9, and the sum is 21 before and after. In the third case the chain a, b, exist
  // carries only IS (4), and BE keeps ARE, giving 5 + 3 = 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list per case, because CheckLemmas changes the list in place.
    auto list = MakeList({{u"BE", 5}, {u"IS", 4}, {u"ARE", 3}, {u"THE", 9}});
    const int64_t before = TokensHeld(*list);
    list->CheckLemmas(Lemmas(c.lemma_lines), lemma_stage::kAlways, false, false);
    EXPECT_EQ(Shape(*list), c.want);
    EXPECT_EQ(TokensHeld(*list), before);
  }
}

TEST(LemmaChains, ACycleIsRefusedNamingItsLinesAndTheListIsUnchanged) {
  struct Case {
    std::vector<std::u16string> lines;
    std::vector<std::string> named;
  } cases[] = {
      {{u"and -> the", u"the -> and"}, {"lines 1 and 2", "and -> the -> and"}},
      {{u"go -> went", u"x -> y", u"y -> z", u"z -> x"}, {"lines 2, 3 and 4"}},
  };
  for (const auto& c : cases) {
    auto list = MakeList({{u"AND", 7}, {u"THE", 9}, {u"X", 1}, {u"GO", 2}});
    const auto before = Shape(*list);
    // ADD_FAILURE rather than FAIL, so the checks after the try still run for every case.
    try {
      list->CheckLemmas(Lemmas(c.lines), lemma_stage::kAlways, false, false);
      ADD_FAILURE() << "a cycle was applied";
    } catch (const Error& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("lemmas.txt"), std::string::npos) << m;
      EXPECT_NE(m.find("cycle"), std::string::npos) << m;
      for (const auto& n : c.named) EXPECT_NE(m.find(n), std::string::npos) << m;
    }
    // A refused lemma list must leave no partial joins behind.
    EXPECT_EQ(Shape(*list), before);
    EXPECT_FALSE(list->lemmatised);
  }
}

// BE is already the head of IS and ARE (total 12). Joining BE under EXIST must carry those forms
// along, so EXIST keeps 12, not just BE's own 5.
TEST(LemmaChains, ALemmatisedHeadJoinedAgainKeepsItsFormsCounted) {
  auto list = MakeList({{u"BE", 5}, {u"IS", 4}, {u"ARE", 3}});
  list->CheckLemmas(Lemmas({u"be -> is, are"}), lemma_stage::kAlways, false, false);
  list->CheckLemmas(Lemmas({u"exist -> be"}), lemma_stage::kAlways, false, false);
  EXPECT_EQ(Shape(*list), (std::map<std::string, Row>{{"EXIST", {0, 12, "IS,ARE,BE"}}}));
}

// A real text: the corpus when it is there, else the bundled sample.
fs::path RealText() {
  // The corpus copy is preferred; the sample path is relative to the test data folder.
  const fs::path corpus = testing_corpora::CorporaDir() / "en" / "austen-emma.txt";
  if (fs::exists(corpus)) return corpus;
  return fs::path(ORVEL_TEST_DATA) / ".." / ".." / "samples" / "english.txt";
}

class RealTextTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so parallel runs and separate tests
  // never share files. remove_all first clears anything left by an earlier run with the same name.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-edits-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // Binary mode writes the text without newline translation. The temporary stream closes at the
    // end of the statement, so the file is complete when the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  void Run(T_WholeWordlistHolder& h, const fs::path& text) {
    TSharedChosenFilesClass chosen;
    chosen.AddPath(text.string(), true);
    int32_t converted = 0;
    ASSERT_NO_THROW(h.MakeWordlist(chosen, 0, converted));
  }
  // Gives -1 for a missing word, so a lost word never equals a real percentage.
  static double PercentOf(const TOVWordList& l, std::u16string_view w) {
    const int64_t i = l.Find_Word(w);
    return i < 0 ? -1 : l.NumericalData(wl_col::kFreqPercent, static_cast<size_t>(i), false);
  }
  fs::path dir_;
};

TEST_F(RealTextTest, AfterAnyLemmaListEveryTokenIsStillCountedOnceAndPercentagesStay) {
  const fs::path text = RealText();
  ASSERT_TRUE(fs::exists(text)) << text;
  SettingsStore store;
  T_WholeWordlistHolder h(store);
  Run(h, text);
  TOVWordList& list = h.WordList();
  // The running words of the run: the denominator that TokenTotal must equal before and after
  // every edit.
  const int64_t running = h.Stats().Overall().tokens_used;
  const int64_t before = TokensHeld(list);
  const double the_before = PercentOf(list, u"THE");
  // Guards against an empty or tiny text, where the later equalities would prove little.
  ASSERT_GT(before, 100);
  // The forms of BE the text holds (the bundled sample, read when no corpus is beside the
  // project, has only "was").
  size_t be_forms = 0;
  // Each found form adds 1 because the bool converts to 0 or 1. The count later bounds what EXIST
  // must hold.
  for (const char16_t* form : {u"BE", u"IS", u"ARE", u"WAS", u"WERE", u"BEEN"}) be_forms += list.Find_Word(form) >= 0;
  ASSERT_GE(be_forms, 1u);
  // With a single text, the overall sum and the first statistics row both equal the tokens the
  // list holds.
  EXPECT_EQ(h.Stats().Overall().sum_of_entries, before);
  EXPECT_EQ(h.Stats().Cell(0, stats_col::kSumOfEntries).value, static_cast<double>(before));  // the only row
  EXPECT_EQ(list.TokenTotal(), running);

  // Chains, heads missing from the text, a head listed as its own form.
  const fs::path lemmas = Write("lemmas.txt",
                                "be -> is, are, was, were, been\n"
                                "exist -> be\n"
                                "go -> went, goes, gone\n"
                                "the -> the, a, an\n"
                                "zzzunseen -> had, has\n");
  // The lemma file holds a chain (exist -> be), heads that may be absent from the text, and THE
  // listed as its own form.
  store.values().lemma_list_file = lemmas.string();
  ASSERT_TRUE(h.CheckListsFromSettings(lemma_stage::kAlways));
  EXPECT_EQ(TokensHeld(list), before);
  EXPECT_EQ(h.Stats().Overall().sum_of_entries, before);
  // One denominator: the running words, whatever was joined.
  EXPECT_EQ(list.TokenTotal(), running);
  // THE's percentage must not move even though A and AN may now be joined under it, since the
  // denominator stays the running words.
  EXPECT_DOUBLE_EQ(PercentOf(list, u"THE"), the_before);
  const int64_t exist = list.Find_Word(u"EXIST");
  ASSERT_GE(exist, 0);
  EXPECT_GE(list.Entry(static_cast<size_t>(exist)).JoinedCount(), be_forms);  // be and its forms
  // BE survives only as a form of EXIST, not as an entry of its own.
  EXPECT_LT(list.Find_Word(u"BE"), 0);
  // The lemma column shows the head and its forms; the total the frequency order sorts by is shown
  // beside it.
  const std::string lemma_cell = list.Cell(static_cast<size_t>(exist), wl_col::kLemmas, false);
  // rfind with position 0 is a prefix test: the cell must begin "EXIST[n] ", where n is EXIST's
  // own frequency.
  EXPECT_EQ(lemma_cell.rfind(fmt::format("EXIST[{}] ", list.Entry(static_cast<size_t>(exist)).data().freq),
                             0),
            0u)
      << lemma_cell;
  // The frequency order follows the lemma totals, which the lemma column shows.
  const auto& order = list.FreqNums();
  // Adjacent pairs in the frequency order must never rise.
  for (size_t k = 1; k < order.size(); ++k) {
    const double a = list.NumericalData(wl_col::kLemmas, static_cast<size_t>(order[k - 1]), false);
    const double b = list.NumericalData(wl_col::kLemmas, static_cast<size_t>(order[k]), false);
    // kNoValue in the lemma column marks an entry with no lemma total. Its plain frequency stands
    // in, so heads and ordinary words compare on one scale.
    const double fa = a == kNoValue ? list.NumericalData(wl_col::kFreq, static_cast<size_t>(order[k - 1]), false) : a;
    const double fb = b == kNoValue ? list.NumericalData(wl_col::kFreq, static_cast<size_t>(order[k]), false) : b;
    ASSERT_GE(fa, fb) << k;
  }

  // A stop list takes its tokens out of the running words and the sum alike.
  store.values().lemma_list_file.clear();
  // The lemma setting is cleared, so this check reads only the stop list.
  store.values().stop_list_file = Write("stop.txt", "of\nand\n").string();
  ASSERT_TRUE(h.CheckListsFromSettings(lemma_stage::kAlways));
  const int64_t stopped = h.Stats().Overall().stop_tokens;
  EXPECT_GT(stopped, 0);
  // Stopped tokens leave both totals: if "of" and "and" held 3000 tokens, the sum becomes before -
  // 3000 and TokenTotal becomes running - 3000.
  EXPECT_EQ(h.Stats().Overall().sum_of_entries, before - stopped);
  EXPECT_EQ(list.TokenTotal(), running - stopped);

  // Saved and read back, the totals are the same.
  const fs::path saved = h.SaveToFile(dir_ / "out.lst");
  T_WholeWordlistHolder again(store);
  again.ReadWholeFromFile(saved);
  EXPECT_EQ(again.Stats().Overall().sum_of_entries, before - stopped);
  EXPECT_EQ(again.WordList().TokenTotal(), running - stopped);
}

TEST_F(RealTextTest, ACycleInTheLemmaListFailsTheRunAndNamesTheLines) {
  SettingsStore store;
  store.values().lemma_list_file = Write("cycle.txt", "; a cycle\nand -> the\nthe -> and\n").string();
  T_WholeWordlistHolder h(store);
  TSharedChosenFilesClass chosen;
  chosen.AddPath(Write("t.txt", "the cat and the dog\n").string(), true);
  int32_t converted = 0;
  try {
    h.MakeWordlist(chosen, 0, converted);
    FAIL() << "the cycle was not refused";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("lines 2 and 3"), std::string::npos) << e.what();
  }
}

TEST_F(RealTextTest, ImportAddsDuplicateWordsAndRefusesASumThatDoesNotFit) {
  SettingsStore store;
  T_WholeWordlistHolder h(store);
  // "the" gathers 100 + 50 + 1 = 151, since "The" folds into it. With "cat" at 5, the return and
  // the sum are 156.
  EXPECT_EQ(h.ImportDataFromStringList({{u"the", 100}, {u"cat", 5}, {u"the", 50}, {u"The", 1}}, 0), 156);
  const TOVWordList& l = h.WordList();
  ASSERT_EQ(l.Count(), 2u);  // the list does not keep case: "The" is "the"
  for (size_t i = 0; i < l.Count(); ++i) {
    EXPECT_EQ(l.Entry(i).data().freq, l.Entry(i).MainWordOnly() == u"the" ? 151 : 5);
  }
  EXPECT_EQ(h.Stats().Overall().sum_of_entries, 156);

  T_WholeWordlistHolder big(store);
  try {
    // 2147483647 + 1 = 2147483648 is one past the largest int32. The error must quote that sum
    // instead of storing a wrapped value.
    big.ImportDataFromStringList({{u"the", 2147483647}, {u"the", 1}}, 0);
    FAIL() << "the sum wrapped";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos) << e.what();
  }
}

// Damaged values that pass every length check: the first entry's counts and dispersion sit at
// 3725 (texts), 3729 (frequency) and 3733 (dispersion) of a two-entry list (see list_file_test).
TEST_F(RealTextTest, ValuesOutOfTheirRangeAreRefusedNamingTheBlock) {
  // The list is built exactly as ListFileTest::Fill builds it, so the offsets of list_file_test
  // apply.
  SettingsStore store;
  T_WholeWordlistHolder h(store);
  auto& wl = h.WordList();
  wl.AddRow({u"alpha", 2, 1, 0.5f});
  wl.AddRow({u"beta", 7, 2, 0.25f});
  wl.SetSortSettingsToDefault(true);
  wl.DoASort();
  wl.DoAnyFreqSorting();
  h.MutableNotes() = {"n"};
  const fs::path good = h.SaveToFile(dir_ / "good.lst");
  const std::vector<uint8_t> bytes = ReadWholeFile(good);
  // Confirms the offset is right before any byte is damaged.
  ASSERT_EQ(bytes[3729], 2);  // the frequency of "alpha"

  // Copies the float's four bytes in host order over the given offset.
  auto put_float = [](std::vector<uint8_t>& b, size_t at, float f) { std::memcpy(&b[at], &f, 4); };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* block;
  } cases[] = {
      {"frequency high byte flipped", [](auto& b) { b[3732] ^= 0xFF; }, "word list"},
      {"texts negative", [](auto& b) { b[3728] = 0x80; }, "word list"},
      {"dispersion NaN", [&](auto& b) { put_float(b, 3733, std::nanf("")); }, "word list"},
      {"dispersion -1.7e38", [&](auto& b) { put_float(b, 3733, -1.7e38f); }, "word list"},
      {"dispersion above 1", [&](auto& b) { put_float(b, 3733, 1.5f); }, "word list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy of the good bytes, so damage never builds up across cases.
    std::vector<uint8_t> damaged = bytes;
    c.damage(damaged);
    // Every case overwrites the same file name, which the error must quote.
    const fs::path bad = dir_ / "bad.lst";
    std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                               static_cast<std::streamsize>(damaged.size()));
    T_WholeWordlistHolder reader(store);
    try {
      reader.ReadWholeFromFile(bad);
      // The next case still runs after a read that should have been refused.
      ADD_FAILURE() << "read";
    } catch (const FileError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("bad.lst"), std::string::npos) << m;
      EXPECT_NE(m.find(c.block), std::string::npos) << m;
    }
  }
}

// The statistics record: a count at offset 0 and a mean at 16 (the sentences' mean), by hand.
TEST(StatsRecordValues, NegativeCountsAndImpossibleMeansAreRefused) {
  TOne_text_stats_rec rec;
  rec.tokens_used = 10;
  std::vector<uint8_t> image;
  ByteWriter w(image);
  rec.WriteImage(w);
  // The image has a fixed size, so the offsets in the cases can be fixed.
  ASSERT_EQ(image.size(), TOne_text_stats_rec::kImageSize);
  {
    ByteReader r(image, "x.lst (statistics)");
    // An undamaged image reads back, so each refusal below is caused by its single patched field.
    EXPECT_EQ(TOne_text_stats_rec::ReadImage(r).tokens_used, 10);
  }
  struct Case {
    size_t at;
    uint32_t value;
    const char* field;
  } cases[] = {
      {0, 0xFF000001u, "tokens_used"},
      {16, 0x7FC00000u, "sentences"},  // NaN
      {16, 0xFF7FFFFFu, "sentences"},  // -3.4e38
      {76, 0xFFFFFFFFu, "types"},
      {116 + 4 * 3, 0x80000000u, "word_lengths"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> damaged = image;
    // Writes the four bytes in host order, as the image itself was written.
    std::memcpy(&damaged[c.at], &c.value, 4);
    ByteReader r(damaged, "x.lst (statistics)");
    try {
      TOne_text_stats_rec::ReadImage(r);
      ADD_FAILURE() << c.field;
    } catch (const FileError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("x.lst (statistics)"), std::string::npos) << m;
      EXPECT_NE(m.find(c.field), std::string::npos) << m;
    }
  }
}

// The tag numbers expected below, 1 for <N> and 2 for <V>, match the order of the lines in
// keep.txt.
TEST_F(RealTextTest, WordsKeptWithTheirTagsKeepPrefixSetColourAndNumber) {
  SettingsStore store;
  store.text().tag_treatment = 1;
  // <N> gets a colour and <V> a description. The description comes back as the category of <V>RUN.
  store.values().tags_keep_file = Write("keep.txt", "<N> /colour=\"Red\"\n<V> /description \"verb\"\n").string();
  T_WholeWordlistHolder h(store);
  // Expected rows: <N>RUN 2, <V>RUN 1, <V>WALK 1 and the untagged PLAIN 1, which makes the four
  // rows checked below.
  Run(h, Write("t.txt", "<N>run <V>run <N>run <V>walk plain\n"));
  const TOVWordList& l = h.WordList();
  // Keyed on the word cell with its tag, so one word under two tags gives two rows.
  std::map<std::string, std::tuple<int, std::string, int32_t, uint16_t>> rows;
  for (size_t i = 0; i < l.Count(); ++i) {
    const auto& e = l.Entry(i);
    rows[l.Cell(i, wl_col::kWord, false)] = {e.data().freq, ToUtf8(e.category), e.colour, e.tag_number};
  }
  EXPECT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows["<N>RUN"], std::make_tuple(2, std::string("<N>"), 0x0000FF, uint16_t{1}));
  EXPECT_EQ(std::get<0>(rows["<V>RUN"]), 1);
  EXPECT_EQ(std::get<1>(rows["<V>RUN"]), "verb");
  EXPECT_EQ(std::get<3>(rows["<V>WALK"]), 2);
  EXPECT_TRUE(l.has_affixes);
  // What the printers and exports show: the tag once, before the word.
  const WordListExportSource source(l, false);
  for (size_t i = 0; i < l.Count(); ++i) {
    const ExportCell c = source.Cell(i, 1);
    // Exports must show the same text as the word column, with the prefix held separately.
    EXPECT_EQ(c.TextWithAffixes(), l.Cell(i, wl_col::kWord, false));
    EXPECT_EQ(c.prefix, ToUtf8(l.Entry(i).MainWordPrefix()));
  }

  // Saved and read back, each row keeps its tag, set, colour and number.
  T_WholeWordlistHolder again(store);
  // operator[] inserts a default tuple for a word missing from the first list, so any such word
  // fails the comparison.
  again.ReadWholeFromFile(h.SaveToFile(dir_ / "tags.lst"));
  const TOVWordList& m = again.WordList();
  ASSERT_EQ(m.Count(), 4u);
  for (size_t i = 0; i < m.Count(); ++i) {
    const auto& e = m.Entry(i);
    EXPECT_EQ(rows[m.Cell(i, wl_col::kWord, false)],
              std::make_tuple(e.data().freq, ToUtf8(e.category), e.colour, e.tag_number));
  }
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// The notes of a run say how the list was made, each line once, every detail one tab in.
TEST_F(RealTextTest, NotesSayHowTheListWasMade) {
  SettingsStore store;
  store.values().end_of_doc_header = u"</header>";
  store.values().tags_keep_file = Write("keep.txt", "<N>\n").string();
  T_WholeWordlistHolder h(store);
  // The text before "</header>" is cut, which the notes report as one text cut.
  Run(h, Write("a.txt", "head</header>the cat\n"));
  std::string notes;
  for (const auto& l : h.Notes()) notes += l + "\n";
  for (const char* want : {"\t1 plain ASCII text\n", "header end = </header> (cut in 1 texts)",
                           "\ttags ignored: from < to >, at most 1000 characters; tag treatment 0",
                           "\ttags kept: 1 from ", "\tsentence end marked by: auto\n",
                           "\tparagraph start marked by: not marked\n", "\tMinimum frequency: 1\n"}) {
    EXPECT_NE(notes.find(want), std::string::npos) << want << "\n" << notes;
  }
  // The text is read as it is, so no note may mention conversion.
  EXPECT_EQ(notes.find("converted"), std::string::npos) << notes;  // read as it is, not converted on disk
  EXPECT_EQ(notes.find("start-marked"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("end-marked"), std::string::npos) << notes;
  // After the first three lines (list type, based on, user and date) every line is indented.
  for (size_t i = 3; i < h.Notes().size(); ++i) EXPECT_EQ(h.Notes()[i].rfind('\t', 0), 0u) << h.Notes()[i];
}

}  // namespace
}  // namespace orvel
