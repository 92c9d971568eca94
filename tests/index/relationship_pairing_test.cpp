// The joint frequency of relationships pairs occurrences one to one: checked against an
// exhaustive matching over random texts, with the ranges and the symmetry that follow from it,
// and the collocates of a query.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "index/relationships.h"
#include "index/relationships_stats.h"
#include "index_fixture.h"
#include "platform/locale.h"

namespace orvel {
namespace {

using testing_index::SmallIndexTest;

// One token of a generated text, as the fixture indexes it.
struct Tok {
  std::string word;
  int text;
  bool sentence_end;
};

struct Row {
  int64_t joint, texts, f1, f2;
  std::array<float, kRelationshipStatCount> stats;
};

class RelationshipPairingTest : public SmallIndexTest {
 protected:
  static TRelation_settings32 Settings(int span, bool both_sides, int stop_at) {
    TRelation_settings32 r;
    r.span = static_cast<int16_t>(span);
    r.left_and_right = both_sides;
    r.min_joint_freq = 1;
    r.stop_at = static_cast<uint8_t>(stop_at);
    r.any_threshold = true;  // log likelihood is never below 0: every pair passes
    return r;
  }
  std::map<std::pair<std::string, std::string>, Row> Compute(TIndexHandler& h, const TRelation_settings32& r) {
    auto& s = h.IndexSettings();
    s.SetI32(s.kMinClusterFreq, 1);
    s.SetF32(s.kMaxFreqPercent, 100);
    const auto b = r.ToBytes();
    std::copy(b.begin(), b.end(), s.bytes.begin() + TWordlist_index_settings_rec::kRelation);
    TRelationshipsList l;
    ComputeMIAssociation(h, l);
    std::map<std::pair<std::string, std::string>, Row> m;
    for (size_t i = 0; i < l.Count(); ++i) {
      const auto& d = l.MIData(i);
      m[{ToUtf8(d.word1), ToUtf8(d.word2)}] = {d.joint_freq, d.pair_texts, d.freq1, d.freq2, d.stats};
    }
    return m;
  }
};

// Whether tokens i < j are near: the same text, within the span, no sentence end between (at
// stop-at level 2).
bool Near(const std::vector<Tok>& t, size_t i, size_t j, int span, int stop_at) {
  if (i > j) std::swap(i, j);
  if (i == j || t[i].text != t[j].text || static_cast<int>(j - i) > span) return false;
  if (stop_at == 2) {
    for (size_t k = i; k < j; ++k)
      if (t[k].sentence_end) return false;
  }
  return true;
}

// Largest matching of two words' occurrences by augmenting paths (Kuhn), or of one word's among
// themselves by trying every pairing (exhaustive over the few occurrences of one text).
int64_t Exhaustive(const std::vector<Tok>& t, const std::string& a, const std::string& b, int span, bool both,
                   int stop_at) {
  std::vector<size_t> pa, pb;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].word == a) pa.push_back(i);
    if (t[i].word == b) pb.push_back(i);
  }
  if (a != b) {
    auto edge = [&](size_t i, size_t j) {  // i of a, j of b
      if (!both && j < i) return false;
      return Near(t, i, j, span, stop_at);
    };
    std::vector<int> match_b(pb.size(), -1);
    int64_t n = 0;
    for (size_t x = 0; x < pa.size(); ++x) {
      std::vector<bool> seen(pb.size(), false);
      std::function<bool(size_t)> augment = [&](size_t u) {
        for (size_t y = 0; y < pb.size(); ++y) {
          if (seen[y] || !edge(pa[u], pb[y])) continue;
          seen[y] = true;
          if (match_b[y] < 0 || augment(static_cast<size_t>(match_b[y]))) {
            match_b[y] = static_cast<int>(u);
            return true;
          }
        }
        return false;
      };
      if (augment(x)) ++n;
    }
    return n;
  }
  // A word with itself, text by text.
  int64_t total = 0;
  std::map<int, std::vector<size_t>> by_text;
  for (size_t i : pa) by_text[t[i].text].push_back(i);
  for (const auto& [text, occ] : by_text) {
    std::map<uint64_t, int64_t> memo;
    std::function<int64_t(uint64_t)> best = [&](uint64_t used) -> int64_t {
      size_t first = 0;
      while (first < occ.size() && (used >> first & 1)) ++first;
      if (first == occ.size()) return 0;
      auto it = memo.find(used);
      if (it != memo.end()) return it->second;
      int64_t v = best(used | (1ull << first));  // left unpaired
      for (size_t k = first + 1; k < occ.size(); ++k) {
        if (!(used >> k & 1) && Near(t, occ[first], occ[k], span, stop_at))
          v = std::max(v, 1 + best(used | (1ull << first) | (1ull << k)));
      }
      return memo[used] = v;
    };
    total += best(0);
  }
  return total;
}

