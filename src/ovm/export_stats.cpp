/*
 * Exports the statistics list's columns and cells, and computes a 2x2 key-word table's effect
 * sizes and expected values from the counts a, b, c and d. Cell looks each column up by its own
 * number. KWEffectSizes and ContingencyOf depend only on their arguments and return their default
 * values when the counts cannot form a table.
 */
#include "ovm/export_stats.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace orvel {

std::vector<ExportColumn> StatsExportSource::Columns() const {
  std::vector<ExportColumn> out;
  for (const auto& c : cols_) {
    // Every column goes out visible: numeric with decimals becomes Decimal, other numeric columns
    // Integer, the rest Text.
    const ExportCellKind kind = !c.numeric ? ExportCellKind::Text
                                : c.decimals ? ExportCellKind::Decimal
                                             : ExportCellKind::Integer;
    out.push_back({c.name, c.number, kind, true});
  }
  return out;
}

ExportCell StatsExportSource::Cell(size_t row, size_t column_index) const {
  const auto& col = cols_.at(column_index);
  const TStatsCell s = stats_.Cell(row, col.number);
  ExportCell c;
  if (!col.numeric) {
    c.text = s.text;
  } else {
    c.value = s.value;
    // The cast cuts integers toward zero, so 12.9 shows as 12; a cell without a value keeps empty
    // text.
    if (s.HasValue()) c.text = col.decimals ? fmt::format("{:.2f}", s.value) : fmt::format("{}", static_cast<int64_t>(s.value));
  }
  return c;
}

TKWEffectSizes KWEffectSizes(int64_t a, int64_t b, int64_t c, int64_t d) {
  TKWEffectSizes e;
  // Impossible counts, such as an empty corpus or a count above its corpus size, return the
  // defaults: 0 %DIFF and odds ratio 1.
  if (c <= 0 || d <= 0 || a < 0 || b < 0 || a > c || b > d) return e;
  const double A = a > 0 ? static_cast<double>(a) : 0.5, B = b > 0 ? static_cast<double>(b) : 0.5;
  const double C = static_cast<double>(c), D = static_cast<double>(d);
  // With a = 10, b = 5 and c = d = 1000: ra = 0.01, rb = 0.005, %DIFF = 100 and the log2 ratio is
  // 1.
  const double ra = A / C, rb = B / D;
  e.pct_diff = (ra - rb) / rb * 100.0;
  // Wald interval of ln(ra / rb) (Katz's log method), in log2 units.
  constexpr double kZ95 = 1.959963984540054;
  const double lr = std::log2(ra / rb);
  const double se = std::sqrt(std::max(0.0, 1 / A - 1 / C + 1 / B - 1 / D)) / std::numbers::ln2;
  e.log_ratio_low = lr - kZ95 * se;
  e.log_ratio_high = lr + kZ95 * se;
  double o11 = static_cast<double>(a), o12 = static_cast<double>(b);
  double o21 = static_cast<double>(c - a), o22 = static_cast<double>(d - b);
  // In the same example no cell is zero, so OR = 10 x 995 / (5 x 990), about 2.01.
  if (a == 0 || b == 0 || c == a || d == b) {
    o11 += 0.5;
    o12 += 0.5;
    o21 += 0.5;
    o22 += 0.5;
  }
  e.odds_ratio = (o11 * o22) / (o12 * o21);
  return e;
}

TContingency ContingencyOf(int64_t a, int64_t b, int64_t c, int64_t d) {
  TContingency t;
  if (c < 0 || d < 0 || a < 0 || b < 0 || a > c || b > d) return t;
  t.o11 = a;
  t.o12 = b;
  t.o21 = c - a;
  t.o22 = d - b;
  const long double n = static_cast<long double>(c) + static_cast<long double>(d);
  if (n <= 0) return t;
  const long double row1 = static_cast<long double>(a) + b, row2 = n - row1;
  // Expected value = row total x corpus size / n: in the same example e11 = e12 = 7.5 and e21 =
  // e22 = 992.5.
  t.e11 = static_cast<double>(row1 * c / n);
  t.e12 = static_cast<double>(row1 * d / n);
  t.e21 = static_cast<double>(row2 * c / n);
  t.e22 = static_cast<double>(row2 * d / n);
  return t;
}

}  // namespace orvel
