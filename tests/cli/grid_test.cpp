// The grid printers of the orvel program. The program's sources are not a library, so the one
// source under test is compiled into this test.
#include "cli/cli_common.cpp"  // NOLINT(bugprone-suspicious-include)

#include <sstream>

#include <gtest/gtest.h>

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

TEST(Grid, JsonIsAnArrayOfObjectsWithNullForBlanks) {
  auto j = nlohmann::json::parse(Print(OutputFormat::Json));
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["Word"], "THE");
  EXPECT_EQ(j[0]["Freq"], 1234567);
  EXPECT_TRUE(j[1]["%"].is_null());
  EXPECT_TRUE(j[2]["Word"].is_null());
  EXPECT_EQ(Print(OutputFormat::Json).substr(0, 1), "[");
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
  EXPECT_THROW(ParseOutputFormat("csv"), SettingError);
}

}  // namespace
}  // namespace orvel::cli
