/*
 * Holds the out-of-line parts of ByteWriter and ByteReader and the record helpers that work by
 * byte offset. A fixed UTF-16 field has one layout in both forms: at most units - 1 text units,
 * then zeros to the field's end, read back up to the first 0. PatchBytes divides a rewrite between
 * bytes already handed to the sink and bytes still buffered. Reader failures throw FileError
 * naming the block; record failures throw Error.
 */
#include "platform/binary_stream.h"

#include <algorithm>
#include <cstring>

namespace orvel {

std::string ErrnoText(int err) { return std::strerror(err); }

void ByteWriter::PatchBytes(size_t pos, std::span<const uint8_t> bytes) {
  if (pos + bytes.size() > size()) throw Error("internal: patch past the end of the bytes written");
  auto& b = buf();
  size_t k = 0;
  // With flushed_ 100 and a 4-byte patch at 98, two bytes go through sink_.patch and two are
  // copied to buffer index 0.
  if (pos < flushed_) {
    k = std::min(bytes.size(), flushed_ - pos);
    sink_.patch(pos, bytes.first(k));
  }
  // A buffer index is the absolute position minus flushed_.
  if (k < bytes.size()) std::memcpy(b.data() + (pos + k - flushed_), bytes.data() + k, bytes.size() - k);
}

void ByteWriter::Flush() {
  if (!sink_.write || own_.empty()) return;
  sink_.write(own_);
  // flushed_ keeps size() and patch positions absolute after the buffer is cleared.
  flushed_ += own_.size();
  own_.clear();
}

void ByteWriter::PutFixedU16(std::u16string_view text, size_t units) {
  if (units == 0) return;
  // At least one zero unit always ends the field: units 4 and "hello" store "hel" and one zero
  // unit.
  size_t n = std::min(text.size(), units - 1);
  for (size_t i = 0; i < n; ++i) Put<uint16_t>(text[i]);
  PutZeros((units - n) * 2);
}

std::u16string ByteReader::GetFixedU16(size_t units) {
  std::u16string s;
  bool ended = false;
  // Every unit is read even after the terminator, so the reader always ends just past the field.
  for (size_t i = 0; i < units; ++i) {
    auto c = Get<uint16_t>();
    if (c == 0) ended = true;
    if (!ended) s.push_back(static_cast<char16_t>(c));
  }
  return s;
}

void CheckFieldInRecord(size_t record_size, size_t at, size_t field_size) {
  // Written as a subtraction so that at + field_size cannot overflow.
  if (at > record_size || field_size > record_size - at) {
    throw Error("internal: a field at offset " + std::to_string(at) + " runs past a record of " +
                std::to_string(record_size) + " bytes");
  }
}

void PutFixedU16At(std::span<uint8_t> record, size_t at, std::u16string_view text, size_t units) {
  // The check comes before the units == 0 return, so an offset past the record still throws.
  CheckFieldInRecord(record.size(), at, 2 * units);
  if (units == 0) return;
  const size_t n = std::min(text.size(), units - 1);
  for (size_t i = 0; i < n; ++i) StoreLE<uint16_t>(record.data() + at + 2 * i, text[i]);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(at + 2 * n),
            record.begin() + static_cast<std::ptrdiff_t>(at + 2 * units), uint8_t{0});
}

std::u16string GetFixedU16At(std::span<const uint8_t> record, size_t at, size_t units) {
  CheckFieldInRecord(record.size(), at, 2 * units);
  ByteReader r(record.subspan(at, 2 * units), "fixed text field");
  return r.GetFixedU16(units);
}

std::u16string Utf16FromBytes(std::span<const uint8_t> bytes, bool big_endian) {
  // Integer division drops a last odd byte.
  std::u16string s(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = Utf16UnitAt(bytes.data() + 2 * i, big_endian);
  return s;
}

void ByteReader::Need(uint64_t n) const {
  // Compared with the bytes left rather than pos_ + n, so a huge stored length cannot overflow the
  // test.
  if (n > data_.size() - pos_) {
    throw FileError(what_, "truncated: " + std::to_string(n) + " bytes needed at offset " +
                               std::to_string(pos_) + ", " + std::to_string(data_.size() - pos_) +
                               " left");
  }
}

void ByteReader::Seek(size_t pos) {
  // Seeking to exactly the end is allowed; left() is then 0.
  if (pos > data_.size()) throw FileError(what_, "seek past the end (offset " + std::to_string(pos) + ")");
  pos_ = pos;
}

}  // namespace orvel
