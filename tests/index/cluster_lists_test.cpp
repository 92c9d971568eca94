// A cluster run into word lists: entries, the set column, "#", phrase frames joined, notes,
// saving and reading back, batch lists per text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>

#include "index/cluster_lists.h"
#include "corpora_dir.h"
#include "index_fixture.h"
#include "platform/settings.h"
#include "wordlist/dispersion.h"
#include "wordlist/holder.h"

namespace orvel {
namespace {

using testing_index::SmallIndexTest;

class ClusterListsTest : public SmallIndexTest {
 protected:
  void Settings(TIndexHandler& h, bool batch = false) {
    TClusterStoreSettings c;
    c.min_size = 2;
    c.max_size = 3;
    c.min_freq = 2;
    c.max_percent_x100 = 10000;
    c.batch = batch;
    ApplyClusterSettings(c, h.IndexSettings());
  }
  static const TWordlistEntry* Find(const TOVWordList& l, std::u16string_view w) {
    for (size_t i = 0; i < l.Count(); ++i)
      if (l.Entry(i).MainWordOnly() == w) return &l.Entry(i);
    return nullptr;
  }
  SettingsStore store_;
};

TEST_F(ClusterListsTest, EntriesFramesAndHash) {
  auto h = Build({"a b c. a b c. a x c. a x c. z # q. z # q."});
  Settings(*h);
  TClusterRequest req;
  req.omit_hash = true;
  T_WholeWordlistHolder holder(store_);
  TClusterListMaker maker(*h, req);
  ASSERT_TRUE(maker.ComputeClusters(holder));
  const TOVWordList& l = holder.WordList();
  std::vector<std::u16string> top;
  for (size_t i = 0; i < l.Count(); ++i) top.push_back(std::u16string(l.Entry(i).MainWordOnly()));
  std::sort(top.begin(), top.end());
  // No cluster holding "#"; the two three-word clusters sit under their frame.
  EXPECT_EQ(top, (std::vector<std::u16string>{u"a * c", u"a b", u"a x", u"b c", u"x c"}));
  const TWordlistEntry* frame = Find(l, u"a * c");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->MainWordFrequency(), 4);
  ASSERT_EQ(frame->JoinedCount(), 2u);
  EXPECT_EQ(frame->Joined()[0]->MainWordOnly(), u"a b c");
  EXPECT_EQ(frame->Joined()[0]->category, u"3");
  const TWordlistEntry* ab = Find(l, u"a b");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->MainWordFrequency(), 2);
  EXPECT_EQ(ab->MainNTexts(), 1);
  EXPECT_EQ(ab->category, u"2");
  bool noted = false;
  for (const auto& n : holder.Notes()) noted = noted || n == "Minimum cluster size: 2";
  EXPECT_TRUE(noted);
  EXPECT_EQ(holder.Stats().Count(), 1u);

  // Saved and read back, frames keep their clusters.
  const auto file = dir_ / "c.lst";
  holder.SaveToFile(file);
  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(file);
  const TWordlistEntry* f2 = Find(back.WordList(), u"a * c");
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(f2->JoinedCount(), 2u);
  EXPECT_EQ(back.WordList().Count(), l.Count());
}

// A frame counts the token sequences that match it, once each: "it was *" is held by the
// clusters "it was a", "it was the", "it was a dog" and "it was the cat", and summing them counted
// each sequence twice. A sequence whose filler makes no cluster ("it was odd") counts too; the
// texts are the frame's own.
TEST_F(ClusterListsTest, FrameCountsEachSequenceOnce) {
  auto h = Build({"it was a dog. it was a dog. it was the cat. it was the cat. it was odd.", "it was a dog."});
  TClusterStoreSettings c;
  c.min_size = 3;
  c.max_size = 4;
  c.min_freq = 2;
  c.max_percent_x100 = 10000;
  ApplyClusterSettings(c, h->IndexSettings());
  T_WholeWordlistHolder holder(store_);
  TClusterListMaker maker(*h, TClusterRequest{});
  ASSERT_TRUE(maker.ComputeClusters(holder));
  const TOVWordList& l = holder.WordList();
  const TWordlistEntry* frame = Find(l, u"it was *");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->MainWordFrequency(), 6);
  EXPECT_EQ(frame->MainNTexts(), 2);
  // Its clusters are joined under it and counted, not added up, in the Joined column; the
  // frequency order goes by each entry's own frequency.
  ASSERT_NE(frame->JoinedCount(), 0u);
  for (size_t row = 1; row < l.Count(); ++row) {
    EXPECT_GE(l.NumericalData(wl_col::kFreq, row - 1, true), l.NumericalData(wl_col::kFreq, row, true));
  }
  bool found = false;
  for (size_t row = 0; row < l.Count(); ++row) {
    if (l.Cell(row, wl_col::kWord, true) != "it was *") continue;
    found = true;
    EXPECT_EQ(l.NumericalData(wl_col::kLemmas, row, true), static_cast<double>(frame->JoinedCount()));
  }
  EXPECT_TRUE(found);
  // "it * the" is held by "it was the" and "it was the cat": the two sequences count once each.
  const TWordlistEntry* it_the = Find(l, u"it * the");
  ASSERT_NE(it_the, nullptr);
  EXPECT_EQ(it_the->MainWordFrequency(), 2);
}

