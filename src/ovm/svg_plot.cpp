/*
 * Renders one Plot as a complete SVG text document. Render first scans the series points, the bar
 * edges and the marker positions for the data ranges, then lets any fixed ends replace them. The X
 * and Y lambdas map data into a margin box, and the document is written in painting order, so
 * later elements draw over earlier ones. NiceTicks gives the round values used for both grid lines
 * and tick labels. Num and Coord format numbers at fixed precision, and EscapeXml is applied to
 * every text taken from the plot.
 */
#include "ovm/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace orvel::svg {

namespace {

// Distinct colours that stay apart for readers with the common colour-vision deficiencies.
const char* const kPalette[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9", "#f0e442",
                                "#000000"};

// Numbers as short text: no trailing zeros, no "-0".
std::string Num(double v) {
  // Values within 1e-12 of zero become +0, so rounding residue such as 3e-17 and a negative zero
  // both print as "0".
  if (std::fabs(v) < 1e-12) v = 0;
  // Six significant digits with trailing zeros dropped: 2.50 prints "2.5", 1234567 prints
  // "1.23457e+06".
  std::string s = fmt::format("{:.6g}", v);
  return s;
}

// Coordinates with two decimals: enough for the eye, the same bytes every time.
std::string Coord(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

// Bytes of 0x80 and above pass through untouched, so UTF-8 sequences survive; the output is never
// shorter than the input, hence the reserve.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += ' ';
        else out += c;
    }
  }
  return out;
}

// Example: lo 0, hi 7, count 5 gives raw 1.4 and mag 1; step 1 is too small and 2 is taken; first
// is 0, so the ticks are 0, 2, 4, 6.
std::vector<double> NiceTicks(double lo, double hi, int count) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
  if (hi < lo) std::swap(lo, hi);
  if (hi == lo) return {lo};
  // A count below 2 is treated as 2.
  count = std::max(2, count);
  const double raw = (hi - lo) / count;
  // hi > lo here, so raw > 0 and its log10 is finite; mag is the power of ten at or below raw.
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  // When 1, 2 and 5 all fall short, the loop ends on 10 * mag, which always reaches raw.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  std::vector<double> ticks;
  // Multiples of the step, not a running sum, so no error builds up along the axis.
  const double first = std::ceil(lo / step - 1e-9);
  // The same slack keeps a last multiple that rounding put just above hi; adding 0.0 turns a -0
  // tick into +0; at most 100 ticks.
  for (double k = first; k * step <= hi + step * 1e-9 && ticks.size() < 100; ++k) ticks.push_back(k * step + 0.0);
  return ticks;
}

