// Merging data sets with key words: the checks that the parts were made alike, and the key words
// made again for the merged study list.
#include "keywords/keywords_merge.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/locale.h"

namespace orvel {

namespace {

// The first setting in which two key-words settings records differ, by its option name, with
// both values; empty when they agree in every setting that changes which words are key.
std::string FirstDifference(const TKWSettingsRec& a, const TKWSettingsRec& b) {
  // Gives an empty string when the two values are equal; otherwise, for example, "--min-freq (3
  // and 5)".
  const auto differ = [](const char* what, auto x, auto y) {
    return x == y ? std::string() : fmt::format("{} ({} and {})", what, x, y);
  };
  const auto yes_no = [](uint8_t v) { return v != 0 ? "on" : "off"; };
  // Every string is built before the loop. The order of the list decides which difference is
  // reported when several settings differ. The reference and study totals and names are not
  // compared here.
  for (std::string d : {
           differ("the procedure", a.procedure == 1 ? "dispersion" : "frequency",
                  b.procedure == 1 ? "dispersion" : "frequency"),
           differ("the statistic", a.statistic == 1 ? "chi-square" : "log-likelihood",
                  b.statistic == 1 ? "chi-square" : "log-likelihood"),
           differ("--max-p", a.max_p, b.max_p),
           differ("--min-freq", a.min_freq, b.min_freq),
           differ("--max-wanted", a.max_wanted, b.max_wanted),
           differ("--min-texts-share", a.min_texts_share, b.min_texts_share),
           differ("--min-log-ratio", a.min_log_ratio, b.min_log_ratio),
           differ("--min-bic", a.min_bic, b.min_bic),
           differ("--no-negative", yes_no(a.exclude_negative), yes_no(b.exclude_negative)),
           differ("--two-pass", yes_no(a.two_pass), yes_no(b.two_pass)),
           differ("--full-lemma", yes_no(a.full_lemma_processing), yes_no(b.full_lemma_processing)),
       }) {
    if (!d.empty()) return d;
  }
  return {};
}

// Describes a reference by name and totals, for the messages below, for example "ref (1000000
// running words in 12 texts)".
std::string ReferenceText(const TKWSettingsRec& s) {
  return fmt::format("{} ({} running words in {} texts)", ToUtf8(s.reference_corpus), s.ref_running_words64,
                     s.ref_texts);
}

}  // namespace

void CheckKeyWordsMergeable(const TKWSettingsRec& sa, const std::string& a_name, const TKWSettingsRec& sb,
                            const std::string& b_name) {
  // The references must agree in name and in both totals before the settings are compared. One
  // name with 1,000,000 against 1,000,500 running words is refused.
  if (sa.reference_corpus != sb.reference_corpus || sa.ref_running_words64 != sb.ref_running_words64 ||
      sa.ref_texts != sb.ref_texts) {
    throw Error(fmt::format("the key words of {} were made against {} and those of {} against {}: key words made "
                            "against different references cannot be merged",
                            a_name, ReferenceText(sa), b_name, ReferenceText(sb)));
  }
  if (const std::string d = FirstDifference(sa, sb); !d.empty()) {
    throw Error(fmt::format("the key words of {} and {} were made with different settings: {}", a_name, b_name, d));
  }
}

// Only the totals are compared, not the name. They are computed the same way as ComputeKWs
// computes them (RunningWordsOf and a capped text count), so the reference the key words were made
// against matches.
void CheckKeyWordsReference(const TKWSettingsRec& s, const std::string& kw_name, const T_WholeWordlistHolder& reference,
                            const std::string& reference_name) {
  const int64_t words = RunningWordsOf(reference);
  const auto texts = static_cast<int32_t>(std::min<size_t>(reference.Stats().Count(), INT32_MAX));
  if (words != s.ref_running_words64 || texts != s.ref_texts) {
    throw Error(fmt::format("{} ({} running words in {} texts) is not the reference the key words of {} were made "
                            "against: {}",
                            reference_name, words, texts, kw_name, ReferenceText(s)));
  }
}

std::vector<std::string> RemakeMergedKeyWords(T_WholeWordlistHolder& merged, const std::u16string& study_name,
                                              const T_WholeWordlistHolder& reference,
                                              const std::u16string& reference_name, const TKWSettingsRec& made_with,
                                              SettingsStore& store) {
  // Only the settings carry over; what the parts found is found again.
  TKWSettingsRec settings;
  // A fresh record is filled with the settings that decide which words are key. The study and
  // reference totals, names and percent_found are left to be worked out again for the merged list.
  settings.procedure = made_with.procedure;
  settings.exclude_negative = made_with.exclude_negative;
  settings.two_pass = made_with.two_pass;
  settings.full_lemma_processing = made_with.full_lemma_processing;
  settings.statistic = made_with.statistic;
  settings.max_p = made_with.max_p;
  settings.min_freq = made_with.min_freq;
  settings.max_wanted = made_with.max_wanted;
  settings.min_texts_share = made_with.min_texts_share;
  settings.min_log_ratio = made_with.min_log_ratio;
  settings.min_bic = made_with.min_bic;
  // The merged holder's key words are replaced only when this succeeds. Otherwise it throws and
  // the holder keeps its previous key words.
  return CompareWordlists(merged, study_name, reference, reference_name, settings, store);
}

}  // namespace orvel
