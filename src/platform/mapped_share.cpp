#include "platform/mapped_share.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace orvel {

namespace {

uintptr_t PageSize() {
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

void Advise(std::span<const uint8_t> map, int advice) {
  if (map.empty()) return;
  // The map starts on a page (a header before the records at most): rounding down stays in it.
  const auto from = reinterpret_cast<uintptr_t>(map.data()) & ~(PageSize() - 1);
  const auto to = reinterpret_cast<uintptr_t>(map.data() + map.size());
  ::madvise(reinterpret_cast<void*>(from), to - from, advice);  // only advice: nothing to report
}

}  // namespace

void LetPagesGo(const uint8_t* from_byte, const uint8_t* to_byte) {
  const auto from = (reinterpret_cast<uintptr_t>(from_byte) + PageSize() - 1) & ~(PageSize() - 1);
  const auto to = reinterpret_cast<uintptr_t>(to_byte) & ~(PageSize() - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

uint64_t ResidentFileBytes() {
  // statm: size, resident, shared (file-backed resident pages), ... in pages.
  static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  unsigned long long size = 0, resident = 0, shared = 0;
  if (std::sscanf(buf, "%llu %llu %llu", &size, &resident, &shared) != 3) return 0;
  return static_cast<uint64_t>(shared) * PageSize();
}

MappedShare::MappedShare(std::span<const uint8_t> map, uint64_t share)
    : map_(map),
      share_(share),
      // Letting go of fewer pages at a time costs more calls than it saves.
      window_(std::max<uint64_t>(std::min<uint64_t>(share / 4, uint64_t{32} << 20), uint64_t{1} << 20)),
      before_(ResidentFileBytes()),
      whole_(map.size() <= share) {
  if (whole_) return;
  // A fault maps only its own page: neither the pages around it nor a large page of the file's
  // cache, which would fill the share in a few reads at random.
  Advise(map_, MADV_RANDOM);
  Advise(map_, MADV_NOHUGEPAGE);
}

MappedShare::~MappedShare() {
  if (whole_) return;
  Advise(map_, MADV_NORMAL);  // the index's other readers read in runs
}

void MappedShare::Passed(const uint8_t* at) {
  if (whole_ || at < map_.data()) return;
  // A window's reads may look back a little before the place they start from.
  constexpr size_t kBehind = size_t{64} << 10;
  const auto offset = static_cast<size_t>(at - map_.data());
  reached_ = std::max(reached_, std::min(offset, map_.size()));
  if (offset < kept_from_ + window_ + kBehind) return;
  const size_t to = offset - kBehind;
  LetPagesGo(map_.data() + kept_from_, map_.data() + to);
  // LetPagesGo keeps a page that `to` cuts: the next window starts on it.
  kept_from_ = to;
}

void MappedShare::EndWalk() {
  if (whole_) return;
  if (reached_ > kept_from_) {
    // Widened by a page at each end, so the pages the windows cut go too (LetPagesGo lets only
    // whole pages go).
    const auto page = static_cast<size_t>(PageSize());
    const size_t from = kept_from_ / page * page;
    LetPagesGo(map_.data() + from, map_.data() + std::min(map_.size(), reached_ + page));
  }
  kept_from_ = reached_ = 0;
}

void MappedShare::Check() {
  if (whole_) return;
  const uint64_t now = ResidentFileBytes();
  if (now > before_ + share_) LetGo();
}

void MappedShare::LetGo() {
  if (!map_.empty()) LetPagesGo(map_.data(), map_.data() + map_.size());
}

}  // namespace orvel
