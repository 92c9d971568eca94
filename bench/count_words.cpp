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

std::vector<Chunk>& Chunks() {
  static std::vector<Chunk> chunks = LoadChunks();
  return chunks;
}

// The settings of a plain run, with eight dispersion divisions over the chunks' bytes.
orvel::WordlistTreeConfig Config(const std::vector<Chunk>& chunks) {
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
  return config;
}

// Counts every chunk into `tree` as one text. The walk only ends words in place (with a 0 after
// each), so the same chunks can be counted again.
void CountAll(orvel::TWordlistTree& tree, std::vector<Chunk>& chunks) {
  tree.StartOneText(1);
  int64_t pos = 0;
  for (auto& c : chunks) {
    tree.Processed_Buffer(std::span<char16_t>(c.text.data(), c.text.size()), c.kinds, orvel::TChunkPlaces(pos, 2));
    pos += static_cast<int64_t>(c.text.size()) * 2;
  }
}

void BM_CountWords(benchmark::State& state) {
  auto& chunks = Chunks();
  if (chunks.empty()) {
    state.SkipWithError("corpus bench-en-100MB not found");
    return;
  }
  const orvel::WordlistTreeConfig config = Config(chunks);
  int64_t words = 0;
  for (auto _ : state) {
    orvel::TWordlistTree tree(config);
    CountAll(tree, chunks);
    words = tree.WordlistCounts();
    benchmark::DoNotOptimize(tree.counter());
  }
  state.SetItemsProcessed(state.iterations() * words);
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_CountWords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The end of the run: the passing types in order, from the tree of the same corpus.
void BM_Results(benchmark::State& state) {
  auto& chunks = Chunks();
  if (chunks.empty()) {
    state.SkipWithError("corpus bench-en-100MB not found");
    return;
  }
  orvel::TWordlistTree tree(Config(chunks));
  CountAll(tree, chunks);
  for (auto _ : state) benchmark::DoNotOptimize(tree.Results());
  state.SetItemsProcessed(state.iterations() * tree.counter());
  state.counters["types"] = static_cast<double>(tree.counter());
}
BENCHMARK(BM_Results)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
