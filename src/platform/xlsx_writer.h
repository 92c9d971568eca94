#pragma once
// Spreadsheets (.xlsx) over libxlsxwriter: sheets, cell formats, merged title cells, numbers,
// text and rich text with coloured parts. The file is written under a temporary name in the same
// folder and renamed into place only when complete.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvel {

struct XlsxFormatSpec {
  std::string num_format;     // "#,##0", "#,##0.00", "@" (text); empty: general
  uint32_t font_colour = 0;   // 0xRRGGBB
  bool bold = false;
  bool centred = false;
};

// One coloured part of a rich-text cell.
struct XlsxTextPart {
  std::string text;  // UTF-8
  uint32_t colour = 0;
};

class XlsxWriter {
 public:
  // Opens the workbook; nothing is on disk until Save.
  explicit XlsxWriter(const std::filesystem::path& path);
  ~XlsxWriter();
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  // A format usable in any sheet; returns its handle.
  int AddFormat(const XlsxFormatSpec& spec);
  // Adds a sheet (the name is cleaned of characters sheets may not hold and cut to 31) and makes
  // it the one written to; returns its index.
  size_t AddSheet(const std::string& name);
  void SetActiveSheet(size_t index);

  void WriteString(uint32_t row, uint16_t col, const std::string& text, int format = -1);
  void WriteNumber(uint32_t row, uint16_t col, double value, int format = -1);
  // Parts of different colours in one cell (empty parts are left out).
  void WriteRichString(uint32_t row, uint16_t col, const std::vector<XlsxTextPart>& parts, int format = -1);
  void MergeCells(uint32_t row, uint16_t first_col, uint16_t last_col, const std::string& text, int format = -1);
  void SetColumnWidth(uint16_t first_col, uint16_t last_col, double width);

  // Writes the file; FileError naming it and the cause on failure (an old file is left as it was).
  void Save();

  static constexpr uint16_t kMaxColumns = 16383;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel
