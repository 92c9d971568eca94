#include "index/relationships_stats.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// o ln(o / e), 0 when o is 0.
double Term(double o, double e) { return o > 0 && e > 0 ? o * std::log(o / e) : 0; }

}  // namespace

int64_t RelationshipWindow(int32_t span, bool left_and_right) {
  return static_cast<int64_t>(std::max(span, 0)) * (left_and_right ? 2 : 1);
}

std::array<double, kRelationshipStatCount> RelationshipStatistics(const TRelationshipCounts& c) {
  std::array<double, kRelationshipStatCount> s{};
  if (c.total <= 0 || c.freq1 <= 0 || c.freq2 <= 0 || c.window <= 0 || c.joint < 0) return s;
  const double o = static_cast<double>(c.joint);
  const double f1 = static_cast<double>(c.freq1);
  const double f2 = static_cast<double>(c.freq2);
  const double n = static_cast<double>(c.total);
  // The contingency table of window tokens: row 1 the w·f1 tokens near word 1, row 2 the rest;
  // column 1 word 2, column 2 other words. A collocate counted within the overlapping windows of
  // several nodes may be counted more often than it occurs, and windows may hold more tokens than
  // the corpus: cells that would be negative are taken as 0.
  const double r1 = static_cast<double>(c.window) * f1;
  const double r2 = n - r1;
  const double o12 = std::max(0.0, r1 - o);
  const double o21 = std::max(0.0, f2 - o);
  const double o22 = std::max(0.0, r2 - o21);
  const double e = f1 * f2 * static_cast<double>(c.window) / n;

  auto at = [&](TRelationshipStats k) -> double& { return s[static_cast<size_t>(k)]; };
  at(TRelationshipStats::Dice) = 2 * o / (f1 + f2);
  if (o > 0) {
    at(TRelationshipStats::MutualInfo) = std::log2(o / e);
    at(TRelationshipStats::MI3) = std::log2(o * o * o / e);
    at(TRelationshipStats::TScore) = (o - e) / std::sqrt(o);
  }
  at(TRelationshipStats::ZScore) = (o - e) / std::sqrt(e);
  {
    // Expected cells from the margins of the table as it stands.
    const double c1 = o + o21, c2 = o12 + o22, rr1 = o + o12, rr2 = o21 + o22, nn = rr1 + rr2;
    if (nn > 0) {
      const double g = 2 * (Term(o, rr1 * c1 / nn) + Term(o12, rr1 * c2 / nn) + Term(o21, rr2 * c1 / nn) +
                            Term(o22, rr2 * c2 / nn));
      at(TRelationshipStats::LogLikelihood) = std::max(0.0, g);
    }
  }
  if (r2 > 0) {
    // Zero counts are taken as 0.5, as for key words.
    const double a = o > 0 ? o : 0.5;
    const double b = o21 > 0 ? o21 : 0.5;
    at(TRelationshipStats::LogRatio) = std::log2((a / r1) / (b / r2));
    at(TRelationshipStats::DeltaPA) = o / r1 - o21 / r2;
  }
  at(TRelationshipStats::CProbA) = o / r1;
  at(TRelationshipStats::CProbB) = o / f2;
  if (n > f2) at(TRelationshipStats::DeltaPB) = o / f2 - o12 / (n - f2);
  return s;
}

double RelationshipComputation(TRelationshipStats stat, const TRelationshipCounts& c) {
  return RelationshipStatistics(c)[static_cast<size_t>(stat)];
}

}  // namespace orvel
