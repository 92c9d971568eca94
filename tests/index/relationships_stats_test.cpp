// The eleven relationship statistics against cases worked independently (relation_cases.py,
// 50-digit arithmetic from the definitions in docs/statistics.md).
#include <array>
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "index/relationships_stats.h"

namespace orvel {
namespace {

// One pair's counts (joint count o, word frequencies f1 and f2, corpus size n, window w) with the
// eleven statistics expected from them.
struct Worked {
  int64_t o, f1, f2, n, w;
  std::array<double, kRelationshipStatCount> s;  // in TRelationshipStats order
};

// Printed by tests/index/relation_cases.py.
const Worked kCases[] = {
    {10, 100, 200, 100000, 10, {0.0666666666666667, 2.32192809488736, 8.96578428466209, 5.65685424949238, 17.194623270142, 2.5298221281347, 2.38142910663602, 0.1, 0.05, 0.0808080808080808, 0.0408163265306122}},
    {3, 5, 4, 1000, 5, {0.666666666666667, 4.90689059560852, 8.07681559705083, 9.1706052144883, 19.9446665185103, 1.67431578064991, 6.8703647195834, 0.6, 0.75, 0.594871794871795, 0.739795918367347}},
    {1, 1, 1, 50, 2, {1.0, 4.64385618977472, 4.64385618977472, 4.8, 8.39720738670865, 0.96, 5.58496250072116, 1.0, 1.0, 1.0, 1.0}},
    {5000, 200000, 300000, 1000000000, 10, {0.02, 3.05889368905357, 27.6343184481525, 179.6292478041, 12565.6251038996, 62.2253967444162, 3.08025295597542, 0.025, 0.0166666666666667, 0.0220440881763527, 0.0147107990638582}},
    {2, 1000, 1000, 100000, 10, {0.002, -5.64385618977472, -3.64385618977472, -9.8, 202.149581724433, -69.2964645562817, -5.79297100389495, 0.002, 0.002, -0.108888888888889, -0.108888888888889}},
    {7, 50, 7, 10000, 10, {0.245614035087719, 4.32192809488736, 9.93663793900257, 11.2405515878893, 42.9203685773931, 2.51346374551136, 8.05528243550119, 0.14, 1.0, 0.14, 0.956696878147029}},
    {3, 4, 3, 1000, 10, {0.857142857142857, 4.64385618977472, 7.81378119121704, 8.31384387633061, 22.4497524790029, 1.66276877526612, 7.16992500144231, 0.75, 1.0, 0.75, 0.989690721649485}},
    {1000, 6000, 6000, 100000, 10, {0.166666666666667, -1.71049338280502, 18.2210751865192, -39.727607885233, 9751.46874009083, -71.8699468220086, -2.58496250072116, 0.166666666666667, 0.166666666666667, -0.833333333333333, -0.833333333333333}},
};

// Each worked case must match the full array within tolerance, and each statistic asked for alone
// must equal its array entry exactly.
TEST(RelationshipStats, MatchesIndependentlyWorkedCases) {
  for (const auto& k : kCases) {
    SCOPED_TRACE(testing::Message() << "O " << k.o << " f1 " << k.f1 << " f2 " << k.f2 << " N " << k.n << " w " << k.w);
    const auto s = RelationshipStatistics({k.o, k.f1, k.f2, k.n, k.w});
    for (int i = 0; i < kRelationshipStatCount; ++i) {
      SCOPED_TRACE(RelationshipStatName(static_cast<TRelationshipStats>(i)));
      // The tolerance is relative above 1 and absolute below: a log likelihood of 12565.6 may be
      // off by about 1.3e-7, while a Dice of 0.067 may be off by only 1e-11.
      EXPECT_NEAR(s[static_cast<size_t>(i)], k.s[static_cast<size_t>(i)], 1e-11 * std::max(1.0, std::fabs(k.s[static_cast<size_t>(i)])));
      // Exact equality means computing one statistic by itself must give the same double as the
      // full array's entry.
      EXPECT_EQ(RelationshipComputation(static_cast<TRelationshipStats>(i), {k.o, k.f1, k.f2, k.n, k.w}),
                s[static_cast<size_t>(i)]);
    }
  }
}

// The window counts the positions looked at, so a span on both sides doubles it and a span of 0
// stays 0.
TEST(RelationshipStats, WindowIsTheSpanOnEachSideLookedAt) {
  EXPECT_EQ(RelationshipWindow(5, false), 5);
  EXPECT_EQ(RelationshipWindow(5, true), 10);
  EXPECT_EQ(RelationshipWindow(0, true), 0);
  // A wider window expects more: mutual information falls as the window grows.
  const auto right = RelationshipStatistics({10, 100, 200, 100000, RelationshipWindow(5, false)});
  const auto both = RelationshipStatistics({10, 100, 200, 100000, RelationshipWindow(5, true)});
  // Index 1 is mutual information, log2(O11/E11); doubling w from 5 to 10 doubles the expected
  // joint count, so the score falls by exactly one bit (3.32 to 2.32 in the first worked case).
  EXPECT_NEAR(right[1] - both[1], 1.0, 1e-12);
}

// Each of N, f1, f2 and w at zero, taken in turn, makes every statistic exactly 0.
TEST(RelationshipStats, CountsThatDescribeNoCorpusGiveZeros) {
  for (const TRelationshipCounts& c : {TRelationshipCounts{5, 10, 10, 0, 10}, TRelationshipCounts{5, 0, 10, 100, 10},
                                       TRelationshipCounts{5, 10, 0, 100, 10}, TRelationshipCounts{5, 10, 10, 100, 0}}) {
    for (double v : RelationshipStatistics(c)) EXPECT_EQ(v, 0);
  }
  // Nothing is ever infinite or not a number, even where a margin is empty; a joint count above a
  // frequency (which no computation gives) is taken as that frequency.
  for (const TRelationshipCounts& c : {TRelationshipCounts{0, 10, 10, 1000, 10}, TRelationshipCounts{60, 60, 70, 500, 10},
                                       TRelationshipCounts{3, 3, 1000, 1000, 1}}) {
    // The cases are an empty joint count, a joint count equal to f1, and one equal to f1 with a
    // window of 1.
    for (double v : RelationshipStatistics(c)) EXPECT_TRUE(std::isfinite(v)) << v;
  }
}

// Swapping the two words transposes the table, so the symmetric statistics are unchanged and the
// directed ones (conditional probability, Delta P) trade their A and B places.
TEST(RelationshipStats, TheTableOfAPairAndItsSwapIsTheSame) {
  const TRelationshipCounts ab{40, 300, 120, 50000, 10}, ba{40, 120, 300, 50000, 10};
  const auto x = RelationshipStatistics(ab), y = RelationshipStatistics(ba);
  using S = TRelationshipStats;
  for (S k : {S::Dice, S::MutualInfo, S::MI3, S::ZScore, S::LogLikelihood, S::TScore}) {
    EXPECT_DOUBLE_EQ(x[static_cast<size_t>(k)], y[static_cast<size_t>(k)]) << RelationshipStatName(k);
  }
  EXPECT_DOUBLE_EQ(x[static_cast<size_t>(S::CProbA)], y[static_cast<size_t>(S::CProbB)]);
  EXPECT_DOUBLE_EQ(x[static_cast<size_t>(S::DeltaPA)], y[static_cast<size_t>(S::DeltaPB)]);
  // The trials: N / w, raised so that no cell is negative.
  EXPECT_DOUBLE_EQ(RelationshipTrials(ab), 5000);
  // N / w here is 10000, but f1 + f2 - O is 6000 + 6000 - 1000 = 11000, which is larger, so the
  // trials are raised to 11000.
  EXPECT_DOUBLE_EQ(RelationshipTrials({1000, 6000, 6000, 100000, 10}), 11000);
  // A joint count of 9 above both frequencies of 5 is taken as 5, so the two arrays are identical.
  EXPECT_EQ(RelationshipStatistics({9, 5, 5, 1000, 10}), RelationshipStatistics({5, 5, 5, 1000, 10}));
}

TEST(RelationshipStats, ContingencyCellsAreTheTableTheStatisticsUse) {
  // By hand: N 1000, w 10 gives M = 100; f1 10, f2 20, O 3.
  const auto t = RelationshipContingency({3, 10, 20, 1000, 10});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->trials, 100);
  // Observed cells from the margins: O12 = f1 - O = 7, O21 = f2 - O = 17, O22 = 100 - 3 - 7 - 17 =
  // 73.
  EXPECT_EQ((std::array{t->o11, t->o12, t->o21, t->o22}), (std::array{3.0, 7.0, 17.0, 73.0}));
  // Expected cells are row times column over trials: E11 = 10 x 20 / 100 = 2, E12 = 10 x 80 / 100
  // = 8, E21 = 90 x 20 / 100 = 18, E22 = 90 x 80 / 100 = 72.
  EXPECT_EQ((std::array{t->e11, t->e12, t->e21, t->e22}), (std::array{2.0, 8.0, 18.0, 72.0}));
  // M raised to f1 + f2 - O (here 1 + 2 - 0 = 3 trials of N / w = 2.5), so no cell is negative.
  const auto raised = RelationshipContingency({0, 1, 2, 5, 2});
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->trials, 3);
  EXPECT_EQ(raised->o22, 0);
  // A corpus of no tokens or a window of zero gives no table at all, rather than one of zeros.
  EXPECT_FALSE(RelationshipContingency({5, 10, 10, 0, 10}));
  EXPECT_FALSE(RelationshipContingency({5, 10, 10, 100, 0}));
  // Over the worked cases: the margins add up, and the statistics come back from the cells alone
  // (log likelihood 2 sum O ln(O/E), mutual information log2(O11/E11), the z score).
  for (const auto& k : kCases) {
    SCOPED_TRACE(testing::Message() << "O " << k.o << " f1 " << k.f1 << " f2 " << k.f2);
    const auto c = RelationshipContingency({k.o, k.f1, k.f2, k.n, k.w});
    ASSERT_TRUE(c);
    // Observed and expected cells each sum to the trials, and the expected row and column margins
    // equal the observed ones, within a tolerance relative to the trials.
    EXPECT_NEAR(c->o11 + c->o12 + c->o21 + c->o22, c->trials, 1e-9 * c->trials);
    EXPECT_NEAR(c->e11 + c->e12 + c->e21 + c->e22, c->trials, 1e-9 * c->trials);
    EXPECT_NEAR(c->e11 + c->e12, c->o11 + c->o12, 1e-9 * c->trials);
    EXPECT_NEAR(c->e11 + c->e21, c->o11 + c->o21, 1e-9 * c->trials);
    double g = 0;
    for (auto [o, e] : {std::pair{c->o11, c->e11}, {c->o12, c->e12}, {c->o21, c->e21}, {c->o22, c->e22}}) {
      // Empty observed cells are skipped, since O ln(O/E) tends to 0 as O does and ln 0 is
      // undefined.
      if (o > 0) g += 2 * o * std::log(o / e);
    }
    const double ll = k.s[static_cast<size_t>(TRelationshipStats::LogLikelihood)];
    EXPECT_NEAR(g, ll, 1e-9 * std::max(1.0, ll));
    EXPECT_NEAR(std::log2(c->o11 / c->e11), k.s[static_cast<size_t>(TRelationshipStats::MutualInfo)], 1e-9);
    EXPECT_NEAR((c->o11 - c->e11) / std::sqrt(c->e11), k.s[static_cast<size_t>(TRelationshipStats::ZScore)],
                1e-9 * std::max(1.0, std::fabs(k.s[static_cast<size_t>(TRelationshipStats::ZScore)])));
  }
}

// Every statistic's own name maps back to its index.
TEST(RelationshipStats, NamesRoundTrip) {
  for (int i = 0; i < kRelationshipStatCount; ++i) {
    EXPECT_EQ(RelationshipStatFromName(RelationshipStatName(static_cast<TRelationshipStats>(i))), i);
  }
  // Other spellings are also accepted: with a space, an abbreviation and without a space.
  EXPECT_EQ(RelationshipStatFromName("t score"), static_cast<int>(TRelationshipStats::TScore));
  EXPECT_EQ(RelationshipStatFromName("MI"), static_cast<int>(TRelationshipStats::MutualInfo));
  EXPECT_EQ(RelationshipStatFromName("loglikelihood"), static_cast<int>(TRelationshipStats::LogLikelihood));
  // A name that is no statistic gives -1 rather than an error.
  EXPECT_EQ(RelationshipStatFromName("frequency"), -1);
}

}  // namespace
}  // namespace orvel
