/*
 * Writes an ExportSource (a list seen as headed columns of cells) as tab-delimited UTF-16 text,
 * XML, RTF or an xlsx workbook, and writes a whole data set as a series of text files plus an
 * index file. Each list saver returns false without writing when no row is exportable. Otherwise
 * it picks its columns through ExportedColumns and streams the rows through Pieces inside
 * SaveFileAtomically; the spreadsheet goes through XlsxWriter instead. Provenance pairs from the
 * source are placed differently in each format. SortedRowOrder gives a row order and leaves the
 * list untouched.
 */
#include "ovm/export.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "ovm/base_list.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/locale.h"
#include "platform/version.h"
#include "platform/xlsx_writer.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

std::string CellText(const ExportCell& c) {
  std::string s;
  // The search-word marker is added only when both position and length are positive.
  if (c.search_word_position > 0 && c.search_word_length > 0) {
    s = fmt::format("(search_word_position {}, length {}) ", c.search_word_position, c.search_word_length);
  }
  s += c.TextWithAffixes();
  return s;
}

std::string Upper(std::string s) {
  // Works on each byte with std::toupper; it is used for the list-type part of the series file
  // names.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Text handed to a save's writer in pieces of about a megabyte, so an export of any size is never
// held whole.
class Pieces {
 public:
  explicit Pieces(ByteWriter& w) : w_(w) {}
  std::string& str() { return buf_; }
  void MaybeFlush() {
    // Checked only between lines, so one piece can go past 1 MiB by up to one line.
    if (buf_.size() >= kPiece) Flush();
  }
  void Flush() {
    w_.PutBytes(std::span(reinterpret_cast<const uint8_t*>(buf_.data()), buf_.size()));
    buf_.clear();
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  ByteWriter& w_;
  std::string buf_;
};

// One line as UTF-16 LE with CR LF.
void AppendUtf16Line(std::string& bytes, std::string_view utf8_line) {
  // The line is converted to UTF-16 first, so each code unit, surrogates included, becomes two
  // little-endian bytes.
  std::u16string u = FromUtf8(utf8_line);
  u += u"\r\n";
  for (char16_t c : u) {
    uint8_t two[2];
    StoreLE<uint16_t>(two, c);
    bytes.append(reinterpret_cast<const char*>(two), 2);
  }
}

bool AnyExportable(const ExportSource& list) {
  // Stops at the first exportable row; an empty list, or one whose rows are all excluded, gives
  // false.
  for (size_t r = 0; r < list.RowCount(); ++r) {
    if (list.RowExportable(r)) return true;
  }
  return false;
}

}  // namespace

std::vector<size_t> ExportedColumns(const ExportSource& list, const ExportSettings& settings) {
  std::vector<size_t> out;
  const auto cols = list.Columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    // A column is taken when all columns are wanted or its number is in chosen_columns; a hidden
    // column also needs include_hidden. The result holds indexes into Columns(), not column
    // numbers.
    const bool chosen = settings.all_columns ||
                        std::find(settings.chosen_columns.begin(), settings.chosen_columns.end(), cols[i].number) !=
                            settings.chosen_columns.end();
    if (chosen && (cols[i].visible || settings.include_hidden)) out.push_back(i);
  }
  return out;
}

void SaveLinesAsUtf16(const fs::path& file, const std::vector<std::string>& lines) {
  SaveFileAtomically(file, [&](ByteWriter& w) {
    Pieces out(w);
    // The FF FE byte-order mark tells readers the file is UTF-16 LE.
    out.str() = "\xFF\xFE";
    for (const auto& line : lines) {
      AppendUtf16Line(out.str(), line);
      out.MaybeFlush();
    }
    out.Flush();
  });
}

// --- provenance ---

std::pair<std::string, std::string> ProgramProvenance() { return {"Program", VersionText()}; }

std::string CorpusProvenance(std::string_view name, int64_t running_words, int64_t texts) {
  // Name "Study" with 100 running words and 4 texts gives "Study: 100 running words, 4 texts"; a
  // negative text count leaves out the texts part.
  std::string out = name.empty() ? std::string() : fmt::format("{}: ", name);
  out += fmt::format("{} running words", running_words);
  if (texts >= 0) out += fmt::format(", {} texts", texts);
  return out;
}

