// Key words of a 1,000,000-type study list against a 1,000,000-type reference list (generated:
// fixed seed, 1-14 capital letters, Zipf-like frequencies, half of the types shared), both
// passes, maximum p 0.000001, English (UK) rules. Side by side, as the baseline: sorting the
// study list alphabetically (the step every list reading already pays). Prints the median of
// RUNS runs of each and, last, the key-words time. Goal: under 10 s.
// Usage: bench_keywords [RUNS]   (default 3)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "keywords/keywords_holder.h"
#include "platform/errors.h"

namespace {

constexpr size_t kTypes = 1'000'000;

std::vector<orvel::TWordListRow> MakeRows(uint32_t seed, const std::vector<std::u16string>& shared) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(1, 14), letter(0, 25);
  std::unordered_set<std::u16string> seen(shared.begin(), shared.end());
  std::vector<orvel::TWordListRow> rows;
  rows.reserve(kTypes);
  auto freq_of = [&](size_t rank0) {
    const double rank = static_cast<double>(rank0 + 1) + (rng() % 16);
    return static_cast<int32_t>(std::max(1.0, 2e7 / (rank * std::sqrt(rank))));
  };
  for (const auto& w : shared) rows.push_back({w, freq_of(rows.size()), 1, 0});
  while (rows.size() < kTypes) {
    std::u16string w(static_cast<size_t>(len(rng)), u'A');
    for (auto& c : w) c = static_cast<char16_t>(u'A' + letter(rng));
    if (!seen.insert(w).second) continue;
    rows.push_back({w, freq_of(rows.size()), 1, 0});
  }
  return rows;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::u16string> shared;
  {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(1, 14), letter(0, 25);
    std::unordered_set<std::u16string> seen;
    while (shared.size() < kTypes / 2) {
      std::u16string w(static_cast<size_t>(len(rng)), u'A');
      for (auto& c : w) c = static_cast<char16_t>(u'A' + letter(rng));
      if (seen.insert(w).second) shared.push_back(w);
    }
  }
  orvel::SettingsStore store;
  orvel::T_WholeWordlistHolder study(store), reference(store);
  study.WordList().AddRows(MakeRows(11, shared));
  reference.WordList().AddRows(MakeRows(12, shared));
  orvel::TKWSettingsRec settings;
  settings.two_pass = 1;
  std::vector<double> kw_times, sort_times;
  size_t found = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    study.WordList().SetSortAlphAscending();
    study.WordList().DoASort();
    auto t1 = std::chrono::steady_clock::now();
    orvel::T_WholeKeywordsHolder kw(store, settings);
    try {
      kw.ComputeKWs(study, u"study", reference, u"reference");
    } catch (const orvel::Error& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      return 1;
    }
    auto t2 = std::chrono::steady_clock::now();
    found = static_cast<size_t>(kw.List().n_actually_obtained);
    sort_times.push_back(std::chrono::duration<double>(t1 - t0).count());
    kw_times.push_back(std::chrono::duration<double>(t2 - t1).count());
    // Sorting an already sorted list costs less: shuffle it back by frequency for the next run.
    study.WordList().SortBy(orvel::TWordSortKind::Frequency, false);
  }
  const double kw = Median(kw_times), sort = Median(sort_times);
  std::printf("study %zu types, reference %zu types, %zu key words found before the cut\n",
              study.WordList().Count(), reference.WordList().Count(), found);
  std::printf("alphabetical sort of the study list (baseline): %.3f s (median of %d)\n", sort, runs);
  std::printf("key words / baseline: %.2f\n", kw / sort);
  std::printf("key words, both passes: %.3f s (median of %d; goal under 10 s)\n", kw, runs);
  return 0;
}
