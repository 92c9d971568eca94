/*
 * Turns a word list into the rows and columns the export code prints, and copies display settings
 * from the store into a holder's lists. `WordListGridColumns` fixes the column set once;
 * `WordListExportSource` keeps a copy of it and, for each cell, maps the grid row to a list entry
 * through `EntryAt`. Numbers come from the list's `NumericalData` and text from its `Cell`, except
 * for the row number, the word with its affixes, and the lemma total, which are built here.
 */
#include "wordlist/list_file_grid.h"

#include <fmt/format.h>

#include "platform/locale.h"
#include "wordlist/holder.h"
#include "wordlist/list_file.h"

namespace orvel {

// Walks the list's columns in their own order and gives one export column each. The lemma column
// is the exception and becomes two columns sharing the same `number`: first the integer total,
// then the text of the forms.
std::vector<ExportColumn> WordListGridColumns(const TOVWordList& list) {
  std::vector<ExportColumn> out;
  for (const auto& c : list.Columns()) {
    if (c.number == wl_col::kLemmas) {
      // The heading of the number half is "Joined" when the list is built on clusters and "Lemma
      // freq." otherwise.
      out.push_back({list.based_on_clusters ? "Joined" : "Lemma freq.", c.number, ExportCellKind::Integer, true});
      out.push_back({c.name, c.number, ExportCellKind::Text, true});
      continue;
    }
    ExportCellKind kind = ExportCellKind::Text;
    if (c.numeric) {
      // Only the row, frequency and texts columns are whole numbers, plus a count column headed
      // exactly "Range". Every other numeric column is exported as a decimal.
      const bool whole = c.number == wl_col::kRow || c.number == wl_col::kFreq || c.number == wl_col::kTexts ||
                         (c.number == wl_col::kCount && c.name == "Range");
      kind = whole ? ExportCellKind::Integer : ExportCellKind::Decimal;
    }
    out.push_back({c.name, c.number, kind, true});
  }
  return out;
}

void ApplyDisplaySettings(T_WholeWordlistHolder& holder, const SettingsStore& store) {
  const bool per_million = store.GetDisplayWordsPerMillion();
  holder.WordList().display_per_million = per_million;
  const std::string& word_case = store.values().display_case;
  // Any case setting other than "lower" or "upper", the empty string included, shows words as
  // listed.
  holder.WordList().display_case = word_case == "lower"   ? TOVWordList::DisplayCase::lower
                                   : word_case == "upper" ? TOVWordList::DisplayCase::upper
                                                          : TOVWordList::DisplayCase::listed;
  // The statistics get the same per-million choice as the word list, so their ratios and the
  // frequency column agree.
  holder.Stats().SetWordsPerMillion(per_million);
  holder.WordList().relative_entropy_column = store.values().relative_entropy;
}

WordListExportSource::WordListExportSource(const TOVWordList& list, bool by_frequency,
                                           const std::vector<std::string>* notes)
    : list_(list), by_frequency_(by_frequency), notes_(notes), columns_(WordListGridColumns(list)) {}

ProvenanceItems WordListExportSource::Provenance() const {
  ProvenanceItems out{ProgramProvenance()};
  out.emplace_back("Corpus", CorpusProvenance({}, list_.TokenTotal(), list_.TextTotal()));
  out.emplace_back(list_.based_on_clusters ? "Clusters" : "Words", fmt::format("{} entries", list_.Count()));
  out.emplace_back("Settings", SettingsProvenance(list_.DetailsOfCurrentSettings()));
  // With two extra columns headed A and B, the line reads "...whole corpus; A, B over the texts",
  // followed by the suffix added below.
  std::string dispersion = "Dispersion: Juilland's D over equal divisions of the whole corpus";
  if (!list_.extra_columns.empty()) {
    std::string names;
    for (const auto& h : list_.extra_columns) names += (names.empty() ? "" : ", ") + ToUtf8(h);
    dispersion += "; " + names + " over the texts";
  }
  out.emplace_back("Dispersion", dispersion + " (docs/statistics.md)");
  AppendNotesProvenance(out, notes_);
  return out;
}

std::string WordListExportSource::ListTypeName() const { return orvel::ListTypeName(list_.ListType()); }

const TWordlistEntry& WordListExportSource::EntryAt(size_t row) const {
  // The list converts the grid row into an entry index. The window argument is `kFrequencyWindow`
  // in frequency order and 0 in alphabetical order, so the same row can name different entries in
  // the two orders.
  const auto i = static_cast<size_t>(list_.Converted_Freq_Overall(static_cast<int64_t>(row),
                                                                   by_frequency_ ? kFrequencyWindow : 0));
  return list_.Entry(i);
}

ExportRowKind WordListExportSource::RowKind(size_t row) const {
  return EntryAt(row).deleted ? ExportRowKind::Deleted : ExportRowKind::Normal;
}

ExportCell WordListExportSource::Cell(size_t row, size_t column_index) const {
  const ExportColumn& col = columns_.at(column_index);
  ExportCell c;
  if (col.number == wl_col::kRow) {
    // The row number is counted from 1 whatever the order, so row 0 is shown as "1".
    c.value = static_cast<double>(row + 1);
    c.text = std::to_string(row + 1);
    return c;
  }
  // Every non-text column gets its number here, before the word and lemma cases below pick their
  // text.
  if (col.kind != ExportCellKind::Text) c.value = list_.NumericalData(col.number, row, by_frequency_);
  if (col.number == wl_col::kWord) {
    // The word and its affixes apart (shown in their colours); joined they are the word column.
    const TWordlistEntry& e = EntryAt(row);
    auto shown = [&](std::u16string_view units) {
      // Units are turned into UTF-8 directly for a Unicode list; otherwise they are first decoded
      // through the list's code page.
      return list_.IsUnicode() ? ToUtf8(units) : ToUtf8(DecodeUnits8(units, list_.CodePage()));
    };
    c.text = shown(e.MainWordOnly());
    c.prefix = shown(e.MainWordPrefix());
    c.suffix = shown(e.MainWordSuffix());
    return c;
  }
  // This is the number half of the split lemma column. Its text is the whole part of the value, so
  // 12.0 gives "12". A cell holding `kNoValue` keeps an empty text.
  if (col.number == wl_col::kLemmas && col.kind == ExportCellKind::Integer) {
    if (c.value != kNoValue) c.text = fmt::format("{}", static_cast<int64_t>(c.value));
    return c;
  }
  // Every remaining column takes the list's own formatted text.
  c.text = list_.Cell(row, col.number, by_frequency_);
  return c;
}

}  // namespace orvel
