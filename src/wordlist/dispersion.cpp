// Dispersion over texts (docs/statistics.md, "Dispersion").
#include "wordlist/dispersion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

std::vector<std::u16string> TextDispersionHeadings() { return {u"Range", u"Range %", u"DP", u"DPnorm", u"D (texts)"}; }

std::vector<float> TextDispersionValues(const TTextDispersion& d) {
  return {static_cast<float>(d.range), static_cast<float>(d.range_share * 100.0), static_cast<float>(d.dp),
          static_cast<float>(d.dp_norm), static_cast<float>(d.juilland_d)};
}

TTextShares::TTextShares(std::vector<int64_t> words_per_text) : words_(std::move(words_per_text)) {
  for (int64_t w : words_) total_ += static_cast<double>(std::max<int64_t>(0, w));
  share_.resize(words_.size(), 0);
  min_share_ = 1;
  for (size_t i = 0; i < words_.size(); ++i) {
    if (words_[i] <= 0 || total_ <= 0) continue;
    share_[i] = static_cast<double>(words_[i]) / total_;
    min_share_ = std::min(min_share_, share_[i]);
    ++parts_;
  }
  if (parts_ == 0) min_share_ = 0;
}

TTextDispersion TTextShares::Of(std::span<const std::pair<int32_t, int64_t>> counts) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  TTextDispersion d;
  double f = 0;
  for (const auto& [text, n] : counts) {
    if (text < 1 || static_cast<size_t>(text) > words_.size() || n <= 0) continue;
    ++d.range;
    if (words_[static_cast<size_t>(text - 1)] > 0) f += static_cast<double>(n);
  }
  d.range_share = words_.empty() ? 0 : static_cast<double>(d.range) / static_cast<double>(words_.size());
  if (parts_ < 2) {
    d.dp_norm = d.juilland_d = kNaN;
    d.dp = 0;
    return d;
  }
  if (f <= 0) {
    d.dp = d.dp_norm = d.juilland_d = kNaN;
    return d;
  }
  // DP: half the sum over all texts of |v_i - s_i|; a text without the item adds its share s_i,
  // so only the texts holding it are visited and the rest enter as 1 - (their shares).
  double diff = 0, shares_seen = 0;
  // D: mean and spread of the relative frequencies c_i / words_i over the texts with words.
  double sum_p = 0, sum_p2 = 0;
  for (const auto& [text, n] : counts) {
    if (text < 1 || static_cast<size_t>(text) > words_.size() || n <= 0) continue;
    const auto i = static_cast<size_t>(text - 1);
    if (words_[i] <= 0) continue;
    const double c = static_cast<double>(n);
    diff += std::fabs(c / f - share_[i]);
    shares_seen += share_[i];
    const double p = c / static_cast<double>(words_[i]);
    sum_p += p;
    sum_p2 += p * p;
  }
  diff += std::max(0.0, 1.0 - shares_seen);
  d.dp = std::clamp(diff / 2, 0.0, 1.0);
  d.dp_norm = min_share_ < 1 ? std::clamp(d.dp / (1 - min_share_), 0.0, 1.0) : kNaN;
  const double n = static_cast<double>(parts_);
  const double mean = sum_p / n;
  const double var = std::max(0.0, sum_p2 / n - mean * mean);
  const double v = std::sqrt(var) / mean;
  d.juilland_d = std::clamp(1 - v / std::sqrt(n - 1), 0.0, 1.0);
  return d;
}

}  // namespace orvel
