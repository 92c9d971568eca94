// Keyness statistics against cases worked independently (kw_cases.py, 50-digit arithmetic).
#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "keywords/kw_stats.h"

namespace orvel {
namespace {

// Each case is a study count a and a reference count b, each with its own corpus total, c and d. A
// count may not exceed its total, and ContingencyOf leaves o21 = c - a. Rows 1 and 2 are the same
// comparison with the corpora swapped: g2, log ratio and yates change sign, while p and bic stay
// the same.
struct Worked {
  int64_t a, b, c, d;
  // bic is |g2| minus ln(c + d). Row 4 gives 116.157 - ln(300000) = 116.157 - 12.612 = 103.545.
  // Row 3, where g2 is 0, gives -ln(3000) = -8.006. log_ratio is log2 of (a/c)/(b/d): in row 4
  // that is 0.0012/0.0002 = 6, and log2 6 = 2.585.
  double g2, log10_p, bic, log_ratio, yates;
};

// Printed by tests/keywords/kw_cases.py.
const Worked kCases[] = {
    {10, 0, 1000, 1000, 13.8629436111989, -3.70633331227059, 6.26204115165682, 4.32192809488736, 8.14070351758794},
    {0, 10, 1000, 1000, -13.8629436111989, -3.70633331227059, 6.26204115165682, -4.32192809488736, -8.14070351758794},
    {50, 100, 1000, 2000, 0.0, 0.0, -8.00636756765025, 0.0, 0.0},
    {120, 40, 100000, 200000, 116.156911650981, -26.3573969621263, 103.545373897342, 2.58496250072116, 123.197736709578},
    {5, 400, 10000, 1000000, 0.22896230537695, -0.199080710500966, -13.5964985834405, 0.321928094887362, 0.0605242696328726},
    {2000000, 1000000, 1000000000, 1000000000, 339798.073590795, -73789.0778325915, 339776.657177777, 1.0, 333833.416792188},
    {37, 5, 1000000000, 2000000000, 54.6900171667324, -12.8504073858574, 32.8681390411179, 3.88752527074159, 54.2410721879464},
    {100000, 20, 1000000, 1000000, 138276.470271821, -30029.0224452773, 138261.961614083, 12.2877123795494, 105199.019786144},
};

// The tolerance is one part in 1e9 of the expected value, but never below 1e-9 absolute, so zero
// expectations such as row 3 still get a margin. An expected 339798 allows about 3.4e-4.
double Close(double expected) { return 1e-9 * std::max(1.0, std::fabs(expected)); }

TEST(KWStats, MatchesIndependentlyWorkedCases) {
  for (const auto& k : kCases) {
    // Puts the four counts into every failure message, since nothing else in the loop body shows
    // which row failed.
    SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c << " " << k.d);
    const TKWStats s = KWStatsCalculated(k.a, k.b, k.c, k.d);
    EXPECT_NEAR(s.keyness, k.g2, Close(k.g2));
    // negative follows the sign of g2 alone, so row 3, where g2 is exactly 0, must report false.
    EXPECT_EQ(s.negative, k.g2 < 0);
    EXPECT_NEAR(s.log10_p, k.log10_p, Close(k.log10_p));
    EXPECT_NEAR(s.bic, k.bic, Close(k.bic));
    EXPECT_NEAR(s.log_ratio, k.log_ratio, Close(k.log_ratio));
    // A double p underflows below about 1e-308, so log10 of p is compared only for rows whose
    // expected log10 p stays above -300. Rows 6 and 8 are checked through log10_p alone.
    if (k.log10_p > -300) {
      EXPECT_NEAR(std::log10(s.p), k.log10_p, Close(k.log10_p));
    }
    // Uses the same cells with the chi-square statistic; the expected value in the yates field is
    // signed like g2.
    const TKWStats y = KWStatsCalculated(k.a, k.b, k.c, k.d, KeynessStatistic::ChiSquare);
    EXPECT_NEAR(y.keyness, k.yates, Close(k.yates));
  }
}

// pct_diff is how far the study rate lies above the reference rate, in percent: row 4 gives
// (0.0012 - 0.0002) / 0.0002 x 100 = 500. The odds ratio is (a/(c-a)) / (b/(d-b)): row 4 gives
// (120/99880)/(40/199960) = 6.006. The 1900 in row 1 matches a zero count taken as 0.5, since
// (10/1000 - 0.5/1000)/(0.5/1000) x 100 = 1900.
struct WorkedEffect {
  int64_t a, b, c, d;
  double pct_diff, odds_ratio, lr_low, lr_high;
};

// The second table printed by tests/keywords/kw_cases.py.
const WorkedEffect kEffects[] = {
    {10, 0, 1000, 1000, 1900.0, 21.2120141342756, 0.226254182200443, 8.41760200757428},
    {0, 10, 1000, 1000, -95.0, 0.0471430951191071, -8.41760200757428, -0.226254182200443},
    {50, 100, 1000, 2000, 0.0, 1.0, -0.477358939467241, 0.477358939467241},
    {120, 40, 100000, 200000, 500.0, 6.00600720865038, 2.06882636689439, 3.10109863454792},
    {5, 400, 10000, 1000000, 25.0, 1.25012506253127, -0.950188186944721, 1.59404437671945},
    {2000000, 1000000, 1000000000, 1000000000, 100.0, 2.00200400801603, 0.996539183786974, 1.00346081621303},
    {37, 5, 1000000000, 2000000000, 1380.0, 14.8000005106, 2.54023426806194, 5.23481627342123},
    {100000, 20, 1000000, 1000000, 499900.0, 5555.44444444444, 11.6553844381251, 12.9200403209738},
};

TEST(KWStats, EffectSizesMatchIndependentlyWorkedCases) {
  for (const auto& k : kEffects) {
    SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c << " " << k.d);
    const TKWEffectSizes e = KWEffectSizes(k.a, k.b, k.c, k.d);
    EXPECT_NEAR(e.pct_diff, k.pct_diff, Close(k.pct_diff));
    EXPECT_NEAR(e.odds_ratio, k.odds_ratio, Close(k.odds_ratio));
    EXPECT_NEAR(e.log_ratio_low, k.lr_low, Close(k.lr_low));
    EXPECT_NEAR(e.log_ratio_high, k.lr_high, Close(k.lr_high));
    // The interval holds the log ratio itself, in its middle.
    const double lr = KWStatsCalculated(k.a, k.b, k.c, k.d).log_ratio;
    // Row 3 shows the symmetry: its interval runs from -0.477 to 0.477, and its log ratio is 0.
    EXPECT_NEAR((e.log_ratio_low + e.log_ratio_high) / 2, lr, Close(lr));
  }
}

