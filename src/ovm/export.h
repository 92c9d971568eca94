#pragma once
// Exporting any list: tab-delimited text (UTF-16 LE with a byte-order mark), XML (UTF-8), RTF
// and spreadsheets (.xlsx). A list is seen through ExportSource: columns, rows and cells as its
// grid shows them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovm/base_list.h"
#include "platform/safe_save.h"

namespace orvel {

enum class ExportCellKind { Text, Integer, Decimal };

struct ExportColumn {
  std::string heading;  // UTF-8
  int number = 0;       // the column's own number
  ExportCellKind kind = ExportCellKind::Text;
  bool visible = true;
};

struct ExportCell {
  std::string text;     // as shown (numbers formatted); UTF-8
  double value = kNoValue;  // numbers; kNoValue: blank
  std::string prefix;   // affixes belonging to the cell, shown apart in colour
  std::string suffix;
  bool bracketed = false;
  int32_t search_word_position = 0;  // > 0: a concordance search word at this position
  int32_t search_word_length = 0;
  std::string TextWithAffixes() const { return prefix + text + suffix; }
};

enum class ExportRowKind { Normal, LemmaVariant, Deleted };

// A line of column totals: its label and one value per column (kNoValue: none for that column).
struct ExportTotalLine {
  std::string label;
  std::vector<double> values;
};

class ExportSource {
 public:
  virtual ~ExportSource() = default;
  virtual std::string ListTypeName() const = 0;
  virtual std::vector<ExportColumn> Columns() const = 0;
  virtual size_t RowCount() const = 0;  // data rows (headings not counted)
  virtual bool RowExportable(size_t /*row*/) const { return true; }
  virtual ExportRowKind RowKind(size_t /*row*/) const { return ExportRowKind::Normal; }
  virtual ExportCell Cell(size_t row, size_t column_index) const = 0;
  virtual size_t EntryCount() const { return RowCount(); }
  // Lines of column totals shown above the headings of a spreadsheet and after the rows of a
  // printed table; none for most lists.
  virtual std::vector<ExportTotalLine> ColumnTotalLines() const { return {}; }
  // Where the rows come from, as name and value pairs (the program and its version, the corpora
  // and their sizes, the settings); exports write them beside the rows. Empty: none written.
  virtual std::vector<std::pair<std::string, std::string>> Provenance() const { return {}; }
};

// Provenance items every export source builds its own from, so that the same facts read the
// same way in every list's export.
using ProvenanceItems = std::vector<std::pair<std::string, std::string>>;
// ("Program", "orvel <version>"): the first item of every list's provenance.
std::pair<std::string, std::string> ProgramProvenance();
// "NAME: 1234 running words, 5 texts"; the name and its colon left out when empty, the texts when
// below 0.
std::string CorpusProvenance(std::string_view name, int64_t running_words, int64_t texts);
// Settings lines joined by "; ", the tabs and blanks around each taken off.
std::string SettingsProvenance(const std::vector<std::string>& lines);
// One ("Note", line) item for each line of a data set's notes (none for nullptr), blanks taken off.
void AppendNotesProvenance(ProvenanceItems& items, const std::vector<std::string>* notes);

struct ExportSettings {
  bool all_columns = true;
  std::vector<int> chosen_columns;  // column numbers, when not all
  bool include_hidden = false;
  std::string caption = "Orvel Tools";
  std::string opened_filename;
  // Texts written under the title of a spreadsheet, each merged across the title's width (at
  // most two: the rows between the title and the headings).
  std::vector<std::string> header_lines;
  uint32_t text_colour = 0x000000;
  uint32_t heading_colour = 0x000080;
  uint32_t prefix_colour = 0x808080;
  uint32_t suffix_colour = 0x008000;
};

// Indices (into Columns()) of the columns exported.
std::vector<size_t> ExportedColumns(const ExportSource& list, const ExportSettings& settings);

// One line per row (headings first), cells joined by tabs, lines ended by CR LF; UTF-16 LE with
// a byte-order mark. False (and no file) when no data row is exportable.
bool SaveListAsTXT(const ExportSource& list, const std::filesystem::path& file, const ExportSettings& settings = {});
// <Name="LIST";Value="word list"> and <Name="TOTAL ENTRIES";Value="123">.
std::array<std::string, 2> ExportAsTabDelimitedTextHeaders(const ExportSource& list);

std::string XmlElementName(std::string_view text, int column);
std::string XmlEscape(std::string_view text);
bool SaveListAsXML(const ExportSource& list, const std::filesystem::path& file, const ExportSettings& settings = {});
bool SaveListAsRTF(const ExportSource& list, const std::filesystem::path& file, const ExportSettings& settings = {});
// The sheet named after the list type; title merged across min(100, max(7, columns)) columns in
// row 0, the header lines merged in rows 1 and 2, the column-total lines from row 3, then the
// headings (row 3 plus the total lines) and the rows; numbers as numbers ("#,##0", "#,##0.00"),
// affixes coloured. More than two header lines is an Error.
bool SaveListAsExcel(const ExportSource& list, const std::filesystem::path& file, const ExportSettings& settings = {});

// Base name for plain-text exports of a whole data set:
// folder/tool_<opened stem>_OV8_(exported_yyyy_mm_dd_hh_nn).
std::string SetupPlainTextExportFilename(const std::filesystem::path& folder, const std::string& tool,
                                         const std::filesystem::path& opened, const std::string& stamp = {});
// Saves one list (or, with `notes`, the notes) of a data set as base + "__" + NAME + ".txt", adds
// the name to `series` and returns the header lines for it.
std::vector<std::string> ExportedDetailsOfAList(const std::string& base, std::vector<std::filesystem::path>& series,
                                                const ExportSource* list, const std::vector<std::string>* notes,
                                                const std::string& list_type_name);
// One list of a data set in a series export: the name its file is called by (the list type's
// name) and its rows, or the data set's notes.
struct SeriesPart {
  std::string name;
  const ExportSource* list = nullptr;
  const std::vector<std::string>* notes = nullptr;
};
// The whole data set as a series of tab-delimited files: each part saved as base + "__" + NAME +
// ".txt" (a list with no exportable row is left out), then base + ".txt", the series' contents:
// for each file written, <Name="FILE";Value="..."> and the file's header lines. Returns the files
// written, the contents last. An Error when no part was written.
std::vector<std::filesystem::path> SaveDataSetAsTextSeries(const std::string& base, std::span<const SeriesPart> parts);

// Writes `lines` as UTF-16 LE text with a byte-order mark (safely: temporary file, rename).
void SaveLinesAsUtf16(const std::filesystem::path& file, const std::vector<std::string>& lines);

// The rows of `list` ordered by column `column_index` (numbers by value, text by its bytes);
// ties keep their order; `descending` reverses the sense, not the ties. Blank numbers come last
// in either sense.
std::vector<size_t> SortedRowOrder(const ExportSource& list, size_t column_index, bool descending);

}  // namespace orvel
