// The grid printers of the orvel program. The program's sources are not a library, so the one
// source under test is compiled into this test.
#include "cli/cli_common.cpp"  // NOLINT(bugprone-suspicious-include)

#include <sstream>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvel::cli {
namespace {

const std::vector<GridColumn> kColumns = {{"N", true}, {"Word", false}, {"Freq", true}, {"%", true, 2}};
const std::vector<GridRow> kRows = {
    {int64_t{1}, std::string("THE"), int64_t{1234567}, 6.5},
    {int64_t{2}, std::string("ÉTÉ\tX"), int64_t{-1000}, kNoValue},
    {int64_t{3}, std::monostate{}, int64_t{7}, 1234.125},
};

std::string Print(OutputFormat f) {
  std::ostringstream out;
  PrintGrid(out, f, kColumns, kRows);
  return out.str();
}

TEST(Grid, TableAlignsAndGroupsThousands) {
  EXPECT_EQ(Print(OutputFormat::Table),
            "N  Word        Freq         %\n"
            "1  THE    1,234,567      6.50\n"
            "2  ÉTÉ X     -1,000\n"
            "3                 7  1,234.12\n");
}

TEST(Grid, TsvKeepsNumbersPlainAndOneRowPerLine) {
  EXPECT_EQ(Print(OutputFormat::Tsv),
            "N\tWord\tFreq\t%\n"
            "1\tTHE\t1234567\t6.5\n"
            "2\tÉTÉ X\t-1000\t\n"
            "3\t\t7\t1234.125\n");
}

TEST(Grid, CsvQuotesOnlyCellsThatNeedItAndEndsLinesWithCrLf) {
  EXPECT_EQ(Print(OutputFormat::Csv),
            "N,Word,Freq,%\r\n"
            "1,THE,1234567,6.5\r\n"
            "2,ÉTÉ\tX,-1000,\r\n"
            "3,,7,1234.125\r\n");
  const std::vector<GridColumn> columns = {{"Name, full", false}, {"Said", false}};
  const std::vector<GridRow> rows = {{std::string("a \"b\""), std::string("one\ntwo")},
                                     {std::string("plain"), std::string("x,y")}};
  std::ostringstream out;
  PrintGrid(out, OutputFormat::Csv, columns, rows);
  EXPECT_EQ(out.str(),
            "\"Name, full\",Said\r\n"
            "\"a \"\"b\"\"\",\"one\ntwo\"\r\n"
            "plain,\"x,y\"\r\n");
}

TEST(Grid, JsonIsAnArrayOfObjectsWithNullForBlanks) {
  auto j = nlohmann::json::parse(Print(OutputFormat::Json));
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["Word"], "THE");
  EXPECT_EQ(j[0]["Freq"], 1234567);
  EXPECT_TRUE(j[1]["%"].is_null());
  EXPECT_TRUE(j[2]["Word"].is_null());
  EXPECT_EQ(Print(OutputFormat::Json).substr(0, 1), "[");
}

// Columns line up by the columns a terminal gives each character, not by bytes or code points;
// a column blank in every row is left out of the table, never out of TSV.
TEST(Grid, TableLinesUpWideAndCombiningCharactersAndLeavesOutEmptyColumns) {
  const std::vector<GridColumn> columns = {{"Word", false}, {"Set", false}, {"Freq", true, 0}};
  const std::vector<GridRow> rows = {
      {std::string("\u732b\u732b"), std::monostate{}, int64_t{1}},
      {std::string("CAFE\u0301"), std::string(""), int64_t{22}},
      {std::string("AB"), std::monostate{}, int64_t{333}},
  };
  std::ostringstream table, tsv;
  PrintGrid(table, OutputFormat::Table, columns, rows);
  PrintGrid(tsv, OutputFormat::Tsv, columns, rows);
  EXPECT_EQ(table.str(),
            "Word  Freq\n"
            "\u732b\u732b     1\n"
            "CAFE\u0301    22\n"
            "AB     333\n");
  EXPECT_EQ(tsv.str().substr(0, tsv.str().find('\n')), "Word\tSet\tFreq");
}

TEST(Grid, JsonGivesARepeatedHeadingAKeyOfItsOwn) {
  const std::vector<GridColumn> columns = {{"%", true, 2}, {"%", true, 2}, {"%", true, 2}};
  const std::vector<GridRow> rows = {{1.5, 2.5, 3.5}};
  std::ostringstream out;
  PrintGrid(out, OutputFormat::Json, columns, rows);
  const auto j = nlohmann::json::parse(out.str());
  EXPECT_EQ(j[0]["%"], 1.5);
  EXPECT_EQ(j[0]["% 2"], 2.5);
  EXPECT_EQ(j[0]["% 3"], 3.5);
}

