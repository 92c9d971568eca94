// Export: XML element names and escaping, tab-delimited text bytes, nothing written for a list
// without exportable rows, and the spreadsheet read back from its sheet XML.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ovm/export.h"
#include "platform/errors.h"
#include "platform/version.h"
#include "platform/zip_archive.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// Two columns (word with affixes, frequency) and given rows.
class FakeList : public ExportSource {
 public:
  // One list row. The prefix and suffix wrap the word in column 0, and exportable set to false
  // hides the row from every export.
  struct Row {
    std::string prefix, word, suffix;
    double freq;
    bool exportable = true;
  };
  // totals is what ColumnTotalLines hands back; by default a list has no total lines.
  explicit FakeList(std::vector<Row> rows, std::vector<ExportTotalLine> totals = {})
      : rows_(std::move(rows)), totals_(std::move(totals)) {}
  std::vector<ExportTotalLine> ColumnTotalLines() const override { return totals_; }
  std::string ListTypeName() const override { return "word list"; }
  std::vector<ExportColumn> Columns() const override {
    // Column 0 is text and column 1 is an integer. The second field is the number used in XML
    // element names, as Col_1_Word and Col_2_Freq show below.
    return {{"Word", 1, ExportCellKind::Text, true}, {"Freq.", 2, ExportCellKind::Integer, true}};
  }
  size_t RowCount() const override { return rows_.size(); }
  bool RowExportable(size_t r) const override { return rows_[r].exportable; }
  // Column 0 returns prefix, word and suffix as separate parts. Any other column returns the
  // numeric value together with its integer text, so a writer can use either.
  ExportCell Cell(size_t r, size_t c) const override {
    ExportCell cell;
    if (c == 0) {
      cell.prefix = rows_[r].prefix;
      cell.text = rows_[r].word;
      cell.suffix = rows_[r].suffix;
    } else {
      cell.value = rows_[r].freq;
      cell.text = std::to_string(static_cast<int>(rows_[r].freq));
    }
    return cell;
  }

 private:
  std::vector<Row> rows_;
  std::vector<ExportTotalLine> totals_;
};

// Reads the whole file in binary, so byte-order marks, zero bytes and CRLF endings stay as
// written.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs out of each other's directory; TearDown removes
    // the directory with everything in it.
    dir_ = fs::temp_directory_path() / ("orvel-export-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(SortedRows, NumbersEitherWayWithTiesInOrderAndBlanksLast) {
  const FakeList list({{"", "a", "", 3}, {"", "b", "", -999999}, {"", "c", "", 1}, {"", "d", "", 3}, {"", "e", "", 2}});
  // The values in rows 0-4 are 3, -999999, 1, 3, 2. Ascending order gives 1, 2, 3, 3, which is
  // rows 2, 4, 0, 3, and the tied rows 0 and 3 keep their input order. Row 1 comes last in both
  // directions, so -999999 sorts as a blank.
  EXPECT_EQ(SortedRowOrder(list, 1, false), (std::vector<size_t>{2, 4, 0, 3, 1}));
  // Descending gives 3, 3, 2, 1, again with row 0 before row 3. The blank row stays last instead
  // of moving to the front.
  EXPECT_EQ(SortedRowOrder(list, 1, true), (std::vector<size_t>{0, 3, 4, 2, 1}));
  // Sorting the text column descending gives e, d, c, b, a. Row 1 is not blank here because its
  // word is present.
  EXPECT_EQ(SortedRowOrder(list, 0, true), (std::vector<size_t>{4, 3, 2, 1, 0}));
}

TEST(XmlNames, ElementNamesAndEscaping) {
  // A nonzero column number adds "Col_N_". Spaces become underscores, the full stop is dropped and
  // % becomes Percent. Column 0 adds no prefix, as the next line shows, where # becomes Num.
  EXPECT_EQ(XmlElementName("Word. Second %", 3), "Col_3_Word_Second_Percent");
  EXPECT_EQ(XmlElementName("# of texts", 0), "Num_of_texts");
  EXPECT_EQ(XmlElementName("end.", 0), "end");  // a closing mark adds nothing
  // Whatever a heading holds, the name is one an XML parser accepts.
  EXPECT_EQ(XmlElementName("Type/token ratio", 8), "Col_8_Type_token_ratio");
  EXPECT_EQ(XmlElementName("Mean (words)", 2), "Col_2_Mean_words");
  // The name may not start with a digit, so one underscore goes in front; the hyphen is kept.
  EXPECT_EQ(XmlElementName("1-letter words", 0), "_1-letter_words");
  EXPECT_EQ(XmlElementName("Wörter", 0), "Wörter");
  // A heading with no usable character still yields a one-character name.
  EXPECT_EQ(XmlElementName("/", 0), "_");
  // <, &, " and > become named entities, and the backslash becomes the numeric reference &#92;.
  EXPECT_EQ(XmlEscape("a<b & \"c\" >\\"), "a&lt;b &amp; &quot;c&quot; &gt;&#92;");
  EXPECT_EQ(XmlEscape("caf\xC3\xA9 \xD0\xB4"), "caf&#233; \xD0\xB4");  // 160-255 as numbers, others kept
  EXPECT_EQ(XmlEscape("a\x01" "b"), "a\xEF\xBF\xBD" "b");  // no XML file may hold a control character
}

