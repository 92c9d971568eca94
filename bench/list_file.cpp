// Saving and reopening a word list of 1,000,000 entries (generated words, fixed seed, 3-12
// letters, English (UK) rules, with a frequency order). BM_ListFileSave builds the whole file and
// writes it safely (temporary file, fsync, rename); BM_ListFileOpen reads it back, which includes
// the alphabetical sort every reopened list gets. Baseline side by side: BM_RawWrite writes the
// same number of bytes with one fwrite. Goal: under 2 s each (figures: real_time of the first two).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <unordered_set>

#include "platform/settings.h"
#include "wordlist/holder.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kWords = 1'000'000;

fs::path File() { return fs::temp_directory_path() / ("orvel-bench-" + std::to_string(::getpid()) + ".lst"); }

orvel::SettingsStore& Store() {
  static orvel::SettingsStore s;
  return s;
}

std::unique_ptr<orvel::T_WholeWordlistHolder> MakeHolder() {
  auto h = std::make_unique<orvel::T_WholeWordlistHolder>(Store());
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(3, 12), letter(0, 25), freq(1, 1000);
  std::unordered_set<std::u16string> seen;
  std::vector<orvel::TWordListRow> rows;
  rows.reserve(kWords);
  while (rows.size() < kWords) {
    std::u16string w(static_cast<size_t>(len(rng)), u'a');
    for (auto& c : w) c = static_cast<char16_t>(u'a' + letter(rng));
    if (seen.insert(w).second) rows.push_back({w, freq(rng), 1, 0.5f});
  }
  auto& wl = h->WordList();
  wl.AddRows(rows);
  wl.SetSortSettingsToDefault(true);
  wl.DoASort();
  wl.DoAnyFreqSorting();
  return h;
}

orvel::T_WholeWordlistHolder& Filled() {
  static std::unique_ptr<orvel::T_WholeWordlistHolder> h = MakeHolder();
  return *h;
}

void BM_ListFileSave(benchmark::State& state) {
  auto& h = Filled();
  for (auto _ : state) h.SaveToFile(File());
  state.counters["bytes"] = static_cast<double>(fs::file_size(File()));
}
BENCHMARK(BM_ListFileSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ListFileOpen(benchmark::State& state) {
  if (!fs::exists(File())) Filled().SaveToFile(File());
  for (auto _ : state) {
    orvel::T_WholeWordlistHolder h(Store());
    h.ReadWholeFromFile(File());
    benchmark::DoNotOptimize(h.WordList().Count());
  }
}
BENCHMARK(BM_ListFileOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RawWrite(benchmark::State& state) {
  const auto size = fs::file_size(File());
  std::vector<char> bytes(size, 'x');
  const fs::path raw = File().string() + ".raw";
  for (auto _ : state) {
    FILE* f = std::fopen(raw.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    ::fsync(fileno(f));
    std::fclose(f);
  }
  fs::remove(raw);
  fs::remove(File());
}
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
