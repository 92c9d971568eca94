// Dispersion over texts: the measures against cases worked independently
// (tests/wordlist/dispersion_cases.py), and a whole word-list run whose per-text counts (the
// counting tree's notes, merged over threads) give the values an independent count gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "wordlist/dispersion.h"
#include "wordlist/holder.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// One worked case: the size of each text in words, the word's count in each text, and the five
// expected values, with the range given as a percentage.
struct Worked {
  std::vector<int64_t> words;
  std::vector<int64_t> counts;
  int32_t range;
  double range_percent, dp, dp_norm, d;
};

// Printed by tests/wordlist/dispersion_cases.py.
const Worked kCases[] = {
    {{100, 200, 700}, {1, 0, 9}, 2, 66.6666666666667, 0.2, 0.222222222222222, 0.488415451757972},
    {{100, 100, 100, 100}, {5, 5, 5, 5}, 4, 100.0, 0.0, 0.0, 1.0},
    {{100, 100, 100, 100}, {0, 0, 12, 0}, 1, 25.0, 0.75, 1.0, 1.3363823550461e-51},
    {{50, 0, 950}, {3, 0, 0}, 1, 33.3333333333333, 0.95, 1.0, 0.0},
    {{1000, 10}, {1000, 10}, 2, 100.0, 0.0, 0.0, 1.0},
    {{3, 5, 7, 11, 13}, {1, 2, 0, 4, 1}, 4, 80.0, 0.387820512820513, 0.420138888888889, 0.651807909768881},
};

// Turns per-text counts into (text number, count) pairs, numbering texts from 1 and leaving out
// zero counts; {1, 0, 9} becomes {(3, 9), (1, 1)}.
std::vector<std::pair<int32_t, int64_t>> Pairs(const std::vector<int64_t>& counts) {
  std::vector<std::pair<int32_t, int64_t>> out;
  // Given last text first: the order must not matter.
  for (size_t i = counts.size(); i-- > 0;)
    if (counts[i] > 0) out.emplace_back(static_cast<int32_t>(i + 1), counts[i]);
  return out;
}

// Each case runs through TTextShares and is compared with tolerances, because the cases are
// printed to about fifteen significant digits.
TEST(TextDispersion, MatchesIndependentlyWorkedCases) {
  for (const auto& k : kCases) {
    SCOPED_TRACE(testing::Message() << "case with range " << k.range << ", DP " << k.dp);
    // The expected range percent is compared with range_share scaled by 100, so a share of 2/3
    // must give 66.666… within 1e-9.
    const TTextDispersion d = TTextShares(k.words).Of(Pairs(k.counts));
    EXPECT_EQ(d.range, k.range);
    EXPECT_NEAR(d.range_share * 100, k.range_percent, 1e-9);
    EXPECT_NEAR(d.dp, k.dp, 1e-12);
    EXPECT_NEAR(d.dp_norm, k.dp_norm, 1e-12);
    EXPECT_NEAR(d.juilland_d, k.d, 1e-12);
  }
}

TEST(TextDispersion, UndefinedWithFewerThanTwoTexts) {
  // With one text DP is 0, but DPnorm and D are NaN.
  const TTextDispersion one = TTextShares({50}).Of(std::vector<std::pair<int32_t, int64_t>>{{1, 4}});
  EXPECT_EQ(one.range, 1);
  EXPECT_EQ(one.dp, 0);
  EXPECT_TRUE(std::isnan(one.dp_norm));
  EXPECT_TRUE(std::isnan(one.juilland_d));
  // Texts outside the corpus are left out.
  const TTextDispersion outside = TTextShares({5, 5}).Of(std::vector<std::pair<int32_t, int64_t>>{{3, 4}, {1, 1}});
  EXPECT_EQ(outside.range, 1);
  const auto v = TextDispersionValues(outside);
  ASSERT_EQ(v.size(), static_cast<size_t>(kTextDispersionColumns));
  EXPECT_EQ(v[1], 50.0f);
}

class TextDispersionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id, so separate test processes do not share files;
    // any leftover from an earlier run is removed before it is created.
    dir_ = fs::temp_directory_path() / ("orvel-textdisp-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Random texts of a small vocabulary (so words recur across texts); every word's five values
// equal those of a count made here, text by text.
TEST_F(TextDispersionRunTest, WordListRunGivesTheIndependentValues) {
  // A fixed seed makes the nine texts the same on every run.
  std::mt19937 rng(25);
  const std::vector<std::string> vocabulary = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"};
  std::vector<std::map<std::string, int64_t>> per_text;
  std::vector<int64_t> sizes;
  std::vector<fs::path> files;
  for (int t = 0; t < 9; ++t) {
    std::string text;
    std::map<std::string, int64_t> counts;
    // Each text has between 5 and 204 words.
    const int n = 5 + static_cast<int>(rng() % 200);
    for (int k = 0; k < n; ++k) {
      // Skewed: later words are rarer, and some texts lack them.
      const size_t w = std::min<size_t>(vocabulary.size() - 1, (rng() % 8) * (rng() % 8) / 6);
      // Every eleventh word ends a sentence and a line, so the texts are not one long line.
      text += vocabulary[w] + (k % 11 == 10 ? ".\n" : " ");
      ++counts[vocabulary[w]];
    }
    files.push_back(dir_ / ("t" + std::to_string(t) + ".txt"));
    std::ofstream(files.back(), std::ios::binary) << text;
    per_text.push_back(counts);
    // The word count n is this text's size, the weight its share of the corpus is built from.
    sizes.push_back(n);
  }
  SettingsStore store;
  store.values().text_dispersion = true;
  T_WholeWordlistHolder holder(store);
  TSharedChosenFilesClass chosen;
  for (const auto& f : files) chosen.AddPath(f.string(), false);
  int32_t converted = 0;
  ASSERT_NO_THROW(holder.MakeWordlist(chosen, 0, converted));
  const TOVWordList& list = holder.WordList();
  ASSERT_EQ(list.extra_columns, TextDispersionHeadings());
  // The texts are numbered in the order chosen.
  std::map<std::string, size_t> text_of;
  // Maps each file name to the text number the run gave it, so the sizes and counts made here can
  // be put in the run's own text order.
  for (size_t k = 0; k < holder.Stats().Count(); ++k) {
    const auto name = fs::path(ToUtf8(holder.Stats().FullName(k))).filename().string();
    text_of[name] = static_cast<size_t>(holder.Stats().Entry(k).Data().text_number);
  }
  std::vector<int64_t> ordered(sizes.size(), 0);
  std::vector<const std::map<std::string, int64_t>*> texts(sizes.size());
  for (size_t t = 0; t < files.size(); ++t) {
    // Text numbers start at 1, and the vectors start at 0.
    const size_t at = text_of.at(files[t].filename().string()) - 1;
    ordered.at(at) = sizes[t];
    texts.at(at) = &per_text[t];
  }
  // Built from the sizes in text-number order, so text t + 1 in the pairs below gets the size of
  // the same file the run counted as text t + 1.
  const TTextShares shares(ordered);
  size_t checked = 0;
  for (size_t i = 0; i < list.Count(); ++i) {
    std::string word = ToUtf8(list.Entry(i).MainWordOnly());
    // The counts here are keyed by lower-case words, so the list's word is lowered before the
    // lookup.
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::pair<int32_t, int64_t>> counts;
    for (size_t t = 0; t < texts.size(); ++t) {
      const auto it = texts[t]->find(word);
      if (it != texts[t]->end()) counts.emplace_back(static_cast<int32_t>(t + 1), it->second);
    }
    // The expected values use the same measures but counts made here, so the test checks the run's
    // per-text counting and merging rather than the formulas.
    const auto want = TextDispersionValues(shares.Of(counts));
    const auto got = list.Entry(i).Extra();
    ASSERT_EQ(got.size(), want.size()) << word;
    for (size_t k = 0; k < want.size(); ++k) {
      // NaN never equals itself, so an undefined expected value must be matched by a NaN.
      if (std::isnan(want[k])) EXPECT_TRUE(std::isnan(got[k])) << word << " column " << k;
      else EXPECT_FLOAT_EQ(got[k], want[k]) << word << " column " << k;
    }
    ++checked;
  }
  // The list must hold exactly the eight vocabulary words.
  EXPECT_EQ(checked, vocabulary.size());
  // Without the setting the list has no extra columns (and its bytes stay as before).
  SettingsStore plain;
  T_WholeWordlistHolder without(plain);
  ASSERT_NO_THROW(without.MakeWordlist(chosen, 0, converted));
  EXPECT_TRUE(without.WordList().extra_columns.empty());
  EXPECT_TRUE(without.WordList().Entry(0).Extra().empty());
}

// The values come from counts per text the list does not keep: a merge drops the columns, an
// entry whose frequency changes has its values blanked, and the notes say so.
TEST_F(TextDispersionRunTest, MergedOrEditedListsNeverKeepStaleValues) {
  // Writes a text into the test directory and returns its path as a string.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  };
  const std::vector<std::string> first = {write("a1.txt", "red red blue green\n"), write("a2.txt", "red blue\n")};
  const std::vector<std::string> second = {write("b1.txt", "red green green\n"), write("b2.txt", "blue blue\n")};
  SettingsStore store;
  store.values().text_dispersion = true;
  // Uses EXPECT rather than ASSERT because a gtest ASSERT can only be used in a function returning
  // void, and this lambda returns the holder.
  auto make = [&](const std::vector<std::string>& files, SettingsStore& s) {
    auto h = std::make_unique<T_WholeWordlistHolder>(s);
    TSharedChosenFilesClass chosen;
    for (const auto& f : files) chosen.AddPath(f, false);
    int32_t converted = 0;
    EXPECT_NO_THROW(h->MakeWordlist(chosen, 0, converted));
    return h;
  };
  SettingsStore plain;
  // The merge drops the columns whether or not the other list also has them.
  for (bool other_has_them : {true, false}) {
    SCOPED_TRACE(other_has_them);
    auto a = make(first, store);
    auto b = make(second, other_has_them ? store : plain);
    ASSERT_FALSE(a->WordList().extra_columns.empty());
    a->MergeWith(*b, "b.lst");
    const TOVWordList& merged = a->WordList();
    EXPECT_TRUE(merged.extra_columns.empty());
    for (size_t i = 0; i < merged.Count(); ++i) EXPECT_TRUE(merged.Entry(i).Extra().empty()) << i;
    const auto& notes = a->Notes();
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.find("Range, Range %, DP, DPnorm, D (texts)) was dropped in merging") != std::string::npos;
    }));
    // Saved and read again: no extra columns, so nothing stale comes back.
    const fs::path file = a->SaveToFile(dir_ / "merged.lst");
    T_WholeWordlistHolder back(plain);
    back.ReadWholeFromFile(file);
    EXPECT_TRUE(back.WordList().extra_columns.empty());
  }

  auto edited = make(first, store);
  TOVWordList& list = edited->WordList();
  ASSERT_GE(list.Count(), 2u);
  const std::vector<float> kept(list.Entry(1).Extra().begin(), list.Entry(1).Extra().end());
  // Setting an entry to the frequency it already has leaves its values untouched.
  list.SetItemFrequency(1, list.Entry(1).data().freq);  // unchanged: the values still hold
  // A changed frequency turns each of the entry's five values into NaN, but the entry keeps all
  // five columns.
  list.SetItemFrequency(0, list.Entry(0).data().freq + 5);
  for (float v : list.Entry(0).Extra()) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(list.Entry(0).Extra().size(), static_cast<size_t>(kTextDispersionColumns));
  EXPECT_EQ(std::vector<float>(list.Entry(1).Extra().begin(), list.Entry(1).Extra().end()), kept);
  // Only entry 0 was blanked, so the count is 1 and the note uses the singular.
  EXPECT_EQ(list.ExtraValuesBlanked(), 1u);
  EXPECT_NE(list.ExtraColumnsChangedNote().find("of 1 entry was blanked"), std::string::npos)
      << list.ExtraColumnsChangedNote();
}

}  // namespace
}  // namespace orvel