// Dispersion over texts as extra columns of a cluster list, from each cluster's texts; saved and
// read back with the list.
TEST_F(ClusterListsTest, TextDispersionColumns) {
  auto h = Build({"a b c. a b c. a b c.", "x y z. a b c.", "x y z. x y z. q q q q q q q q."});
  Settings(*h);
  TClusterRequest req;
  req.text_dispersion = true;
  req.phrase_frames = false;
  T_WholeWordlistHolder holder(store_);
  TClusterListMaker maker(*h, req);
  ASSERT_TRUE(maker.ComputeClusters(holder));
  const TOVWordList& l = holder.WordList();
  ASSERT_EQ(l.extra_columns, TextDispersionHeadings());
  const TWordlistEntry* abc = Find(l, u"a b c");
  ASSERT_NE(abc, nullptr);
  // Texts of 9, 6 and 14 tokens; "a b c" 3, 1 and 0 times.
  const TTextDispersion want = TTextShares({9, 6, 14}).Of(std::vector<std::pair<int32_t, int64_t>>{{1, 3}, {2, 1}});
  ASSERT_EQ(abc->Extra().size(), static_cast<size_t>(kTextDispersionColumns));
  EXPECT_EQ(abc->Extra()[0], 2.0f);
  EXPECT_FLOAT_EQ(abc->Extra()[2], static_cast<float>(want.dp));
  EXPECT_FLOAT_EQ(abc->Extra()[4], static_cast<float>(want.juilland_d));
  const auto file = dir_ / "d.lst";
  holder.SaveToFile(file);
  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(file);
  EXPECT_EQ(back.WordList().extra_columns, l.extra_columns);
  const TWordlistEntry* b = Find(back.WordList(), u"a b c");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<float>(b->Extra().begin(), b->Extra().end()),
            std::vector<float>(abc->Extra().begin(), abc->Extra().end()));
}

TEST_F(ClusterListsTest, WithoutOmittingHashAndWithoutFrames) {
  auto h = Build({"z # q. z # q."});
  Settings(*h);
  TClusterRequest req;
  req.phrase_frames = false;
  T_WholeWordlistHolder holder(store_);
  TClusterListMaker maker(*h, req);
  ASSERT_TRUE(maker.ComputeClusters(holder));
  EXPECT_NE(Find(holder.WordList(), u"z # q"), nullptr);
  EXPECT_EQ(maker.PhraseFramesAdded(), 0);
}

TEST_F(ClusterListsTest, StopListDropsClustersOrNodeWords) {
  auto h = Build({"a b c. a b c."});
  Settings(*h);
  struct Case {
    bool node, drop;
    std::vector<std::u16string> want;
  };
  const std::vector<Case> cases = {
      {false, true, {u"a b"}},                    // clusters holding "c" dropped
      {true, false, {u"a b", u"a b c"}},           // "b" and "c" start nothing
      {false, false, {u"a b", u"a b c", u"b c"}},  // the stop list unused
  };
  for (const auto& c : cases) {
    TClusterRequest req;
    req.phrase_frames = false;
    req.stop_words = TStopWordSet({u"C", u"B"}, false, 0x0809);
    if (!c.node) req.stop_words = TStopWordSet({u"C"}, false, 0x0809);
    req.stop_node_words = c.node;
    req.drop_stop_clusters = c.drop;
    if (!c.node && !c.drop) req.stop_words = TStopWordSet();
    T_WholeWordlistHolder holder(store_);
    TClusterListMaker maker(*h, req);
    ASSERT_TRUE(maker.ComputeClusters(holder));
    std::vector<std::u16string> got;
    for (size_t i = 0; i < holder.WordList().Count(); ++i)
      got.push_back(std::u16string(holder.WordList().Entry(i).MainWordOnly()));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.node << c.drop;
  }
}

