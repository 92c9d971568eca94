/*
 * Builds an .xlsx workbook with libxlsxwriter in a temporary file in the target's folder, and
 * renames it over the target only once Save has closed it without error. Impl holds the workbook,
 * the sheets in order of creation and the current sheet; a write before any AddSheet creates an
 * unnamed sheet. Cell formats are used by the index AddFormat returns, and one colour-only format
 * per colour is made on demand for rich-text parts. If Save was never reached, the destructor
 * closes the workbook and deletes the temporary file.
 */
#include "platform/xlsx_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <xlsxwriter.h>

#include "platform/errors.h"

namespace orvel {

namespace fs = std::filesystem;

struct XlsxWriter::Impl {
  fs::path path;
  std::string temp;
  lxw_workbook* wb = nullptr;
  std::vector<lxw_worksheet*> sheets;
  lxw_worksheet* ws = nullptr;
  std::vector<lxw_format*> formats;
  // Formats made for the colours of rich-text parts, one per colour.
  std::vector<std::pair<uint32_t, lxw_format*>> colour_formats;

  // Any index out of range, such as -1, gives nullptr: the library's default format.
  lxw_format* Format(int f) const {
    return f >= 0 && static_cast<size_t>(f) < formats.size() ? formats[static_cast<size_t>(f)] : nullptr;
  }
  // A linear search; each distinct colour gets one format for the life of the workbook.
  lxw_format* ColourFormat(uint32_t colour) {
    for (auto& [c, f] : colour_formats) {
      if (c == colour) return f;
    }
    lxw_format* f = workbook_add_format(wb);
    format_set_font_color(f, colour);
    colour_formats.emplace_back(colour, f);
    return f;
  }
  // Made on demand, so writing before AddSheet or saving with no sheet still has a sheet to use.
  lxw_worksheet* Sheet() {
    if (!ws) {
      ws = workbook_add_worksheet(wb, nullptr);
      sheets.push_back(ws);
    }
    return ws;
  }
  void Check(lxw_error err, const char* what) const {
    if (err != LXW_NO_ERROR) throw FileError(path.string(), std::string(what) + ": " + lxw_strerror(err));
  }
};

XlsxWriter::XlsxWriter(const fs::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A short temporary name of fixed length, so that every name the folder takes can be saved.
  impl_->temp = (folder / (".orvel-" + std::to_string(::getpid()) + ".xlsx")).string();
  impl_->wb = workbook_new(impl_->temp.c_str());
  if (!impl_->wb) throw FileError(path.string(), "cannot start a spreadsheet");
}

XlsxWriter::~XlsxWriter() {
  if (impl_ && impl_->wb) {
    // Never saved: free the workbook by closing it, then drop the partial file.
    workbook_close(impl_->wb);
    std::remove(impl_->temp.c_str());
  }
}

// An empty number format, a colour of 0 and false flags leave those attributes at the library's
// defaults. The returned index is what the Write and Merge calls take as `format`.
int XlsxWriter::AddFormat(const XlsxFormatSpec& spec) {
  lxw_format* f = workbook_add_format(impl_->wb);
  if (!spec.num_format.empty()) format_set_num_format(f, spec.num_format.c_str());
  if (spec.font_colour != 0) format_set_font_color(f, spec.font_colour);
  if (spec.bold) format_set_bold(f);
  if (spec.centred) format_set_align(f, LXW_ALIGN_CENTER);
  impl_->formats.push_back(f);
  return static_cast<int>(impl_->formats.size() - 1);
}

size_t XlsxWriter::AddSheet(const std::string& name) {
  std::string clean;
  for (char c : name) {
    // These are the characters that spreadsheet sheet names do not allow; each one becomes '_'.
    if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) clean += '_';
    else clean += c;
  }
  // The cut counts bytes, not characters.
  if (clean.size() > 31) clean.resize(31);
  while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xC0) == 0x80) clean.pop_back();
  if (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0x80)) clean.pop_back();
  // An empty name passes null, which lets the library choose a default sheet name.
  lxw_worksheet* ws = workbook_add_worksheet(impl_->wb, clean.empty() ? nullptr : clean.c_str());
  // The library returns null when it refuses the sheet name.
  if (!ws) throw FileError(impl_->path.string(), "cannot add the sheet \"" + clean + "\"");
  impl_->sheets.push_back(ws);
  // The new sheet becomes the target of later writes; the returned index is what SetActiveSheet
  // takes.
  impl_->ws = ws;
  return impl_->sheets.size() - 1;
}

