/*
 * Writes and reads the byte forms of an index's files: the shared header of ".tokens" and
 * ".types", token and type records, the settings block, the ".stats", ".markup" and manifest
 * files, and the identity stamp kept inside signature blocks. Writers append to a byte vector
 * through ByteWriter. Readers walk a ByteReader and wrap their work in InBlock, so each FileError
 * names the file and the block that failed. Compact or wide form is chosen per file when writing,
 * and read back from the signature version. ReadTypesFile bounds the type count against the bytes
 * left, follows each offset-table slot to its record, checks the lemma marks once all records are
 * in, and then reads headings and notes from the end of the last slot's record.
 */
#include "index/index_files.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/string_io.h"
#include "wordlist/list_file.h"

namespace orvel {

namespace {

// Version defaults to the compact one; callers that need another pass it or overwrite it
// afterwards, as the manifest writer does.
TCheckSignature Signature(const char* name, int32_t version = index_file::kVersion) {
  TCheckSignature s;
  s.signature = kOrvelToolSignature;
  s.field4 = 0;
  s.version = version;
  s.field12 = index_file::kSaveWidth;
  s.name = name;
  return s;
}

// Reads a signature block and refuses another tool's or another kind's.
TCheckSignature ReadSignature(ByteReader& r, const char* name) {
  r.SetWhat(r.what());
  const TCheckSignature s = TCheckSignature::FromBytes(r);
  // Only the tool signature and kind name are checked here; each caller judges the version itself
  // (the header reader accepts 0 to 2, the manifest only 1, and stats and markup none).
  if (s.signature != kOrvelToolSignature || s.name != name) {
    throw FileError(r.what(), fmt::format("not an {} file of this program (signature block)", name));
  }
  return s;
}

// Re-throws a read failure with the block named.
template <typename F>
auto InBlock(const std::string& path, const char* block, F&& f) {
  // Returns whatever f returns; exceptions other than FileError pass through unchanged.
  try {
    return f();
  } catch (const FileError& e) {
    std::string msg = e.what();
    const std::string prefix = path + ": ";
    // rfind at position 0 is a starts-with test: a message "a.types: truncated" becomes
    // "truncated", and the rethrow yields "header: truncated" for path "a.types", so the path is
    // not repeated.
    if (msg.rfind(prefix, 0) == 0) msg = msg.substr(prefix.size());
    throw FileError(path, std::string(block) + ": " + msg);
  }
}

}  // namespace

// Example: 3,000,000,000 exceeds INT32_MAX and throws a FileError naming the field; anything in
// range is narrowed without loss.
int32_t Fit32(int64_t v, const std::string& path, const char* field) {
  if (v < INT32_MIN || v > INT32_MAX) {
    throw FileError(path, fmt::format("{} ({}) does not fit the file's 32-bit field", field, v));
  }
  return static_cast<int32_t>(v);
}

// Only these two fields are checked because the type number and file number are already 32-bit in
// memory.
bool TTokensFileRec::FitsCompact() const { return Fits32(next_known_token) && Fits32(file_byte_position); }

// Compact layout: type number at 0, chain link at 4, file number at 8, byte position at 12, 16
// bytes in all.
void TTokensFileRec::ToBytes(uint8_t* out) const {
  if (!FitsCompact()) {
    throw Error(fmt::format("a token record (next {}, byte position {}) does not fit the compact form",
                            next_known_token, file_byte_position));
  }
  StoreLE<uint32_t>(out, word_type_number);
  StoreLE<int32_t>(out + 4, static_cast<int32_t>(next_known_token));
  StoreLE<int32_t>(out + 8, file_number);
  StoreLE<int32_t>(out + 12, static_cast<int32_t>(file_byte_position));
}

// The int32 fields sign-extend into int64, so a stored -1 chain end reads back as -1.
TTokensFileRec TTokensFileRec::FromBytes(const uint8_t* in) {
  TTokensFileRec r;
  r.word_type_number = LoadLE<uint32_t>(in);
  r.next_known_token = LoadLE<int32_t>(in + 4);
  r.file_number = LoadLE<int32_t>(in + 8);
  r.file_byte_position = LoadLE<int32_t>(in + 12);
  return r;
}

// The wide layout moves the file number ahead of the two 64-bit fields: type, file, link at 8,
// position at 16, 24 bytes in all.
void TTokensFileRec::ToWideBytes(uint8_t* out) const {
  StoreLE<uint32_t>(out, word_type_number);
  StoreLE<int32_t>(out + 4, file_number);
  StoreLE<int64_t>(out + 8, next_known_token);
  StoreLE<int64_t>(out + 16, file_byte_position);
}

TTokensFileRec TTokensFileRec::FromWideBytes(const uint8_t* in) {
  TTokensFileRec r;
  r.word_type_number = LoadLE<uint32_t>(in);
  r.file_number = LoadLE<int32_t>(in + 4);
  r.next_known_token = LoadLE<int64_t>(in + 8);
  r.file_byte_position = LoadLE<int64_t>(in + 16);
  return r;
}

// The entry count follows the signature block as int64 in the wide form, or as int32 checked by
// Fit32 in the compact form, giving 65 or 61 header bytes.
void WriteIndexHeader(ByteWriter& w, int64_t entries, const std::string& path, bool wide) {
  Signature(index_file::kIndexKindName, wide ? index_file::kWideVersion : index_file::kVersion).ToBytes(w);
  if (wide) {
    w.Put<int64_t>(entries);
  } else {
    w.Put<int32_t>(Fit32(entries, path, "number of entries"));
  }
}

int64_t ReadIndexHeader(ByteReader& r, TCheckSignature* sig) {
  return InBlock(r.what(), "header", [&] {
    const TCheckSignature s = ReadSignature(r, index_file::kIndexKindName);
    // Versions 0 and 1 are both compact; only version 2 switches to 64-bit counts and records.
    if (s.version < 0 || s.version > index_file::kWideVersion) {
      throw FileError(r.what(), fmt::format("version {} is not one this program reads (0 to {})", s.version,
                                            index_file::kWideVersion));
    }
    const int64_t n = IsWideIndexFile(s) ? r.Get<int64_t>() : int64_t{r.Get<int32_t>()};
    // The compact count is sign-extended, so a stored negative int32 is caught here rather than
    // turning into a huge size.
    if (n < 0) throw FileError(r.what(), fmt::format("impossible number of entries {}", n));
    // sig is filled only after every check has passed.
    if (sig) *sig = s;
    return n;
  });
}

// The empty name is for the reader only; any Error raised while reading the header turns into
// false.
bool LooksLikeIndexFile(std::span<const uint8_t> bytes) {
  try {
    ByteReader r(bytes, "");
    ReadIndexHeader(r);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// --- settings block ---

TWordlist_index_settings_rec::TWordlist_index_settings_rec() {
  // The running-words base 0 is stored encoded as -1, so DecodeBase reads it back as 0 rather than
  // as an older plain value.
  SetI32(kRunningWordsBase, EncodeBase(0));
  SetTextSettings(TTextsett_rec32{});
  SetU8(kStopAt, 2);
  SetI32(kRelationSpan, 5);
  SetI32(kRelationMinJoint, 5);
  SetI32(kMinClusterSize, 3);
  SetI32(kClusterMinTexts, 1);
  SetF32(kMaxFreqPercent, 1.5f);
  SetI32(kMaxClusterSize, 3);
  SetI32(kMinClusterFreq, 3);
  SetU8(kUnicode, 1);
  SetI32(kMinLoadFreq, 1);
}

int32_t TWordlist_index_settings_rec::I32(size_t off) const { return GetAt<int32_t>(bytes, off); }
void TWordlist_index_settings_rec::SetI32(size_t off, int32_t v) { PutAt<int32_t>(bytes, off, v); }
float TWordlist_index_settings_rec::F32(size_t off) const { return GetAt<float>(bytes, off); }
void TWordlist_index_settings_rec::SetF32(size_t off, float v) { PutAt<float>(bytes, off, v); }
int64_t TWordlist_index_settings_rec::I64(size_t off) const { return GetAt<int64_t>(bytes, off); }
void TWordlist_index_settings_rec::SetI64(size_t off, int64_t v) { PutAt<int64_t>(bytes, off, v); }

// v and -v both map to -(|v| + 1), so the sign is not kept. Example: 5 gives -6, and
// DecodeBase(-6) gives 6 - 1 = 5; 0 gives -1. An |v| of INT32_MAX or more throws.
int32_t TWordlist_index_settings_rec::EncodeBase(int64_t v) {
  const int64_t a = v < 0 ? -v : v;
  if (a + 1 > INT32_MAX) throw Error(fmt::format("index settings: running-words base {} does not fit", v));
  return static_cast<int32_t>(-(a + 1));
}
int64_t TWordlist_index_settings_rec::DecodeBase(int32_t stored) {
  // A non-negative stored value comes from an older block and is returned unchanged.
  if (stored >= 0) return stored;
  return -static_cast<int64_t>(stored) - 1;
}

TTextsett_rec32 TWordlist_index_settings_rec::TextSettings(const std::string& what) const {
  return TTextsett_rec32::FromBytes(std::span<const uint8_t>(bytes.data() + kTextSettings, TTextsett_rec32::kSize),
                                    what);
}
void TWordlist_index_settings_rec::SetTextSettings(const TTextsett_rec32& t) {
  const auto b = t.ToBytes();
  // At most kSize bytes are copied, so a longer serialized form cannot spill into the fields that
  // follow; a shorter one leaves the remaining bytes as they were.
  std::memcpy(bytes.data() + kTextSettings, b.data(), std::min(b.size(), TTextsett_rec32::kSize));
}

// --- types file ---

int64_t TIndexTypeRec::LemmaHead() const {
  // The stored key is head + 1: key 8 means head type 7. The all-ones bytes of a new type read as
  // -1 and the zeros of an old record read as 0, and both give -1 (no group).
  const int32_t key = LoadLE<int32_t>(spare.data());
  return key > 0 ? int64_t{key} - 1 : -1;
}

void TIndexTypeRec::SetLemmaMark(uint32_t head, bool form) {
  StoreLE<int32_t>(spare.data(), static_cast<int32_t>(head + 1));
  spare[4] = form ? 1 : 0;
}

void TIndexTypeRec::ClearLemmaMark() {
  // Only the five lemma bytes are reset, to the all-ones of a new type; the other seven spare
  // bytes keep their values.
  std::fill(spare.begin(), spare.begin() + 5, uint8_t{0xFF});
}

namespace {

// Every group has its head word marked as such, and a form is never a head or its own head.
void CheckLemmaMarks(const std::vector<TIndexTypeRec>& types, const std::string& path) {
  // Per type with a group: the role byte must be 0 or 1; a head must name itself; a form must name
  // another in-range type. Example: type 3 as a form under 7 requires types[7] to carry LemmaHead
  // 7 and role 0.
  for (size_t n = 0; n < types.size(); ++n) {
    const TIndexTypeRec& t = types[n];
    const int64_t head = t.LemmaHead();
    if (head < 0) continue;
    const uint8_t role = t.spare[4];
    if (role > 1) throw FileError(path, fmt::format("lemma marks: type {} has role {} (0 head, 1 form)", n, role));
    if (role == 0 && head != static_cast<int64_t>(n)) {
      throw FileError(path, fmt::format("lemma marks: type {} is a head word of the group of type {}", n, head));
    }
    if (role == 1) {
      if (static_cast<uint64_t>(head) >= types.size() || head == static_cast<int64_t>(n)) {
        throw FileError(path, fmt::format("lemma marks: type {} is joined under type {}, which the index does not "
                                          "hold as another type", n, head));
      }
      const TIndexTypeRec& h = types[static_cast<size_t>(head)];
      if (h.LemmaHead() != head || h.LemmaIsForm()) {
        throw FileError(path, fmt::format("lemma marks: type {} is joined under type {}, which is not marked as a head "
                                          "word", n, head));
      }
    }
  }
}

}  // namespace

// One field out of int32 range in any record makes the whole file wide; word_type_num is uint32 in
// both forms and is not checked.
bool TypesNeedWideForm(std::span<const TIndexTypeRec> types) {
  for (const TIndexTypeRec& t : types) {
    if (!Fits32(t.first_token_place) || !Fits32(t.last_token_place) || !Fits32(t.last_running_word_count) ||
        !Fits32(t.n_texts) || !Fits32(t.freq)) {
      return true;
    }
  }
  return false;
}

namespace {

// Field order is the same in both forms: 6 fields of 8 bytes plus the 4-byte number give 44 wide,
// or 24 compact, and the 12 spare bytes then make 56 or 36.
void PutTypeRecord(ByteWriter& w, const TIndexTypeRec& t, bool unicode, bool wide) {
  if (wide) {
    w.Put<int64_t>(t.first_token_place);
    w.Put<int64_t>(t.last_token_place);
    w.Put<uint32_t>(t.word_type_num);
    w.Put<int64_t>(t.last_running_word_count);
    w.Put<int64_t>(t.n_texts);
    w.Put<int64_t>(t.freq);
  } else {
    // The caller chose the compact form because every number fits.
    w.Put<int32_t>(static_cast<int32_t>(t.first_token_place));
    w.Put<int32_t>(static_cast<int32_t>(t.last_token_place));
    w.Put<uint32_t>(t.word_type_num);
    w.Put<int32_t>(static_cast<int32_t>(t.last_running_word_count));
    w.Put<int32_t>(static_cast<int32_t>(t.n_texts));
    w.Put<int32_t>(static_cast<int32_t>(t.freq));
  }
  w.PutBytes(t.spare);
  if (unicode) {
    WriteAString(w, t.w, true);
  } else {
    std::string b(t.w.size(), '\0');
    // Without Unicode, each UTF-16 unit keeps only its low byte: 0x0141 is written as 0x41.
    for (size_t k = 0; k < t.w.size(); ++k) b[k] = static_cast<char>(t.w[k] & 0xFF);
    WriteAString8(w, b);
  }
}

}  // namespace

std::vector<uint8_t> TypesFileBytes(std::span<const TIndexTypeRec> types, const std::vector<std::string>& headings,
                                    const std::vector<std::string>& notes, bool unicode, const std::string& path,
                                    bool wide) {
  // The caller's request can force the wide form, but a record that needs it can never be written
  // compact.
  wide = wide || TypesNeedWideForm(types);
  std::vector<uint8_t> out;
  // The reserve is only a size estimate; records with longer words simply grow the vector.
  out.reserve(IndexHeaderSize(wide) + types.size() * (wide ? 88 : 64));
  ByteWriter w(out);
  WriteIndexHeader(w, static_cast<int64_t>(types.size()), path, wide);
  const size_t table = w.size();
  const size_t slot = wide ? 8 : 4;
  // Zeroed slots hold the place of the offset table; each slot is filled with its record's
  // absolute file position just before that record is written.
  w.PutZeros(slot * types.size());
  for (size_t n = 0; n < types.size(); ++n) {
    const TIndexTypeRec& t = types[n];
    if (t.word_type_num != n) throw FileError(path, fmt::format("type {} is stored as number {}", n, t.word_type_num));
    // Compact slots are uint32, so once the write position passes UINT32_MAX the file is rebuilt
    // from scratch in the wide form; that call skips this check, so it does not recurse again.
    if (!wide && w.size() > UINT32_MAX) {
      // Records past 4 GiB cannot be reached through a 32-bit offset table: write it all wide.
      return TypesFileBytes(types, headings, notes, unicode, path, true);
    }
    if (wide) {
      PutAt<uint64_t>(out, table + slot * n, static_cast<uint64_t>(w.size()));
    } else {
      PutAt<uint32_t>(out, table + slot * n, static_cast<uint32_t>(w.size()));
    }
    PutTypeRecord(w, t, unicode, wide);
  }
  // Headings and then notes follow the last record directly, which is where the reader looks for
  // them.
  SaveNotesBlock(w, headings);
  SaveNotesBlock(w, notes);
  return out;
}

TypesFileContent ReadTypesFile(std::span<const uint8_t> bytes, const std::string& path, bool unicode) {
  TypesFileContent c;
  ByteReader r(bytes, path);
  TCheckSignature sig;
  const int64_t n = ReadIndexHeader(r, &sig);
  c.version = sig.version;
  const bool wide = IsWideIndexFile(sig);
  // Record size comes from the version: 2 gives 56 bytes, 0 gives 24 with no spare bytes, and 1
  // gives 36.
  const size_t rec_size = wide ? index_file::kWideTypeRecSize
                          : sig.version == 0 ? index_file::kOldTypeRecSize
                                             : index_file::kTypeRecSize;
  const size_t slot = wide ? 8 : 4;
  InBlock(path, "offset table", [&] {
    // The table and the smallest record of every type must fit before anything is made (a
    // count past what the bytes could hold is refused before the product can overflow).
    const uint64_t least = slot + rec_size + 5;
    // Dividing the bytes left instead of multiplying the count keeps a forged 64-bit count from
    // overflowing the comparison.
    if (static_cast<uint64_t>(n) > r.left() / least) {
      throw FileError(path, fmt::format("truncated: {} types need at least {} bytes each, {} left", n, least, r.left()));
    }
    return 0;
  });
  const size_t table = r.pos();
  // Memory is sized only after the count has passed the bound check.
  c.types.resize(static_cast<size_t>(n));
  // Offsets below this point would land in the header or the offset table.
  const size_t records_from = table + slot * static_cast<size_t>(n);
  size_t end_of_last = records_from;
  for (int64_t i = 0; i < n; ++i) {
    InBlock(path, "type records", [&] {
      // Each record is reached through its own slot, so records may lie in any order in the file.
      r.Seek(table + slot * static_cast<size_t>(i));
      const uint64_t at = wide ? r.Get<uint64_t>() : uint64_t{r.Get<uint32_t>()};
      if (at < records_from || at >= bytes.size()) {
        throw FileError(path, fmt::format("type {}: offset {} lies outside the records", i, at));
      }
      r.Seek(static_cast<size_t>(at));
      TIndexTypeRec& t = c.types[static_cast<size_t>(i)];
      if (wide) {
        t.first_token_place = r.Get<int64_t>();
        t.last_token_place = r.Get<int64_t>();
        t.word_type_num = r.Get<uint32_t>();
        t.last_running_word_count = r.Get<int64_t>();
        t.n_texts = r.Get<int64_t>();
        t.freq = r.Get<int64_t>();
      } else {
        t.first_token_place = r.Get<int32_t>();
        t.last_token_place = r.Get<int32_t>();
        t.word_type_num = r.Get<uint32_t>();
        t.last_running_word_count = r.Get<int32_t>();
        t.n_texts = r.Get<int32_t>();
        t.freq = r.Get<int32_t>();
      }
      if (rec_size != index_file::kOldTypeRecSize) {
        const auto s = r.GetBytes(12);
        std::memcpy(t.spare.data(), s.data(), 12);
      } else {
        // Version 0 has no spare bytes; zeros make LemmaHead report no group.
        t.spare.fill(0);
      }
      if (t.word_type_num != static_cast<uint32_t>(i)) {
        throw FileError(path, fmt::format("type {}: the record holds number {}", i, t.word_type_num));
      }
      if (unicode) {
        t.w = ReadAString(r, true);
      } else {
        const std::string b = ReadAString8(r);
        t.w.assign(b.size(), u'\0');
        // The byte goes through unsigned char, so 0xE9 becomes unit 0x00E9 and not a sign-extended
        // value.
        for (size_t k = 0; k < b.size(); ++k) t.w[k] = static_cast<unsigned char>(b[k]);
      }
      return 0;
    });
    // This is the end of the record in the last slot; with no types it stays at the end of the
    // empty table.
    if (i == n - 1) end_of_last = r.pos();
  }
  // Marks are checked only after all records are read, because a form may name a head found later
  // in the table.
  CheckLemmaMarks(c.types, path);
  c.headings_start = end_of_last;
  InBlock(path, "headings and notes", [&] {
    r.Seek(end_of_last);
    c.headings = ReadNotesBlock(r);
    c.notes = ReadNotesBlock(r);
    return 0;
  });
  return c;
}

// --- .stats ---

std::vector<uint8_t> StatsFileBytes(const TOVStatsList& stats) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The stats file always uses the default compact version in its signature; the reader does not
  // check it.
  Signature(index_file::kStatsKindName).ToBytes(w);
  SaveStatsBlock(w, stats);
  return out;
}

void ReadStatsFile(std::span<const uint8_t> bytes, const std::string& path, TOVStatsList& stats, int32_t basis) {
  ByteReader r(bytes, path);
  InBlock(path, "statistics", [&] {
    ReadSignature(r, index_file::kStatsKindName);
    // The basis is passed through to the statistics block reader unchanged.
    ReadStatsBlock(r, stats, basis);
    return 0;
  });
}

// --- .markup ---

std::vector<uint8_t> MarkupFileBytes(std::span<const TIndexSectionStart> starts, const std::string& path) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  Signature(index_file::kMarkupKindName).ToBytes(w);
  // Each entry is an int32 file number, an int64 position and the text.
  w.Put<int32_t>(Fit32(static_cast<int64_t>(starts.size()), path, "number of section starts"));
  for (const auto& s : starts) {
    w.Put<int32_t>(s.file_number);
    w.Put<int64_t>(s.position);
    WriteAString(w, s.text, true);
  }
  return out;
}

std::vector<TIndexSectionStart> ReadMarkupFile(std::span<const uint8_t> bytes, const std::string& path) {
  ByteReader r(bytes, path);
  return InBlock(path, "section starts", [&] {
    ReadSignature(r, index_file::kMarkupKindName);
    const int32_t n = r.Get<int32_t>();
    if (n < 0) throw FileError(path, fmt::format("impossible number of section starts {}", n));
    // Before allocating, the reader requires 17 bytes per declared entry; the product is computed
    // in 64 bits so even INT32_MAX entries cannot overflow it. Example: 1,000 entries need 17,000
    // bytes left.
    r.Need(uint64_t{static_cast<uint32_t>(n)} * 17);
    std::vector<TIndexSectionStart> v(static_cast<size_t>(n));
    for (auto& s : v) {
      s.file_number = r.Get<int32_t>();
      s.position = r.Get<int64_t>();
      s.text = ReadAString(r, true);
    }
    return v;
  });
}

// --- identity ---

uint64_t NewIndexId() {
  std::random_device rd;
  uint64_t id = 0;
  while (id == 0) id = (uint64_t{rd()} << 32) ^ uint64_t{rd()};
  return id;
}

void StampIndexFile(std::span<uint8_t> file, const TIndexStamp& stamp) {
  // The stamp is written in place into an already built file, at kStampAt and kStampAt + 8, inside
  // its signature block.
  if (file.size() < TCheckSignature::kSize) throw Error("an index file too short for its signature block");
  PutAt<uint64_t>(file, index_file::kStampAt, stamp.id);
  PutAt<int64_t>(file, index_file::kStampAt + 8, stamp.tokens);
}

TIndexStamp IndexFileStamp(std::span<const uint8_t> file) {
  TIndexStamp s;
  // A file too short to hold a signature block gives the zero stamp, the same as an unstamped
  // index.
  if (file.size() < TCheckSignature::kSize) return s;
  s.id = GetAt<uint64_t>(file, index_file::kStampAt);
  s.tokens = GetAt<int64_t>(file, index_file::kStampAt + 8);
  return s;
}

namespace {
constexpr int32_t kManifestVersion = 1;
// Each pending name is stored with a one-byte length, which sets this limit.
constexpr size_t kMaxPendingName = 255;
}  // namespace

std::vector<uint8_t> ManifestFileBytes(const TIndexManifest& m) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  TCheckSignature sig = Signature(index_file::kManifestKindName);
  // The manifest has its own version, set after Signature filled in the index version.
  sig.version = kManifestVersion;
  sig.ToBytes(w);
  w.Put<uint64_t>(m.stamp.id);
  w.Put<int64_t>(m.stamp.tokens);
  w.Put<int64_t>(m.types);
  w.Put<int64_t>(m.texts);
  for (const auto& p : m.pending) {
    if (p.size() > kMaxPendingName) throw Error("a temporary index file name longer than 255 bytes: " + p);
    // An empty name is written as a single zero length byte and reads back as nothing pending.
    w.Put<uint8_t>(static_cast<uint8_t>(p.size()));
    w.PutBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
  }
  return out;
}