namespace {

std::string_view Trimmed(std::string_view line) {
  const size_t from = line.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  // A line of only spaces and tabs gives an empty view, which the callers skip.
  return line.substr(from, line.find_last_not_of(" \t") - from + 1);
}

}  // namespace

std::string SettingsProvenance(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    const std::string_view t = Trimmed(line);
    // Blank lines are dropped; the others are joined with "; ", with no separator in front.
    if (!t.empty()) out += (out.empty() ? "" : "; ") + std::string(t);
  }
  return out;
}

void AppendNotesProvenance(ProvenanceItems& items, const std::vector<std::string>* notes) {
  if (notes == nullptr) return;
  for (const auto& line : *notes) {
    const std::string_view t = Trimmed(line);
    if (!t.empty()) items.emplace_back("Note", std::string(t));
  }
}

// --- tab-delimited text ---

bool SaveListAsTXT(const ExportSource& list, const fs::path& file, const ExportSettings& settings) {
  if (!AnyExportable(list)) return false;
  const auto cols = list.Columns();
  const auto which = ExportedColumns(list, settings);
  SaveFileAtomically(file, [&](ByteWriter& w) {
    Pieces out(w);
    out.str() = "\xFF\xFE";
    std::string head;
    // The heading line is tab-separated, with no leading tab.
    for (size_t k = 0; k < which.size(); ++k) head += (k ? "\t" : "") + cols[which[k]].heading;
    AppendUtf16Line(out.str(), head);
    for (size_t r = 0; r < list.RowCount(); ++r) {
      if (!list.RowExportable(r)) continue;
      std::string line;
      for (size_t k = 0; k < which.size(); ++k) {
        const ExportCell c = list.Cell(r, which[k]);
        std::string t = CellText(c);
        // Bracketed cells, and hidden columns (present only with include_hidden), are written
        // inside angle brackets.
        if (c.bracketed || !cols[which[k]].visible) t = "<" + t + ">";
        line += (k ? "\t" : "") + t;
      }
      // Every row ends with a tab, so each row has one more field, either empty or holding its
      // row-kind marker.
      line += '\t';
      switch (list.RowKind(r)) {
        case ExportRowKind::LemmaVariant: line += "<lemma variant>"; break;
        case ExportRowKind::Deleted: line += "<deleted>"; break;
        default: break;
      }
      AppendUtf16Line(out.str(), line);
      out.MaybeFlush();
    }
    // Provenance after the rows, so the first line stays the headings a spreadsheet reads.
    const auto about = list.Provenance();
    if (!about.empty()) {
      // A blank line separates the rows from the provenance lines.
      AppendUtf16Line(out.str(), "");
      for (const auto& [name, value] : about)
        AppendUtf16Line(out.str(), fmt::format("<Name=\"{}\";Value=\"{}\">", name, value));
    }
    out.Flush();
  });
  return true;
}

std::array<std::string, 2> ExportAsTabDelimitedTextHeaders(const ExportSource& list) {
  return {fmt::format("<Name=\"{}\";Value=\"{}\">", "LIST", list.ListTypeName()),
          fmt::format("<Name=\"{}\";Value=\"{}\">", "TOTAL ENTRIES", list.EntryCount())};
}

// --- XML ---

