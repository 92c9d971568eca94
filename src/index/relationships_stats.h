#pragma once
// The eleven association measures of a word pair: from the joint frequency within the span, the
// two word frequencies, the total tokens and the window. Formulas and sources in
// docs/statistics.md ("Relationships").
#include <array>
#include <cstdint>
#include <optional>

#include "index/relationships_list.h"

namespace orvel {

// What the measures are computed from. Counts are 64-bit so that corpora of billions of words
// are not squeezed.
struct TRelationshipCounts {
  int64_t joint = 0;   // O: occurrences of word 1 and word 2 near each other, paired one to one
  int64_t freq1 = 0;   // f1
  int64_t freq2 = 0;   // f2
  int64_t total = 0;   // N: tokens of the corpus
  int64_t window = 0;  // w: tokens looked at around each occurrence of word 1
};

// The window of a span: the span itself when only the right is looked at, twice it when left and
// right both are.
int64_t RelationshipWindow(int32_t span, bool left_and_right);

// M, the trials of the contingency table: N / w, raised to f1 + f2 - O when that is larger so
// that no cell is negative (docs/statistics.md, "The contingency table"). 0 for a window of 0.
double RelationshipTrials(const TRelationshipCounts& c);

// The contingency table the statistics are computed from: O11 the joint count (never above either
// frequency), O12 = f1 - O11, O21 = f2 - O11, O22 = M - f1 - f2 + O11, and each expected value the
// product of its row and column totals over M. O22 and the E are fractions, as M is.
struct TRelationshipCells {
  double o11 = 0, o12 = 0, o21 = 0, o22 = 0;
  double e11 = 0, e12 = 0, e21 = 0, e22 = 0;
  double trials = 0;  // M
};
// None for counts that cannot describe a corpus (a total, frequency or window of 0 or less).
std::optional<TRelationshipCells> RelationshipContingency(const TRelationshipCounts& c);

// Statistic `stat` (TRelationshipStats order). Counts that cannot describe a corpus (a total,
// frequency or window of 0 or less) give 0 for every statistic.
double RelationshipComputation(TRelationshipStats stat, const TRelationshipCounts& c);
// All eleven at once, in TRelationshipStats order.
std::array<double, kRelationshipStatCount> RelationshipStatistics(const TRelationshipCounts& c);

}  // namespace orvel
