/*
 * Prints word lists, statistics, export sources, relationships and key words as a table, TSV, JSON
 * or CSV through PrintGridRows or PrintGrid. Each printer turns its list's columns into GridColumn
 * headings and decimals, takes the row count from RowsShown, and fills rows in a callback that
 * writes cells to a GridRowSink. A number equal to kNoValue prints blank. In table format, wide
 * 2x2-table cells are dropped or long joined cells are clipped, while the other formats carry
 * every column. ConsistencySourceFor and RelationshipsSourceFor choose an ExportSource for a
 * --view name, or return null.
 */
#include "cli/list_print.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "compare/detailed_consistency.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "wordlist/list_file_grid.h"

namespace orvel::cli {

namespace {

// When `order` is given, its size replaces `count`, and a `top` of zero or less means no limit.
// For example, count 500 with top 20 and no order gives 20, and with top 0 gives 500.
size_t RowsShown(size_t count, int64_t top, std::span<const size_t> order) {
  const size_t n = order.empty() ? count : order.size();
  return top > 0 ? std::min<size_t>(n, static_cast<size_t>(top)) : n;
}

// Text columns stay textual and every other kind is numeric; Integer columns get 0 decimals and
// the other numeric kinds get 2.
std::vector<GridColumn> GridColumnsOf(const std::vector<ExportColumn>& cols) {
  std::vector<GridColumn> out;
  out.reserve(cols.size());
  for (const auto& c : cols) {
    out.push_back({c.heading, c.kind != ExportCellKind::Text, c.kind == ExportCellKind::Integer ? 0 : 2});
  }
  return out;
}

// The kNoValue marker is tested first and becomes a blank cell; a whole number is truncated toward
// zero by the cast.
void PutNumber(GridRowSink& sink, double v, bool whole) {
  if (v == kNoValue) sink.Blank();
  else if (whole) sink.Whole(static_cast<int64_t>(v));
  else sink.Real(v);
}

// The start of a long cell of joined entries, cut at a space, with the number there are.
std::string Clipped(const std::string& cell, size_t joined) {
  // kWidth is counted in bytes, not characters. For example, in a 100-byte cell whose last space
  // at or before byte 60 is at byte 52, the result is the first 52 bytes followed by " ... (N in
  // all)".
  constexpr size_t kWidth = 60;
  if (cell.size() <= kWidth) return cell;
  size_t cut = cell.rfind(' ', kWidth);
  // With no space, or only a leading one, the cut falls hard at byte 60, and the loop below then
  // backs off UTF-8 continuation bytes (10xxxxxx) so that no character is split.
  if (cut == std::string::npos || cut == 0) cut = kWidth;
  while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return cell.substr(0, cut) + fmt::format(" ... ({} in all)", joined);
}

}  // namespace

void PrintWordList(std::ostream& out, const TOVWordList& list, bool by_frequency, OutputFormat format,
                   int64_t top, std::span<const size_t> order) {
  const std::vector<ExportColumn> cols = WordListGridColumns(list);
  const std::vector<GridColumn> gcols = GridColumnsOf(cols);
  const size_t n = RowsShown(list.Count(), top, order);
  // The window is passed to Converted_Freq_Overall to map a row to an entry index; in alphabetical
  // order it is 0.
  const int window = by_frequency ? kFrequencyWindow : 0;
  // A phrase frame may have thousands of clusters joined under it: a table shows the first few
  // and how many there are (TSV and JSON carry them all).
  const bool clipped = format == OutputFormat::Table && list.based_on_clusters;
  // Rows are made as they are printed: no grid of the whole list is kept. Rows may be made on two
  // threads at once: the list is only read, and each thread has its own word buffer.
  PrintGridRows(out, format, gcols, n, [&](size_t r, GridRowSink& sink) {
    thread_local std::string word;
    // With an order, `r` is a position in it and `row` is the list row it names; the row number
    // and every cell come from `row`.
    const size_t row = order.empty() ? r : order[r];
    if (order.empty()) {
      // In frequency order the entries lie anywhere in memory: fetch the rows ahead.
      constexpr size_t kAhead = 8;
      // Rows 24, 16 and 8 ahead are requested, with 0, 1 and 2 as the last argument. Each request
      // is guarded so that it never runs past the shown rows.
      if (r + 3 * kAhead < n) list.PrefetchRow(r + 3 * kAhead, by_frequency, 0);
      if (r + 2 * kAhead < n) list.PrefetchRow(r + 2 * kAhead, by_frequency, 1);
      if (r + kAhead < n) list.PrefetchRow(r + kAhead, by_frequency, 2);
    }
    // The entry is read only for its joined count and category, which decide whether the lemma and
    // set cells are blank.
    const TWordlistEntry& e =
        list.Entry(static_cast<size_t>(list.Converted_Freq_Overall(static_cast<int64_t>(row), window)));
    for (const ExportColumn& c : cols) {
      switch (c.number) {
        // The row column is 1-based and numbers the list row, so an ordered print shows the rows'
        // own numbers, not 1..n.
        case wl_col::kRow: sink.Whole(static_cast<int64_t>(row + 1)); break;
        case wl_col::kWord:
          word.clear();
          list.AppendWordUtf8(row, by_frequency, word);
          sink.Text(word);
          break;
        case wl_col::kLemmas:
          // A numeric lemma column prints the joined figure as a whole number, and only table
          // output of cluster-based lists is clipped.
          if (e.JoinedCount() == 0) sink.Blank();
          else if (c.kind != ExportCellKind::Text) PutNumber(sink, list.NumericalData(c.number, row, by_frequency), true);
          else if (clipped) sink.Text(Clipped(list.Cell(row, c.number, by_frequency), e.JoinedCount()));
          else sink.Text(list.Cell(row, c.number, by_frequency));
          break;
        case wl_col::kSet:
          if (e.category.empty()) sink.Blank();
          else sink.Text(list.Cell(row, c.number, by_frequency));
          break;
        default:
          if (c.kind == ExportCellKind::Text) sink.Text(list.Cell(row, c.number, by_frequency));
          else PutNumber(sink, list.NumericalData(c.number, row, by_frequency), c.kind == ExportCellKind::Integer);
      }
    }
  });
}

void PrintStats(std::ostream& out, const TOVStatsList& stats, OutputFormat format, int64_t top,
                std::span<const size_t> order) {
  const std::vector<TStatsColumn> cols = stats.Columns();
  const size_t n = RowsShown(stats.RowCount(), top, order);
  auto row_at = [&](size_t r) { return order.empty() ? r : order[r]; };

  // Any format other than Table, and any layout other than Statistics, prints one text per row
  // with the columns as they are.
  if (format != OutputFormat::Table || stats.Layout() != StatsLayout::Statistics) {
    std::vector<GridColumn> gcols;
    // The decimals flag gives 2 places, otherwise 0.
    for (const auto& c : cols) gcols.push_back({c.name, c.numeric, c.decimals ? 2 : 0});
    PrintGridRows(out, format, gcols, n, [&](size_t r, GridRowSink& sink) {
      for (size_t k = 0; k < cols.size(); ++k) {
        const TStatsCell cell = stats.Cell(row_at(r), cols[k].number);
        if (!cols[k].numeric) sink.Text(cell.text);
        else PutNumber(sink, cell.value, !cols[k].decimals);
      }
    });
    return;
  }

  // One statistic a row, one text a column: the texts' names head the columns.
  std::vector<GridColumn> gcols{{"Statistic", false, 0}};
  // Each shown text becomes a column headed by its name, so `top` and `order` choose the columns
  // here, not the rows.
  for (size_t r = 0; r < n; ++r) gcols.push_back({stats.Cell(row_at(r), stats_col::kName).text, true, 0});
  std::vector<GridRow> rows;
  for (const auto& c : cols) {
    // Row and name are skipped because the names already head the columns.
    if (c.number == stats_col::kRow || c.number == stats_col::kName) continue;
    GridRow row{c.name};
    bool any = false;
    for (size_t r = 0; r < n; ++r) {
      const TStatsCell cell = stats.Cell(row_at(r), c.number);
      if (!cell.HasValue()) {
        row.emplace_back(std::monostate{});
        continue;
      }
      // A statistic's row is kept only if some text has a value above zero; a row that is all
      // blank or all zero is dropped.
      any = any || cell.value > 0;
      // Cells are preformatted with thousands separators, with two decimals and a "%" for
      // percentage statistics, or as a truncated integer.
      row.emplace_back(c.decimals ? FixedWithThousands(cell.value, 2) + (stats.IsPercentage(c.number) ? "%" : "")
                                  : WithThousands(static_cast<int64_t>(cell.value)));
    }
    if (any) rows.push_back(std::move(row));
  }
  PrintGrid(out, format, gcols, rows);
}

void PrintSource(std::ostream& out, const ExportSource& source, OutputFormat format, int64_t top,
                 std::span<const size_t> order) {
  const std::vector<ExportColumn> cols = source.Columns();
  const size_t n = RowsShown(source.RowCount(), top, order);
  // Lines of column totals follow the rows: the label in the first text column, each numeric
  // column's total.
  const std::vector<ExportTotalLine> totals = source.ColumnTotalLines();
  const auto first_text = std::find_if(cols.begin(), cols.end(),
                                       [](const ExportColumn& c) { return c.kind == ExportCellKind::Text; });
  // The callback is asked for n rows plus one per totals line, and positions at n and beyond are
  // the totals.
  PrintGridRows(out, format, GridColumnsOf(cols), n + totals.size(), [&](size_t r, GridRowSink& sink) {
    if (r >= n) {
      const ExportTotalLine& line = totals[r - n];
      for (size_t k = 0; k < cols.size(); ++k) {
        // The label goes only in the first text column; with no text column, first_text is end()
        // and the label is not printed.
        if (cols.begin() + static_cast<std::ptrdiff_t>(k) == first_text) sink.Text(line.label);
        else if (cols[k].kind == ExportCellKind::Text) sink.Text("");
        else {
          // A totals line shorter than the columns leaves the rest blank.
          const double v = k < line.values.size() ? line.values[k] : kNoValue;
          // A total is printed whole when it has no fractional part, whatever the column's kind.
          PutNumber(sink, v, v == std::floor(v));
        }
      }
      return;
    }
    const size_t row = order.empty() ? r : order[r];
    for (size_t k = 0; k < cols.size(); ++k) {
      const ExportCell c = source.Cell(row, k);
      if (cols[k].kind == ExportCellKind::Text) sink.Text(c.TextWithAffixes());
      else PutNumber(sink, c.value, cols[k].kind == ExportCellKind::Integer);
    }
  });
}

std::unique_ptr<ExportSource> ConsistencySourceFor(T_WholeWordlistHolder& holder, const std::string& view) {
  const TDetailedConsistencyList* list = ConsistencyListOf(holder);
  // Naming "consistency" or "relations" for another list type throws, while "freq" and "alpha"
  // fall back to null for lists that aren't consistency lists, as do any other views.
  const bool asked = view == "consistency" || view == "relations";
  if (list == nullptr) {
    if (asked) throw SettingError("--view " + view + " is for consistency lists; this is a " + ListTypeName(holder.ListType()));
    return nullptr;
  }
  if (view == "relations") return std::make_unique<RelationsExportSource>(list->relations);
  if (asked || view == "freq" || view == "alpha") return std::make_unique<ConsistencyExportSource>(*list);
  return nullptr;
}

// --- relationships ---

std::unique_ptr<ExportSource> RelationshipsSourceFor(T_WholeWordlistHolder& holder, const std::string& view) {
  // Same rule as ConsistencySourceFor: only "relationships" throws for a wrong list type, and
  // "freq" and "alpha" pick this source when the list fits.
  const TRelationshipsList* list = RelationshipsListOf(holder);
  const bool asked = view == "relationships";
  if (list == nullptr) {
    if (asked) throw SettingError("--view relationships is for relationships lists; this is a " + ListTypeName(holder.ListType()));
    return nullptr;
  }
  if (asked || view == "freq" || view == "alpha") {
    return std::make_unique<RelationshipsExportSource>(*list, &holder.Notes());
  }
  return nullptr;
}

void PrintRelationships(std::ostream& out, const TRelationshipsList& list, OutputFormat format, int64_t top,
                        std::span<const size_t> order) {
  const RelationshipsExportSource source(list);
  std::vector<ExportColumn> cols = source.Columns();
  // A table on a terminal stays readable without the cells of the pairs' 2x2 tables; TSV, JSON
  // and CSV carry every column.
  if (format == OutputFormat::Table) {
    // The removal relies on the 2x2 cells being numbered contiguously from kO11 to kE22.
    std::erase_if(cols, [](const ExportColumn& c) { return c.number >= rel_col::kO11 && c.number <= rel_col::kE22; });
  }
  std::vector<GridColumn> gcols = GridColumnsOf(cols);
  for (size_t k = 0; k < cols.size(); ++k) {
    // A negative stat marks a column that is not a statistic, which keeps the decimals from
    // GridColumnsOf. Dice and the statistics from CProbA on get 4 decimals and the others get 3.
    const int stat = RelationshipColumnStat(cols[k].number);
    const bool small = stat == static_cast<int>(TRelationshipStats::Dice) || stat >= static_cast<int>(TRelationshipStats::CProbA);
    if (stat >= 0) gcols[k].decimals = small ? 4 : 3;
  }
  const size_t n = RowsShown(list.Count(), top, order);
  PrintGridRows(out, format, gcols, n, [&](size_t r, GridRowSink& sink) {
    const size_t row = order.empty() ? r : order[r];
    for (size_t k = 0; k < cols.size(); ++k) {
      const int c = cols[k].number;
      if (c == rel_col::kRow) sink.Whole(static_cast<int64_t>(row + 1));
      else if (cols[k].kind == ExportCellKind::Text) sink.Text(list.Cell(row, c));
      else PutNumber(sink, list.NumericalData(c, row), cols[k].kind == ExportCellKind::Integer);
    }
  });
}

namespace {

// The key words without the cells of their 2x2 tables: a table on a terminal stays readable;
// TSV and JSON carry every column.
class KeyWordsTableSource final : public ExportSource {
 public:
  // keep_ holds the indices into all_'s columns that lie outside kO11..kE22, in their original
  // order.
  explicit KeyWordsTableSource(const TKeyWordList& list) : all_(list) {
    const auto cols = all_.Columns();
    for (size_t k = 0; k < cols.size(); ++k) {
      if (cols[k].number < kw_col::kO11 || cols[k].number > kw_col::kE22) keep_.push_back(k);
    }
  }
  std::string ListTypeName() const override { return all_.ListTypeName(); }
  std::vector<ExportColumn> Columns() const override {
    const auto cols = all_.Columns();
    std::vector<ExportColumn> out;
    for (size_t k : keep_) out.push_back(cols[k]);
    return out;
  }
  size_t RowCount() const override { return all_.RowCount(); }
  // The shown column index is mapped through keep_, and at() throws for an index beyond the kept
  // columns.
  ExportCell Cell(size_t row, size_t column_index) const override { return all_.Cell(row, keep_.at(column_index)); }

 private:
  KeyWordsExportSource all_;
  std::vector<size_t> keep_;
};

}  // namespace

// Both sources feed PrintSource, so ordering, `top` and totals lines behave the same; only the
// column set differs.
void PrintKeyWords(std::ostream& out, const TKeyWordList& list, OutputFormat format, int64_t top,
                   std::span<const size_t> order) {
  if (format == OutputFormat::Table) {
    PrintSource(out, KeyWordsTableSource(list), format, top, order);
  } else {
    PrintSource(out, KeyWordsExportSource(list), format, top, order);
  }
}

}  // namespace orvel::cli
