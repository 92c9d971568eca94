#pragma once
// Strings and blocks inside our own files. Each item starts with a form byte and a 32-bit count,
// so a reader can tell a UTF-16 string from an 8-bit one and refuse a length that overruns the
// data before allocating (byte forms in docs/file-formats.md).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/binary_stream.h"

namespace orvel {

// Form bytes (version 1 of each form).
namespace string_form {
inline constexpr uint8_t k8Bit = 0x01;    // count bytes in a code page
inline constexpr uint8_t kUtf16 = 0x02;   // count UTF-16 units, 2 bytes each
inline constexpr uint8_t kBlock = 0x03;   // count bytes of any content
}  // namespace string_form

// A string of a list: UTF-16 units when `utf16`, else bytes in `codepage` (characters the code
// page lacks become '?').
void WriteAString(ByteWriter& w, std::u16string_view text, bool utf16, uint16_t codepage = 1252);
std::u16string ReadAString(ByteReader& r, bool utf16, uint16_t codepage = 1252);
// The 8-bit form with the bytes as they stand (for lists that keep 8-bit words).
void WriteAString8(ByteWriter& w, std::string_view bytes);
std::string ReadAString8(ByteReader& r);

// A block of bytes whose length the reader does not know in advance.
void WriteUnknownLengthPointer(ByteWriter& w, std::span<const uint8_t> bytes);
std::vector<uint8_t> ReadUnknownLengthPointer(ByteReader& r);

// A short string: one length byte (0..255), then the bytes (UTF-8 for our own texts). Longer text
// is cut at 255 bytes, backing off to a whole UTF-8 character.
void WriteShortString(ByteWriter& w, std::string_view text);
std::string ReadShortString(ByteReader& r);

}  // namespace orvel