namespace {

// Characters an XML 1.0 name may hold (NameStartChar, and NameChar after the first).
bool XmlNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool XmlNameChar(char32_t c) {
  return XmlNameStartChar(c) || c == '-' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         c == 0x203F || c == 0x2040;
}

// Characters XML 1.0 allows in text at all (no other control characters, no lone surrogates).
bool XmlTextChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

// Heading "Freq. %" in column 3 gives "Col_3_Freq_Percent": the full stop and the space become one
// "_", and "%" becomes "Percent".
std::string XmlElementName(std::string_view text, int column) {
  std::string name = column > 0 ? fmt::format("Col_{}_", column) : std::string();
  // A separator: one "_", never two in a row, none at the start or the end.
  auto separate = [&](bool last) {
    // No separator is added when it would come last, when the name is still empty, or when the
    // name already ends in "_".
    if (!last && !name.empty() && name.back() != '_') name += '_';
  };
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    const bool last = i == n;
    const std::string_view bytes = text.substr(static_cast<size_t>(from), static_cast<size_t>(i - from));
    // U8_NEXT gives a negative code for a malformed UTF-8 sequence, and it is treated like a
    // separator.
    if (c < 0) separate(last);
    else if (c == '#') name += "Num";
    else if (c == '%') name += "Percent";
    else if (c == '.') separate(last);  // a name may hold a full stop, but ours keep it as a separator
    else if (XmlNameStartChar(static_cast<char32_t>(c))) name += bytes;
    else if (XmlNameChar(static_cast<char32_t>(c))) {
      // "2nd" with column 0 gives "_2nd": "2" may follow a name's first character but cannot begin
      // one.
      if (name.empty()) name += '_';  // a name cannot start with a digit or "-"
      name += bytes;
    } else {
      separate(last);  // a space, a quote, "/", "(", ... cannot stand in a name
    }
  }
  // Text with nothing usable in it, such as "()" with column 0, gives "_".
  if (name.empty()) name = "_";
  return name;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  // Working in UTF-16 with U16_NEXT lets a single check cover each code point, with a surrogate
  // pair read as one.
  const std::u16string u = FromUtf8(text);
  const auto n = static_cast<int32_t>(u.size());
  for (int32_t i = 0; i < n;) {
    const int32_t from = i;
    UChar32 c;
    U16_NEXT(u.data(), i, n, c);
    switch (c) {
      case u'"': out += "&quot;"; break;
      case u'&': out += "&amp;"; break;
      case u'<': out += "&lt;"; break;
      case u'>': out += "&gt;"; break;
      default:
        // The backslash and the range 160 to 255 are written as decimal references: é becomes
        // &#233;.
        if (c == u'\\' || (c >= 160 && c <= 255)) {
          out += fmt::format("&#{};", static_cast<unsigned>(c));
        } else if (!XmlTextChar(static_cast<char32_t>(c))) {
          // Lone surrogates, and control characters other than tab, LF and CR, fall here.
          out += "\xEF\xBF\xBD";  // no XML file may hold it, even as a number: U+FFFD instead
        } else {
          // Any other code point is written back as its own UTF-8 bytes.
          out += ToUtf8(std::u16string_view(u).substr(static_cast<size_t>(from), static_cast<size_t>(i - from)));
        }
    }
  }
  return out;
}

bool SaveListAsXML(const ExportSource& list, const fs::path& file, const ExportSettings& settings) {
  if (!AnyExportable(list)) return false;
  const auto cols = list.Columns();
  std::vector<size_t> which;
  // Unlike the text export, XML never writes hidden columns, even with include_hidden.
  for (size_t i : ExportedColumns(list, settings)) {
    if (cols[i].visible) which.push_back(i);
  }
  // The caption and the list type name become the two outer elements, so they also pass through
  // XmlElementName.
  const std::string root = XmlElementName(settings.caption, 0);
  const std::string type = XmlElementName(list.ListTypeName(), 0);
  SaveFileAtomically(file, [&](ByteWriter& w) {
    Pieces pieces(w);
    std::string& out = pieces.str();
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n<" + type + ">\n";
    const auto about = list.Provenance();
    if (!about.empty()) {
      out += "\t<Provenance>\n";
      for (const auto& [name, value] : about) {
        out += "\t\t<Item Name=\"" + XmlEscape(name) + "\" Value=\"" + XmlEscape(value) + "\"/>\n";
      }
      out += "\t</Provenance>\n";
    }
    // n counts only the exported rows, so the elements run Row_0, Row_1, ... with no gaps where
    // rows are skipped.
    for (size_t r = 0, n = 0; r < list.RowCount(); ++r) {
      if (!list.RowExportable(r)) continue;
      const std::string row = fmt::format("Row_{}", n++);
      out += "\t<" + row + ">\n";
      for (size_t i : which) {
        // Element names carry the 1-based index into Columns(), so two columns with the same
        // heading still get different names.
        const std::string el = XmlElementName(cols[i].heading, static_cast<int>(i) + 1);
        out += "\t\t<" + el + ">" + XmlEscape(CellText(list.Cell(r, i))) + "</" + el + ">\n";
      }
      out += "\t</" + row + ">\n";
      pieces.MaybeFlush();
    }
    out += "</" + type + ">\n</" + root + ">";
    pieces.Flush();
  });
  return true;
}

