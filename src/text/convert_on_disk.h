#pragma once
// Rewriting a text file on disk as UTF-16 (little-endian, with a byte-order mark) so that later
// runs read it without guessing its encoding. The text is never left the only copy: the UTF-16
// form is written whole to a temporary file beside the text and flushed, the original is kept
// (a hard link or copy beside it, or a copy in a folder the user chose), and only then is the
// temporary file renamed over the text. Any failure before that leaves the text as it was.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/cancel.h"
#include "text/file_changes.h"

namespace orvel {

class SettingsStore;
struct TTextsett_rec32;

// The original of a converted text kept beside it: "report.txt" -> "report.txt.orvel-orig"
// (then "report.txt.2.orvel-orig", ...). Folder walks leave such files out, so a converted
// folder read again counts each text once.
inline constexpr std::string_view kOriginalBackupExtension = ".orvel-orig";
bool IsConversionBackupName(std::string_view file_name);

// The code pages the reader decodes 8-bit text in: `plain` for text whose first bytes are
// ASCII (the language's code page), `language` as the starting point for 8-bit text and `named`
// (0 when none) when the settings name the code page.
struct TextCodePages {
  uint16_t plain = 1252;
  uint16_t language = 1252;
  uint16_t named = 0;
};
// The code pages the reader uses under these text settings (`codepage_named`: the settings name
// the code page of 8-bit texts), or under `store`'s.
TextCodePages ReaderCodePages(const TTextsett_rec32& text, bool codepage_named);
TextCodePages ReaderCodePages(const SettingsStore& store);

struct ConvertToUtf16Options {
  TextCodePages codepages;
  // Used as it is for 8-bit text when not 0 (the code page the reader chose for this text);
  // otherwise it is chosen from the text's first bytes as the reader chooses it.
  uint16_t chosen_codepage = 0;
  // Where the original goes: empty keeps it beside the text (kOriginalBackupExtension); a folder
  // (made when missing) gets a copy under the text's name ("name-2.txt" when that is taken).
  std::filesystem::path backup_folder;
  const CancelToken* stop = nullptr;  // a stop at once before the rename leaves the text as it was
};

struct ConvertToUtf16Result {
  bool converted = false;  // false: the text was UTF-16 already and was left alone
  TOVFileFormat format_before = TOVFileFormat::unknown;
  uint16_t codepage = 0;   // the code page 8-bit text was read in (0 for UTF-8 and UTF-16)
  int64_t bytes_before = 0;
  int64_t bytes_after = 0;
  std::filesystem::path original;  // where the original is kept (empty when not converted)
};

// Converts `text`. Throws FileError naming the text, the step that failed, and that the text is
// unchanged. Refused: anything but a regular file (a symbolic link is not followed: its target
// is what to convert), an empty file, a file that is not text, and a text that changes while it
// is converted. The converted text keeps the original's permission bits.
ConvertToUtf16Result ConvertTextFileToUtf16(const std::filesystem::path& text, const ConvertToUtf16Options& options);

}  // namespace orvel
