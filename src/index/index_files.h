#pragma once
// The byte forms of an index: the common header, the token records, the 3,352-byte index
// settings block behind them, the type records with their offset table, headings and notes, and
// the ".stats" and ".markup" files (docs/file-formats.md, "Index files").
// Everything goes through ByteWriter/ByteReader; every length is checked before it is used.
//
// ".tokens" and ".types" each come in two forms. The compact form (version 1; version 0 is an
// older ".types") keeps token numbers, chain links, byte positions and counts in 32 bits: a
// 61-byte header, 16-byte token records, 36-byte type records. The wide form (version 2) keeps
// them in 64 bits: a 65-byte header, 24-byte token records, 56-byte type records. A file is
// written compact while every number fits, so an index of fewer than 2^31 tokens and texts
// under 2 GB keeps the bytes it always had; each file goes wide on its own once one does not.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ovm/stats_list.h"
#include "platform/binary_stream.h"
#include "platform/settings.h"
#include "text/check_signature.h"
#include "text/tag_handler.h"

namespace orvel {

namespace index_file {
inline constexpr size_t kHeaderSize = 61;      // compact: int32 number of entries at 57
inline constexpr size_t kTokenRecSize = 16;    // compact
inline constexpr size_t kWideHeaderSize = 65;  // wide: int64 number of entries at 57
inline constexpr size_t kWideTokenRecSize = 24;
inline constexpr size_t kSettingsSize = 3352;
inline constexpr size_t kTypeRecSize = 36;      // version 1
inline constexpr size_t kOldTypeRecSize = 24;   // version 0: no spare bytes
inline constexpr size_t kWideTypeRecSize = 56;  // version 2
inline constexpr uint32_t kTypeMask = 0x0FFFFFFF;
inline constexpr uint32_t kEndOfTextBit = 0x80000000;
inline constexpr uint32_t kMaxTypes = kTypeMask;  // type numbers 0 .. 0x0FFFFFFE; 0x0FFFFFFF is the gap
inline constexpr int32_t kVersion = 1;      // compact
inline constexpr int32_t kWideVersion = 2;  // 64-bit numbers
inline constexpr int32_t kSaveWidth = -1;
// Names in the signature blocks of the four files.
inline constexpr const char* kIndexKindName = "ORVEL_INDEX_WORDLIST";   // .tokens and .types (kind 23)
inline constexpr const char* kStatsKindName = "ORVEL_STATISTICS";       // .stats (kind 19)
inline constexpr const char* kMarkupKindName = "ORVEL_SECTION_STARTS";  // .markup
inline constexpr const char* kManifestKindName = "ORVEL_INDEX_MANIFEST";  // .manifest
// The identity of a saved index lies in the signature block of each of its four files, in the
// name's space behind the longest of their names (20 characters end at byte 37).
inline constexpr size_t kStampAt = 40;
inline constexpr size_t kStampSize = 16;
}  // namespace index_file

// Text-feature codes carried in the top 4 bits of a token's type number.
namespace text_feature {
inline constexpr uint8_t kPunctuation = 1;
inline constexpr uint8_t kSentenceEnd = 2;
inline constexpr uint8_t kParagraphEnd = 4;  // paragraph, heading or section end
inline constexpr uint8_t kEndOfText = 8;
}  // namespace text_feature

enum class TIndexFileOpeningMode : uint8_t { create = 0, add = 1, read = 2 };

inline size_t IndexHeaderSize(bool wide) { return wide ? index_file::kWideHeaderSize : index_file::kHeaderSize; }
inline size_t TokenRecSize(bool wide) { return wide ? index_file::kWideTokenRecSize : index_file::kTokenRecSize; }

// One token. Both forms start with the type number, so a reader that wants only the types reads
// the uint32 at each record's start whatever the form.
struct TTokensFileRec {
  uint32_t word_type_number = 0;  // low 28 bits type, high 4 bits text feature
  int64_t next_known_token = -1;
  int32_t file_number = 0;  // 1-based
  int64_t file_byte_position = 0;