// --- RTF ---

namespace {

std::string RtfEscape(std::string_view text) {
  std::string out;
  for (char16_t c : FromUtf8(text)) {
    // RTF's special characters \, { and } are escaped with a backslash; a tab becomes the \tab
    // control word.
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\tab ";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\u{}?", static_cast<int16_t>(c));
    }
  }
  return out;
}

std::string RtfColour(uint32_t c) {
  // Red is read from bits 16 to 23, green from 8 to 15 and blue from 0 to 7.
  return fmt::format("\\red{}\\green{}\\blue{};", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

}  // namespace

bool SaveListAsRTF(const ExportSource& list, const fs::path& file, const ExportSettings& settings) {
  if (!AnyExportable(list)) return false;
  const auto cols = list.Columns();
  std::vector<size_t> which;
  for (size_t i : ExportedColumns(list, settings)) {
    if (cols[i].visible) which.push_back(i);
  }
  SaveFileAtomically(file, [&](ByteWriter& w) {
    Pieces pieces(w);
    std::string& out = pieces.str();
    // Colour 1: headings; 2: rows. Sizes are in half points: 24 = 12 pt, 20 = 10 pt.
    out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;" +
                      RtfColour(settings.heading_colour) + RtfColour(settings.text_colour) + "}\n";
    out += "\\pard\\plain\\f0\\fs24 " + RtfEscape(settings.caption) + "\\par\n";
    out += "\\fs24 " + RtfEscape(list.ListTypeName()) + "\\par\n";
    out += "\\fs24 " + RtfEscape(settings.opened_filename) + "\\par\n";
    // In RTF, provenance lines come before the column headings, in the smaller size.
    for (const auto& [name, value] : list.Provenance()) out += "\\fs20 " + RtfEscape(name + ": " + value) + "\\par\n";
    out += "\\cf1\\fs24 ";
    for (size_t i : which) out += RtfEscape(cols[i].heading) + "\\tab ";
    out += "\\par\n\\cf2\\fs20 ";
    for (size_t r = 0; r < list.RowCount(); ++r) {
      if (!list.RowExportable(r)) continue;
      // Every cell is followed by \tab, the last one included.
      for (size_t i : which) out += RtfEscape(CellText(list.Cell(r, i))) + "\\tab ";
      out += "\\par\n";
      pieces.MaybeFlush();
    }
    out += "}\n";
    pieces.Flush();
  });
  return true;
}

// --- spreadsheet ---

bool SaveListAsExcel(const ExportSource& list, const fs::path& file, const ExportSettings& settings) {
  // Checked before anything is written: the title takes row 0 and the header lines rows 1 and 2,
  // and totals or headings start at row 3.
  if (settings.header_lines.size() > 2) throw Error("a spreadsheet takes at most two header lines");
  if (!AnyExportable(list)) return false;
  const auto cols = list.Columns();
  std::vector<size_t> which;
  for (size_t i : ExportedColumns(list, settings)) {
    // Columns beyond XlsxWriter::kMaxColumns are left out rather than causing a failure.
    if (cols[i].visible && which.size() < XlsxWriter::kMaxColumns) which.push_back(i);
  }
  XlsxWriter x(file);
  const int decimal = x.AddFormat({"#,##0.00", settings.text_colour, false, false});
  const int integer = x.AddFormat({"#,##0", settings.text_colour, false, false});
  const int title = x.AddFormat({"@", settings.heading_colour, true, false});
  const int heading = x.AddFormat({"@", settings.heading_colour, true, true});
  x.AddSheet(list.ListTypeName());
  for (size_t k = 0; k < which.size(); ++k) {
    x.SetColumnWidth(static_cast<uint16_t>(k), static_cast<uint16_t>(k),
                     cols[which[k]].kind == ExportCellKind::Text ? 24 : 12);
  }
  const std::vector<ExportTotalLine> totals = list.ColumnTotalLines();
  std::string t = fmt::format("{} {}", VersionText(), list.ListTypeName());
  if (!totals.empty()) t += " (with column totals)";
  if (!settings.opened_filename.empty()) t += " (" + settings.opened_filename + ")";
  // The title spans at least 7 and at most 100 columns, so with 3 exported columns it still spans
  // 7.
  const auto span = static_cast<uint16_t>(std::min<size_t>(100, std::max<size_t>(7, which.size())));
  x.MergeCells(0, 0, static_cast<uint16_t>(span - 1), t, title);
  for (size_t h = 0; h < settings.header_lines.size(); ++h) {
    x.MergeCells(static_cast<uint32_t>(1 + h), 0, static_cast<uint16_t>(span - 1), settings.header_lines[h], title);
  }

  // Each total line: its label (and ": ") in the first text column, each numeric column's total
  // as a number in that column's format.
  const auto first_text = std::find_if(which.begin(), which.end(),
                                       [&](size_t i) { return cols[i].kind == ExportCellKind::Text; });
  uint32_t row = 3;
  for (const ExportTotalLine& line : totals) {
    for (size_t k = 0; k < which.size(); ++k) {
      const auto col = static_cast<uint16_t>(k);
      const size_t i = which[k];
      // The first text column holds the label; when no column is text, first_text is end() and no
      // label is written.
      if (which.begin() + static_cast<std::ptrdiff_t>(k) == first_text) {
        x.WriteString(row, col, line.label + ": ", heading);
        continue;
      }
      // values is indexed by the position in Columns(), not by the exported position; a short
      // vector leaves the later columns blank.
      const double v = i < line.values.size() ? line.values[i] : kNoValue;
      if (v == kNoValue || cols[i].kind == ExportCellKind::Text) continue;
      // Whole totals get the integer format and others two decimals: 1200 shows as 1,200 and 12.5
      // as 12.50.
      x.WriteNumber(row, col, v, v == std::floor(v) ? integer : decimal);
    }
    ++row;
  }
  for (size_t k = 0; k < which.size(); ++k) x.WriteString(row, static_cast<uint16_t>(k), cols[which[k]].heading, heading);
  for (size_t r = 0; r < list.RowCount(); ++r) {
    if (!list.RowExportable(r)) continue;
    // row is raised before each data row, so the first one lands just below the headings.
    ++row;
    for (size_t k = 0; k < which.size(); ++k) {
      const auto col = static_cast<uint16_t>(k);
      const ExportCell c = list.Cell(r, which[k]);
      switch (cols[which[k]].kind) {
        case ExportCellKind::Integer:
          // Integer cells are rounded to the nearest whole number; kNoValue leaves the cell blank.
          if (c.value != kNoValue) x.WriteNumber(row, col, static_cast<double>(std::llround(c.value)), integer);
          break;
        case ExportCellKind::Decimal:
          if (c.value != kNoValue) x.WriteNumber(row, col, c.value, decimal);
          break;
        case ExportCellKind::Text:
          // Prefix, word and suffix form one rich string, each run in its own colour.
          x.WriteRichString(row, col,
                            {{c.prefix, settings.prefix_colour},
                             {c.text, settings.text_colour},
                             {c.suffix, settings.suffix_colour}});
          break;
      }
    }
  }
  // Provenance on a sheet of its own, so the list's sheet stays a plain table.
  const auto about = list.Provenance();
  if (!about.empty()) {
    // A second sheet named provenance holds one name and value pair per row.
    x.AddSheet("provenance");
    x.SetColumnWidth(0, 0, 24);
    x.SetColumnWidth(1, 1, 60);
    uint32_t at = 0;
    for (const auto& [name, value] : about) {
      x.WriteString(at, 0, name, heading);
      x.WriteString(at, 1, value);
      ++at;
    }
  }
  x.Save();
  return true;
}

// --- plain-text export of a data set ---

std::string SetupPlainTextExportFilename(const fs::path& folder, const std::string& tool, const fs::path& opened,
                                         const std::string& stamp) {
  std::string when = stamp;
  // An empty stamp is replaced by the local time, to the minute.
  if (when.empty()) when = LocalTimeText("%Y_%m_%d_%H_%M");
  // Tool "wl", opened "a/b.lst" and stamp "T" give "wl_b_OV8_(exported_T)" in `folder`.
  return (folder / fmt::format("{}_{}_OV{}_(exported_{})", tool, opened.stem().string(), 8, when)).string();
}

std::vector<std::string> ExportedDetailsOfAList(const std::string& base, std::vector<fs::path>& series,
                                                const ExportSource* list, const std::vector<std::string>* notes,
                                                const std::string& list_type_name) {
  std::string name = list_type_name;
  // Spaces become underscores, so "key words" gives the file base__KEY_WORDS.txt.
  for (auto& c : name) c = c == ' ' ? '_' : c;
  const fs::path file = base + "__" + Upper(name) + ".txt";
  // Notes take precedence over a list: when notes are given, the list is not saved and the index
  // gets a NOTES entry.
  if (notes) {
    SaveLinesAsUtf16(file, *notes);
    series.push_back(file);
    return {fmt::format("<Name=\"{}\";Value=\"{}\">", "LIST", "NOTES")};
  }
  // A null list, or one with no exportable rows, adds no file and no headers.
  if (!list || !SaveListAsTXT(*list, file)) return {};
  series.push_back(file);
  const auto h = ExportAsTabDelimitedTextHeaders(*list);
  return {h[0], h[1]};
}

std::vector<fs::path> SaveDataSetAsTextSeries(const std::string& base, std::span<const SeriesPart> parts) {
  std::vector<fs::path> series;
  std::vector<std::string> contents;
  for (const SeriesPart& part : parts) {
    const size_t before = series.size();
    const std::vector<std::string> headers = ExportedDetailsOfAList(base, series, part.list, part.notes, part.name);
    if (series.size() == before) continue;  // nothing of it to write
    contents.push_back(fmt::format("<Name=\"FILE\";Value=\"{}\">", series.back().filename().string()));
    contents.insert(contents.end(), headers.begin(), headers.end());
  }
  // Throws before the index is written, so no index file is left without parts.
  if (series.empty()) throw Error("nothing to export: the data set has no exportable rows");
  const fs::path index = base + ".txt";
  SaveLinesAsUtf16(index, contents);
  // The index file is the last of the returned paths, after the part files it names.
  series.push_back(index);
  return series;
}

std::vector<size_t> SortedRowOrder(const ExportSource& list, size_t column_index, bool descending) {
  std::vector<size_t> order(list.RowCount());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // at() throws for an out-of-range column index before any sorting is done.
  const bool numeric = list.Columns().at(column_index).kind != ExportCellKind::Text;
  std::vector<ExportCell> keys;
  keys.reserve(order.size());
  // Each cell is fetched once up front, so the comparison never calls Cell.
  for (size_t r : order) keys.push_back(list.Cell(r, column_index));
  // A blank number (a measure not defined for the row) is no value: last whichever the sense.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (numeric && (keys[a].value == kNoValue || keys[b].value == kNoValue)) {
      // Two blank values compare equal, so stable_sort keeps them in their original order.
      return keys[a].value != kNoValue && keys[b].value == kNoValue;
    }
    const bool less = numeric ? keys[a].value < keys[b].value : keys[a].text < keys[b].text;
    const bool more = numeric ? keys[b].value < keys[a].value : keys[b].text < keys[a].text;
    // Descending uses the reversed comparison rather than negating `less`, so equal keys keep
    // their original order in either sense.
    return descending ? more : less;
  });
  return order;
}

}  // namespace orvel
