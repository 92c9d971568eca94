// Word lists of texts in scripts written without spaces: the words of each script, mixed texts,
// the setting off, and the statistics of the words cut out of runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../corpora_dir.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "wordlist/holder.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, named from the process id and test name and cleared first.
class SegmentListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-segment-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // word -> frequency of a run over one text.
  std::map<std::string, int> List(const std::string& text, const char* mode = "auto") {
    // Set before the holder is made from the store, so each call can try another mode on the same
    // store.
    store_.Set("text.segment_words", mode);
    const fs::path p = dir_ / "t.txt";
    std::ofstream(p, std::ios::binary) << text;
    holder_ = std::make_unique<T_WholeWordlistHolder>(store_);
    TSharedChosenFilesClass chosen;
    chosen.AddPath(p.string(), false);
    int32_t converted = 0;
    EXPECT_NO_THROW(holder_->MakeWordlist(chosen, 0, converted));
    std::map<std::string, int> out;
    const auto& list = holder_->WordList();
    for (size_t i = 0; i < list.Count(); ++i)
      out[ToUtf8(list.Entry(i).MainWordOnly())] = static_cast<int>(list.NumericalData(wl_col::kFreq, i, false));
    return out;
  }

  SettingsStore store_;
  std::unique_ptr<T_WholeWordlistHolder> holder_;
  fs::path dir_;
};

using Freq = std::map<std::string, int>;

TEST_F(SegmentListTest, EachScriptGivesItsWords) {
  struct Case {
    const char* script;
    const char* text;
    Freq words;
  };
  // Repeated words count: in the Chinese text 我 and 喜欢 each appear twice, and in the Thai text ชอบ
  // and กิน do.
  const Case cases[] = {
      {"Chinese", "我喜欢北京的天气。我喜欢你。\n", {{"我", 2}, {"喜欢", 2}, {"北京", 1}, {"的", 1}, {"天气", 1}, {"你", 1}}},
      {"Japanese", "私は東京に住んでいます。\n", {{"私", 1}, {"は", 1}, {"東京", 1}, {"に", 1}, {"住", 1}, {"んで", 1}, {"い", 1}, {"ます", 1}}},
      {"Thai", "ฉันชอบกินข้าว แมวชอบกินปลา\n",
       {{"ฉัน", 1}, {"ชอบ", 2}, {"กิน", 2}, {"ข้าว", 1}, {"แมว", 1}, {"ปลา", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.text), c.words) << c.script;
}

TEST_F(SegmentListTest, MixedChineseAndEnglish) {
  // English words keep their rules (upper-cased, apostrophe permitted); a Latin word touching
  // Chinese is a word of its own.
  EXPECT_EQ(List("He said 我喜欢Python. Don't 北京!\n"),
            (Freq{{"HE", 1}, {"SAID", 1}, {"我", 1}, {"喜欢", 1}, {"PYTHON", 1}, {"DON'T", 1}, {"北京", 1}}));
  // With segmentation off, the Chinese run and the Latin word touching it stay one upper-cased
  // token, while 北京, set off by spaces, stays apart.
  EXPECT_EQ(List("He said 我喜欢Python. Don't 北京!\n", "off"),
            (Freq{{"HE", 1}, {"SAID", 1}, {"我喜欢PYTHON", 1}, {"DON'T", 1}, {"北京", 1}}))
      << "off gives the list of a reading without the dictionary";
}

// Lengths 1, 2, 2, 1 and 2: two words of 1 and three of 2, so the mean is 8 / 5 = 1.6.
TEST_F(SegmentListTest, StatisticsCountTheWordsCutOut) {
  // 我 喜欢 北京 的 天气: five words of 1, 2, 2, 1 and 2 characters.
  List("我喜欢北京的天气\n");
  const TOne_text_stats_rec& s = holder_->Stats().Overall();
  EXPECT_EQ(s.tokens_used, 5);
  EXPECT_EQ(s.word_lengths[1], 2);
  EXPECT_EQ(s.word_lengths[2], 3);
  double mean = 0, deviation = 0;
  s.WordLengthMeanAndDeviation(mean, deviation);
  EXPECT_DOUBLE_EQ(mean, 8.0 / 5.0);
}

TEST_F(SegmentListTest, CorpusNovelHasShortWordsNotClauses) {
  const fs::path novel = testing_corpora::CorporaDir() / "cjk" / "zh-red-chamber" / "First80Chapters.txt";
  // The test is skipped, not failed, where the corpus text is absent.
  if (!fs::exists(novel)) GTEST_SKIP() << "corpus text " << novel << " not found";
  std::ifstream in(novel, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Freq words = List(text);
  double mean = 0, deviation = 0;
  holder_->Stats().Overall().WordLengthMeanAndDeviation(mean, deviation);
  // A mean under two characters and fewer than 60,000 types show that words, not whole clauses,
  // were cut out, and 宝玉 must be among them.
  EXPECT_LT(mean, 2.0) << "words, not clauses";
  EXPECT_GT(words.count("宝玉"), 0u);
  EXPECT_LT(words.size(), 60000u);
}

}  // namespace
}  // namespace orvel