void XlsxWriter::SetActiveSheet(size_t index) {
  // at() throws std::out_of_range for an index no AddSheet or lazy sheet gave. The sheet becomes
  // both the target of later writes and the sheet shown when the file is opened.
  impl_->ws = impl_->sheets.at(index);
  worksheet_activate(impl_->ws);
}

void XlsxWriter::WriteString(uint32_t row, uint16_t col, const std::string& text, int format) {
  // Empty text writes nothing, so the cell stays blank rather than holding an empty string.
  if (text.empty()) return;
  impl_->Check(worksheet_write_string(impl_->Sheet(), row, col, text.c_str(), impl_->Format(format)),
               "writing a cell");
}

void XlsxWriter::WriteNumber(uint32_t row, uint16_t col, double value, int format) {
  impl_->Check(worksheet_write_number(impl_->Sheet(), row, col, value, impl_->Format(format)), "writing a cell");
}

// Parts with empty text are dropped. Each part's format sets only its colour; `format` applies to
// the cell as a whole.
void XlsxWriter::WriteRichString(uint32_t row, uint16_t col, const std::vector<XlsxTextPart>& parts, int format) {
  std::vector<lxw_rich_string_tuple> tuples;
  for (const auto& p : parts) {
    if (!p.text.empty()) tuples.push_back({impl_->ColourFormat(p.colour), const_cast<char*>(p.text.c_str())});
  }
  if (tuples.empty()) return;
  if (tuples.size() == 1) {
    // A rich string needs two parts; one part is a plain cell in its colour.
    impl_->Check(worksheet_write_string(impl_->Sheet(), row, col, tuples[0].string, tuples[0].format),
                 "writing a cell");
    return;
  }
  std::vector<lxw_rich_string_tuple*> ptrs;
  for (auto& t : tuples) ptrs.push_back(&t);
  // The library reads the array up to a null entry.
  ptrs.push_back(nullptr);
  impl_->Check(worksheet_write_rich_string(impl_->Sheet(), row, col, ptrs.data(), impl_->Format(format)),
               "writing a rich-text cell");
}

void XlsxWriter::MergeCells(uint32_t row, uint16_t first_col, uint16_t last_col, const std::string& text,
                            int format) {
  impl_->Check(worksheet_merge_range(impl_->Sheet(), row, first_col, row, last_col, text.c_str(),
                                     impl_->Format(format)),
               "merging cells");
}

void XlsxWriter::SetColumnWidth(uint16_t first_col, uint16_t last_col, double width) {
  worksheet_set_column(impl_->Sheet(), first_col, last_col, width, nullptr);
}

void XlsxWriter::Save() {
  // This step needs a sheet, so one is added if none exists yet.
  impl_->Sheet();  // a workbook needs one sheet
  lxw_workbook* wb = impl_->wb;
  // The pointer is cleared before closing, so the destructor neither closes the workbook again nor
  // removes anything, whether Save then succeeds or throws.
  impl_->wb = nullptr;
  // errno is zeroed so that a non-zero value after the close comes from the close itself.
  errno = 0;
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) {
    // The library's own texts guess at a cause ("Usually a permissions error"); the system's
    // reason, when there is one (a full disk, a folder that cannot be written), is the real one.
    const int sys = errno;
    std::remove(impl_->temp.c_str());
    const std::string cause = sys != 0 ? ErrnoText(sys) : std::string(lxw_strerror(err));
    throw FileError(impl_->path.string(),
                    "failed to save the spreadsheet (" + cause + "); the previous file, if any, is unchanged");
  }
  std::error_code ec;
  // The rename replaces the target in one step; until then the previous file stays as it was.
  fs::rename(impl_->temp, impl_->path, ec);
  if (ec) {
    std::remove(impl_->temp.c_str());
    throw FileError(impl_->path.string(), "failed to save the spreadsheet: " + ec.message());
  }
}

}  // namespace orvel
