#pragma once
// The statistics list as an export source.
#include "ovm/export.h"
#include "ovm/stats_list.h"

namespace orvel {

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
