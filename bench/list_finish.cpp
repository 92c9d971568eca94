// The end of a word-list run on 200,000 generated word types (fixed seed, 1-14 capital letters,
// Zipf-like frequencies so that most types occur once, English (UK) rules, case ignored): the
// rows become entries (AddRows), the list is sorted alphabetically (DoASort, every sort key made:
// these plain words' keys come from the collator's checked table, not one collator call each)
// and the frequency order is built (DoAnyFreqSorting). Prints the best of RUNS runs of each step.
// Usage: bench_list_finish [RUNS]   (default 5)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "wordlist/word_list.h"

namespace {

constexpr size_t kWords = 200'000;

std::vector<orvel::TWordListRow> MakeRows() {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> len(1, 14), letter(0, 25);
  std::unordered_set<std::u16string> seen;
  std::vector<orvel::TWordListRow> rows;
  rows.reserve(kWords);
  while (rows.size() < kWords) {
    std::u16string w(static_cast<size_t>(len(rng)), u'A');
    for (auto& c : w) c = static_cast<char16_t>(u'A' + letter(rng));
    if (!seen.insert(w).second) continue;
    const double rank = static_cast<double>(rows.size() + 1);
    const auto freq = static_cast<int32_t>(std::max(1.0, 2e6 / (rank * std::sqrt(rank))));
    rows.push_back({w, freq, std::min<int32_t>(255, freq), 0.5f});
  }
  // The tree hands its words over in code-unit order.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.word < b.word; });
  return rows;
}

double Seconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<orvel::TWordListRow> rows = MakeRows();
  double add = 1e9, sort = 1e9, freq = 1e9, drop = 1e9;
  for (int r = 0; r < runs; ++r) {
    auto list = std::make_unique<orvel::TOVWordList>(orvel::list_type::kWordList, 0x0809, false);
    std::vector<orvel::TWordListRow> copy = rows;
    auto t = std::chrono::steady_clock::now();
    list->AddRows(std::move(copy));
    add = std::min(add, Seconds(t));
    t = std::chrono::steady_clock::now();
    list->SetSortSettingsToDefault(true);
    list->DoASort();
    sort = std::min(sort, Seconds(t));
    t = std::chrono::steady_clock::now();
    list->DoAnyFreqSorting();
    freq = std::min(freq, Seconds(t));
    t = std::chrono::steady_clock::now();
    list.reset();
    drop = std::min(drop, Seconds(t));
  }
  std::printf("%zu entries, best of %d runs\n", rows.size(), runs);
  std::printf("AddRows           %7.1f ms\n", add * 1e3);
  std::printf("DoASort           %7.1f ms\n", sort * 1e3);
  std::printf("DoAnyFreqSorting  %7.1f ms\n", freq * 1e3);
  std::printf("freeing the list  %7.1f ms\n", drop * 1e3);
  std::printf("total             %7.1f ms\n", (add + sort + freq + drop) * 1e3);
  return 0;
}
