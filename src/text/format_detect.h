#pragma once
// Text format detection from the first bytes of a text (see docs/file-formats.md).
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/file_changes.h"

namespace orvel {

struct FileTypeAnswer {
  TOVFileFormat format = TOVFileFormat::unknown;  // utf16be for big-endian UTF-16
  uint8_t detail = 0;       // length of the byte-order mark (0 when none)
  int32_t extra = 0;        // invalid UTF-8 sequences seen (UTF-8 and 8-bit answers), else 0
  size_t bom_length = 0;    // bytes to skip before the text starts
};

// Byte-order marks first; without one, UTF-16 by the zero-byte pattern of the first 4 KiB, then
// UTF-8 (valid and holding at least one multi-byte sequence; a sequence cut by the end of
// `bytes` is allowed), then plain ASCII (1), else 8-bit in a code page (2). Empty: unknown.
FileTypeAnswer FileBufferType(std::span<const uint8_t> bytes);

}  // namespace orvel
