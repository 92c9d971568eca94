#pragma once
// Dispersion of a word (or cluster) over the texts of a corpus, from its count in each text:
// range, Gries' DP and its normalised form, and Juilland's D with the texts as parts. Formulas
// and sources in docs/statistics.md ("Dispersion"). These are the word list's extra columns
// when the run asks for them.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

// The measures of one item. A value that is not defined for the corpus (DPnorm and D with fewer
// than two texts holding words) is NaN, shown blank.
struct TTextDispersion {
  int32_t range = 0;       // texts holding the item
  double range_share = 0;  // range / texts, 0 to 1
  double dp = 0;           // Gries' DP: 0 spread as the texts' sizes, towards 1 in one small text
  double dp_norm = 0;      // DP / (1 - the smallest text's share)
  double juilland_d = 0;   // 1 - V / sqrt(n - 1) over the texts' relative frequencies
};

// The extra columns these measures fill, in this order, with their headings.
inline constexpr int kTextDispersionColumns = 5;
std::vector<std::u16string> TextDispersionHeadings();
// The measures in column order, as stored (float32).
std::vector<float> TextDispersionValues(const TTextDispersion& d);

// The texts of a corpus by their sizes in running words (index 0 is text 1). Texts of no words
// count in the number of texts (range share) but are no parts for DP and D.
class TTextShares {
 public:
  explicit TTextShares(std::vector<int64_t> words_per_text);
  size_t Texts() const { return words_.size(); }
  // `counts`: (1-based text number, occurrences), each text at most once, any order; texts
  // outside the corpus and counts of 0 are left out. Needs only the texts that hold the item:
  // the others enter through the sums of the shares.
  TTextDispersion Of(std::span<const std::pair<int32_t, int64_t>> counts) const;

 private:
  std::vector<int64_t> words_;
  std::vector<double> share_;  // words / all words
  double total_ = 0;
  double min_share_ = 0;       // smallest share among texts with words
  int64_t parts_ = 0;          // texts with words
};

}  // namespace orvel
