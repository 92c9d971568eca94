// The SVG plot writer: ticks, the elements drawn for series, bars and markers, escaping, and
// plots without data.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ovm/svg_plot.h"

namespace orvel::svg {
namespace {

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(SvgPlot, NiceTicks) {
  const auto unit = NiceTicks(0, 1, 5);
  ASSERT_EQ(unit.size(), 6u);
  for (size_t i = 0; i < unit.size(); ++i) EXPECT_NEAR(unit[i], 0.2 * static_cast<double>(i), 1e-12);
  EXPECT_EQ(NiceTicks(0, 1000, 4), (std::vector<double>{0, 500, 1000}));  // steps of 1, 2 or 5 x 10^n
  const auto t = NiceTicks(3, 97, 5);
  ASSERT_FALSE(t.empty());
  EXPECT_GE(t.front(), 3);
  EXPECT_LE(t.back(), 97);
  EXPECT_EQ(t[1] - t[0], 20);
  EXPECT_EQ(NiceTicks(5, 5), (std::vector<double>{5}));
  EXPECT_TRUE(NiceTicks(0, std::numeric_limits<double>::infinity()).empty());
}

TEST(SvgPlot, SeriesBarsMarkersAndLabelsAreDrawnAndEscaped) {
  Plot p;
  p.title = "A & B";
  p.x_label = "tokens";
  p.y_label = "overlap <Dice>";
  p.series = {{"run 1", {{0, 0.5}, {10, 0.75}}}, {"run \"2\"", {{5, 0.25}, {15, 1}}}, {"", {{1, 1}}}};
  p.bars = {{2, 1, 0.5, "bar"}};
  p.markers = {{7, "<chapter>"}, {1000, "outside"}};
  p.x_max = 20;
  p.y_min = 0;
  p.y_max = 1;
  const std::string s = Render(p);
  EXPECT_EQ(s.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_EQ(s.substr(s.size() - 7), "</svg>\n");
  EXPECT_EQ(Count(s, "<polyline"), 3u);
  EXPECT_EQ(Count(s, "<rect"), 2u);  // the background and one bar
  EXPECT_NE(s.find("A &amp; B"), std::string::npos);
  EXPECT_NE(s.find("overlap &lt;Dice&gt;"), std::string::npos);
  EXPECT_NE(s.find("run &quot;2&quot;"), std::string::npos);
  EXPECT_NE(s.find("&lt;chapter&gt;"), std::string::npos);
  // A marker outside the fixed range is not drawn; nothing unescaped leaks.
  EXPECT_EQ(s.find("outside"), std::string::npos);
  EXPECT_EQ(s.find("<chapter>"), std::string::npos);
  // The legend names only named series.
  EXPECT_NE(s.find("class=\"legend\""), std::string::npos);
  EXPECT_EQ(Render(p), s);  // the same bytes every time
}

TEST(SvgPlot, AnEmptyOrDegeneratePlotIsStillAPicture) {
  const std::string empty = Render(Plot{});
  EXPECT_NE(empty.find("</svg>"), std::string::npos);
  Plot flat;
  flat.series = {{"x", {{3, 2}, {3, 2}}}};
  flat.width = 10;  // below the smallest size: widened
  const std::string s = Render(flat);
  EXPECT_EQ(s.find("nan"), std::string::npos);
  EXPECT_EQ(s.find("inf"), std::string::npos);
  EXPECT_NE(s.find("width=\"200\""), std::string::npos);
}

}  // namespace
}  // namespace orvel::svg
