#pragma once
// A small SVG plot writer: one chart with axes and tick labels, any number of line series,
// optional bars, and vertical markers with labels. Results that users read as plots (moving
// windows, and later the web viewer's charts) are drawn with it; the output is plain SVG 1.1
// text, the same bytes for the same input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::svg {

struct Point {
  double x = 0, y = 0;
};

// A line through its points, in the order given.
struct Series {
  std::string name;  // shown in the legend (none when empty)
  std::vector<Point> points;
};

// A bar from y = 0 (or the bottom of the y range, when that is above 0) to `height`, centred on x.
struct Bar {
  double x = 0, width = 1, height = 0;
  std::string label;  // a tooltip
};

// A vertical line across the plot at x, its label written beside its top.
struct Marker {
  double x = 0;
  std::string label;
};

struct Plot {
  std::string title, x_label, y_label;
  std::vector<Series> series;
  std::vector<Bar> bars;
  std::vector<Marker> markers;
  // Fixed axis ranges; each missing end is taken from the data.
  std::optional<double> x_min, x_max, y_min, y_max;
  int width = 900, height = 480;
};

// The whole SVG document.
std::string Render(const Plot& plot);

// Text made safe inside SVG elements and attributes.
std::string EscapeXml(std::string_view text);

// About `count` round tick values covering [lo, hi] (1, 2 or 5 times a power of ten apart).
std::vector<double> NiceTicks(double lo, double hi, int count = 5);

}  // namespace orvel::svg