  uint32_t Type() const { return word_type_number & index_file::kTypeMask; }
  uint8_t Feature() const { return static_cast<uint8_t>(word_type_number >> 28); }
  // Whether the chain link and the byte position fit the compact record.
  bool FitsCompact() const;
  // The compact record (16 bytes); a record that does not fit throws Error.
  void ToBytes(uint8_t* out) const;
  static TTokensFileRec FromBytes(const uint8_t* in);
  // The wide record (24 bytes).
  void ToWideBytes(uint8_t* out) const;
  static TTokensFileRec FromWideBytes(const uint8_t* in);
  void ToBytes(uint8_t* out, bool wide) const { wide ? ToWideBytes(out) : ToBytes(out); }
  static TTokensFileRec FromBytes(const uint8_t* in, bool wide) { return wide ? FromWideBytes(in) : FromBytes(in); }
  bool operator==(const TTokensFileRec&) const = default;
};

// The token records of a ".tokens" file in either form, as mapped or read: record i at
// i * RecordSize(). No bounds check; callers keep i below size().
class TTokenRecords {
 public:
  TTokenRecords() = default;
  TTokenRecords(std::span<const uint8_t> records, bool wide) : bytes_(records), wide_(wide) {}
  int64_t size() const { return static_cast<int64_t>(bytes_.size() / RecordSize()); }
  bool empty() const { return bytes_.empty(); }
  bool wide() const { return wide_; }
  size_t RecordSize() const { return TokenRecSize(wide_); }
  std::span<const uint8_t> bytes() const { return bytes_; }
  TTokensFileRec operator[](int64_t i) const {
    return TTokensFileRec::FromBytes(bytes_.data() + static_cast<size_t>(i) * RecordSize(), wide_);
  }
  // The type number with its text-feature bits, read without decoding the rest.
  uint32_t WordTypeNumber(int64_t i) const { return LoadLE<uint32_t>(bytes_.data() + static_cast<size_t>(i) * RecordSize()); }

 private:
  std::span<const uint8_t> bytes_;
  bool wide_ = false;
};

// One word type. Counts are 64-bit in memory; a ".types" file holding one that does not fit a
// 32-bit field is written in the wide form.
struct TIndexTypeRec {
  int64_t first_token_place = -1;
  int64_t last_token_place = -1;
  uint32_t word_type_num = 0;
  int64_t last_running_word_count = 0;
  int64_t n_texts = 0;
  int64_t freq = 0;
  std::array<uint8_t, 12> spare;  // all-ones for types made while building
  std::u16string w;
  int32_t last_file = 0;  // in memory only: text of the last occurrence

  TIndexTypeRec() { spare.fill(0xFF); }
  // The lemma mark kept in the spare bytes: an int32 at spare byte 0 holding 1 + the type number
  // of the group's head word (0 or less: no group; so both the all-ones of a new type and the
  // zeros of an older record mean none), and a byte at spare byte 4: 0 the head word itself,
  // 1 a form joined under it.
  int64_t LemmaHead() const;
  bool LemmaIsForm() const { return LemmaHead() >= 0 && spare[4] == 1; }
  void SetLemmaMark(uint32_t head, bool form);
  void ClearLemmaMark();
  bool operator==(const TIndexTypeRec& o) const {
    return first_token_place == o.first_token_place && last_token_place == o.last_token_place &&
           word_type_num == o.word_type_num && last_running_word_count == o.last_running_word_count &&
           n_texts == o.n_texts && freq == o.freq && spare == o.spare && w == o.w;
  }
};

// The header of ".tokens" and ".types": 61 bytes compact, 65 wide. A count that does not fit the
// compact header throws FileError naming the field.
void WriteIndexHeader(ByteWriter& w, int64_t entries, const std::string& path, bool wide = false);
// Reads the header of either form; a foreign or damaged header, or a version newer than the wide
// form, throws FileError naming the file. Returns the entry count (never negative) and the
// signature block in `sig` (its version 2: the wide form).
int64_t ReadIndexHeader(ByteReader& r, TCheckSignature* sig = nullptr);
// Whether a header read says the wide form.
inline bool IsWideIndexFile(const TCheckSignature& sig) { return sig.version == index_file::kWideVersion; }
// Whether the bytes start with one of our index headers (no throw).
bool LooksLikeIndexFile(std::span<const uint8_t> bytes);

// The index settings block, kept byte for byte; the fields used are named.
class TWordlist_index_settings_rec {
 public:
  TWordlist_index_settings_rec();  // our defaults
  std::array<uint8_t, index_file::kSettingsSize> bytes{};

  int32_t I32(size_t off) const;
  void SetI32(size_t off, int32_t v);
  float F32(size_t off) const;
  void SetF32(size_t off, float v);
  uint8_t U8(size_t off) const { return bytes.at(off); }
  void SetU8(size_t off, uint8_t v) { bytes.at(off) = v; }

  // Named fields (offsets inside the block).
  static constexpr size_t kRunningWordsBase = 0, kTextSettings = 4, kRelation = 3032, kStopAt = 3033,
                          kOmitHash = 3035, kConcordValue = 3212, kMinClusterSize = 3244, kClusterMinTexts = 3248,
                          kMaxFreqPercent = 3252, kMaxClusterSize = 3260, kMaxSeconds = 3264,
                          kOmitPhraseFrames = 3268, kStorePositions = 3269, kUseStopList = 3272,
                          kDropStopClusters = 3273, kMinClusterFreq = 3276, kBatchClusters = 3285,
                          kUnicode = 3286, kSaveCounter = 3288, kMinLoadFreq = 3292, kLastTextStart = 3296;
  // 0 an older index, 1 words upper-cased, 2 case-sensitive; 0 an older index, 1 + the way
  // unspaced scripts were segmented (automatic, on, off).
  static constexpr size_t kCaseFolding = 3300, kSegmentation = 3301;
  static constexpr size_t kRelationSpan = kRelation + 16, kRelationMinJoint = kRelation + 20;
  static constexpr size_t kRelationSize = 180, kClusterSettings = 3244, kClusterSettingsSize = 40;
  // The wide token file keeps the running-words base and the running words at the last text's
  // start as int64 here (plain values); its 32-bit fields above hold them only when they fit.
  static constexpr size_t kWideRunningWordsBase = 3304, kWideLastTextStart = 3312;
  int64_t I64(size_t off) const;
  void SetI64(size_t off, int64_t v);

