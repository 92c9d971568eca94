#pragma once
// A zero-filled array for large tables that are read at random (hash tables of word types):
// taken straight from the system in big pages where it offers them, so that random reads do not
// each miss the address-translation cache.
#include <cstddef>
#include <type_traits>
#include <utility>

namespace orvel {

// Raw zero-filled memory of at least `bytes` bytes, 64-byte aligned; freed by ReleaseZeroed.
// Throws Error when the system refuses it.
void* AllocateZeroed(size_t bytes, size_t& mapped_bytes, void*& mapping);
void ReleaseZeroed(void* mapping, size_t mapped_bytes) noexcept;

template <typename T>
class LargeTable {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  LargeTable() = default;
  explicit LargeTable(size_t n) : size_(n) {
    if (n > 0) data_ = static_cast<T*>(AllocateZeroed(n * sizeof(T), mapped_, mapping_));
  }
  ~LargeTable() { ReleaseZeroed(mapping_, mapped_); }
  LargeTable(LargeTable&& o) noexcept { swap(o); }
  LargeTable& operator=(LargeTable&& o) noexcept {
    LargeTable(std::move(o)).swap(*this);
    return *this;
  }
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void swap(LargeTable& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(mapping_, o.mapping_);
    std::swap(mapped_, o.mapped_);
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace orvel
