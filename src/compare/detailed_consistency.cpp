/*
 * Keeps the consistency list, which gives each word one frequency per compared word list, together
 * with a list of file-pair relations, and turns both into export cells. Rows are added blank or
 * merged through JoinPairs. FinalUpdate then derives each row's total and its most frequent
 * column; ComputeColumnTotals first sums every column, so that the most frequent column is judged
 * by share. ShowConsistencyCells chooses raw values, percentages or shares of the column totals,
 * and ListCell works out one cell under that choice for ConsistencyExportSource to format.
 */
#include "compare/detailed_consistency.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/string_io.h"
#include "wordlist/list_file.h"
#include "wordlist/list_kinds.h"

namespace orvel {

// Twice the matches over the sum of both totals, or 0 when that sum is not above 0. For example,
// 30 matches between totals of 100 and 50 give 60/150 = 0.4.
double Dice_Coefficient(int64_t matches, int64_t total1, int64_t total2) {
  const int64_t sum = total1 + total2;
  return sum > 0 ? 2.0 * static_cast<double>(matches) / static_cast<double>(sum) : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Entries

int32_t TDetailedConsistencyEntry::MainWordFrequency() const {
  // row_total is unsigned 32-bit, so a total above INT32_MAX is capped rather than turned
  // negative.
  return static_cast<int32_t>(std::min<uint32_t>(data.row_total, INT32_MAX));
}

// Every field is cleared, but the frequency vector keeps its old length, all zeros, so the row
// still has one cell per list.
void TDetailedConsistencyEntry::ZeroTheDataRec() {
  const size_t n = data.freqs.size();
  data = {};
  data.freqs.assign(n, 0);
}

// ---------------------------------------------------------------------------------------------
// Relations list

TDetailedConsistencyRelationsList::TDetailedConsistencyRelationsList()
    : TOVBaseDataClass(list_type::kConsistencyRelations) {
  version = kConsistencyRelationsVersion;
}

// Position of the pair (i, j), with i < j < n, when pairs are laid out row by row above the
// diagonal. With n = 4: (0,1) is 0, (0,3) is 2, (1,2) is 1*(8-1-1)/2 + 0 = 3, and (2,3) is 5.
size_t TDetailedConsistencyRelationsList::PairIndex(size_t i, size_t j, size_t n) {
  // Pairs before row i: (n-1) + (n-2) + ... + (n-i).
  return i * (2 * n - i - 1) / 2 + (j - i - 1);
}

// Any column not named in the switch sorts by the relation value.
void TDetailedConsistencyRelationsList::SortByColumn(int column, bool ascending) {
  auto key_less = [column](const TInterFileRelation& a, const TInterFileRelation& b) {
    switch (column) {
      case dcr_col::kFile1: return a.file1_name < b.file1_name;
      case dcr_col::kFile2: return a.file2_name < b.file2_name;
      case dcr_col::kTotal1: return a.file1_Total < b.file1_Total;
      case dcr_col::kTotal2: return a.file2_total < b.file2_total;
      case dcr_col::kMatches: return a.word_type_matches < b.word_type_matches;
      default: return a.relation < b.relation;
    }
  };
  // Descending order swaps the arguments rather than negating the result, so the stable sort still
  // keeps rows with equal keys in their present order.
  std::stable_sort(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) {
    return ascending ? key_less(a->data, b->data) : key_less(b->data, a->data);
  });
}

// ---------------------------------------------------------------------------------------------
// Consistency list

TDetailedConsistencyList::TDetailedConsistencyList() : TOVBaseLemmaMatchCapableList(list_type::kConsistency) {
  version = kConsistencyListVersion;
  SetTextFormat(kUtf16TextFormat);
}

TDetailedConsistencyList::~TDetailedConsistencyList() = default;

void TDetailedConsistencyList::Clear() {
  entries_.clear();
  relations.Clear();
  list_running_words.clear();
  column_totals.clear();
  headings.clear();
  has_column_totals = false;
  // The range starts empty, so the first WidenValues call sets both ends.
  smallest_value = INT32_MAX;
  largest_value = 0;
}

void TDetailedConsistencyList::WidenValues(int32_t v) {
  smallest_value = std::min(smallest_value, v);
  largest_value = std::max(largest_value, v);
}

// Pads or cuts each row's frequencies to n cells, then picks its most frequent column and sums its
// total. With column totals, a count is judged as a percentage of its column: counts {5, 5} over
// totals {100, 50} give 5 and 10, so column 1 wins. Without totals both values are 5 and column 0
// wins, since only a strictly bigger value replaces the first.
void TDetailedConsistencyList::FinalUpdate(size_t n) {
  for (auto& e : entries_) {
    auto& d = e->data;
    d.freqs.resize(n, 0);
    double best = 0;
    int16_t most = 0;
    uint64_t total = 0;
    for (size_t j = 0; j < n; ++j) {
      const int32_t c = d.freqs[j];
      const int32_t ct = j < column_totals.size() ? column_totals[j] : 0;
      const double v = ct > 0 ? static_cast<double>(c) * 100.0 / ct : static_cast<double>(c);
      if (j == 0 || v > best) {
        best = v;
        most = static_cast<int16_t>(j);
      }
      total += static_cast<uint64_t>(std::max(c, 0));
    }
    // The sum of the non-negative counts must fit the unsigned 32-bit row_total; a larger sum
    // stops the update with an Error naming the word.
    if (total > UINT32_MAX) {
      throw Error(fmt::format("the total of \"{}\" over all lists ({}) is too big for a list row", ToUtf8(d.word),
                              total));
    }
    d.most_frequent_column = most;
    d.row_total = static_cast<uint32_t>(total);
  }
}

// Sums in 64 bits so that overflowing the 32-bit column total can be caught. Cells beyond a row's
// own frequency count are skipped.
void TDetailedConsistencyList::ComputeColumnTotals() {
  const size_t n = NLists();
  std::vector<int64_t> sums(n, 0);
  for (const auto& e : entries_) {
    for (size_t j = 0; j < n && j < e->data.freqs.size(); ++j) sums[j] += e->data.freqs[j];
  }
  column_totals.assign(n, 0);
  for (size_t j = 0; j < n; ++j) {
    if (sums[j] > INT32_MAX) throw Error(fmt::format("the total of list column {} ({}) is too big", j + 1, sums[j]));
    column_totals[j] = static_cast<int32_t>(sums[j]);
  }
  has_column_totals = true;
  // Every row's most frequent column is judged again, now by its share of the column totals.
  FinalUpdate(n);
}

std::vector<ExportColumn> TDetailedConsistencyList::Columns() const {
  std::vector<ExportColumn> cols = {{"N", dc_col::kRow, ExportCellKind::Integer},
                                    {"Word", dc_col::kWord, ExportCellKind::Text},
                                    {"Total", dc_col::kTotal, ExportCellKind::Integer},
                                    {"Lists", dc_col::kLists, ExportCellKind::Integer},
                                    {"Lemmas", dc_col::kLemmas, ExportCellKind::Integer},
                                    {"Set", dc_col::kSet, ExportCellKind::Text}};
  // Percentages or column totals make every list column a decimal share, headed with " %" or " per
  // million".
  const bool shares = percentages || has_column_totals;
  for (size_t k = 0; k < NLists(); ++k) {
    std::string h = k < headings.size() && !headings[k].empty() ? ToUtf8(headings[k]) : fmt::format("List {}", k + 1);
    if (shares) h += per_million ? " per million" : " %";
    // The number kFirstList + k is how Cell and SortByColumn find list k again.
    cols.push_back({h, dc_col::kFirstList + static_cast<int>(k), shares ? ExportCellKind::Decimal : ExportCellKind::Integer});
  }
  return cols;
}

TConsistencyCell TDetailedConsistencyList::ListCell(size_t row, size_t k) const {
  TConsistencyCell cell;
  const auto& d = entries_.at(row)->data;
  // A row with no total, or a list the row has no cell for, gives a default cell.
  if (d.row_total == 0 || k >= d.freqs.size()) return cell;
  const double scale = per_million ? 1e6 : 100.0;
  double v = d.freqs[k];
  cell.value = v;
  if (percentages) {
    // Percentages are of the list's running words when known, otherwise of the row's own total: 20
    // hits in a list of 10,000 running words give 0.2 %, or 2000 per million.
    const double base = k < list_running_words.size() && list_running_words[k] > 0
                            ? static_cast<double>(list_running_words[k])
                            : static_cast<double>(d.row_total);
    cell.value = v * scale / base;
    cell.percent = true;
  }
  // Column totals win over percentages when both are on: 20 hits in a column totalling 400 give 5
  // %.
  if (has_column_totals && k < column_totals.size() && column_totals[k] > 0) {
    cell.value = v * scale / column_totals[k];
    cell.percent = true;
    cell.column_total = true;
  }
  cell.most_frequent = static_cast<int>(k) == d.most_frequent_column;
  return cell;
}

void TDetailedConsistencyList::SortByColumn(int column, bool ascending) {
  // Ties fall back on the word in code-unit order, so the result never depends on the input order.
  auto key = [&](const TDetailedConsistency_rec_Jan2020& d) -> double {
    switch (column) {
      case dc_col::kTotal: return d.row_total;
      case dc_col::kLists: return d.n_wlist_files;
      default: {
        const size_t k = static_cast<size_t>(column - dc_col::kFirstList);
        return column >= dc_col::kFirstList && k < d.freqs.size() ? d.freqs[k] : 0;
      }
    }
  };
  std::stable_sort(entries_.begin(), entries_.end(), [&](const auto& pa, const auto& pb) {
    // Swapping the rows gives descending order. The tie-break below uses pa and pb unswapped, so
    // equal keys stay in ascending word order in both directions.
    const auto& a = ascending ? *pa : *pb;
    const auto& b = ascending ? *pb : *pa;
    if (column == dc_col::kRow || column == dc_col::kWord) return a.data.word < b.data.word;
    if (column == dc_col::kSet) {
      if (a.category != b.category) return a.category < b.category;
    } else if (column == dc_col::kLemmas) {
      // The lemma count is the joined forms plus the lemma count stored in the row.
      const auto la = a.JoinedCount() + a.data.lemma_count, lb = b.JoinedCount() + b.data.lemma_count;
      if (la != lb) return la < lb;
    } else {
      const double ka = key(a.data), kb = key(b.data);
      if (ka != kb) return ka < kb;
    }
    return pa->data.word < pb->data.word;
  });
  // Records the list column sorted by, when it is one, and the first sort stage.
  if (column >= dc_col::kFirstList) sort_list_columns[0] = column - dc_col::kFirstList;
  stages_[0] = {column, column, ascending};
}

std::vector<std::string> TDetailedConsistencyList::DetailsOfCurrentSettings() const {
  return {fmt::format("Minimum overall frequency = {}", settings.min_overall),
          fmt::format("Minimum individual frequency = {}", settings.min_individual),
          fmt::format("Minimum number of word lists = {}", settings.min_lists)};
}

std::u16string TDetailedConsistencyList::ObjectText(const TOVBaseListObject& entry, bool) const {
  return std::u16string(entry.MainWordOnly());
}

void TDetailedConsistencyList::SetItemFrequency(size_t i, int64_t frequency) {
  // The frequency must fit the unsigned 32-bit row_total. at() also throws for a row index out of
  // range.
  if (frequency < 0 || frequency > UINT32_MAX) {
    throw Error(fmt::format("the total {} of \"{}\" does not fit a list row", frequency, ToUtf8(entries_.at(i)->data.word)));
  }
  entries_.at(i)->data.row_total = static_cast<uint32_t>(frequency);
}

TOVBaseListObject& TDetailedConsistencyList::AddABlankEntryWithMainWord(std::u16string_view word) {
  TDetailedConsistency_rec_Jan2020 d;
  d.word = std::u16string(word);
  // One zero cell per list, so a new row has the same width as the others.
  d.freqs.assign(NLists(), 0);
  entries_.push_back(std::make_unique<TDetailedConsistencyEntry>(std::move(d)));
  // The entry is held through a unique_ptr, so the returned reference stays valid when entries_
  // grows.
  return *entries_.back();
}

void TDetailedConsistencyList::JoinPairs(std::span<const std::pair<TOVBaseListObject*, TOVBaseListObject*>> head_form) {
  // Maps each entry's address to its row, so each form named in head_form is found in one lookup.
  std::unordered_map<const TOVBaseListObject*, size_t> where;
  for (size_t i = 0; i < entries_.size(); ++i) where[entries_[i].get()] = i;
  std::vector<bool> moved(entries_.size(), false);
  for (const auto& [head, form] : head_form) {
    auto it = where.find(form);
    // A form is skipped if it is not in this list, was already joined, or is its own head, so each
    // row is moved at most once.
    if (it == where.end() || moved[it->second] || head == form) continue;
    moved[it->second] = true;
    head->Join(std::move(entries_[it->second]));
  }
  // The gaps left by the moved rows are closed in place, keeping the order of the rest.
  size_t out = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!moved[i]) entries_[out++] = std::move(entries_[i]);
  }
  entries_.resize(out);
}

