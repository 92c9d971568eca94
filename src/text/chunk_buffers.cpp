/*
 * Lends spare chunk buffer sets under one mutex: Take pops the newest, Give clears a set and keeps
 * at most `keep_`.
 */
#include "text/chunk_buffers.h"

#include <utility>

namespace orvel {

TChunkBuffers TChunkBufferPool::Take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  TChunkBuffers b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void TChunkBufferPool::Give(TChunkBuffers&& buffers) {
  buffers.wide.clear();
  buffers.narrow.clear();
  buffers.kinds.clear();
  std::lock_guard lock(mutex_);
  if (spare_.size() < keep_) spare_.push_back(std::move(buffers));
}

void TChunkBufferPool::Release() {
  std::vector<TChunkBuffers> spare;
  {
    std::lock_guard lock(mutex_);
    // The spares are freed outside the lock, when the local vector goes out of scope.
    spare.swap(spare_);
  }
}

}  // namespace orvel
