// Whole runs over small texts written by the tests: several texts into one list, unreadable texts
// skipped, zipped texts counted like plain ones, and case folding in the text's own language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>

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
    SetMessageSink([this](std::string_view m) { messages_.emplace_back(m); });
  }
  void TearDown() override {
    SetMessageSink(nullptr);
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
    EXPECT_TRUE(holder.MakeWordlist(chosen, 0, converted)) << holder.FailureMessage();
    return Words(holder.WordList());
  }

  fs::path dir_;
  std::vector<std::string> messages_;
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
  ASSERT_TRUE(holder.MakeWordlist(chosen, 0, converted));
  EXPECT_EQ(holder.UnreadableTexts().size(), 2u);
  EXPECT_EQ(Words(holder.WordList())["ALPHA"], std::make_pair(2, 1));
  EXPECT_EQ(holder.Stats().Count(), 1u);
  EXPECT_GE(messages_.size(), 2u);  // one line for each text that could not be read

  // None readable: an empty list, based on 0 texts.
  T_WholeWordlistHolder none(store);
  TSharedChosenFilesClass dud;
  dud.AddPath(Write("gone3.txt", "soon gone\n").string(), false);
  fs::remove(dir_ / "gone3.txt");
  ASSERT_TRUE(none.MakeWordlist(dud, 0, converted));
  EXPECT_EQ(none.WordList().Count(), 0u);
  EXPECT_NE(std::find(none.Notes().begin(), none.Notes().end(), ResF(Res::OVBasedOnNmanyFiles, 0)),
            none.Notes().end());

  // No texts at all is a failed run with a message.
  TSharedChosenFilesClass nothing;
  EXPECT_FALSE(none.MakeWordlist(nothing, 0, converted));
  EXPECT_FALSE(none.FailureMessage().empty());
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
  const fs::path text = fs::path(ORVEL_CORPORA) / "en" / "blake-poems.txt";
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

// Counting on a second thread must give exactly what one thread gives.
TEST(HolderThreads, OneThreadAndTwoGiveTheSameListAndStatistics) {
  const fs::path dir = fs::temp_directory_path() / ("orvel-threads-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string big;
  for (int i = 0; i < 300000; ++i) big += "word" + std::to_string(i % 5000) + (i % 13 == 0 ? ". The " : " ");
  std::ofstream(dir / "a.txt", std::ios::binary) << big;                     // several chunks
  std::ofstream(dir / "b.txt", std::ios::binary) << "The end. Of all things.\n";
  std::ofstream(dir / "c.txt", std::ios::binary) << "\xFF\xFE" << std::string("T\0h\0e\0 \0e\0n\0d\0", 14);

  auto run = [&](const char* threads) {
    ::setenv("ORVEL_COUNTING_THREAD", threads, 1);
    SettingsStore store;
    T_WholeWordlistHolder holder(store);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(dir.string(), false);
    int32_t converted = 0;
    EXPECT_TRUE(holder.MakeWordlist(chosen, 0, converted));
    std::string out;
    const auto& list = holder.WordList();
    for (size_t i = 0; i < list.Count(); ++i) {
      out += ToUtf8(list.Entry(i).MainWordOnly()) + "\t" + list.Cell(i, wl_col::kFreq, false) + "\t" +
             list.Cell(i, wl_col::kTexts, false) + "\t" + list.Cell(i, wl_col::kDispersion, false) + "\n";
    }
    const auto& stats = holder.Stats();
    for (size_t r = 0; r < stats.RowCount(); ++r)
      for (const auto& c : stats.Columns()) {
        const auto cell = stats.Cell(r, c.number);
        out += cell.text + std::to_string(cell.value) + "|";
      }
    ::unsetenv("ORVEL_COUNTING_THREAD");
    return out;
  };
  const std::string one = run("0");
  const std::string two = run("1");
  EXPECT_GT(one.size(), 1000u);
  EXPECT_EQ(one, two);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvel
