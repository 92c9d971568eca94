#include "platform/large_table.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace orvel {

namespace {
constexpr size_t kBigPage = size_t{2} << 20;
}

void* AllocateZeroed(size_t bytes, size_t& mapped_bytes, void*& mapping) {
  // Small tables come from the heap; big ones are mapped with room to start on a big page.
  if (bytes < kBigPage) {
    void* p = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (p == nullptr) throw Error("out of memory for a table of " + std::to_string(bytes) + " bytes");
    std::memset(p, 0, bytes);
    mapping = p;
    mapped_bytes = 0;  // 0: from the heap
    return p;
  }
  const size_t length = bytes + kBigPage;
  void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    throw Error("out of memory for a table of " + std::to_string(bytes) + " bytes: " + std::strerror(errno));
  }
  const auto start = (reinterpret_cast<uintptr_t>(m) + kBigPage - 1) & ~(kBigPage - 1);
  void* aligned = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  madvise(aligned, bytes, MADV_HUGEPAGE);  // a hint: refused or unsupported is fine
#endif
  mapping = m;
  mapped_bytes = length;
  return aligned;
}

void ReleaseZeroed(void* mapping, size_t mapped_bytes) noexcept {
  if (mapping == nullptr) return;
  if (mapped_bytes == 0) std::free(mapping);
  else munmap(mapping, mapped_bytes);
}

}  // namespace orvel