TEST_F(ClusterListsTest, BatchListsPerTextAndOneTextBecomesTheList) {
  auto one = Build({"a b. a b."});
  Settings(*one, true);
  T_WholeWordlistHolder holder(store_);
  TClusterListMaker single(*one, TClusterRequest{});
  ASSERT_TRUE(single.ComputeClusters(holder));
  EXPECT_FALSE(single.BatchResults());
  EXPECT_NE(Find(holder.WordList(), u"a b"), nullptr);

  auto two = Build({"a b. a b.", "c d. c d. c d."}, "two");
  Settings(*two, true);
  T_WholeWordlistHolder h2(store_);
  TClusterListMaker maker(*two, TClusterRequest{});
  ASSERT_TRUE(maker.ComputeClusters(h2));
  ASSERT_TRUE(maker.BatchResults());
  const auto files = maker.SaveTempClusterWordlists(store_, dir_ / "out", false);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].filename().string(), "text2 clusters.lst");
  T_WholeWordlistHolder back(store_);
  back.ReadWholeFromFile(files[1]);
  ASSERT_EQ(back.WordList().Count(), 1u);
  EXPECT_EQ(back.WordList().Entry(0).MainWordOnly(), u"c d");
  EXPECT_EQ(back.WordList().Entry(0).MainWordFrequency(), 3);
  EXPECT_EQ(back.Stats().Count(), 1u);

  // Zipped: one archive instead of the lists.
  auto three = Build({"a b. a b.", "c d. c d."}, "three");
  Settings(*three, true);
  T_WholeWordlistHolder h3(store_);
  TClusterListMaker zipped(*three, TClusterRequest{});
  ASSERT_TRUE(zipped.ComputeClusters(h3));
  const auto zips = zipped.SaveTempClusterWordlists(store_, dir_ / "zipped", true);
  ASSERT_EQ(zips.size(), 1u);
  EXPECT_EQ(zips[0].filename().string(), "zipped cluster lists.zip");
  EXPECT_TRUE(std::filesystem::exists(zips[0]));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zipped" / "text1 clusters.lst"));
}

// The bytes of a saved file.
std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes of a saved list with each time of day in its notes (UTF-16 "hh:mm:ss") blanked: the
// one thing two runs may not share.
std::string WithoutTimes(std::string b) {
  const auto digit = [&](size_t at) { return b[at] >= '0' && b[at] <= '9' && b[at + 1] == '\0'; };
  for (size_t i = 0; i + 16 <= b.size(); ++i) {
    if (digit(i) && digit(i + 2) && b[i + 4] == ':' && b[i + 5] == '\0' && digit(i + 6) && digit(i + 8) &&
        b[i + 10] == ':' && b[i + 11] == '\0' && digit(i + 12) && digit(i + 14)) {
      for (size_t k : {0, 2, 6, 8, 12, 14}) b[i + k] = 'h';
    }
  }
  return b;
}

// Files a run left in `folder` (temporary folders and files of safe saves).
size_t LeftBehind(const std::filesystem::path& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.path().filename().string().starts_with(".orvel");
  return n;
}

// Saves the clusters of `h` made with `req` (and `stream` and `budget`) and gives the bytes.
std::string SavedClusters(TIndexHandler& h, SettingsStore& store, TClusterRequest req, bool stream, uint64_t budget,
                          const std::filesystem::path& file) {
  req.stream = stream;
  req.table_budget = budget;
  T_WholeWordlistHolder holder(store);
  TClusterListMaker maker(h, req);
  EXPECT_TRUE(maker.ComputeClusters(holder));
  EXPECT_EQ(holder.StreamedWordList() != nullptr, stream);
  // The time of the run in the notes is the one thing two runs may not share.
  for (auto& line : holder.MutableNotes()) line = std::regex_replace(line, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "hh:mm:ss");
  holder.SaveToFile(file);
  return Bytes(file);
}

// The list written as it streams, with room for everything and with budgets so small that
// every table, spool and sorter spills, saves the bytes of the list made as entries in memory:
// the same entries in the same order, the frequency order, the clusters under their frames,
// the flags, statistics and notes.
TEST_F(ClusterListsTest, AStreamedListSavesTheBytesOfTheListInMemory) {
  auto h = Build(testing_index::DrawnTexts(5, 500, 3));
  struct Case {
    const char* name;
    bool frames, dispersion, text_dispersion;
    int32_t min_texts;
  };
  const Case cases[] = {
      {"frames and dispersion", true, true, false, 1},
      {"no frames", false, false, false, 1},
      {"text dispersion", true, true, true, 2},
      {"frames without dispersion", true, false, false, 1},
  };
  const auto temp = dir_ / "temp";
  std::filesystem::create_directories(temp);
  for (const Case& c : cases) {
    TClusterStoreSettings cs;
    cs.min_size = 2;
    cs.max_size = 5;
    cs.min_freq = 2;
    cs.min_texts = c.min_texts;
    cs.max_percent_x100 = 2000;
    cs.dispersion = c.dispersion;
    ApplyClusterSettings(cs, h->IndexSettings());
    TClusterRequest req;
    req.phrase_frames = c.frames;
    req.text_dispersion = c.text_dispersion;
    req.temp_where = temp;
    const std::string held = SavedClusters(*h, store_, req, false, 0, dir_ / "held.lst");
    const std::string streamed = SavedClusters(*h, store_, req, true, 0, dir_ / "streamed.lst");
    const std::string spilled = SavedClusters(*h, store_, req, true, 300, dir_ / "spilled.lst");
    ASSERT_GT(held.size(), 10000u) << c.name;
    EXPECT_TRUE(held == streamed) << c.name;
    EXPECT_TRUE(held == spilled) << c.name;
    EXPECT_EQ(LeftBehind(temp), 0u) << c.name;
    EXPECT_EQ(LeftBehind(dir_), 0u) << c.name;
    if (c.frames) {
      // Frames with clusters under them, read back from the streamed file.
      T_WholeWordlistHolder back(store_);
      back.ReadWholeFromFile(dir_ / "spilled.lst");
      size_t joined = 0;
      for (size_t i = 0; i < back.WordList().Count(); ++i) joined += back.WordList().Entry(i).JoinedCount();
      EXPECT_GT(joined, 10u) << c.name;
    }
  }
}

