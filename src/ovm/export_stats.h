#pragma once
// The statistics list as an export source; the cells of a 2x2 table and the effect sizes that
// key-word and relationship rows export beside their significance.
#include <cstdint>

#include "ovm/export.h"
#include "ovm/stats_list.h"

namespace orvel {

// Effect sizes of the same 2x2 table (docs/statistics.md, "Effect sizes"). A zero count is taken
// as 0.5 in %DIFF and the log ratio's interval, as in the log ratio itself; the odds ratio adds
// 0.5 to all four cells when any is zero (Haldane and Anscombe).
struct TKWEffectSizes {
  double pct_diff = 0;     // (a/c - b/d) / (b/d) x 100
  double odds_ratio = 1;   // a (d - b) / (b (c - a))
  double log_ratio_low = 0, log_ratio_high = 0;  // 95 % confidence interval of the log ratio
};
TKWEffectSizes KWEffectSizes(int64_t a, int64_t b, int64_t c, int64_t d);

// The four cells of the 2x2 table and their expected values: the word and every other word, in
// the study corpus (a, c - a) and in the reference corpus (b, d - b).
struct TContingency {
  int64_t o11 = 0, o12 = 0, o21 = 0, o22 = 0;
  double e11 = 0, e12 = 0, e21 = 0, e22 = 0;
};
TContingency ContingencyOf(int64_t a, int64_t b, int64_t c, int64_t d);

class StatsExportSource : public ExportSource {
 public:
  explicit StatsExportSource(const TOVStatsList& stats) : stats_(stats), cols_(stats.Columns()) {}
  std::string ListTypeName() const override { return "statistics"; }
  std::vector<ExportColumn> Columns() const override;
  size_t RowCount() const override { return stats_.RowCount(); }
  ExportCell Cell(size_t row, size_t column_index) const override;
  size_t EntryCount() const override { return stats_.Count(); }

 private:
  const TOVStatsList& stats_;
  std::vector<TStatsColumn> cols_;
};

// Notes as a one-column list.
class NotesExportSource : public ExportSource {
 public:
  explicit NotesExportSource(const std::vector<std::string>& notes) : notes_(notes) {}
  std::string ListTypeName() const override { return "notes"; }
  std::vector<ExportColumn> Columns() const override { return {{"Notes", 1, ExportCellKind::Text, true}}; }
  size_t RowCount() const override { return notes_.size(); }
  ExportCell Cell(size_t row, size_t) const override {
    ExportCell c;
    c.text = notes_.at(row);
    return c;
  }

 private:
  const std::vector<std::string>& notes_;
};

}  // namespace orvel
