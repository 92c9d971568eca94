#pragma once
// The 57-byte signature block that starts our list files, index files and stored chosen-texts
// sets: who wrote the block, its version and a short name saying what follows.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/binary_stream.h"

namespace orvel {

// The signature number of this tool, written by every block it saves ("OVWL" as bytes).
inline constexpr int32_t kOrvelToolSignature = 0x4C57564F;

struct TCheckSignature {
  static constexpr size_t kSize = 57;
  static constexpr size_t kNameChars = 40;

  int32_t signature = 0;   // offset 0
  int32_t field4 = 0;      // 4: meaning depends on the file (0 when unused)
  int32_t version = 0;     // 8
  int32_t field12 = 0;     // 12: meaning depends on the file (0 when unused)
  std::string name;        // 16: length byte, then up to 40 single-byte characters
  uint8_t mark = 0;        // 56: last byte of the name's space; written only when not 0

  // Appends exactly 57 bytes (zero-filled first). A longer name is cut to 40 characters.
  void ToBytes(ByteWriter& w) const;
  // Reads exactly 57 bytes; a length byte above 40 is read as 40.
  static TCheckSignature FromBytes(ByteReader& r);
};

}  // namespace orvel