// In batch mode the lists stay per text in memory; their clusters, counted through tables that
// spill, are saved as before.
TEST_F(ClusterListsTest, BatchListsAreTheSameWithTablesThatSpill) {
  auto h = Build(testing_index::DrawnTexts(3, 400, 5));
  Settings(*h, true);
  std::vector<std::string> got[2];
  for (int k = 0; k < 2; ++k) {
    TClusterRequest req;
    req.stream = true;  // no effect on a batch
    req.table_budget = k == 0 ? 0 : 300;
    req.temp_where = dir_;
    T_WholeWordlistHolder holder(store_);
    TClusterListMaker maker(*h, req);
    ASSERT_TRUE(maker.ComputeClusters(holder));
    ASSERT_TRUE(maker.BatchResults());
    for (const auto& f : maker.SaveTempClusterWordlists(store_, dir_ / ("out" + std::to_string(k)), false))
      got[k].push_back(WithoutTimes(Bytes(f)));
  }
  ASSERT_EQ(got[0].size(), 3u);
  EXPECT_TRUE(got[0] == got[1]);
  EXPECT_EQ(LeftBehind(dir_), 0u);
}

// A list made to stream but never saved (the run ended early) takes its temporary files with it.
TEST_F(ClusterListsTest, AStreamedListNeverSavedLeavesNothing) {
  auto h = Build(testing_index::DrawnTexts(2, 300, 9));
  Settings(*h);
  {
    TClusterRequest req;
    req.stream = true;
    req.table_budget = 300;
    req.temp_where = dir_;
    T_WholeWordlistHolder holder(store_);
    TClusterListMaker maker(*h, req);
    ASSERT_TRUE(maker.ComputeClusters(holder));
    EXPECT_EQ(LeftBehind(dir_), 1u);  // the list's own folder, until the list goes
  }
  EXPECT_EQ(LeftBehind(dir_), 0u);
}

// A real corpus when there is one beside the project: the same bytes streamed with tiny budgets.
TEST_F(ClusterListsTest, ARealCorpusStreamsToTheSameBytes) {
  const auto file = testing_corpora::CorporaDir() / "en" / "austen-emma.txt";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << file;
  // Three texts of words as the small index takes them: letters upper-cased, sentence ends kept.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> texts(3);
  std::string token;
  size_t words = 0;
  while (in >> token && words < 60000) {
    std::string w;
    for (char ch : token)
      if (std::isalpha(static_cast<unsigned char>(ch))) w += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (w.empty()) continue;
    const char last = token.back();
    if (last == '.' || last == '!' || last == '?') w += '.';
    texts[words++ * 3 / 60000] += w + ' ';
  }
  auto h = Build(texts);
  TClusterStoreSettings cs;
  cs.min_size = 2;
  cs.max_size = 5;
  cs.min_freq = 3;
  ApplyClusterSettings(cs, h->IndexSettings());
  TClusterRequest req;
  req.temp_where = dir_;
  const std::string held = SavedClusters(*h, store_, req, false, 0, dir_ / "held.lst");
  const std::string streamed = SavedClusters(*h, store_, req, true, 0, dir_ / "streamed.lst");
  const std::string spilled = SavedClusters(*h, store_, req, true, 4096, dir_ / "spilled.lst");
  ASSERT_GT(held.size(), 100000u);
  EXPECT_TRUE(held == streamed);
  EXPECT_TRUE(held == spilled);
  EXPECT_EQ(LeftBehind(dir_), 0u);
}

}  // namespace
}  // namespace orvel
