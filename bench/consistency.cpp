// Detailed consistency over 20 saved word lists of 100,000 entries each (synthetic words: list k
// holds word numbers 20,000 k to 20,000 k + 99,999, so neighbouring lists share most words and
// 480,000 words in all reach the table). Goal: under 10 seconds for the whole comparison.
// Baseline in the same run: reading the 20 lists alone (BM_ReadListsOnly). Figure: the time of
// BM_Consistency and its ratio to the baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compare/detailed_consistency.h"
#include "wordlist/holder.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLists = 20;
constexpr size_t kEntries = 100000;
constexpr size_t kStep = 20000;

std::u16string WordOf(size_t id) {
  std::u16string w;
  do {
    w += static_cast<char16_t>(u'A' + id % 26);
    id /= 26;
  } while (id > 0);
  return w;
}

const std::vector<fs::path>& Lists() {
  static std::vector<fs::path> files = [] {
    const fs::path dir = fs::temp_directory_path() / ("orvel-bench-consist-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<fs::path> out;
    for (size_t k = 0; k < kLists; ++k) {
      orvel::SettingsStore store;
      orvel::T_WholeWordlistHolder h(store);
      h.WordList().Reserve(kEntries);
      int64_t tokens = 0;
      for (size_t i = 0; i < kEntries; ++i) {
        const size_t id = k * kStep + i;
        const auto freq = static_cast<int32_t>(1 + (id * 7919 + k) % 1000);
        h.WordList().AddRow(orvel::TWordListRow{WordOf(id), freq, 1, 0});
        tokens += freq;
      }
      h.Stats().Overall().tokens_in_text = tokens;
      out.push_back(h.SaveToFile(dir / ("list" + std::to_string(k) + ".lst")));
    }
    return out;
  }();
  return files;
}

void BM_ReadListsOnly(benchmark::State& state) {
  const auto& files = Lists();
  orvel::SettingsStore store;
  for (auto _ : state) {
    for (const auto& f : files) {
      orvel::T_WholeWordlistHolder h(store);
      h.ReadWholeFromFile(f);
      benchmark::DoNotOptimize(h.WordList().Count());
    }
  }
}

void BM_Consistency(benchmark::State& state) {
  const auto& files = Lists();
  orvel::SettingsStore store;
  size_t rows = 0;
  for (auto _ : state) {
    orvel::T_WholeWordlistHolder h(store);
    orvel::MakeDetailedConsistencyList(h, store, files);
    rows = orvel::ConsistencyListOf(h)->Count();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_ReadListsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Consistency)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!Lists().empty()) fs::remove_all(Lists().front().parent_path(), ec);
  return 0;
}
