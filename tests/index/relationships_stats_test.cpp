// The eleven relationship statistics against cases worked independently (relation_cases.py,
// 50-digit arithmetic from the definitions in docs/statistics.md).
#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "index/relationships_stats.h"

namespace orvel {
namespace {

struct Worked {
  int64_t o, f1, f2, n, w;
  std::array<double, kRelationshipStatCount> s;  // in TRelationshipStats order
};

// Printed by tests/index/relation_cases.py.
const Worked kCases[] = {
    {10, 100, 200, 100000, 10, {0.0666666666666667, 2.32192809488736, 8.96578428466209, 5.65685424949238, 16.5813820464276, 2.5298221281347, 2.38142910663602, 0.01, 0.05, 0.00808080808080808, 0.0400801603206413}},
    {3, 5, 4, 1000, 5, {0.666666666666667, 4.90689059560852, 8.07681559705083, 9.1706052144883, 18.0455674530162, 1.67431578064991, 6.8703647195834, 0.12, 0.75, 0.118974358974359, 0.727911646586345}},
    {1, 1, 1, 50, 2, {1.0, 4.64385618977472, 4.64385618977472, 4.8, 7.03132260573342, 0.96, 5.58496250072116, 0.5, 1.0, 0.5, 0.979591836734694}},
    {5000, 200000, 300000, 1000000000, 10, {0.02, 3.05889368905357, 27.6343184481525, 179.6292478041, 12477.3265512487, 62.2253967444162, 3.08025295597542, 0.0025, 0.0166666666666667, 0.00220440881763527, 0.0146710679870628}},
    {2, 1000, 1000, 100000, 10, {0.002, -5.64385618977472, -3.64385618977472, -9.8, 191.7302441954, -69.2964645562817, -5.79297100389495, 0.0002, 0.002, -0.0108888888888889, -0.098989898989899}},
    {7, 50, 7, 10000, 10, {0.245614035087719, 4.32192809488736, 9.93663793900257, 11.2405515878893, 42.0338112478336, 2.51346374551136, 8.05528243550119, 0.014, 1.0, 0.014, 0.950665465826078}},
    {6, 4, 3, 1000, 10, {1.71428571428571, 5.64385618977472, 10.813781191217, 16.974097914175, 39.539150475789, 2.40049994792751, 8.16992500144231, 0.15, 2.0, 0.15, 1.96589769307924}},
};

TEST(RelationshipStats, MatchesIndependentlyWorkedCases) {
  for (const auto& k : kCases) {
    SCOPED_TRACE(testing::Message() << "O " << k.o << " f1 " << k.f1 << " f2 " << k.f2 << " N " << k.n << " w " << k.w);
    const auto s = RelationshipStatistics({k.o, k.f1, k.f2, k.n, k.w});
    for (int i = 0; i < kRelationshipStatCount; ++i) {
      SCOPED_TRACE(RelationshipStatName(static_cast<TRelationshipStats>(i)));
      EXPECT_NEAR(s[static_cast<size_t>(i)], k.s[static_cast<size_t>(i)], 1e-11 * std::max(1.0, std::fabs(k.s[static_cast<size_t>(i)])));
      EXPECT_EQ(RelationshipComputation(static_cast<TRelationshipStats>(i), {k.o, k.f1, k.f2, k.n, k.w}),
                s[static_cast<size_t>(i)]);
    }
  }
}

TEST(RelationshipStats, WindowIsTheSpanOnEachSideLookedAt) {
  EXPECT_EQ(RelationshipWindow(5, false), 5);
  EXPECT_EQ(RelationshipWindow(5, true), 10);
  EXPECT_EQ(RelationshipWindow(0, true), 0);
  // A wider window expects more: mutual information falls as the window grows.
  const auto right = RelationshipStatistics({10, 100, 200, 100000, RelationshipWindow(5, false)});
  const auto both = RelationshipStatistics({10, 100, 200, 100000, RelationshipWindow(5, true)});
  EXPECT_NEAR(right[1] - both[1], 1.0, 1e-12);
}

TEST(RelationshipStats, CountsThatDescribeNoCorpusGiveZeros) {
  for (const TRelationshipCounts& c : {TRelationshipCounts{5, 10, 10, 0, 10}, TRelationshipCounts{5, 0, 10, 100, 10},
                                       TRelationshipCounts{5, 10, 0, 100, 10}, TRelationshipCounts{5, 10, 10, 100, 0}}) {
    for (double v : RelationshipStatistics(c)) EXPECT_EQ(v, 0);
  }
  // Nothing is ever infinite or not a number, even where a margin is empty.
  for (const TRelationshipCounts& c : {TRelationshipCounts{0, 10, 10, 1000, 10}, TRelationshipCounts{60, 60, 70, 500, 10},
                                       TRelationshipCounts{3, 3, 1000, 1000, 1}}) {
    for (double v : RelationshipStatistics(c)) EXPECT_TRUE(std::isfinite(v)) << v;
  }
}

TEST(RelationshipStats, NamesRoundTrip) {
  for (int i = 0; i < kRelationshipStatCount; ++i) {
    EXPECT_EQ(RelationshipStatFromName(RelationshipStatName(static_cast<TRelationshipStats>(i))), i);
  }
  EXPECT_EQ(RelationshipStatFromName("t score"), static_cast<int>(TRelationshipStats::TScore));
  EXPECT_EQ(RelationshipStatFromName("MI"), static_cast<int>(TRelationshipStats::MutualInfo));
  EXPECT_EQ(RelationshipStatFromName("loglikelihood"), static_cast<int>(TRelationshipStats::LogLikelihood));
  EXPECT_EQ(RelationshipStatFromName("frequency"), -1);
}

}  // namespace
}  // namespace orvel