  // The running-words base v is stored as -(|v| + 1); a non-negative stored value is taken as it
  // stands (older blocks).
  static int32_t EncodeBase(int64_t v);
  static int64_t DecodeBase(int32_t stored);
  TTextsett_rec32 TextSettings(const std::string& what) const;
  void SetTextSettings(const TTextsett_rec32& t);
};

// ".types": header, offset table, records, headings, notes.
struct TypesFileContent {
  std::vector<TIndexTypeRec> types;  // in type-number order
  std::vector<std::string> headings;
  std::vector<std::string> notes;
  int32_t version = index_file::kVersion;
  size_t headings_start = 0;  // where the headings begin
};
// Whether the records need the wide form: a number that does not fit its 32-bit field.
bool TypesNeedWideForm(std::span<const TIndexTypeRec> types);
// The whole file; compact unless a number does not fit (or `wide` asks for the wide form).
std::vector<uint8_t> TypesFileBytes(std::span<const TIndexTypeRec> types, const std::vector<std::string>& headings,
                                    const std::vector<std::string>& notes, bool unicode, const std::string& path,
                                    bool wide = false);
// Reads a whole ".types" file. Throws FileError naming `path` and the block on a foreign or
// truncated file, an offset outside the file or a record whose number is not its slot.
TypesFileContent ReadTypesFile(std::span<const uint8_t> bytes, const std::string& path, bool unicode);

// ".stats": a signature block, then the statistics block of list files.
std::vector<uint8_t> StatsFileBytes(const TOVStatsList& stats);
void ReadStatsFile(std::span<const uint8_t> bytes, const std::string& path, TOVStatsList& stats, int32_t basis);

// ".markup": where marked-up sections start, per text.
struct TIndexSectionStart {
  int32_t file_number = 0;
  int64_t position = 0;
  std::u16string text;
  bool operator==(const TIndexSectionStart&) const = default;
};
std::vector<uint8_t> MarkupFileBytes(std::span<const TIndexSectionStart> starts, const std::string& path);
std::vector<TIndexSectionStart> ReadMarkupFile(std::span<const uint8_t> bytes, const std::string& path);

// --- identity ---

// What ties the four files of one save together: a random number drawn at each save that
// rewrites the tokens (never 0), and the number of tokens. An index saved before files carried
// one reads as id 0.
struct TIndexStamp {
  uint64_t id = 0;
  int64_t tokens = 0;
  bool operator==(const TIndexStamp&) const = default;
};
// A new id: random, never 0.
uint64_t NewIndexId();
// Writes the stamp into the signature block at the start of `file` (at least 57 bytes).
void StampIndexFile(std::span<uint8_t> file, const TIndexStamp& stamp);
// The stamp of a file's first bytes; zeros when they are too short to hold one.
TIndexStamp IndexFileStamp(std::span<const uint8_t> file);

// The small file written last at every save, BASE.manifest: the identity of the set, the counts
// the other files must show, and while a save is being finished the temporary names of the new
// files (in the index's folder) still to be renamed over their places.
struct TIndexManifest {
  static constexpr size_t kFiles = 4;  // tokens, types, stats, markup
  TIndexStamp stamp;
  int64_t types = 0;
  int64_t texts = 0;
  std::array<std::string, kFiles> pending;  // empty: nothing waits for that file
  bool Pending() const {
    for (const auto& p : pending)
      if (!p.empty()) return true;
    return false;
  }
};
std::vector<uint8_t> ManifestFileBytes(const TIndexManifest& m);
// Throws FileError naming `path` for a foreign or damaged manifest, or a pending name that is not
// a plain name of a temporary file ("." then the final name, ".tmp-", six characters) whose final
// name is `finals[k]`: the manifest never makes a file elsewhere be renamed.
TIndexManifest ReadManifestFile(std::span<const uint8_t> bytes, const std::string& path,
                                const std::array<std::string, TIndexManifest::kFiles>& finals);

// Checks that a 64-bit value fits a 32-bit field of `path`; throws FileError naming the field.
int32_t Fit32(int64_t v, const std::string& path, const char* field);
inline bool Fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace orvel
