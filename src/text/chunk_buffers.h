#pragma once
// The buffers one chunk of text lives in: the decoded text (in one of the two widths) and its
// character kinds. They are reused from chunk to chunk and from text to text, and handed to the
// counting thread and back through a pool, so that reading a chunk neither allocates nor faults
// in fresh pages.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace orvel {

// An allocator whose resize leaves new elements uninitialised: every entry of a chunk buffer is
// written before it is read, so zero-filling megabytes first would be a wasted pass.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  static_assert(std::is_trivial_v<T>);
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UninitVector = std::vector<T, UninitAllocator<T>>;

struct TChunkBuffers {
  UninitVector<char16_t> wide;   // UTF-16 chunks: the text, then a 0
  std::string narrow;            // 8-bit chunks
  UninitVector<uint16_t> kinds;  // one kind per character, then two 0 entries
  UninitVector<uint32_t> places;  // byte offset of each unit, when the widths vary (TChunkPlaces)
};

// Where each unit of a decoded chunk stands in its text's bytes: the one measure of every token
// position, section start and dispersion division. Unit i is at `start` + i * `width` when the
// text's characters all have one width (UTF-16 on disk, single-byte code pages); otherwise
// (UTF-8, code pages of several bytes a character, replaced entities) at `start` + offsets[i],
// the offset of the bytes the unit was decoded from, taken while decoding, so that nothing done to
// the text afterwards (blanked punctuation, upper-casing) can move it. The unit after the last
// (the reader's closing space) stands at the end of the chunk's bytes.
struct TChunkPlaces {
  int64_t start = 0;  // byte position in the text of the chunk's first unit (after any byte-order mark)
  uint32_t width = 1;
  std::span<const uint32_t> offsets;  // empty, or one entry per unit and one more

  TChunkPlaces() = default;
  TChunkPlaces(int64_t start_at, uint32_t unit_width) : start(start_at), width(unit_width) {}
  TChunkPlaces(int64_t start_at, std::span<const uint32_t> unit_offsets) : start(start_at), offsets(unit_offsets) {}
  int64_t At(size_t i) const {
    return start + (offsets.empty() ? static_cast<int64_t>(i) * width : static_cast<int64_t>(offsets[i]));
  }
};

// Spare chunk buffers, shared by the reading thread (which takes them) and the counting thread
// (which gives them back once a chunk is counted). Thread-safe.
class TChunkBufferPool {
 public:
  explicit TChunkBufferPool(size_t keep = 8) : keep_(keep) {}
  // The most recently returned buffers (still warm in the cache), or empty ones.
  TChunkBuffers Take();
  // Keeps the buffers for reuse; beyond `keep` sets they are freed.
  void Give(TChunkBuffers&& buffers);
  // Frees every spare set (at the end of a run, so that what comes next can use the memory).
  void Release();

 private:
  std::mutex mutex_;
  std::vector<TChunkBuffers> spare_;
  const size_t keep_;
};

}  // namespace orvel
