/*
 * Writes and reads length-prefixed strings and byte blocks through ByteWriter and ByteReader.
 * Every item but the short string starts with a header from PutHeader: a form byte, then a 32-bit
 * count. GetHeader reads that header back, refuses a wrong form, and asks the reader for count ×
 * unit bytes before any string is built. Non-UTF-16 text goes through the code-page encoder into
 * the 8-bit form. The short string has a single length byte and no form byte.
 */
#include "platform/string_io.h"

#include <limits>

#include "platform/locale.h"

namespace orvel {

namespace {

// The count is checked before any byte is put, so a refused item leaves nothing half-written in
// `w`.
void PutHeader(ByteWriter& w, uint8_t form, size_t count) {
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw Error("cannot store an item of " + std::to_string(count) + " units: more than 32 bits can count");
  }
  w.Put<uint8_t>(form);
  w.Put<uint32_t>(static_cast<uint32_t>(count));
}

// Reads the form byte and count; checks the form and that count * unit bytes are there.
uint32_t GetHeader(ByteReader& r, uint8_t form, unsigned unit) {
  size_t at = r.pos();
  auto got = r.Get<uint8_t>();
  if (got != form) {
    throw FileError(r.what(), "unexpected string form " + std::to_string(got) + " at offset " +
                                  std::to_string(at) + " (expected " + std::to_string(form) + ")");
  }
  auto count = r.Get<uint32_t>();
  // Widened to 64 bits so that a UTF-16 count near the 32-bit limit cannot wrap: a count of
  // 0x80000000 with unit 2 asks for 2^32 bytes, not 0.
  r.Need(uint64_t{count} * unit);
  return count;
}

}  // namespace

void WriteAString8(ByteWriter& w, std::string_view bytes) {
  PutHeader(w, string_form::k8Bit, bytes.size());
  w.PutBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::string ReadAString8(ByteReader& r) {
  auto n = GetHeader(r, string_form::k8Bit, 1);
  auto bytes = r.GetBytes(n);
  return std::string(bytes.begin(), bytes.end());
}

void WriteAString(ByteWriter& w, std::u16string_view text, bool utf16, uint16_t codepage) {
  if (!utf16) {
    WriteAString8(w, EncodeCodePage(text, codepage));
    return;
  }
  // The count is in UTF-16 units, not characters: a surrogate pair counts 2.
  PutHeader(w, string_form::kUtf16, text.size());
  for (char16_t c : text) w.Put<uint16_t>(c);
}

std::u16string ReadAString(ByteReader& r, bool utf16, uint16_t codepage) {
  // The flag picks the form expected, so text written with the other flag value fails on the form
  // byte.
  if (!utf16) return DecodeCodePage(ReadAString8(r), codepage);
  auto n = GetHeader(r, string_form::kUtf16, 2);
  std::u16string s(n, u'\0');
  for (auto& c : s) c = static_cast<char16_t>(r.Get<uint16_t>());
  return s;
}

void WriteUnknownLengthPointer(ByteWriter& w, std::span<const uint8_t> bytes) {
  PutHeader(w, string_form::kBlock, bytes.size());
  w.PutBytes(bytes);
}

std::vector<uint8_t> ReadUnknownLengthPointer(ByteReader& r) {
  auto n = GetHeader(r, string_form::kBlock, 1);
  auto bytes = r.GetBytes(n);
  return {bytes.begin(), bytes.end()};
}

void WriteShortString(ByteWriter& w, std::string_view text) {
  // Example: a 256-byte text ending in "é" (C3 A9 at 254..255) has text[255] as a continuation
  // byte, so n backs off from 255 to 254 and 254 bytes are written.
  size_t n = std::min<size_t>(text.size(), 255);
  // Do not leave half a UTF-8 character at the cut.
  if (n < text.size()) {
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  }
  w.Put<uint8_t>(static_cast<uint8_t>(n));
  w.PutBytes({reinterpret_cast<const uint8_t*>(text.data()), n});
}

std::string ReadShortString(ByteReader& r) {
  auto n = r.Get<uint8_t>();
  auto bytes = r.GetBytes(n);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace orvel
