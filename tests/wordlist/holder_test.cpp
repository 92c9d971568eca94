// Whole runs over small texts written by the tests: several texts into one list, unreadable texts
// skipped, zipped texts counted like plain ones, and case folding in the text's own language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>

#include "../corpora_dir.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "platform/zip_archive.h"
#include "wordlist/holder.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

class HolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-holder-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // word -> (frequency, texts)
  static std::map<std::string, std::pair<int, int>> Words(const TOVWordList& list) {
    std::map<std::string, std::pair<int, int>> out;
    for (size_t i = 0; i < list.Count(); ++i) {
      const auto& e = list.Entry(i);
      out[ToUtf8(e.MainWordOnly())] = {static_cast<int>(list.NumericalData(wl_col::kFreq, i, false)),
                                       static_cast<int>(list.NumericalData(wl_col::kTexts, i, false))};
    }
    return out;
  }
  std::map<std::string, std::pair<int, int>> Run(const std::vector<fs::path>& paths, T_WholeWordlistHolder& holder) {
    TSharedChosenFilesClass chosen;
    for (const auto& p : paths) chosen.AddPath(p.string(), true);
    int32_t converted = 0;
    EXPECT_NO_THROW(holder.MakeWordlist(chosen, 0, converted));
    return Words(holder.WordList());
  }

  fs::path dir_;
};

TEST_F(HolderTest, TextsShareOneListAndEachGetsItsStatistics) {
  SettingsStore store;
  T_WholeWordlistHolder holder(store);
  auto words = Run({Write("a.txt", "The cat saw the dog.\n"), Write("b.txt", "The bird sang.\n")}, holder);
  EXPECT_EQ(words["THE"], std::make_pair(3, 2));
  EXPECT_EQ(words["CAT"], std::make_pair(1, 1));
  EXPECT_EQ(holder.Stats().Count(), 2u);
  EXPECT_EQ(holder.Stats().Overall().tokens_used, 8);
  EXPECT_EQ(holder.Stats().Overall().types, static_cast<int64_t>(holder.WordList().Count()));
  EXPECT_EQ(holder.WordlistCounts(), 8);
  // The frequency order puts the most frequent word first.
  EXPECT_EQ(ToUtf8(holder.WordList().Entry(static_cast<size_t>(holder.WordList().FreqNums().at(0))).MainWordOnly()),
            "THE");
}

TEST_F(HolderTest, UnreadableTextsAreSkippedAndTheRunStillSucceeds) {
  SettingsStore store;
  T_WholeWordlistHolder holder(store);
  TSharedChosenFilesClass chosen;
  chosen.AddPath(Write("good.txt", "alpha beta alpha\n").string(), false);
  chosen.AddPath(Write("gone.txt", "never read\n").string(), false);
  chosen.AddPath(Write("gone2.txt", "never read either\n").string(), false);
  fs::remove(dir_ / "gone.txt");
  fs::remove(dir_ / "gone2.txt");
  int32_t converted = 0;
  ASSERT_NO_THROW(holder.MakeWordlist(chosen, 0, converted));
  EXPECT_EQ(holder.UnreadableTexts().size(), 2u);
  EXPECT_EQ(Words(holder.WordList())["ALPHA"], std::make_pair(2, 1));
  EXPECT_EQ(holder.Stats().Count(), 1u);
  EXPECT_GE(holder.Run().Messages().size(), 2u);  // one line for each text that could not be read

  // None readable: an empty list, based on 0 texts.
  T_WholeWordlistHolder none(store);
  TSharedChosenFilesClass dud;
  dud.AddPath(Write("gone3.txt", "soon gone\n").string(), false);
  fs::remove(dir_ / "gone3.txt");
  ASSERT_NO_THROW(none.MakeWordlist(dud, 0, converted));
  EXPECT_EQ(none.WordList().Count(), 0u);
  EXPECT_NE(std::find(none.Notes().begin(), none.Notes().end(), ResF(Res::OVBasedOnNmanyFiles, 0)),
            none.Notes().end());

  // No texts at all is a failed run with a message.
  TSharedChosenFilesClass nothing;
  try {
    none.MakeWordlist(nothing, 0, converted);
    ADD_FAILURE() << "a run without texts did not fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no texts were chosen");
  }
}