TIndexManifest ReadManifestFile(std::span<const uint8_t> bytes, const std::string& path,
                                const std::array<std::string, TIndexManifest::kFiles>& finals) {
  ByteReader r(bytes, path);
  return InBlock(path, "manifest", [&] {
    const TCheckSignature sig = ReadSignature(r, index_file::kManifestKindName);
    if (sig.version != kManifestVersion) {
      throw FileError(path, fmt::format("version {} is not one this program reads (1)", sig.version));
    }
    TIndexManifest m;
    m.stamp.id = r.Get<uint64_t>();
    m.stamp.tokens = r.Get<int64_t>();
    m.types = r.Get<int64_t>();
    m.texts = r.Get<int64_t>();
    // The id is unsigned and any value is accepted; only the signed counts can be impossible.
    if (m.stamp.tokens < 0 || m.types < 0 || m.texts < 0) {
      throw FileError(path, fmt::format("impossible counts: {} tokens, {} types, {} texts", m.stamp.tokens, m.types,
                                        m.texts));
    }
    for (size_t k = 0; k < TIndexManifest::kFiles; ++k) {
      const uint8_t n = r.Get<uint8_t>();
      const auto raw = r.GetBytes(n);
      std::string name(raw.begin(), raw.end());
      if (!name.empty()) {
        const std::string want = "." + finals[k] + ".tmp-";
        // Example: for the final name "base.tokens", want is ".base.tokens.tmp-" (17 bytes), so
        // only a 23-byte name with that prefix, no '/' and no NUL passes, and it stays in the
        // index's folder.
        const bool plain = name.size() == want.size() + 6 && name.compare(0, want.size(), want) == 0 &&
                           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
        if (!plain) throw FileError(path, fmt::format("\"{}\" is not a temporary file of {}", name, finals[k]));
      }
      m.pending[k] = std::move(name);
    }
    // The manifest must end exactly after its kFiles names; trailing bytes are refused.
    if (r.left() != 0) throw FileError(path, fmt::format("{} bytes after the end", r.left()));
    return m;
  });
}

}  // namespace orvel
