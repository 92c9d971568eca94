#include "text/non_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/binary_stream.h"

namespace orvel {

namespace {

struct Signature {
  std::string_view bytes;
  size_t offset;
  const char* kind;
};

using namespace std::string_view_literals;

// Formats that start with a fixed mark and are never texts.
constexpr std::array kSignatures{
    Signature{"PK\x03\x04"sv, 0, "a zip archive (or an office document)"},
    Signature{"PK\x05\x06"sv, 0, "a zip archive (empty)"},
    Signature{"PK\x07\x08"sv, 0, "a zip archive"},
    Signature{"\x1F\x8B"sv, 0, "a gzip archive"},
    Signature{"1AY&SY"sv, 4, "a bzip2 archive"},
    Signature{"\xFD" "7zXZ\x00"sv, 0, "an xz archive"},
    Signature{"7z\xBC\xAF\x27\x1C"sv, 0, "a 7-Zip archive"},
    Signature{"\x28\xB5\x2F\xFD"sv, 0, "a zstd archive"},
    Signature{"Rar!\x1A\x07"sv, 0, "a RAR archive"},
    Signature{"ustar"sv, 257, "a tar archive"},
    Signature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, 0, "an old office document"},
    Signature{"%PDF-"sv, 0, "a PDF document"},
    Signature{"\x7F" "ELF"sv, 0, "a program"},
    Signature{"\x89PNG\r\n\x1A\n"sv, 0, "a PNG image"},
    Signature{"\xFF\xD8\xFF"sv, 0, "a JPEG image"},
    Signature{"GIF87a"sv, 0, "a GIF image"},
    Signature{"GIF89a"sv, 0, "a GIF image"},
    Signature{"SQLite format 3\x00"sv, 0, "an SQLite database"},
};

bool StartsWith(std::span<const uint8_t> b, const Signature& s) {
  return b.size() >= s.offset + s.bytes.size() &&
         std::memcmp(b.data() + s.offset, s.bytes.data(), s.bytes.size()) == 0;
}

// Controls that texts do not hold: everything below 32 but tab, line feed, vertical tab, form
// feed, carriage return, the old end-of-file mark (26) and escape.
bool StrayControl(uint32_t c) {
  return c < 32 && c != 9 && c != 10 && c != 11 && c != 12 && c != 13 && c != 26 && c != 27;
}

// More than one character in twenty a stray control (random bytes give about one in ten), and
// more than a few: a short text with a stray zero byte or two is still a text.
bool ControlHeavy(size_t stray, size_t total) { return stray >= 16 && stray * 20 > total; }

}  // namespace

std::string NonTextKind(std::span<const uint8_t> head, const FileTypeAnswer& verdict) {
  head = head.first(std::min(head.size(), kNonTextProbeBytes));
  for (const auto& s : kSignatures)
    if (StartsWith(head, s)) return s.kind;
  // Our list, index and chosen-texts files start with a signature block: "OVWL" and zeros.
  if (head.size() >= 16 && std::memcmp(head.data(), "OVWL", 4) == 0 &&
      std::find(head.begin() + 4, head.begin() + 16, uint8_t{0}) != head.begin() + 16)
    return "an Orvel list or index file";

  const std::span<const uint8_t> body = head.subspan(std::min(verdict.bom_length, head.size()));
  size_t stray = 0, total = 0;
  if (TextFormatToWhetherUnicode(verdict.format)) {
    const bool be = verdict.format == TOVFileFormat::utf16be;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
      const uint32_t u = Utf16UnitAt(&body[i], be);
      stray += StrayControl(u);
      ++total;
    }
  } else {
    for (const uint8_t b : body) stray += StrayControl(b);
    total = body.size();
  }
  if (ControlHeavy(stray, total)) return "binary data";
  return {};
}

}  // namespace orvel
