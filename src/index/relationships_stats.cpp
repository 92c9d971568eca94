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

double RelationshipTrials(const TRelationshipCounts& c) {
  if (c.window <= 0) return 0;
  const double m = static_cast<double>(c.total) / static_cast<double>(c.window);
  return std::max(m, static_cast<double>(c.freq1 + c.freq2 - c.joint));
}

std::optional<TRelationshipCells> RelationshipContingency(const TRelationshipCounts& c) {
  if (c.total <= 0 || c.freq1 <= 0 || c.freq2 <= 0 || c.window <= 0 || c.joint < 0) return std::nullopt;
  // The joint count pairs occurrences one to one, so it is never above either frequency; a count
  // that is (from an older list) is taken as the smaller frequency rather than giving a table
  // with negative cells.
  const int64_t joint = std::min({c.joint, c.freq1, c.freq2});
  const double o = static_cast<double>(joint);
  const double f1 = static_cast<double>(c.freq1);
  const double f2 = static_cast<double>(c.freq2);
  // The table of M window-sized trials (docs/statistics.md, "The contingency table").
  const double m = RelationshipTrials({joint, c.freq1, c.freq2, c.total, c.window});
  TRelationshipCells t;
  t.trials = m;
  t.o11 = o;
  t.o12 = f1 - o;
  t.o21 = f2 - o;
  t.o22 = m - f1 - f2 + o;
  t.e11 = f1 * f2 / m;
  t.e12 = f1 * (m - f2) / m;
  t.e21 = (m - f1) * f2 / m;
  t.e22 = (m - f1) * (m - f2) / m;
  return t;
}

std::array<double, kRelationshipStatCount> RelationshipStatistics(const TRelationshipCounts& c) {
  std::array<double, kRelationshipStatCount> s{};
  const auto cells = RelationshipContingency(c);
  if (!cells) return s;
  const TRelationshipCells& t = *cells;
  const double o = t.o11, o12 = t.o12, o21 = t.o21, m = t.trials, e = t.e11;
  const double f1 = static_cast<double>(c.freq1), f2 = static_cast<double>(c.freq2);

  auto at = [&](TRelationshipStats k) -> double& { return s[static_cast<size_t>(k)]; };
  at(TRelationshipStats::Dice) = 2 * o / (f1 + f2);
  if (o > 0) {
    at(TRelationshipStats::MutualInfo) = std::log2(o / e);
    at(TRelationshipStats::MI3) = std::log2(o * o * o / e);
    at(TRelationshipStats::TScore) = (o - e) / std::sqrt(o);
  }
  at(TRelationshipStats::ZScore) = (o - e) / std::sqrt(e);
  at(TRelationshipStats::LogLikelihood) =
      std::max(0.0, 2 * (Term(o, t.e11) + Term(o12, t.e12) + Term(o21, t.e21) + Term(t.o22, t.e22)));
  if (m > f1) {
    // Zero counts are taken as 0.5, as for key words.
    const double a = o > 0 ? o : 0.5;
    const double b = o21 > 0 ? o21 : 0.5;
    at(TRelationshipStats::LogRatio) = std::log2((a / f1) / (b / (m - f1)));
    at(TRelationshipStats::DeltaPA) = o / f1 - o21 / (m - f1);
  }
  at(TRelationshipStats::CProbA) = o / f1;
  at(TRelationshipStats::CProbB) = o / f2;
  if (m > f2) at(TRelationshipStats::DeltaPB) = o / f2 - o12 / (m - f2);
  return s;
}

double RelationshipComputation(TRelationshipStats stat, const TRelationshipCounts& c) {
  return RelationshipStatistics(c)[static_cast<size_t>(stat)];
}

}  // namespace orvel
