#pragma once
// Keyness of a word in a study corpus against a reference corpus: the two-cell log-likelihood
// (or chi-square with Yates's correction), its p value, BIC and log ratio. Formulas and sources
// in docs/statistics.md ("Key words").
#include <cstdint>

#include "ovm/export_stats.h"  // effect sizes and contingency cells of the same table

namespace orvel {

enum class KeynessStatistic : uint8_t { LogLikelihood = 0, ChiSquare = 1 };

// What KWStatsCalculated gives for one word.
struct TKWStats {
  double keyness = 0;    // signed: negative when the word is relatively rarer in the study corpus
  double p = 1;          // upper tail of chi-square with 1 degree of freedom at |keyness|
  double log10_p = 0;    // log10 of p, finite where p itself underflows to 0
  double bic = 0;        // |G2| - ln(c + d)
  double log_ratio = 0;  // log2 of the ratio of relative frequencies, zero counts taken as 0.5
  bool negative = false;
  double expected_study = 0;      // E1 = c (a + b) / (c + d)
  double expected_reference = 0;  // E2 = d (a + b) / (c + d)
};

// `a` occurrences among `c` running words of the study corpus, `b` among `d` of the reference.
// Counts and totals are 64-bit so that corpora of billions of words are not squeezed. A total
// of 0 (or a count above its total) gives keyness 0 and p 1: there is nothing to compare.
TKWStats KWStatsCalculated(int64_t a, int64_t b, int64_t c, int64_t d,
                           KeynessStatistic statistic = KeynessStatistic::LogLikelihood);

// Upper tail of chi-square with 1 degree of freedom: erfc(sqrt(x / 2)); 1 for x <= 0.
double ChiSquare1Tail(double x);
// log10 of the same, finite for any x (an asymptotic series where erfc underflows).
double ChiSquare1TailLog10(double x);

}  // namespace orvel
