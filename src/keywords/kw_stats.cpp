// Keyness statistics (docs/statistics.md, "Key words").
#include "keywords/kw_stats.h"

#include <cmath>
#include <numbers>

namespace orvel {

namespace {

// x ln(x / e), with 0 ln 0 = 0.
long double Term(long double x, long double e) { return x > 0 ? x * std::log(x / e) : 0.0L; }

}  // namespace

double ChiSquare1Tail(double x) {
  if (!(x > 0)) return 1.0;
  return std::erfc(std::sqrt(x / 2));
}

double ChiSquare1TailLog10(double x) {
  if (!(x > 0)) return 0.0;
  const double p = ChiSquare1Tail(x);
  // erfc keeps full relative precision down to about 1e-300; past that use the asymptotic
  // series erfc(z) ~ exp(-z^2) / (z sqrt(pi)) (1 - 1/(2z^2) + 3/(4z^4) - 15/(8z^6)).
  if (p > 1e-290) return std::log10(p);
  const double z2 = x / 2;
  const double z = std::sqrt(z2);
  const double series = 1 - 1 / (2 * z2) + 3 / (4 * z2 * z2) - 15 / (8 * z2 * z2 * z2);
  const double ln = -z2 - std::log(z * std::sqrt(std::numbers::pi)) + std::log(series);
  return ln / std::numbers::ln10;
}

TKWStats KWStatsCalculated(int64_t a, int64_t b, int64_t c, int64_t d, KeynessStatistic statistic) {
  TKWStats s;
  if (c <= 0 || d <= 0 || a < 0 || b < 0 || a > c || b > d) return s;
  const long double A = a, B = b, C = c, D = d, N = C + D;
  s.expected_study = static_cast<double>(C * (A + B) / N);
  s.expected_reference = static_cast<double>(D * (A + B) / N);
  s.negative = A * D < B * C;  // a/c < b/d without dividing
  long double value = 0;
  if (a + b > 0) {
    if (statistic == KeynessStatistic::LogLikelihood) {
      value = 2 * (Term(A, s.expected_study) + Term(B, s.expected_reference));
    } else {
      // 2x2 table: the word and all other words, in the study and the reference corpus.
      const long double rest_a = C - A, rest_b = D - B;
      const long double diff = std::fabs(A * rest_b - B * rest_a) - N / 2;
      const long double rows = (A + B) * (rest_a + rest_b);
      value = diff > 0 && rows > 0 ? N * diff * diff / (rows * C * D) : 0.0L;
    }
  }
  if (value < 0) value = 0;  // rounding when the relative frequencies are equal
  s.keyness = static_cast<double>(s.negative ? -value : value);
  s.p = ChiSquare1Tail(static_cast<double>(value));
  s.log10_p = ChiSquare1TailLog10(static_cast<double>(value));
  s.bic = static_cast<double>(value - std::log(N));
  const long double ra = (a > 0 ? A : 0.5L) / C, rb = (b > 0 ? B : 0.5L) / D;
  s.log_ratio = static_cast<double>(std::log2(ra / rb));
  return s;
}

}  // namespace orvel