TEST_F(ExportTest, XmlAndTextFiles) {
  FakeList list({{"", "a<b", "", 3}, {"", "hidden", "", 1, false}, {"(", "x", ")", 2}});
  ASSERT_TRUE(SaveListAsXML(list, dir_ / "l.xml"));
  const std::string xml = Slurp(dir_ / "l.xml");
  // 65 bytes cover the declaration, the root element and the list element, which is named after
  // ListTypeName with its space turned into an underscore.
  EXPECT_EQ(xml.substr(0, 65), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Orvel_Tools>\n<word_list>\n");
  // Each row element is one tab deep and each cell two, and each cell is named from its column
  // number and heading.
  EXPECT_NE(xml.find("\t<Row_0>\n\t\t<Col_1_Word>a&lt;b</Col_1_Word>\n\t\t<Col_2_Freq>3</Col_2_Freq>\n\t</Row_0>"),
            std::string::npos);
  EXPECT_NE(xml.find("<Col_1_Word>(x)</Col_1_Word>"), std::string::npos);  // row 1 is the next exported one
  // The unexportable row leaves no trace, not even its word.
  EXPECT_EQ(xml.find("hidden"), std::string::npos);
  // The last 27 bytes are the list and root closing tags, with no newline after the final one.
  EXPECT_EQ(xml.substr(xml.size() - 27), "</word_list>\n</Orvel_Tools>");

  ASSERT_TRUE(SaveListAsTXT(list, dir_ / "l.txt"));
  const std::string txt = Slurp(dir_ / "l.txt");
  // The text file is UTF-16 little-endian after the FF FE byte-order mark, so each ASCII byte here
  // is followed by a zero byte. Every data cell, the last one included, ends in a tab; the heading
  // line has no trailing tab. Lines end in CRLF.
  std::string want = "\xFF\xFE";
  for (char c : std::string("Word\tFreq.\r\na<b\t3\t\r\n(x)\t2\t\r\n")) {
    want += c;
    want += '\0';
  }
  EXPECT_EQ(txt, want);

  FakeList none({{"", "gone", "", 1, false}});
  // When all rows are hidden, both writers return false and create no file.
  EXPECT_FALSE(SaveListAsTXT(none, dir_ / "none.txt"));
  EXPECT_FALSE(SaveListAsExcel(none, dir_ / "none.xlsx"));
  EXPECT_FALSE(fs::exists(dir_ / "none.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "none.xlsx"));
}

TEST_F(ExportTest, RtfHasSizesAndColours) {
  FakeList list({{"", "caf\xC3\xA9{}", "", 1}});
  ExportSettings s;
  // 0x102030 splits into red 0x10 = 16, green 0x20 = 32 and blue 0x30 = 48 in the colour table.
  s.heading_colour = 0x102030;
  ASSERT_TRUE(SaveListAsRTF(list, dir_ / "l.rtf", s));
  const std::string rtf = Slurp(dir_ / "l.rtf");
  EXPECT_EQ(rtf.substr(0, 6), "{\\rtf1");
  EXPECT_NE(rtf.find("\\red16\\green32\\blue48;"), std::string::npos);
  // The heading line uses colour 1 at size 24. Cells are separated by \tab and the line ends with
  // \par.
  EXPECT_NE(rtf.find("\\cf1\\fs24 Word\\tab Freq.\\tab \\par"), std::string::npos);
  EXPECT_NE(rtf.find("\\cf2\\fs20 caf\\u233?\\{\\}\\tab 1\\tab \\par"), std::string::npos);
}

TEST_F(ExportTest, SpreadsheetReadBackFromItsSheet) {
  FakeList list({{"pre", "word", "", 1234}, {"", "plain", "", 5}});
  ExportSettings s;
  s.opened_filename = "a.lst";
  ASSERT_TRUE(SaveListAsExcel(list, dir_ / "l.xlsx", s));
  // The .xlsx file is a zip archive, and the four parts are picked out by their entry names.
  ZipReader zip(dir_ / "l.xlsx");
  std::string sheet, strings, workbook, styles;
  for (size_t i = 0; i < zip.EntryCount(); ++i) {
    const auto bytes = zip.Extract(i);
    const std::string text(bytes.begin(), bytes.end());
    if (zip.EntryName(i) == "xl/worksheets/sheet1.xml") sheet = text;
    if (zip.EntryName(i) == "xl/sharedStrings.xml") strings = text;
    if (zip.EntryName(i) == "xl/workbook.xml") workbook = text;
    if (zip.EntryName(i) == "xl/styles.xml") styles = text;
  }
  EXPECT_NE(workbook.find("name=\"word list\""), std::string::npos);
  // The list has only two columns, yet the title merge still reaches column G.
  EXPECT_NE(sheet.find("<mergeCell ref=\"A1:G1\"/>"), std::string::npos);  // at least 7 columns
  // The title joins the version text, the list type and the opened file name in brackets.
  EXPECT_NE(strings.find(VersionText() + " word list (a.lst)"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A4\""), std::string::npos);  // headings in row 4
  EXPECT_NE(sheet.find("<v>1234</v>"), std::string::npos);  // a number, not text
  EXPECT_NE(styles.find("formatCode=\"#,##0\""), std::string::npos);
  // The prefix and the word are two runs of one rich string.
  EXPECT_NE(strings.find("<t>pre</t>"), std::string::npos);
  EXPECT_NE(strings.find("<t>word</t>"), std::string::npos);
}

// The sheet's XML of a saved spreadsheet, its shared strings after it.
std::pair<std::string, std::string> SheetAndStrings(const fs::path& file) {
  // An entry that is not found leaves its string empty, so later searches in it simply fail.
  ZipReader zip(file);
  std::string sheet, strings;
  for (size_t i = 0; i < zip.EntryCount(); ++i) {
    const auto bytes = zip.Extract(i);
    if (zip.EntryName(i) == "xl/worksheets/sheet1.xml") sheet.assign(bytes.begin(), bytes.end());
    if (zip.EntryName(i) == "xl/sharedStrings.xml") strings.assign(bytes.begin(), bytes.end());
  }
  return {sheet, strings};
}

// The cells of row `r` (1-based, as the sheet numbers them) as the sheet's XML holds them.
std::string RowXml(const std::string& sheet, int r) {
  // The closing quote is part of the search text, so row 1 cannot match the start of row 10.
  const std::string open = "<row r=\"" + std::to_string(r) + "\"";
  const size_t at = sheet.find(open);
  if (at == std::string::npos) return {};
  // Returns the text from the row's opening tag up to, but not including, its closing tag; an
  // absent row gives an empty string.
  return sheet.substr(at, sheet.find("</row>", at) - at);
}

TEST_F(ExportTest, SpreadsheetHeaderLinesAndColumnTotals) {
  FakeList list({{"", "word", "", 7}, {"", "more", "", 3}},
                {{"Column totals", {kNoValue, 10}}, {"Mean", {kNoValue, 2.5}}});
  ExportSettings s;
  s.header_lines = {"first header", "second header"};
  ASSERT_TRUE(SaveListAsExcel(list, dir_ / "t.xlsx", s));
  const auto [sheet, strings] = SheetAndStrings(dir_ / "t.xlsx");
  // Title in row 1 says the list has column totals; the header lines merged in rows 2 and 3.
  EXPECT_NE(strings.find("word list (with column totals)"), std::string::npos) << strings;
  EXPECT_NE(sheet.find("<mergeCell ref=\"A2:G2\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<mergeCell ref=\"A3:G3\"/>"), std::string::npos);
  EXPECT_NE(strings.find("<t>first header</t>"), std::string::npos);
  EXPECT_NE(strings.find("<t>second header</t>"), std::string::npos);
  // Totals in rows 4 and 5: the label in the text column, the totals as numbers.
  EXPECT_NE(strings.find(">Column totals: </t>"), std::string::npos) << strings;  // a kept trailing space
  // The total for the second column sits in B4 and carries a style index.
  EXPECT_NE(RowXml(sheet, 4).find("<c r=\"B4\" s=\""), std::string::npos) << RowXml(sheet, 4);
  EXPECT_NE(RowXml(sheet, 4).find("<v>10</v>"), std::string::npos) << RowXml(sheet, 4);
  EXPECT_NE(RowXml(sheet, 5).find("<v>2.5</v>"), std::string::npos) << RowXml(sheet, 5);
  // Headings after the totals, then the rows.
  EXPECT_NE(RowXml(sheet, 6).find("<c r=\"A6\""), std::string::npos);
  EXPECT_NE(RowXml(sheet, 7).find("<v>7</v>"), std::string::npos) << RowXml(sheet, 7);
  EXPECT_NE(RowXml(sheet, 8).find("<v>3</v>"), std::string::npos);

  // Without either, the headings stay in row 4 and nothing stands in rows 2 and 3.
  ASSERT_TRUE(SaveListAsExcel(FakeList({{"", "word", "", 7}}), dir_ / "plain.xlsx"));
  const auto [plain, plain_strings] = SheetAndStrings(dir_ / "plain.xlsx");
  // Without header lines, row 2 is not written at all.
  EXPECT_EQ(RowXml(plain, 2), "");
  EXPECT_NE(RowXml(plain, 4).find("<c r=\"A4\""), std::string::npos);
  EXPECT_EQ(plain_strings.find("column totals"), std::string::npos);

  s.header_lines.push_back("third");
  // A third header line is refused with Error, and no partly written file is left behind.
  EXPECT_THROW(SaveListAsExcel(list, dir_ / "three.xlsx", s), Error);
  EXPECT_FALSE(fs::exists(dir_ / "three.xlsx"));
}

// UTF-16 LE bytes (after the byte-order mark) as UTF-8, for ASCII text.
std::string AsciiOfUtf16(const std::string& bytes) {
  std::string out;
  // Starts at byte 2 to skip the mark and keeps the low byte of each pair, which holds the whole
  // character only for ASCII.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) out += bytes[i];
  return out;
}

TEST_F(ExportTest, DataSetAsASeriesOfFiles) {
  FakeList words({{"", "cat", "", 2}, {"", "dog", "", 1}});
  FakeList empty({{"", "gone", "", 1, false}});
  const std::vector<std::string> notes = {"word list", "\tmade from 2 texts"};
  const std::string base = (dir_ / "x_t_OV8_(exported_2026)").string();
  // Each part names either a list or a set of note lines, and the other pointer is null.
  const std::vector<SeriesPart> parts = {{"word list", &words, nullptr}, {"statistics", &empty, nullptr},
                                         {"notes", nullptr, &notes}};
  const auto files = SaveDataSetAsTextSeries(base, parts);
  ASSERT_EQ(files.size(), 3u);  // the empty list is left out; the contents come last
  // Each part's file name is the base path, "__", and the part name in capitals with spaces turned
  // into underscores.
  EXPECT_EQ(files[0], fs::path(base + "__WORD_LIST.txt"));
  EXPECT_EQ(files[1], fs::path(base + "__NOTES.txt"));
  // The contents file is written last, as the base path plus .txt.
  EXPECT_EQ(files[2], fs::path(base + ".txt"));
  EXPECT_EQ(AsciiOfUtf16(Slurp(files[0])), "Word\tFreq.\r\ncat\t2\t\r\ndog\t1\t\r\n");
  EXPECT_EQ(AsciiOfUtf16(Slurp(files[1])), "word list\r\n\tmade from 2 texts\r\n");
  // For each written part, the contents file gives its file name without folder and its list name,
  // plus the number of exported rows for lists only. A notes part is listed as NOTES.
  EXPECT_EQ(AsciiOfUtf16(Slurp(files[2])),
            "<Name=\"FILE\";Value=\"x_t_OV8_(exported_2026)__WORD_LIST.txt\">\r\n"
            "<Name=\"LIST\";Value=\"word list\">\r\n<Name=\"TOTAL ENTRIES\";Value=\"2\">\r\n"
            "<Name=\"FILE\";Value=\"x_t_OV8_(exported_2026)__NOTES.txt\">\r\n"
            "<Name=\"LIST\";Value=\"NOTES\">\r\n");
  EXPECT_FALSE(fs::exists(base + "__STATISTICS.txt"));

  const std::vector<SeriesPart> nothing = {{"statistics", &empty, nullptr}};
  // When every part is empty nothing is written, not even the contents file, and Error is thrown.
  EXPECT_THROW(SaveDataSetAsTextSeries((dir_ / "none").string(), nothing), Error);
  EXPECT_FALSE(fs::exists(dir_ / "none.txt"));
}

}  // namespace
}  // namespace orvel