TEST_F(RelationshipPairingTest, JointIsTheLargestOneToOnePairingAndStatisticsStayInRange) {
  const std::vector<std::string> vocab = {"a", "a", "a", "b", "b", "c", "d", "e"};  // "a" most frequent
  std::mt19937 rng(20261213);
  int checked = 0;
  for (int round = 0; round < 24; ++round) {
    // Three texts of 10 to 40 words, sentence ends now and then.
    std::vector<Tok> toks;
    std::vector<std::string> texts;
    for (int text = 0; text < 3; ++text) {
      std::string s;
      const int len = 10 + static_cast<int>(rng() % 31);
      for (int k = 0; k < len; ++k) {
        const std::string w = vocab[rng() % vocab.size()];
        const bool end = rng() % 7 == 0;
        toks.push_back({w, text, end});
        s += (k ? " " : "") + w + (end ? "." : "");
      }
      texts.push_back(s);
    }
    auto h = Build(texts, "r" + std::to_string(round));
    const int span = 1 + round % 3;
    const bool both = round % 2 == 0;
    const int stop_at = round % 4 < 2 ? 2 : 0;
    SCOPED_TRACE(testing::Message() << "round " << round << " span " << span << (both ? " both" : " right")
                                    << " stop " << stop_at);
    const auto rows = Compute(*h, Settings(span, both, stop_at));
    std::set<std::string> words(vocab.begin(), vocab.end());
    for (const auto& a : words) {
      for (const auto& b : words) {
        const int64_t want = Exhaustive(toks, a, b, span, both, stop_at);
        const auto it = rows.find({a, b});
        if (want == 0) {
          EXPECT_TRUE(it == rows.end()) << a << " " << b;
          continue;
        }
        ASSERT_TRUE(it != rows.end()) << a << " " << b << " want " << want;
        EXPECT_EQ(it->second.joint, want) << a << " " << b;
        ++checked;
      }
    }
    for (const auto& [pair, r] : rows) {
      SCOPED_TRACE(pair.first + " " + pair.second);
      EXPECT_LE(r.joint, std::min(r.f1, r.f2));
      auto stat = [&](TRelationshipStats k) { return r.stats[static_cast<size_t>(k)]; };
      for (float v : r.stats) EXPECT_TRUE(std::isfinite(v));
      for (auto k : {TRelationshipStats::Dice, TRelationshipStats::CProbA, TRelationshipStats::CProbB}) {
        EXPECT_GE(stat(k), 0);
        EXPECT_LE(stat(k), 1);
      }
      for (auto k : {TRelationshipStats::DeltaPA, TRelationshipStats::DeltaPB}) {
        EXPECT_GE(stat(k), -1);
        EXPECT_LE(stat(k), 1);
      }
      EXPECT_GE(stat(TRelationshipStats::LogLikelihood), 0);
      if (!both) continue;
      // Left and right: the swap has the same counts; symmetric statistics agree, the directed
      // ones trade places.
      const auto sw = rows.find({pair.second, pair.first});
      ASSERT_TRUE(sw != rows.end());
      const Row& s = sw->second;
      EXPECT_EQ(s.joint, r.joint);
      EXPECT_EQ(s.texts, r.texts);
      for (auto k : {TRelationshipStats::Dice, TRelationshipStats::MutualInfo, TRelationshipStats::MI3,
                     TRelationshipStats::ZScore, TRelationshipStats::LogLikelihood, TRelationshipStats::TScore}) {
        EXPECT_FLOAT_EQ(s.stats[static_cast<size_t>(k)], stat(k)) << RelationshipStatName(k);
      }
      EXPECT_FLOAT_EQ(s.stats[static_cast<size_t>(TRelationshipStats::CProbA)], stat(TRelationshipStats::CProbB));
      EXPECT_FLOAT_EQ(s.stats[static_cast<size_t>(TRelationshipStats::DeltaPA)], stat(TRelationshipStats::DeltaPB));
    }
  }
  EXPECT_GT(checked, 300);
}

TEST_F(RelationshipPairingTest, OverlappingWindowsNoLongerCountAWordMoreOftenThanItOccurs) {
  // "caw caw caw caw" and one "acid" between two "as": every window overlaps.
  auto h = Build({"caw caw caw caw x as acid as y"});
  const auto rows = Compute(*h, Settings(5, true, 0));
  EXPECT_EQ(rows.at({"caw", "caw"}).joint, 2);  // two pairs of four occurrences
  EXPECT_EQ(rows.at({"as", "acid"}).joint, 1);  // acid occurs once
  EXPECT_EQ(rows.at({"acid", "as"}).joint, 1);
  EXPECT_EQ(rows.at({"caw", "x"}).joint, 1);
  EXPECT_FLOAT_EQ(rows.at({"caw", "caw"}).stats[static_cast<size_t>(TRelationshipStats::Dice)], 0.5f);
  EXPECT_FLOAT_EQ(rows.at({"as", "acid"}).stats[static_cast<size_t>(TRelationshipStats::CProbB)], 1.0f);
}

TEST_F(RelationshipPairingTest, QueryCollocatesTakeThePhraseAsOneNode) {
  auto h = Build({"x in the y. in the z in the", "w in the"});
  auto& s = h->IndexSettings();
  const auto b = Settings(2, true, 2).ToBytes();
  std::copy(b.begin(), b.end(), s.bytes.begin() + TWordlist_index_settings_rec::kRelation);
  TRelationshipsList l;
  const TMIOutcome o = ComputeQueryCollocates(*h, l, u"in the");
  EXPECT_EQ(o.occurrences, 4);
  std::map<std::string, int64_t> joint;
  for (size_t i = 0; i < l.Count(); ++i) {
    const auto& d = l.MIData(i);
    EXPECT_EQ(ToUtf8(d.word1), "in the");
    EXPECT_EQ(d.type1, kQueryNodeType);
    EXPECT_EQ(d.freq1, 4);
    joint[ToUtf8(d.word2)] = d.joint_freq;
  }
  // x and y beside the first hit (y before the sentence end), z between the second and third,
  // w before the last; the phrase's own words never count as its collocates, and a hit's
  // neighbouring hit's words only once each.
  EXPECT_EQ(joint["x"], 1);
  EXPECT_EQ(joint["y"], 1);
  EXPECT_EQ(joint["z"], 1);
  EXPECT_EQ(joint["w"], 1);
  EXPECT_LE(joint["in"], 2);
  // One word: the rows of that word as a node word.
  TRelationshipsList one;
  ComputeQueryCollocates(*h, one, u"z");
  s.SetI32(s.kMinClusterFreq, 1);
  TRelationshipsList node;
  ComputeMIAssociation(*h, node, nullptr, {u"z"});
  ASSERT_EQ(one.Count(), node.Count());
  for (size_t i = 0; i < one.Count(); ++i) EXPECT_EQ(one.MIData(i), node.MIData(i));
  // A phrase not in the index has no hits and no rows.
  TRelationshipsList none;
  EXPECT_EQ(ComputeQueryCollocates(*h, none, u"the in").occurrences, 0);
  EXPECT_EQ(none.Count(), 0u);
}

}  // namespace
}  // namespace orvel