std::string Render(const Plot& p) {
  // Data ranges.
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
  auto take = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  };
  for (const auto& s : p.series)
    for (const auto& pt : s.points) take(pt.x, pt.y);
  for (const auto& b : p.bars) {
    // Each bar adds both x edges and y = 0, so any bar pulls 0 into the y range unless a fixed end
    // overrides it.
    take(b.x - b.width / 2, 0);
    take(b.x + b.width / 2, b.height);
  }
  // Markers widen only the x range.
  for (const auto& m : p.markers)
    if (std::isfinite(m.x)) {
      x0 = std::min(x0, m.x);
      x1 = std::max(x1, m.x);
    }
  // No finite data at all gives the range [0, 1].
  if (!std::isfinite(x0)) x0 = 0, x1 = 1;
  if (!std::isfinite(y0)) y0 = 0, y1 = 1;
  if (p.x_min) x0 = *p.x_min;
  if (p.x_max) x1 = *p.x_max;
  if (p.y_min) y0 = *p.y_min;
  if (p.y_max) y1 = *p.y_max;
  // An empty or reversed range is widened by 1 so that X and Y never divide by zero; one point at
  // x = 3 gives [3, 4].
  if (x1 <= x0) x1 = x0 + 1;
  if (y1 <= y0) y1 = y0 + 1;

  const bool legend = std::any_of(p.series.begin(), p.series.end(), [](const Series& s) { return !s.name.empty(); });
  // At the minimum canvas with a legend, pw is 200 - 70 - 130 = 0; at the default 900 × 480 with a
  // title it is 700 × 385.
  const double W = std::max(200, p.width), H = std::max(150, p.height);
  const double left = 70, right = legend ? 130 : 20, top = p.title.empty() ? 20 : 40, bottom = 55;
  const double pw = W - left - right, ph = H - top - bottom;
  auto X = [&](double x) { return left + (x - x0) / (x1 - x0) * pw; };
  // Screen y grows downward, so y0 maps to the bottom edge (top + ph) and y1 to top.
  auto Y = [&](double y) { return top + ph - (y - y0) / (y1 - y0) * ph; };

  std::string o;
  o += fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "font-family=\"sans-serif\" font-size=\"12\">\n",
      Num(W), Num(H));
  o += fmt::format("<rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>\n", Num(W), Num(H));
  if (!p.title.empty()) {
    o += fmt::format("<text x=\"{}\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">{}</text>\n", Coord(W / 2),
                     EscapeXml(p.title));
  }
  // Grid lines and tick labels.
  o += "<g class=\"ticks\" stroke=\"#dddddd\">\n";
  for (double t : NiceTicks(x0, x1, 8)) {
    o += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\"/>\n", Coord(X(t)), Coord(top),
                     Coord(top + ph));
  }
  // Eight x ticks and five y ticks, taken from the final ranges.
  for (double t : NiceTicks(y0, y1, 5)) {
    o += fmt::format("<line x1=\"{1}\" y1=\"{0}\" x2=\"{2}\" y2=\"{0}\"/>\n", Coord(Y(t)), Coord(left),
                     Coord(left + pw));
  }
  o += "</g>\n<g class=\"tick-labels\" fill=\"#333333\">\n";
  // Recomputed with the same arguments, so every label sits on its grid line.
  for (double t : NiceTicks(x0, x1, 8)) {
    o += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n", Coord(X(t)), Coord(top + ph + 16),
                     Num(t));
  }
  for (double t : NiceTicks(y0, y1, 5)) {
    // Right-aligned 6 units left of the axis; +4 lowers the baseline to centre the text on the
    // tick.
    o += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", Coord(left - 6), Coord(Y(t) + 4),
                     Num(t));
  }
  o += "</g>\n";
  // Axes and their labels.
  o += fmt::format("<g class=\"axes\" stroke=\"#000000\"><line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\"/>"
                   "<line x1=\"{0}\" y1=\"{3}\" x2=\"{0}\" y2=\"{1}\"/></g>\n",
                   Coord(left), Coord(top + ph), Coord(left + pw), Coord(top));
  if (!p.x_label.empty()) {
    o += fmt::format("<text class=\"x-label\" x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                     Coord(left + pw / 2), Coord(H - 12), EscapeXml(p.x_label));
  }
  if (!p.y_label.empty()) {
    // Rotated about its own anchor so the label reads bottom to top along the y axis.
    o += fmt::format("<text class=\"y-label\" x=\"16\" y=\"{0}\" text-anchor=\"middle\" "
                     "transform=\"rotate(-90 16 {0})\">{1}</text>\n",
                     Coord(top + ph / 2), EscapeXml(p.y_label));
  }
  // Bars, then markers, then lines on top.
  if (!p.bars.empty()) {
    o += "<g class=\"bars\" fill=\"#9ecae1\">\n";
    // 0 clamped into the y range: [5, 20] gives base 5, [-10, -2] gives -2, [-3, 8] gives 0.
    const double base = std::max(y0, std::min(0.0, y1));
    for (const auto& b : p.bars) {
      const double xa = X(b.x - b.width / 2), xb = X(b.x + b.width / 2);
      // The height is clamped so a bar beyond a fixed y range stops at the edge; min and fabs
      // allow bars below the base and negative widths.
      const double ya = Y(std::clamp(b.height, y0, y1)), yb = Y(base);
      o += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\">", Coord(std::min(xa, xb)),
                       Coord(std::min(ya, yb)), Coord(std::fabs(xb - xa)), Coord(std::fabs(yb - ya)));
      if (!b.label.empty()) o += "<title>" + EscapeXml(b.label) + "</title>";
      o += "</rect>\n";
    }
    o += "</g>\n";
  }
  if (!p.markers.empty()) {
    o += "<g class=\"markers\">\n";
    for (const auto& m : p.markers) {
      // Markers outside the final x range are skipped, not clamped.
      if (!std::isfinite(m.x) || m.x < x0 || m.x > x1) continue;
      o += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#888888\" "
                       "stroke-dasharray=\"4 3\"/>\n",
                       Coord(X(m.x)), Coord(top), Coord(top + ph));
      if (!m.label.empty()) {
        // Anchored at its end and rotated, the label hangs down from the top, 3 units left of the
        // line.
        o += fmt::format("<text x=\"{0}\" y=\"{1}\" font-size=\"10\" fill=\"#555555\" "
                         "transform=\"rotate(-90 {0} {1})\" text-anchor=\"end\">{2}</text>\n",
                         Coord(X(m.x) - 3), Coord(top + 2), EscapeXml(m.label));
      }
    }
    o += "</g>\n";
  }
  for (size_t i = 0; i < p.series.size(); ++i) {
    const Series& s = p.series[i];
    // Colour follows the series index, cycling after eight, and the legend uses the same index, so
    // colours match even when unnamed series are left out of it.
    const char* colour = kPalette[i % std::size(kPalette)];
    std::string pts;
    for (const auto& pt : s.points) {
      // Non-finite points are dropped and the line joins their neighbours.
      if (!std::isfinite(pt.x) || !std::isfinite(pt.y)) continue;
      if (!pts.empty()) pts += ' ';
      // y is clamped into the range so the line stays inside the plot vertically.
      pts += Coord(X(pt.x)) + "," + Coord(Y(std::clamp(pt.y, y0, y1)));
    }
    o += fmt::format("<polyline class=\"series\" fill=\"none\" stroke=\"{}\" stroke-width=\"1.5\" points=\"{}\">",
                     colour, pts);
    if (!s.name.empty()) o += "<title>" + EscapeXml(s.name) + "</title>";
    o += "</polyline>\n";
  }
  if (legend) {
    o += "<g class=\"legend\">\n";
    // Legend rows start 10 units below the top, 18 apart, in the right margin.
    double ly = top + 10;
    for (size_t i = 0; i < p.series.size(); ++i) {
      if (p.series[i].name.empty()) continue;
      const char* colour = kPalette[i % std::size(kPalette)];
      const double lx = left + pw + 12;
      o += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" stroke-width=\"2\"/>", Coord(lx),
                       Coord(ly), Coord(lx + 20), Coord(ly), colour);
      o += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", Coord(lx + 26), Coord(ly + 4),
                       EscapeXml(p.series[i].name));
      ly += 18;
    }
    o += "</g>\n";
  }
  o += "</svg>\n";
  return o;
}

}  // namespace orvel::svg
