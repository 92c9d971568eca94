// Counting the words of already decoded chunks: the work of the counting thread alone (cutting
// words from their kinds, looking each up among the word types, counting). Corpus: the first
// 24 MiB of ORVEL_CORPORA bench-en-100MB, decoded, upper-cased and given kinds once beforehand.
// Figure: items_per_second (words counted per second) and the time per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "wordlist/wordlist_tree.h"

namespace {

constexpr size_t kChunkUnits = 2 * 1024 * 1024;
constexpr size_t kCorpusBytes = 24 * 1024 * 1024;

struct Chunk {
  std::u16string text;
  std::vector<uint16_t> kinds;
};

std::vector<Chunk> LoadChunks() {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(ORVEL_CORPORA) / "bench-en-100MB";
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  std::string bytes;
  for (const auto& f : files) {
    if (bytes.size() >= kCorpusBytes) break;
    std::ifstream in(f, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes.push_back('\n');
  }
  const std::u16string all = orvel::DecodeUtf8(bytes);
  std::vector<Chunk> chunks;
  for (size_t at = 0; at < all.size();) {
    size_t end = std::min(all.size(), at + kChunkUnits);
    while (end < all.size() && end > at + 1 && all[end - 1] != u' ' && all[end - 1] != u'\n') --end;
    Chunk c;
    c.text = all.substr(at, end - at) + u' ';
    orvel::UpperCaseInPlace(std::span<char16_t>(c.text.data(), c.text.size()), 2057);
    c.kinds.assign(c.text.size() + 2, 0);
    orvel::ComputeKindsUtf16(c.text, c.kinds.data());
    chunks.push_back(std::move(c));
    at = end;
  }
  return chunks;
}

void BM_CountWords(benchmark::State& state) {
  static std::vector<Chunk> chunks = LoadChunks();
  if (chunks.empty()) {
    state.SkipWithError("corpus bench-en-100MB not found");
    return;
  }
  orvel::WordlistTreeConfig config;
  config.text.numbers_included = true;
  config.text.max_texts = 32767;
  config.wordlist.min_frequency = 1;
  config.wordlist.max_frequency = INT32_MAX;
  config.wordlist.min_texts = 1;
  config.wordlist.min_word_length = 1;
  config.wordlist.max_word_length = 50;
  config.wordlist.sttr_basis = 1000;
  config.start_in_utf16 = true;
  size_t units = 0;
  for (const auto& c : chunks) units += c.text.size();
  for (int64_t d = 1; d <= 8; ++d) config.byte_divisions.push_back(static_cast<int64_t>(units) * 2 * d / 8);
  int64_t words = 0;
  for (auto _ : state) {
    orvel::TWordlistTree tree(config);
    tree.StartOneText(1);
    int64_t pos = 0;
    for (auto& c : chunks) {
      tree.Processed_Buffer(std::span<char16_t>(c.text.data(), c.text.size()), c.kinds, pos);
      pos += static_cast<int64_t>(c.text.size()) * 2;
    }
    words = tree.WordlistCounts();
    benchmark::DoNotOptimize(tree.counter());
  }
  state.SetItemsProcessed(state.iterations() * words);
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_CountWords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The end of the run: the passing types in order, from the tree of the same corpus.
void BM_Results(benchmark::State& state) {
  static std::vector<Chunk> chunks = LoadChunks();
  if (chunks.empty()) {
    state.SkipWithError("corpus bench-en-100MB not found");
    return;
  }
  orvel::WordlistTreeConfig config;
  config.start_in_utf16 = true;
  for (int64_t d = 1; d <= 8; ++d) config.byte_divisions.push_back(int64_t{48} * 1024 * 1024 * d / 8);
  orvel::TWordlistTree tree(config);
  tree.StartOneText(1);
  int64_t pos = 0;
  for (auto& c : chunks) {
    tree.Processed_Buffer(std::span<char16_t>(c.text.data(), c.text.size()), c.kinds, pos);
    pos += static_cast<int64_t>(c.text.size()) * 2;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tree.Results());
  state.SetItemsProcessed(state.iterations() * tree.counter());
  state.counters["types"] = static_cast<double>(tree.counter());
}
BENCHMARK(BM_Results)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
