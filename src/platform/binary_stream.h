#pragma once
// Every integer we store is little-endian, written and read through this header only: the two
// stream classes, and field access by offset for records held whole in memory. Records are built
// field by field; nothing reinterprets file bytes as structs.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/cancel.h"
#include "platform/errors.h"

namespace orvel {

namespace detail {
template <typename T, bool = std::is_enum_v<T>>
struct StoredType { using type = T; };
template <typename T>
struct StoredType<T, true> { using type = std::underlying_type_t<T>; };
}  // namespace detail

// The little-endian bytes of `value` at `out` (as many as its stored type has). The one place,
// with LoadLE, that turns integers and floats into stored bytes and back.
template <typename T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
void StoreLE(uint8_t* out, T value) {
  using U = typename detail::StoredType<T>::type;
  U v = static_cast<U>(value);
  std::memcpy(out, &v, sizeof(U));
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < sizeof(U) / 2; ++i) std::swap(out[i], out[sizeof(U) - 1 - i]);
  }
}

template <typename T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
T LoadLE(const uint8_t* in) {
  using U = typename detail::StoredType<T>::type;
  uint8_t bytes[sizeof(U)];
  std::memcpy(bytes, in, sizeof(U));
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < sizeof(U) / 2; ++i) std::swap(bytes[i], bytes[sizeof(U) - 1 - i]);
  }
  U v;
  std::memcpy(&v, bytes, sizeof(U));
  return static_cast<T>(v);
}

// Fields of a fixed-layout record held whole in memory, by byte offset (a settings record, a
// signature block). Offsets are our own constants, never read from a file, so a field that would
// run past the record is a fault of ours: it throws Error rather than write or read outside.
void CheckFieldInRecord(size_t record_size, size_t at, size_t field_size);

template <typename T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
void PutAt(std::span<uint8_t> record, size_t at, T value) {
  CheckFieldInRecord(record.size(), at, sizeof(typename detail::StoredType<T>::type));
  StoreLE<T>(record.data() + at, value);
}

template <typename T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
T GetAt(std::span<const uint8_t> record, size_t at) {
  CheckFieldInRecord(record.size(), at, sizeof(typename detail::StoredType<T>::type));
  return LoadLE<T>(record.data() + at);
}

// A fixed field of `units` UTF-16 units at `at`, as ByteWriter::PutFixedU16 and
// ByteReader::GetFixedU16 write and read it in a stream.
void PutFixedU16At(std::span<uint8_t> record, size_t at, std::u16string_view text, size_t units);
std::u16string GetFixedU16At(std::span<const uint8_t> record, size_t at, size_t units);

// UTF-16 text read from bytes, in either byte order (a text or list of texts may come in both;
// our own files are little-endian). The unit at byte `p`, and all whole units of `bytes`: a last
// odd byte is left out, so a caller that must refuse one checks the length itself.
inline char16_t Utf16UnitAt(const uint8_t* p, bool big_endian) {
  return static_cast<char16_t>(big_endian ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8));
}
std::u16string Utf16FromBytes(std::span<const uint8_t> bytes, bool big_endian);

// Appends little-endian values to a growing byte buffer.
// Given a sink, it hands the bytes on in pieces of about kSinkPiece so a large file is never
// held whole; bytes already handed on are changed through the sink's `patch`.
struct ByteSink {
  std::function<void(std::span<const uint8_t>)> write;
  // Rewrites bytes at an absolute position already written.
  std::function<void(size_t pos, std::span<const uint8_t>)> patch;
};

class ByteWriter {
 public:
  static constexpr size_t kSinkPiece = size_t{1} << 20;
  ByteWriter() = default;
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(&out) {}
  explicit ByteWriter(ByteSink sink) : sink_(std::move(sink)) {}

  template <typename T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  void Put(T value) {
    using U = typename detail::StoredType<T>::type;
    uint8_t bytes[sizeof(U)];
    StoreLE<T>(bytes, value);
    Append(bytes, sizeof(U));
  }
  void PutBool(bool b) { Put<uint8_t>(b ? 1 : 0); }
  void PutBytes(std::span<const uint8_t> bytes) { Append(bytes.data(), bytes.size()); }
  void PutZeros(size_t n) {
    buf().insert(buf().end(), n, 0);
    if (sink_.write && own_.size() >= kSinkPiece) Flush();
  }
  // A fixed field of `units` UTF-16 code units: the text, then zeros. Text longer than the field
  // is cut so that the last unit stays 0.
  void PutFixedU16(std::u16string_view text, size_t units);

  // Bytes written so far, those handed to a sink included.
  size_t size() const { return flushed_ + (out_ ? out_->size() : own_.size()); }
  // The bytes not yet handed to a sink (all of them without one).
  std::vector<uint8_t>& buf() { return out_ ? *out_ : own_; }
  // Rewrites bytes at absolute position `pos` (before size()).
  void PatchBytes(size_t pos, std::span<const uint8_t> bytes);
  // Hands the bytes held to the sink (nothing without one).
  void Flush();
  std::vector<uint8_t> Take() { return out_ ? *out_ : std::move(own_); }

 private:
  // resize + memcpy rather than insert: same bytes, and GCC 12 gives no false overflow warnings.
  void Append(const uint8_t* p, size_t n) {
    if (n == 0) return;
    if (sink_.write && n >= kSinkPiece) {  // a large piece goes on as it is, not copied
      Flush();
      sink_.write({p, n});
      flushed_ += n;
      return;
    }
    auto& b = buf();
    size_t at = b.size();
    b.resize(at + n);
    std::memcpy(b.data() + at, p, n);
    if (sink_.write && b.size() >= kSinkPiece) Flush();
  }

  std::vector<uint8_t>* out_ = nullptr;
  std::vector<uint8_t> own_;
  ByteSink sink_;
  size_t flushed_ = 0;
};

// Reads little-endian values from a byte span. Every read checks the bytes left first; a short
// read throws FileError naming `what` (the file and block being read).
class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> data, std::string what) : data_(data), what_(std::move(what)) {}

  template <typename T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  T Get() {
    using U = typename detail::StoredType<T>::type;
    Need(sizeof(U));
    const T v = LoadLE<T>(data_.data() + pos_);
    pos_ += sizeof(U);
    return v;
  }
  bool GetBool() { return Get<uint8_t>() != 0; }
  std::span<const uint8_t> GetBytes(size_t n) {
    Need(n);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  void Skip(size_t n) { GetBytes(n); }
  // A fixed field of `units` UTF-16 units; the text ends at the first 0.
  std::u16string GetFixedU16(size_t units);

  // Throws unless `n` more bytes are there. Use before sizing anything from a stored length.
  void Need(uint64_t n) const;
  size_t pos() const { return pos_; }
  size_t left() const { return data_.size() - pos_; }
  void Seek(size_t pos);
  const std::string& what() const { return what_; }
  // Names the block being read next, so a failure says where it happened.
  void SetWhat(std::string what) { what_ = std::move(what); }
  // The run's stop requests, for readers of long blocks to look at; none: never stopped.
  void SetStop(const CancelToken* stop) { stop_ = stop; }
  bool StopRequested() const { return stop_ != nullptr && stop_->Level() >= CancelToken::kSoon; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  std::string what_;
  const CancelToken* stop_ = nullptr;
};

}  // namespace orvel