// Rows handed over one at a time print exactly as the same rows in a grid, in every form: a
// short row, blanks, a text with a tab, and one real number repeated (shown from the last one
// formatted) between others.
TEST(Grid, RowsPrintedAsTheyComeMatchTheGrid) {
  const std::vector<GridColumn> columns = {{"N", true, 0}, {"Word", false}, {"%", true, 2}, {"Note", false}};
  const std::vector<GridRow> rows = {
      {int64_t{1}, std::string("ÉTÉ\tX"), 0.125, std::string("end  ")},
      {int64_t{2}, std::string("B"), 0.125},
      {int64_t{3}, std::string("C"), 1234567.891, std::monostate{}},
      {int64_t{kNoValue}, std::monostate{}, 0.125, std::string("")},
      {int64_t{5}, std::string("E"), static_cast<double>(kNoValue), std::string("x")},
      {int64_t{6}, std::string("F"), 0.125},
  };
  for (const OutputFormat f : {OutputFormat::Table, OutputFormat::Tsv, OutputFormat::Json, OutputFormat::Csv}) {
    std::ostringstream grid, streamed;
    PrintGrid(grid, f, columns, rows);
    PrintGridRows(streamed, f, columns, rows.size(), [&](size_t r, GridRowSink& sink) {
      for (const GridCell& c : rows[r]) {
        if (auto* s = std::get_if<std::string>(&c)) sink.Text(*s);
        else if (auto* i = std::get_if<int64_t>(&c)) sink.Whole(*i);
        else if (auto* d = std::get_if<double>(&c)) sink.Real(*d);
        else sink.Blank();
      }
    });
    EXPECT_EQ(streamed.str(), grid.str()) << static_cast<int>(f);
  }
  std::ostringstream table;
  PrintGrid(table, OutputFormat::Table, columns, rows);
  EXPECT_EQ(table.str(),
            "N  Word              %  Note\n"
            "1  ÉTÉ X          0.12  end\n"
            "2  B              0.12\n"
            "3  C      1,234,567.89\n"
            "                  0.12\n"
            "5  E                    x\n"
            "6  F              0.12\n");
  std::ostringstream tsv;
  PrintGrid(tsv, OutputFormat::Tsv, columns, rows);
  EXPECT_EQ(tsv.str(),
            "N\tWord\t%\tNote\n1\tÉTÉ X\t0.125\tend  \n2\tB\t0.125\t\n3\tC\t1234567.891\t\n"
            "\t\t0.125\t\n5\tE\t\tx\n6\tF\t0.125\t\n");
}

// Long listings are written block by block as the rows are made: the bytes are those of the
// whole listing made at once (TSV over several blocks of rows, JSON as one array dumped whole).
TEST(Grid, LongListingsAreWrittenAsTheyAreMade) {
  const std::vector<GridColumn> columns = {{"N", true, 0}, {"Word", false}, {"Share", true, 2}};
  auto fill = [](size_t r, GridRowSink& sink) {
    sink.Whole(static_cast<int64_t>(r + 1));
    if (r % 7 == 3) sink.Blank();
    else sink.Text("w\"" + std::to_string(r));
    sink.Real(static_cast<double>(r) / 8);
  };
  constexpr size_t kRows = 300001;  // past the split, over three blocks and a bit
  std::ostringstream tsv;
  PrintGridRows(tsv, OutputFormat::Tsv, columns, kRows, fill);
  std::string want = "N\tWord\tShare\n";
  for (size_t r = 0; r < kRows; ++r) {
    want += std::to_string(r + 1) + "\t" + (r % 7 == 3 ? "" : "w\"" + std::to_string(r)) + "\t" +
            fmt::format("{}", static_cast<double>(r) / 8) + "\n";
  }
  EXPECT_TRUE(tsv.str() == want) << tsv.str().size() << " bytes, want " << want.size();

  for (const size_t rows : {size_t{0}, size_t{1}, size_t{1000}}) {
    std::ostringstream json;
    PrintGridRows(json, OutputFormat::Json, columns, rows, fill);
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (size_t r = 0; r < rows; ++r) {
      nlohmann::ordered_json row;
      row["N"] = static_cast<int64_t>(r + 1);
      if (r % 7 == 3) row["Word"] = nullptr;
      else row["Word"] = "w\"" + std::to_string(r);
      row["Share"] = static_cast<double>(r) / 8;
      array.push_back(row);
    }
    EXPECT_EQ(json.str(), array.dump(2) + "\n") << rows;
  }
}

TEST(Grid, ThousandsAtTheLimits) {
  EXPECT_EQ(WithThousands(0), "0");
  EXPECT_EQ(WithThousands(999), "999");
  EXPECT_EQ(WithThousands(1000), "1,000");
  EXPECT_EQ(WithThousands(-999999), "-999,999");
  EXPECT_EQ(WithThousands(std::numeric_limits<int64_t>::min()), "-9,223,372,036,854,775,808");
}

TEST(Grid, FormatNames) {
  EXPECT_EQ(ParseOutputFormat("tsv"), OutputFormat::Tsv);
  EXPECT_EQ(ParseOutputFormat("csv"), OutputFormat::Csv);
  EXPECT_THROW(ParseOutputFormat("xml"), SettingError);
}

}  // namespace
}  // namespace orvel::cli
