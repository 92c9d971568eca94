#pragma once
// Telling files that are not texts (archives, images, our own list files, binary data) from
// texts by their first bytes, so a folder's other files are skipped instead of counted as words.
#include <cstdint>
#include <span>
#include <string>

#include "text/format_detect.h"

namespace orvel {

// Bytes of a text's start that NonTextKind looks at.
inline constexpr size_t kNonTextProbeBytes = 64 * 1024;

// Empty when `head` (the first bytes of a file or entry) reads as a text under the format
// detector's `verdict`; else what the bytes are ("a zip archive", "an Orvel list or index file",
// "binary data"). Control characters are counted in the units of the verdict, so UTF-16 text
// with its many zero bytes is a text.
std::string NonTextKind(std::span<const uint8_t> head, const FileTypeAnswer& verdict);

}  // namespace orvel
