// Decoding a 2 MiB UTF-8 chunk to UTF-16 and computing its character kinds: the work every text
// chunk goes through before words are cut. Corpus: ORVEL_CORPORA en/melville-moby_dick.txt
// (English) and multi/pud-parallel/ru_pud-ud-test.text.txt (Russian), each repeated to fill the
// chunk. The kinds-only and decode-only runs beside the combined one show where the time goes.
// Goal: at least 300 MB/s for English (figure: bytes_per_second of BM_DecodeKinds/english).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/locale.h"

namespace {

constexpr size_t kChunk = 2 * 1024 * 1024;

// The file repeated to 2 MiB, cut back to a whole UTF-8 character; empty when absent.
std::string LoadChunk(const char* relative) {
  std::filesystem::path path = std::filesystem::path(ORVEL_CORPORA) / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.empty()) return {};
  std::string chunk;
  while (chunk.size() < kChunk) chunk += file;
  size_t n = kChunk;
  while (n > 0 && (static_cast<unsigned char>(chunk[n]) & 0xC0) == 0x80) --n;
  chunk.resize(n);
  return chunk;
}

const std::string& Chunk(int which) {
  static const std::string english = LoadChunk("en/melville-moby_dick.txt");
  static const std::string russian = LoadChunk("multi/pud-parallel/ru_pud-ud-test.text.txt");
  return which == 0 ? english : russian;
}

void BM_DecodeKinds(benchmark::State& state, int which) {
  const auto& chunk = Chunk(which);
  if (chunk.empty()) {
    state.SkipWithError("corpus file not found under ORVEL_CORPORA");
    return;
  }
  std::vector<uint16_t> kinds(chunk.size() + 2);
  for (auto _ : state) {
    std::u16string text = orvel::DecodeUtf8(chunk);
    orvel::ComputeKindsUtf16(text, kinds.data());
    benchmark::DoNotOptimize(kinds.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}

void BM_DecodeOnly(benchmark::State& state, int which) {
  const auto& chunk = Chunk(which);
  if (chunk.empty()) {
    state.SkipWithError("corpus file not found under ORVEL_CORPORA");
    return;
  }
  for (auto _ : state) {
    std::u16string text = orvel::DecodeUtf8(chunk);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}

void BM_KindsOnly(benchmark::State& state, int which) {
  const auto& chunk = Chunk(which);
  if (chunk.empty()) {
    state.SkipWithError("corpus file not found under ORVEL_CORPORA");
    return;
  }
  const std::u16string text = orvel::DecodeUtf8(chunk);
  std::vector<uint16_t> kinds(text.size() + 2);
  for (auto _ : state) {
    orvel::ComputeKindsUtf16(text, kinds.data());
    benchmark::DoNotOptimize(kinds.data());
    benchmark::ClobberMemory();
  }
  // Bytes of the UTF-8 chunk, so the figures compare with the combined run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_DecodeOnly, english, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeOnly, russian, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KindsOnly, english, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KindsOnly, russian, 1)->Unit(benchmark::kMicrosecond);
// The figure: decoding and kinds together.
BENCHMARK_CAPTURE(BM_DecodeKinds, english, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeKinds, russian, 1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
