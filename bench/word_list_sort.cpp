// Sorting a word list of 1,000,000 distinct words alphabetically in the list's language: the sort
// every run ends with. Words: generated (fixed seed), 3-12 letters of a-z, English (UK) rules.
// BM_WordListSort/cold computes every sort key (once per entry) and sorts; /warm sorts again
// with the keys cached; BM_CodeUnitSort is the baseline, a plain std::sort of the same words by
// code units, measured side by side. Goal: about a second for the cold sort (figure: real_time
// of BM_WordListSort/cold; compare it with BM_CodeUnitSort for the ratio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "wordlist/word_list.h"

namespace {

constexpr size_t kWords = 1'000'000;

const std::vector<orvel::TWordListRow>& Rows() {
  static const std::vector<orvel::TWordListRow> rows = [] {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> len(3, 12), letter(0, 25), freq(1, 1000);
    std::unordered_set<std::u16string> seen;
    std::vector<orvel::TWordListRow> v;
    v.reserve(kWords);
    while (v.size() < kWords) {
      std::u16string w(static_cast<size_t>(len(rng)), u'a');
      for (auto& c : w) c = static_cast<char16_t>(u'a' + letter(rng));
      if (!seen.insert(w).second) continue;
      v.push_back({w, freq(rng), 1, 0});
    }
    return v;
  }();
  return rows;
}

void BM_WordListSort(benchmark::State& state) {
  const bool warm = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<orvel::TOVWordList>();
    list->AddRows(Rows());
    if (warm) list->SortBy(orvel::TWordSortKind::Word, false);  // fills the key cache
    state.ResumeTiming();
    list->SortBy(orvel::TWordSortKind::Word, true);
    benchmark::DoNotOptimize(list->Entry(0));
    state.PauseTiming();
    list.reset();  // freeing a million entries is not part of the sort
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WordListSort)->Arg(0)->Arg(1)->ArgNames({"warm"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CodeUnitSort(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::u16string> words;
    words.reserve(kWords);
    for (const auto& r : Rows()) words.push_back(r.word);
    state.ResumeTiming();
    std::sort(words.begin(), words.end());
    benchmark::DoNotOptimize(words.front());
    state.PauseTiming();
    words = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CodeUnitSort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
