#pragma once
// What the reader found out about one text: its format, size and whether it was converted. The
// run driver copies this 40-byte record into the text's entry of the chosen-files set.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/binary_stream.h"

namespace orvel {

// Text format code, stored as one byte.
enum class TOVFileFormat : uint8_t {
  unknown = 0,       // unknown or empty: no characters
  plain8 = 1,        // plain 8-bit text, one byte a character
  codepage8 = 2,     // 8-bit text in the code page of the text settings
  utf8 = 3,          // UTF-8
  utf16le = 4,       // UTF-16 little-endian
  zipped = 7,        // read from a zip archive (set by the run driver)
  utf16be = 8,       // UTF-16 big-endian (as detected; read as utf16le after swapping)
};

// True for the UTF-16 codes.
constexpr bool TextFormatToWhetherUnicode(TOVFileFormat f) {
  return f == TOVFileFormat::utf16le || f == TOVFileFormat::utf16be;
}

// 40 bytes on disk; bytes not named here are zero.
struct T1ChosenFileAlteredFields {
  static constexpr size_t kSize = 40;

  bool copied_to_temp = false;        // byte 0
  bool converted_to_unicode = false;  // byte 1
  int64_t file_size = 0;              // bytes 16-23
  bool has_html_entities = false;     // byte 24
  bool zipped = false;                // byte 25
  uint8_t format_detail = 0;          // byte 26
  bool byte_swapped = false;          // byte 27
  int32_t format_extra = 0;           // bytes 28-31
  TOVFileFormat text_format = TOVFileFormat::unknown;      // byte 32
  TOVFileFormat detected_format = TOVFileFormat::unknown;  // byte 33
  uint8_t wanted_state = 0;           // byte 34
  int32_t invalid_utf8_replaced = 0;  // bytes 36-39: invalid UTF-8 sequences read as U+FFFD

  void Clear() { *this = T1ChosenFileAlteredFields{}; }
  // Appends exactly kSize bytes.
  void ToBytes(ByteWriter& w) const;
  std::vector<uint8_t> ToBytes() const;
  // Reads exactly kSize bytes (throws FileError via the reader when fewer are left).
  static T1ChosenFileAlteredFields FromBytes(ByteReader& r);

  bool operator==(const T1ChosenFileAlteredFields&) const = default;
};

}  // namespace orvel