size_t TDetailedConsistencyList::Zap() {
  const size_t before = entries_.size();
  std::erase_if(entries_, [](const auto& e) { return e->deleted; });
  return before - entries_.size();
}

ConsistencyCells ConsistencyCellsFromName(std::string_view name) {
  if (name == "values") return ConsistencyCells::values;
  if (name == "percent") return ConsistencyCells::percent;
  if (name == "column-totals") return ConsistencyCells::column_totals;
  throw SettingError(fmt::format("consistency cells must be values, percent or column-totals, not \"{}\"", name));
}

void ShowConsistencyCells(TDetailedConsistencyList& list, ConsistencyCells cells, bool per_million) {
  list.per_million = per_million;
  list.percentages = cells == ConsistencyCells::percent;
  // Choosing column totals recomputes them each time, so they follow the present rows.
  if (cells == ConsistencyCells::column_totals) {
    list.ComputeColumnTotals();
  } else if (list.has_column_totals) {
    // The most frequent column goes back to being judged on the values themselves.
    list.has_column_totals = false;
    list.column_totals.clear();
    list.FinalUpdate(list.NLists());
  }
}

void ApplyConsistencyDisplay(TDetailedConsistencyList& list, const SettingsStore& store) {
  ShowConsistencyCells(list, ConsistencyCellsFromName(store.values().consistency_cells),
                       store.GetDisplayWordsPerMillion());
}