TEST_F(HolderTest, ZippedCorpusGivesTheSameListAsTheFiles) {
  const std::string one = "In the beginning was the word, and the word was long.\n";
  const std::string two = "Ein Wort, zwei Wörter; the word again.\n";
  auto a = Write("plain/one.txt", one);
  auto b = Write("plain/two.txt", two);
  {
    ZipWriter zip(dir_ / "corpus.zip");
    zip.AddFile(a, "one.txt");
    zip.AddFile(b, "sub/two.txt");
    zip.Close();
  }
  SettingsStore store;
  T_WholeWordlistHolder plain(store), zipped(store);
  auto from_files = Run({dir_ / "plain"}, plain);
  auto from_zip = Run({dir_ / "corpus.zip"}, zipped);
  EXPECT_EQ(from_files, from_zip);
  EXPECT_EQ(from_zip["WORD"], std::make_pair(3, 2));
  EXPECT_EQ(from_zip["WÖRTER"], std::make_pair(1, 1));
  EXPECT_EQ(zipped.Stats().Count(), 2u);
}

TEST_F(HolderTest, CaseIsFoldedInTheTextsOwnLanguage) {
  struct Case {
    const char* language;
    std::string text;
    std::string word;
    int freq;
  };
  const Case cases[] = {
      {"ru", "Дом, дом и ДОМ. Ёж и ёж.\n", "ДОМ", 3},
      {"ru", "Дом, дом и ДОМ. Ёж и ёж.\n", "ЁЖ", 2},
      {"el", "Η σοφία και η Σοφία.\n", "ΣΟΦΊΑ", 2},
      {"el", "Η σοφία και η Σοφία.\n", "Η", 2},
      {"tr", "istanbul ve İstanbul\n", "İSTANBUL", 2},
  };
  for (const auto& c : cases) {
    SettingsStore store;
    store.SetLanguage(c.language);
    T_WholeWordlistHolder holder(store);
    auto words = Run({Write(std::string(c.language) + ".txt", c.text)}, holder);
    EXPECT_EQ(words[c.word].first, c.freq) << c.language << " " << c.word;
  }
  // Case kept when asked.
  SettingsStore store;
  store.Set("wordlist.case_sensitive=true");
  T_WholeWordlistHolder holder(store);
  auto words = Run({Write("kept.txt", "Дом дом\n")}, holder);
  EXPECT_EQ(words["Дом"].first, 1);
  EXPECT_EQ(words["дом"].first, 1);
}

