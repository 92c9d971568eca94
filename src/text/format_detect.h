#pragma once
// Text format detection from the first bytes of a text (see docs/file-formats.md).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "text/file_changes.h"

namespace orvel {

struct FileTypeAnswer {
  TOVFileFormat format = TOVFileFormat::unknown;  // utf16be for big-endian UTF-16
  uint8_t detail = 0;       // length of the byte-order mark (0 when none)
  int32_t extra = 0;        // invalid UTF-8 sequences seen (UTF-8 and 8-bit answers), else 0
  size_t bom_length = 0;    // bytes to skip before the text starts
};

// File bytes read as one chunk, and the bytes every format question looks at: the reader and
// every listing of texts detect a text's format from the same first bytes.
inline constexpr int64_t kChunkBytes = 2097152;
inline constexpr size_t kFormatProbeBytes = static_cast<size_t>(kChunkBytes);

// Text that is not all valid UTF-8 is still UTF-8 (its invalid bytes read as U+FFFD) when it
// holds at least this many valid multi-byte sequences for each invalid byte.
inline constexpr size_t kUtf8ValidPerInvalid = 4;

// Byte-order marks first; without one, UTF-16 by the zero-byte pattern of the first 4 KiB, then
// UTF-8 (at least one valid multi-byte sequence, and kUtf8ValidPerInvalid of them for each
// invalid byte; a sequence cut by the end of `bytes` is allowed), then plain ASCII (1), else
// 8-bit in a code page (2). Empty: unknown. Only the first kFormatProbeBytes are looked at.
FileTypeAnswer FileBufferType(std::span<const uint8_t> bytes);

// True when a text's first bytes (of the format `a` found) open an HTML or XML document: an HTML
// start tag, an XML declaration or a document type declaration, case ignored. Such a text has its
// character entities replaced when it is read.
bool StartsAsMarkup(std::span<const uint8_t> bytes, const FileTypeAnswer& a);

// The code page an 8-bit text is read in, and how it was chosen (the notes say which).
struct CodePageChoice {
  enum class How : uint8_t {
    named,      // the settings name the code page (text.ansi_codepage given)
    detected,   // the charset detector was sure enough of a code page that reads the text otherwise
    language,   // the language's code page: the detector agreed or found none
    unsure,     // the language's code page: the detector's best guess was too unsure to take
  };
  uint16_t codepage = 0;
  How how = How::language;
  uint16_t guess = 0;       // the detector's best guess (0: none)
  int32_t confidence = 0;   // its confidence, 0 to 100
};

// The detector looks at the first bytes only, so every reader of a text decides alike.
inline constexpr size_t kCodePageProbeBytes = 65536;
// A guess less sure than this leaves the language's code page.
inline constexpr int32_t kCodePageSureConfidence = 30;

// The code page of 8-bit text (format 2) whose first bytes are `bytes`. `named` (0 when none) is
// the code page the settings name, which is always taken. Otherwise ICU's charset detector
// guesses: its best guess is taken when it is at least kCodePageSureConfidence sure and reads
// the text otherwise than `language_codepage` (more than one in twenty of the characters beyond
// ASCII differ); else the language's code page stays.
CodePageChoice ChooseCodePage(std::span<const uint8_t> bytes, uint16_t language_codepage, uint16_t named);

// 8-bit texts read in one code page chosen one way, and how sure the charset detector was.
struct CodePageUse {
  uint16_t codepage = 0;
  CodePageChoice::How how = CodePageChoice::How::language;
  uint16_t guess = 0;  // the detector's best guess when it was unsure
  int64_t texts = 0;
  int32_t least = 0, most = 0;  // the detector's confidence, lowest and highest
};
// Counts one text's choice in `uses`.
void AddCodePageUse(std::vector<CodePageUse>& uses, const CodePageChoice& choice);

// A whole small text file (a list, a tag file, a text to convert) as UTF-16, by the format its
// bytes show: after any byte-order mark; UTF-16 of either order; UTF-8 (invalid sequences read as
// U+FFFD); 8-bit text from `codepage` (ASCII alike). Empty or unknown: empty.
std::u16string DecodeTextBytes(std::span<const uint8_t> bytes, uint16_t codepage);

// The format of a file from its first kFormatProbeBytes. Throws FileError when it cannot be read.
FileTypeAnswer DetectFileFormat(const std::filesystem::path& file);

}  // namespace orvel