TDetailedConsistencyList* ConsistencyListOf(T_WholeWordlistHolder& holder) {
  auto* main = dynamic_cast<TConsistencyHolderList*>(holder.MainList());
  // Gives nullptr unless the main list is a consistency holder and the holder's type also says
  // consistency.
  return main && holder.ListType() == list_type::kConsistency ? main->list.get() : nullptr;
}

void PrepareForConsistencyFiles(T_WholeWordlistHolder& holder) {
  holder.SetMainList(std::make_unique<TConsistencyHolderList>());
}

namespace {
// Constructed at static initialisation, registering the preparer for consistency list files.
const ListKindRegistration kConsistencyKind{{list_type::kConsistency, &PrepareForConsistencyFiles}};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Export sources

ExportCell ConsistencyExportSource::Cell(size_t row, size_t column_index) const {
  ExportCell c;
  // column_index counts the chosen columns; its number maps it back to a dc_col value.
  const int col = columns_.at(column_index).number;
  const auto& e = list_.Entry(row);
  const auto& d = e.data;
  // Whole numbers print without decimals, truncated toward zero; other values print with the given
  // number of decimals.
  auto number = [&](double v, int decimals) {
    c.value = v;
    c.text = decimals == 0 ? fmt::format("{}", static_cast<int64_t>(v)) : fmt::format("{:.{}f}", v, decimals);
  };
  switch (col) {
    case dc_col::kRow: number(static_cast<double>(row + 1), 0); break;
    case dc_col::kWord: c.text = ToUtf8(d.word); break;
    case dc_col::kTotal:
      // A row with a zero total leaves Total, Lists and Lemmas blank.
      if (d.row_total > 0) number(d.row_total, 0);
      break;
    case dc_col::kLists:
      if (d.row_total > 0 && list_.ShowsListCount()) number(d.n_wlist_files, 0);
      break;
    case dc_col::kLemmas:
      if (d.row_total > 0 && (e.JoinedCount() > 0 || d.lemma_count > 0)) {
        number(static_cast<double>(e.JoinedCount() + d.lemma_count), 0);
      }
      break;
    case dc_col::kSet: c.text = ToUtf8(e.category); break;
    default: {
      const TConsistencyCell cell = list_.ListCell(row, static_cast<size_t>(col - dc_col::kFirstList));
      // Shares print with two decimals and raw counts as whole numbers; a row's most frequent cell
      // is marked as bracketed.
      if (cell.value != kNoValue) number(cell.value, cell.percent ? 2 : 0);
      if (cell.most_frequent && cell.value != kNoValue) c.bracketed = true;
    }
  }
  return c;
}

std::vector<ExportTotalLine> ConsistencyExportSource::ColumnTotalLines() const {
  // Only a list showing column totals gets a totals line. Columns with no total keep kNoValue.
  if (!list_.has_column_totals) return {};
  ExportTotalLine line{"Column totals", std::vector<double>(columns_.size(), kNoValue)};
  for (size_t i = 0; i < columns_.size(); ++i) {
    const int col = columns_[i].number;
    if (col == dc_col::kTotal) {
      double sum = 0;
      for (size_t r = 0; r < list_.Count(); ++r) sum += list_.Entry(r).data.row_total;
      line.values[i] = sum;
    } else if (col >= dc_col::kFirstList) {
      const auto k = static_cast<size_t>(col - dc_col::kFirstList);
      if (k < list_.column_totals.size()) line.values[i] = list_.column_totals[k];
    }
  }
  return {line};
}

std::vector<ExportColumn> RelationsExportSource::Columns() const {
  return {{"N", dcr_col::kRow, ExportCellKind::Integer},
          {"File 1", dcr_col::kFile1, ExportCellKind::Text},
          {"Total 1", dcr_col::kTotal1, ExportCellKind::Integer},
          {"File 2", dcr_col::kFile2, ExportCellKind::Text},
          {"Total 2", dcr_col::kTotal2, ExportCellKind::Integer},
          {"Matches", dcr_col::kMatches, ExportCellKind::Integer},
          {"Relation", dcr_col::kRelation, ExportCellKind::Decimal}};
}

ExportCell RelationsExportSource::Cell(size_t row, size_t column_index) const {
  ExportCell c;
  const auto& d = list_.Entry(row).data;
  auto whole = [&](int64_t v) {
    c.value = static_cast<double>(v);
    c.text = fmt::format("{}", v);
  };
  switch (static_cast<int>(column_index)) {
    case dcr_col::kRow: whole(static_cast<int64_t>(row + 1)); break;
    case dcr_col::kFile1: c.text = ToUtf8(d.file1_name); break;
    case dcr_col::kTotal1: whole(d.file1_Total); break;
    case dcr_col::kFile2: c.text = ToUtf8(d.file2_name); break;
    case dcr_col::kTotal2: whole(d.file2_total); break;
    case dcr_col::kMatches: whole(d.word_type_matches); break;
    default:
      // The shortest decimal that reads back as the stored float, not its longer double form.
      c.value = std::strtod(fmt::format("{}", d.relation).c_str(), nullptr);
      // The text is rounded to three decimals, while the value keeps the float's shortest exact
      // form.
      c.text = fmt::format("{:.3f}", d.relation);
  }
  return c;
}

}  // namespace orvel
