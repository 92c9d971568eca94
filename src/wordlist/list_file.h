#pragma once
// Saved list files: the 57-byte header, the holder block and the list blocks that follow it, and
// the safe way of writing a whole file (temporary file in the same folder, fsync, rename). Byte
// forms in docs/file-formats.md ("List files").
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovm/base_list.h"
#include "ovm/export.h"
#include "ovm/stats_list.h"
#include "platform/binary_stream.h"
#include "text/check_signature.h"

namespace orvel {

namespace list_file {
inline constexpr int32_t kHolderVersion = 19;        // written; older versions are read
inline constexpr size_t kHolderBlockSize = 464;
inline constexpr size_t kOldHolderTail = 20;         // bytes after the block below version 18
inline constexpr uint8_t kHolderMark = 9;            // byte 56 of the header: holder block follows
inline constexpr int32_t kWordListVersion = 24;
// A word list with extra columns (their count in the common block's byte after the width).
inline constexpr int32_t kWordListExtraColumnsVersion = 25;
inline constexpr int32_t kKeywordsListVersion = 23;
// Key words with extra columns (their count in the common block's byte after the width).
inline constexpr int32_t kKeywordsExtraColumnsVersion = 24;
inline constexpr int32_t kKeywordsSettingsVersion = 7;
inline constexpr size_t kSortSettingsSize = 104;
inline constexpr size_t kBaseHeaderSize = 16;
inline constexpr uint8_t kBaseHeaderForm = 1;
inline constexpr size_t kKeywordsSettingsSize = 2664;
inline constexpr size_t kColoursSize = 192;
inline constexpr size_t kColourCount = kColoursSize / 4;
}  // namespace list_file

// The list signature text stored in the header for a list type ("ORVEL_WORDLIST" for 0).
std::string ListSignatureText(uint8_t list_type);
// The list type a header names, or nothing when the text is not one of ours.
std::optional<uint8_t> DiskFileType(const TCheckSignature& header);
// Default file extension of a list type (".lst" for word lists), with the dot.
std::string DefaultExtension(uint8_t list_type);
// The list type's name as shown to users ("word list").
std::string ListTypeName(uint8_t list_type);

// The holder block (464 bytes, then the parent file name).
struct VUrizeVuvezeExtraStuff {
  int32_t OrvelHolderVersion = list_file::kHolderVersion;  // 0
  int32_t main_list_count = 0;                              // 56
  uint32_t Saved_RelativeEntropyBasis = 0;                  // 60
  std::u16string parent_filename;                           // after the 464 bytes

  void Write(ByteWriter& w) const;
  // Reads the block; below version 18 the 464 bytes are followed by 20 bytes instead of a name.
  static VUrizeVuvezeExtraStuff Read(ByteReader& r);
};

// Stored-list information carried by the base list header.
struct TStoredListInfo {
  int32_t version = 1;
  uint8_t list_type = 0;
  int32_t entries = 0;
  int32_t not_saved = 0;
  bool has_dispersion_data = false;
  bool has_words = false;
  bool has_affixes = false;
  bool based_on_clusters = false;
  bool n_texts_checked = false;
  bool lemmatised = false;

  void Write(ByteWriter& w) const;
  static TStoredListInfo Read(ByteReader& r);
};

// The 104 sort bytes of a list block.
void WriteSortSettings(ByteWriter& w, const TOVBaseDataClass& list, int32_t extra_variant = 0);
// False when the stored settings are unset (version 0): the list then keeps its defaults.
bool ReadSortSettings(ByteReader& r, std::array<TSortStage, 3>& stages, int32_t& extra_variant);

// The statistics block of a statistics list (common list block of per-text entries, then the
// overall record, folders and overall name).
void SaveStatsBlock(ByteWriter& w, const TOVStatsList& stats);
void ReadStatsBlock(ByteReader& r, TOVStatsList& stats, int32_t current_sttr_basis);

// The notes block.
void SaveNotesBlock(ByteWriter& w, const std::vector<std::string>& notes);
std::vector<std::string> ReadNotesBlock(ByteReader& r);

// The colour table: 48 colours 0x00RRGGBB. Slots we use.
namespace colour_slot {
inline constexpr size_t kText = 0, kHeading = 1, kBackground = 2, kPrefix = 3, kSuffix = 4;
}
std::array<uint32_t, list_file::kColourCount> DefaultColours();
// A fresh key-words settings record (version 7, byte 2 set, the negated field -1).
std::array<uint8_t, list_file::kKeywordsSettingsSize> DefaultKeywordsSettings();

// The whole file; FileError naming it when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

// Overwrites 4 bytes at `pos` with a little-endian int32 (a count re-saved in place).
void PatchInt32(std::vector<uint8_t>& buf, size_t pos, int32_t value);
// The same at absolute position `pos` of a writer (bytes already handed to its sink included).
void PatchInt32(ByteWriter& w, size_t pos, int32_t value);

}  // namespace orvel
