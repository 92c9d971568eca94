// Clusters counted from an index: boundaries, texts, node-word limits, windows for a selection,
// batch trees, dispersion, gapped combinations and phrase frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "index/clusters.h"
#include "index_fixture.h"
#include "platform/locale.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {
namespace {

using testing_index::DrawnTexts;
using testing_index::SmallIndexTest;

class ClustersTest : public SmallIndexTest {
 protected:
  struct Got {
    std::map<std::string, int64_t> freq;           // "a b c" -> frequency
    std::map<std::string, int64_t> texts;          // "a b c" -> number of texts
    std::vector<std::pair<size_t, std::string>> order;  // (tree, cluster) as handed over
  };
  static TClusterSettings Sizes(int32_t lo, int32_t hi, uint8_t stop_at = 0) {
    TClusterSettings s;
    s.min_size = lo;
    s.max_size = hi;
    s.min_freq = 1;
    s.stop_at = stop_at;
    return s;
  }
  static TNodeWordSelection All() {
    TNodeWordSelection sel;
    sel.min_freq = 1;
    sel.max_percent = 100;
    return sel;
  }
  Got Run(TIndexHandler& h, const TClusterSettings& s, const TNodeWordSelection& sel) {
    Got g;
    TClusterComputer c(h, s, sel);
    const TClusterRun run = c.Compute([&](const TClusterReport& r) {
      bool ok = true;
      const std::string text = ToUtf8(h.TypeRecArrayToString(r.cluster->neighbours, ok));
      EXPECT_TRUE(ok);
      g.freq[text] += r.cluster->freq;
      g.texts[text] += r.cluster->neighbour_n_files;
      g.order.emplace_back(r.tree_index, text);
    });
    EXPECT_TRUE(run.ok);
    return g;
  }
  static std::vector<std::string> Keys(const Got& g) {
    std::vector<std::string> v;
    for (const auto& [k, f] : g.freq) v.push_back(k);
    return v;
  }
};

TEST_F(ClustersTest, NoClusterJoinsTwoTexts) {
  auto h = Build({"x a b c", "d e f"});
  const Got g = Run(*h, Sizes(3, 3), All());
  EXPECT_EQ(Keys(g), (std::vector<std::string>{"a b c", "d e f", "x a b"}));
}

TEST_F(ClustersTest, BoundariesByStopAtLevel) {
  // "b." ends a sentence, "d/" a paragraph.
  auto h = Build({"a b. c d/ e f"});
  struct Case {
    uint8_t stop_at;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {0, {"a b", "a b c", "b c", "b c d", "c d", "c d e", "d e", "d e f", "e f"}},
      {1, {"a b", "c d", "e f"}},
      {2, {"a b", "c d", "e f"}},
      {3, {"a b", "a b c", "b c", "b c d", "c d", "e f"}},
      {5, {"a b", "a b c", "b c", "b c d", "c d", "e f"}},
      {6, {"a b", "a b c", "b c", "b c d", "c d", "c d e", "d e", "d e f", "e f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(Run(*h, Sizes(2, 3, c.stop_at), All())), c.want) << int(c.stop_at);
  EXPECT_TRUE(BoundaryFollows(text_feature::kEndOfText, 0));
  EXPECT_TRUE(BoundaryFollows(text_feature::kPunctuation, 1));
  EXPECT_FALSE(BoundaryFollows(text_feature::kPunctuation, 2));
}

TEST_F(ClustersTest, AVeryFrequentWordStartsNothingButSitsInside) {
  // "the" is 4 of 12 tokens (33%).
  auto h = Build({"the cat the dog the cow the end x y z w"});
  TNodeWordSelection sel = All();
  sel.max_percent = 30;
  const Got g = Run(*h, Sizes(3, 3), sel);
  for (const auto& k : Keys(g)) EXPECT_NE(k.rfind("the ", 0), 0u) << k;
  EXPECT_EQ(g.freq.at("cat the dog"), 1);
  EXPECT_EQ(g.freq.count("the cat the"), 0u);
}

TEST_F(ClustersTest, MinimumTextsAndFrequencyAndTheOrderHandedOver) {
  auto h = Build({"p q r p q r p q r", "s t u", "s t u"});
  TClusterSettings s = Sizes(2, 3);
  s.min_freq = 2;
  s.min_texts = 2;
  const Got g = Run(*h, s, All());
  // "p q r" occurs 3 times but in one text.
  EXPECT_EQ(Keys(g), (std::vector<std::string>{"s t", "s t u", "t u"}));
  EXPECT_EQ(g.texts.at("s t u"), 2);
  s.min_texts = 1;
  const Got all = Run(*h, s, All());
  EXPECT_EQ(all.freq.at("p q r"), 3);
  EXPECT_EQ(all.freq.at("q r p"), 2);
  // Node words in alphabetical order; within one, shorter clusters first.
  ASSERT_GE(all.order.size(), 3u);
  EXPECT_EQ(all.order[0].second, "p q");
  EXPECT_EQ(all.order[1].second, "p q r");
}

TEST_F(ClustersTest, ASelectionCountsEveryWindowHoldingTheWordOnce) {
  auto h = Build({"a b c a b c"});
  TNodeWordSelection sel = All();
  sel.process_selection = 1;
  sel.items_to_process = {u"b"};
  const Got g = Run(*h, Sizes(2, 3), sel);
  const std::map<std::string, int64_t> want = {{"a b", 2}, {"a b c", 2}, {"b c", 2}, {"b c a", 1}, {"c a b", 1}};
  EXPECT_EQ(g.freq, want);
  // A word twice in a window: "b b" is counted once per pair, from its first b.
  auto h2 = Build({"b b b"}, "ix2");
  const std::map<std::string, int64_t> want2 = {{"b b", 2}, {"b b b", 1}};
  EXPECT_EQ(Run(*h2, Sizes(2, 3), sel).freq, want2);
}

TEST_F(ClustersTest, BatchModeKeepsATreePerText) {
  auto h = Build({"a b a b", "a b"});
  TClusterSettings s = Sizes(2, 2);
  s.batch = true;
  const Got g = Run(*h, s, All());
  const std::vector<std::pair<size_t, std::string>> want = {{0, "a b"}, {1, "a b"}, {0, "b a"}};
  EXPECT_EQ(g.order, want);
  EXPECT_EQ(g.freq.at("a b"), 3);
}

TEST_F(ClustersTest, DispersionOverTheCorpusDivisions) {
  // Two texts of 10 and 30 bytes: 4 divisions of 10 bytes.
  TOVStatsList stats;
  for (uint64_t size : {10u, 30u}) {
    TOne_text_stats_rec r;
    r.file_size = size;
    stats.AddFormatted(r);
  }
  TOne_text_stats_rec overall;
  overall.file_size = 40;
  stats.SetOverall(overall);
  TNeighbourRec rec;
  EXPECT_EQ(ClusterDispersion(stats, rec, 4), 0);
  // Text 1 byte 3 -> division 0; text 2 byte 5 -> 15, division 1; text 2 byte 25 -> 35, division 3.
  rec.hits_info = {{1, 3}, {2, 5}, {2, 25}, {2, 26}};
  const int32_t counts[] = {1, 1, 0, 2};
  EXPECT_DOUBLE_EQ(ClusterDispersion(stats, rec, 4), JuillandD(counts));
  // The positions come through a cluster run with dispersion on.
  auto h = Build({"a b x a b"});
  TClusterSettings s = Sizes(2, 2);
  s.dispersion = true;
  TClusterComputer c(*h, s, All());
  std::vector<std::pair<int32_t, int64_t>> hits;
  c.Compute([&](const TClusterReport& r) {
    bool ok = true;
    if (h->TypeRecArrayToString(r.cluster->neighbours, ok) == u"a b") hits = r.cluster->hits_info;
  });
  EXPECT_EQ(hits, (std::vector<std::pair<int32_t, int64_t>>{{1, 0}, {1, 6}}));
}

// Everything a cluster run hands over, in order.
struct Handed {
  size_t tree;
  std::vector<uint32_t> words;
  int64_t freq, n_texts;
  int32_t last_text;
  std::vector<std::pair<int32_t, int64_t>> hits;
  bool operator==(const Handed&) const = default;
};

// A node word's table that passes its budget is spilled and merged; what is handed over stays
// the same: the order, the counts, the texts (a text shared by two spilled parts counted once),
// and the positions.
TEST_F(ClustersTest, ATinyTableBudgetSpillsAndHandsOverTheSame) {
  auto h = Build(DrawnTexts(6, 400, 7));
  struct Case {
    const char* name;
    int32_t lo, hi;
    int64_t min_freq, min_texts;
    bool dispersion, batch, selection;
  };
  const Case cases[] = {
      {"plain", 2, 5, 3, 1, false, false, false},   {"dispersion", 2, 4, 2, 1, true, false, false},
      {"min texts", 3, 4, 2, 3, false, false, false}, {"batch", 2, 3, 2, 1, true, true, false},
      {"selection", 2, 4, 2, 2, true, false, true},
  };
  for (const Case& c : cases) {
    TClusterSettings s = Sizes(c.lo, c.hi, 2);
    s.min_freq = c.min_freq;
    s.min_texts = c.min_texts;
    s.dispersion = c.dispersion;
    s.batch = c.batch;
    TNodeWordSelection sel = All();
    sel.max_percent = 20;  // "the" and "of" start nothing
    if (c.selection) {
      sel.process_selection = 1;
      sel.items_to_process = {u"a", u"the"};
    }
    auto run = [&](uint64_t budget, int64_t* spills) {
      std::vector<Handed> got;
      TClusterComputer comp(*h, s, sel);
      comp.SetTempFolder(dir_);
      comp.SetTableBudget(budget);
      const TClusterRun r = comp.Compute([&](const TClusterReport& rep) {
        const TNeighbourRec& n = *rep.cluster;
        got.push_back(Handed{rep.tree_index, n.neighbours, n.freq, n.neighbour_n_files, n.file_number, n.hits_info});
      });
      EXPECT_TRUE(r.ok) << c.name;
      if (spills != nullptr) *spills = comp.Spills();
      return got;
    };
    int64_t spills = 0;
    const auto whole = run(0, &spills);
    EXPECT_EQ(spills, 0) << c.name;
    const auto spilled = run(512, &spills);
    EXPECT_GT(spills, 10) << c.name;
    ASSERT_FALSE(whole.empty()) << c.name;
    EXPECT_TRUE(whole == spilled) << c.name << ": " << whole.size() << " against " << spilled.size();
    // A table that has spilled once is empty again: it spills when it fills anew, not at every
    // later step (the room it keeps is not its contents).
    const auto roomy = run(16384, &spills);
    EXPECT_TRUE(whole == roomy) << c.name;
    EXPECT_LT(spills, static_cast<int64_t>(whole.size())) << c.name;
  }
  // The temporary files went with the runs.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".orvel-tmp-")) << "left behind: " << e.path();
  }
}

// A run that fails or is stopped after its table spilled leaves no temporary files.
TEST_F(ClustersTest, TemporaryFilesGoAfterAFailureAndAStop) {
  auto h = Build(DrawnTexts(3, 300, 11));
  TClusterSettings s = Sizes(2, 4, 2);
  s.min_freq = 1;
  auto left = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.path().filename().string().starts_with(".orvel-tmp-");
    return n;
  };
  {
    TClusterComputer comp(*h, s, All());
    comp.SetTempFolder(dir_);
    comp.SetTableBudget(256);
    int64_t handed = 0;
    EXPECT_THROW(comp.Compute([&](const TClusterReport&) {
      if (++handed == 20) throw Error("the receiver failed");
    }),
                 Error);
    EXPECT_GT(comp.Spills(), 0);
  }
  EXPECT_EQ(left(), 0u);
  {
    TClusterComputer comp(*h, s, All());
    comp.SetTempFolder(dir_);
    comp.SetTableBudget(256);
    int64_t handed = 0;
    const TClusterRun r = comp.Compute([&](const TClusterReport&) {
      if (++handed == 5) h->Run().cancel().Raise(CancelToken::kAtOnce);
    });
    EXPECT_TRUE(r.cancelled);
  }
  EXPECT_EQ(left(), 0u);
}

TEST(GappedComb, FourWordsInTheirOrder) {
  TGappedComb g;
  const uint32_t abcd[] = {1, 2, 3, 4};
  g.Generate(abcd);
  const uint32_t G = kGapType;
  const std::vector<std::vector<uint32_t>> want = {
      {1, G, 3, 4}, {1, 2, G, 4}, {1, 2, 3, G}, {1, G, 3}, {2, G, 4}, {1, 2, G}, {2, 3, G}};
  EXPECT_EQ(g.combis, want);
  const uint32_t ab[] = {1, 2};
  g.Generate(ab);
  EXPECT_TRUE(g.combis.empty());
}

TEST(PhraseFrames, TwoClustersMakeAFrameAndOneClusterCountsOnce) {
  TPhraseFramesList list;
  auto add = [&](size_t entry, std::vector<uint32_t> w, int64_t f) {
    TNeighbourRec r;
    r.neighbours = std::move(w);
    r.freq = f;
    list.AddANeighbourRec(entry, r);
  };
  add(0, {1, 2, 3}, 3);
  add(1, {1, 4, 3}, 2);
  add(2, {5, 6, 7}, 9);
  add(3, {1, 2, 1, 2, 1}, 1);  // gives "1 * 1" at two starts
  const uint32_t G = kGapType;
  auto frames = list.PhraseFrames();
  ASSERT_EQ(frames.size(), 2u);
  // Pattern order: the gap is the highest number.
  EXPECT_EQ(frames[0].pattern, (std::vector<uint32_t>{1, 2, G}));
  EXPECT_EQ(frames[0].frequency, 4);
  EXPECT_EQ(frames[0].linked, (std::vector<size_t>{0, 3}));
  EXPECT_EQ(frames[1].pattern, (std::vector<uint32_t>{1, G, 3}));
  EXPECT_EQ(frames[1].frequency, 5);
  EXPECT_EQ(frames[1].linked, (std::vector<size_t>{0, 1}));
  // "1 * 1" has only cluster 3 behind it however often that cluster gives it; gathered again
  // with a fifth cluster it has two.
  list.Clear();
  add(0, {1, 2, 3}, 3);
  add(1, {1, 4, 3}, 2);
  add(2, {5, 6, 7}, 9);
  add(3, {1, 2, 1, 2, 1}, 1);
  add(4, {1, 7, 1}, 4);
  frames = list.PhraseFrames();
  std::vector<std::vector<uint32_t>> patterns;
  for (const auto& f : frames) patterns.push_back(f.pattern);
  ASSERT_NE(std::find(patterns.begin(), patterns.end(), std::vector<uint32_t>{1, G, 1}), patterns.end());
  for (const auto& f : frames)
    if (f.pattern == std::vector<uint32_t>{1, G, 1}) {
      EXPECT_EQ(f.linked, (std::vector<size_t>{3, 4}));
      EXPECT_EQ(f.frequency, 5);
    }
}

TEST(PhraseFrames, CombinationsAreCountedWhateverTheMemory) {
  // GappedCombinations says how many TGappedComb makes, for every length.
  TGappedComb g;
  for (uint32_t n = 1; n <= static_cast<uint32_t>(kMaxClusterWords); ++n) {
    std::vector<uint32_t> p(n);
    for (uint32_t k = 0; k < n; ++k) p[k] = k + 1;
    g.Generate(p);
    EXPECT_EQ(GappedCombinations(n), static_cast<int64_t>(g.combis.size())) << n;
  }
  // Many clusters from few words, gathered with room for all and with a buffer so small that
  // the combinations go to many runs: the same frames, links and frequencies.
  const auto dir = std::filesystem::temp_directory_path() / ("orvel-frames-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto gather = [&](uint64_t budget, size_t* runs) {
    TPhraseFramesList list;
    list.UseSpill(dir, budget);
    list.Clear();
    uint32_t x = 3;
    for (size_t entry = 0; entry < 3000; ++entry) {
      TNeighbourRec r;
      const size_t len = 3 + entry % 3;
      for (size_t k = 0; k < len; ++k) {
        x = x * 1103515245u + 12345u;
        r.neighbours.push_back((x >> 16) % 6);
      }
      r.freq = static_cast<int64_t>(entry % 5 + 1);
      list.AddANeighbourRec(entry, r);
    }
    EXPECT_EQ(list.Count(), 3000u);
    *runs = list.Runs();
    return list.PhraseFrames();
  };
  size_t runs_whole = 0, runs_small = 0;
  const auto whole = gather(uint64_t{64} << 20, &runs_whole);
  const auto small = gather(4096, &runs_small);
  EXPECT_EQ(runs_whole, 0u);
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(whole.size(), small.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].pattern, small[i].pattern) << i;
    EXPECT_EQ(whole[i].frequency, small[i].frequency) << i;
    EXPECT_EQ(whole[i].linked, small[i].linked) << i;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel
