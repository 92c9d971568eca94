#include "ovm/export_stats.h"

#include <fmt/format.h>

namespace orvel {

std::vector<ExportColumn> StatsExportSource::Columns() const {
  std::vector<ExportColumn> out;
  for (const auto& c : cols_) {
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
    if (s.HasValue()) c.text = col.decimals ? fmt::format("{:.2f}", s.value) : fmt::format("{}", static_cast<int64_t>(s.value));
  }
  return c;
}

}  // namespace orvel