TEST(KWStats, ContingencyCellsAddUpToTheTotals) {
  const TContingency t = ContingencyOf(120, 40, 100000, 200000);
  EXPECT_EQ(t.o11, 120);
  EXPECT_EQ(t.o12, 40);
  // o21 is the study total less its count, 100000 - 120; o22 is 200000 - 40 in the same way.
  EXPECT_EQ(t.o21, 99880);
  EXPECT_EQ(t.o22, 199960);
  // Expected: row total x column total / N, the same margins as the observed cells.
  EXPECT_NEAR(t.e11, 160.0 * 100000 / 300000, 1e-9);
  EXPECT_NEAR(t.e12, 160.0 * 200000 / 300000, 1e-9);
  EXPECT_NEAR(t.e11 + t.e21, 100000, 1e-6);
  EXPECT_NEAR(t.e12 + t.e22, 200000, 1e-6);
  // The keyness result reports the same e11 as expected_study.
  EXPECT_NEAR(t.e11, KWStatsCalculated(120, 40, 100000, 200000).expected_study, 1e-9);
  // No table without totals or with a count above its total.
  const TContingency bad = ContingencyOf(5, 1, 4, 10);
  EXPECT_EQ(bad.o11 + bad.o12 + bad.o21 + bad.o22, 0);
  // A zero study total gives the neutral odds ratio 1.
  const TKWEffectSizes none = KWEffectSizes(1, 1, 0, 10);
  EXPECT_EQ(none.odds_ratio, 1.0);
}

TEST(KWStats, PValueAtKnownCriticalValues) {
  // These are the 0.05, 0.01 and 0.0001 critical values of chi-square with one degree of freedom,
  // so the tail must return exactly those probabilities.
  EXPECT_NEAR(ChiSquare1Tail(3.841458820694124), 0.05, 1e-12);
  EXPECT_NEAR(ChiSquare1Tail(6.634896601021214), 0.01, 1e-12);
  EXPECT_NEAR(ChiSquare1Tail(15.13670556), 0.0001, 1e-10);
  // Zero and negative statistics give p = 1.
  EXPECT_EQ(ChiSquare1Tail(0), 1.0);
  EXPECT_EQ(ChiSquare1Tail(-5), 1.0);
  // Where p underflows the logarithm still orders the words.
  EXPECT_EQ(ChiSquare1Tail(1e5), 0.0);
  EXPECT_LT(ChiSquare1TailLog10(2e5), ChiSquare1TailLog10(1e5));
  // The switch to the series is seamless.
  EXPECT_NEAR(ChiSquare1TailLog10(1330), std::log10(ChiSquare1Tail(1330)), 1e-9);
  EXPECT_NEAR(ChiSquare1TailLog10(1340), std::log10(ChiSquare1Tail(1340)), 1e-9);
}

TEST(KWStats, NothingToCompareGivesNoKeyness) {
  // Four comparisons with nothing to compare: no counts at all, a zero study total, a zero
  // reference total, and a study count above its total.
  for (auto [a, b, c, d] : {std::array<int64_t, 4>{0, 0, 100, 100}, {5, 5, 0, 100}, {5, 5, 100, 0}, {200, 5, 100, 100}}) {
    const TKWStats s = KWStatsCalculated(a, b, c, d);
    EXPECT_EQ(s.keyness, 0);
    EXPECT_EQ(s.p, 1);
    EXPECT_FALSE(s.negative);
  }
}

// The counts must meet their own corpus's totals: swapping both pairs together mirrors the
// result; swapping only the totals (the old second-pass pairing) gives another keyness.
TEST(KWStats, PairsCountsWithTheirOwnTotals) {
  // Swapping the counts and their totals together must only flip the sign of keyness and of log
  // ratio.
  const TKWStats fwd = KWStatsCalculated(0, 40, 10000, 1000000);
  const TKWStats mirrored = KWStatsCalculated(40, 0, 1000000, 10000);
  EXPECT_NEAR(fwd.keyness, -mirrored.keyness, 1e-9);
  EXPECT_NEAR(fwd.log_ratio, -mirrored.log_ratio, 1e-9);
  // Here only the totals swap, which puts 40 against a total of 10000; keyness must move by more
  // than 1.
  const TKWStats mispaired = KWStatsCalculated(0, 40, 1000000, 10000);
  EXPECT_GT(std::fabs(mispaired.keyness - fwd.keyness), 1.0);
}

}  // namespace
}  // namespace orvel