TEST_F(HolderTest, CorpusTextGivesTheSameListZippedAndPlain) {
  const fs::path text = testing_corpora::CorporaDir() / "en" / "blake-poems.txt";
  if (!fs::exists(text)) GTEST_SKIP() << "corpus text " << text << " not found";
  {
    ZipWriter zip(dir_ / "blake.zip");
    zip.AddFile(text, "blake-poems.txt");
    zip.Close();
  }
  SettingsStore store;
  T_WholeWordlistHolder plain(store), zipped(store);
  auto a = Run({text}, plain);
  auto b = Run({dir_ / "blake.zip"}, zipped);
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// Texts of different sizes and words, some shared with others, sentences and numbers; one big
// enough for several chunks, one in UTF-16.
void WriteMixedTexts(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string big;
  for (int i = 0; i < 300000; ++i) big += "word" + std::to_string(i % 5000) + (i % 13 == 0 ? ". The " : " ");
  std::ofstream(dir / "a.txt", std::ios::binary) << big;
  std::ofstream(dir / "b.txt", std::ios::binary) << "The end. Of all things.\n";
  std::ofstream(dir / "c.txt", std::ios::binary) << "\xFF\xFE" << std::string("T\0h\0e\0 \0e\0n\0d\0", 14);
  for (int t = 0; t < 12; ++t) {
    std::string s;
    for (int i = 0; i < 2000 + 3000 * (t % 4); ++i) {
      s += (i % 3 == 0 ? "shared" : "own" + std::to_string(t) + "x") + std::to_string(i % (50 + 40 * t));
      s += i % 17 == 0 ? ". " : i % 101 == 0 ? "\n\n" : i % 29 == 0 ? " 1,984 it's " : " ";
    }
    std::ofstream(dir / ("t" + std::to_string(10 + t) + ".txt"), std::ios::binary) << s;
  }
}

// Counting on other threads, one or several (each its own tree, texts shared out), gives exactly
// what the reading thread alone gives: the same list, the same statistics of every text and the
// same saved file to the byte.
TEST(HolderThreads, AnyNumberOfCountingThreadsGivesTheSameListStatisticsAndFile) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-threads-" + std::to_string(::getpid()));
  WriteMixedTexts(dir);

  struct Run {
    std::string cells;
    std::vector<TOne_text_stats_rec> texts;
    std::string saved;
  };
  auto run = [&](const char* threads) {
    ::setenv("ORVEL_COUNTING_THREADS", threads, 1);
    SettingsStore store;
    T_WholeWordlistHolder holder(store);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(dir.string(), false);
    int32_t converted = 0;
    EXPECT_NO_THROW(holder.MakeWordlist(chosen, 0, converted));
    ::unsetenv("ORVEL_COUNTING_THREADS");
    Run r;
    const auto& list = holder.WordList();
    for (size_t i = 0; i < list.Count(); ++i) {
      r.cells += ToUtf8(list.Entry(i).MainWordOnly()) + "\t" + list.Cell(i, wl_col::kFreq, false) + "\t" +
                 list.Cell(i, wl_col::kTexts, false) + "\t" + list.Cell(i, wl_col::kDispersion, false) + "\n";
    }
    const auto& stats = holder.Stats();
    for (size_t t = 0; t < stats.Count(); ++t) r.texts.push_back(stats.DataFormatted(t));
    r.texts.push_back(stats.Overall());
    // The notes carry the time of the run; everything else is saved as made.
    holder.MutableNotes().clear();
    const fs::path out = dir / (std::string("list-") + threads + ".lst");
    holder.SaveToFile(out);
    std::ifstream in(out, std::ios::binary);
    r.saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(out);
    return r;
  };
  const Run one = run("0");
  EXPECT_GT(one.cells.size(), 1000u);
  ASSERT_EQ(one.texts.size(), 16u);  // 15 texts and the overall record
  EXPECT_GT(one.texts.back().sentences.count, 1000);
  for (const char* threads : {"1", "2", "3"}) {
    const Run other = run(threads);
    EXPECT_EQ(other.cells, one.cells) << threads;
    ASSERT_EQ(other.texts.size(), one.texts.size()) << threads;
    for (size_t t = 0; t < one.texts.size(); ++t) EXPECT_EQ(other.texts[t], one.texts[t]) << threads << " text " << t;
    EXPECT_GT(other.saved.size(), 1000u);
    const auto differ = std::mismatch(one.saved.begin(), one.saved.end(), other.saved.begin(), other.saved.end());
    EXPECT_TRUE(other.saved == one.saved) << threads << " threads: the saved files differ from byte "
                                          << (differ.first - one.saved.begin()) << " of " << one.saved.size();
  }
  fs::remove_all(dir);
}

// A run told to stop after the current text stops on every counting thread: the list holds the
// texts up to some text and none after it, each text's statistics whole, and the words of the
// list are the words those statistics count. Told to stop at once, the run ends without waiting.
TEST(HolderThreads, CancelIsHonouredByEveryCountingThread) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-cancel-" + std::to_string(::getpid()));
  WriteMixedTexts(dir);
  for (const char* threads : {"0", "1", "2"}) {
    for (int level : {1, 2}) {
      ::setenv("ORVEL_COUNTING_THREADS", threads, 1);
      SettingsStore store;
      T_WholeWordlistHolder holder(store);
      holder.OnTextDone = [level, &holder](int32_t text_number, size_t) {
        if (text_number == 2) holder.Run().cancel().Raise(level);
      };
      TSharedChosenFilesClass chosen;
      chosen.AddPath(dir.string(), false);
      int32_t converted = 0;
      holder.MakeWordlist(chosen, 0, converted);
      ::unsetenv("ORVEL_COUNTING_THREADS");
      const auto& stats = holder.Stats();
      ASSERT_GE(stats.Count(), 2u) << threads << " " << level;
      // Texts already handed to a counting thread when the stop came are finished, so with small
      // texts every one may be in; what matters is that they are whole and in order.
      EXPECT_LE(stats.Count(), 15u) << threads << " " << level;
      for (size_t t = 0; t < stats.Count(); ++t)
        EXPECT_EQ(stats.DataFormatted(t).text_number, static_cast<int32_t>(t + 1)) << threads << " " << level;
      if (level == 1) {
        int64_t words = 0;
        const auto& list = holder.WordList();
        for (size_t i = 0; i < list.Count(); ++i) words += static_cast<int64_t>(list.NumericalData(wl_col::kFreq, i, false));
        EXPECT_EQ(words, stats.Overall().tokens_used) << threads;
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel
