/*
 * Maps each list type byte to its header signature text, default extension and shown name, and
 * writes and reads the fixed parts of a list file: the holder block, the 16-byte base list header,
 * the 104 sort bytes and the notes block. Readers check form bytes, counts and lengths before they
 * allocate, and throw FileError with the reader's name when something does not fit. Default
 * colours and key-words settings give fresh files their records. PatchInt32 rewrites a count in
 * place once the true value is known.
 */
#include "wordlist/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/user_file.h"
#include "platform/locale.h"
#include "platform/string_io.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// One row of kSignatures: the type byte, the header text, the default extension with its dot, and
// the name shown to users.
struct SignatureName {
  uint8_t type;
  const char* text;
  const char* extension;
  const char* name;
};

// At most 39 characters each: the 40th byte of the name's space holds the format mark.
constexpr SignatureName kSignatures[] = {
    {list_type::kWordList, "ORVEL_WORDLIST", ".lst", "word list"},
    {list_type::kKeyWords, "ORVEL_KEYWORDS", ".kws", "key words"},
    {list_type::kConsistencyRelations, "ORVEL_CONSISTENCY_RELATIONS", ".dcr", "consistency relations"},
    {list_type::kConsistency, "ORVEL_DETAILED_CONSISTENCY", ".dcl", "detailed consistency"},
    {list_type::kFileNames, "ORVEL_FILE_NAMES", ".fnl", "file names"},
    {list_type::kStatistics, "ORVEL_STATISTICS", ".sts", "statistics"},
    {list_type::kIndexWordList, "ORVEL_INDEX_WORDLIST", ".tokens", "index"},
    {list_type::kRelationships, "ORVEL_RELATIONSHIPS", ".rel", "relationships"},
};

// Linear search for the first row of the type; nullptr tells the callers to use their fallbacks.
const SignatureName* FindType(uint8_t type) {
  for (const auto& s : kSignatures) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

}  // namespace

std::string ListSignatureText(uint8_t list_type) {
  const auto* s = FindType(list_type);
  // A type not in the table gets its number appended, e.g. type 42 gives "ORVEL_LIST_42", which
  // DiskFileType does not map back to a type.
  return s ? s->text : fmt::format("ORVEL_LIST_{}", list_type);
}

std::optional<uint8_t> DiskFileType(const TCheckSignature& header) {
  for (const auto& s : kSignatures) {
    // Exact comparison against each table text, so any other header name yields nullopt.
    if (header.name == s.text) return s.type;
  }
  return std::nullopt;
}

std::string DefaultExtension(uint8_t list_type) {
  const auto* s = FindType(list_type);
  return s ? s->extension : ".lst";
}

std::string ListTypeName(uint8_t list_type) {
  const auto* s = FindType(list_type);
  return s ? s->name : fmt::format("list type {}", list_type);
}

// --- holder block ---

void VUrizeVuvezeExtraStuff::Write(ByteWriter& w) const {
  // The start position lets the padding fill the block to kHolderBlockSize whatever the writer
  // already holds: version at 0, 52 zero bytes, then the fields at 56 and 60.
  const size_t start = w.size();
  w.Put<int32_t>(OrvelHolderVersion);
  w.PutZeros(52);  // spare_Bools
  w.Put<int32_t>(main_list_count);
  w.Put<uint32_t>(Saved_RelativeEntropyBasis);
  // Pads from byte 64 to 464, i.e. 400 zero bytes; the parent name follows the fixed block.
  w.PutZeros(list_file::kHolderBlockSize - (w.size() - start));  // spare integers, singles, doubles
  WriteAString(w, parent_filename, true);
}

VUrizeVuvezeExtraStuff VUrizeVuvezeExtraStuff::Read(ByteReader& r) {
  // All 464 fixed bytes must be present before any field is read.
  r.Need(list_file::kHolderBlockSize);
  VUrizeVuvezeExtraStuff h;
  h.OrvelHolderVersion = r.Get<int32_t>();
  r.Skip(52);
  h.main_list_count = r.Get<int32_t>();
  h.Saved_RelativeEntropyBasis = r.Get<uint32_t>();
  // Jumps over the 400 spare bytes to the end of the fixed block.
  r.Skip(list_file::kHolderBlockSize - 64);
  // Older blocks end in a fixed 20-byte tail; parent_filename then stays empty.
  if (h.OrvelHolderVersion < 18) {
    r.Skip(list_file::kOldHolderTail);
  } else {
    h.parent_filename = ReadAString(r, true);
  }
  return h;
}

// --- base list header ---

void TStoredListInfo::Write(ByteWriter& w) const {
  // Layout: form 0, type 1, version 2-5, entries 6-9, not_saved 10-13, flags 12th... byte 14,
  // reserved byte 15, 16 bytes in all; SaveCommonListBlock patches entries and not_saved at
  // offsets 6 and 10.
  w.Put<uint8_t>(list_file::kBaseHeaderForm);
  w.Put<uint8_t>(list_type);
  w.Put<int32_t>(version);
  w.Put<int32_t>(entries);
  w.Put<int32_t>(not_saved);
  // One bit for each of the six flags; Read decodes the same bits.
  uint8_t flags = 0;
  if (has_dispersion_data) flags |= 0x01;
  if (has_words) flags |= 0x02;
  if (has_affixes) flags |= 0x04;
  if (based_on_clusters) flags |= 0x08;
  if (n_texts_checked) flags |= 0x10;
  if (lemmatised) flags |= 0x20;
  w.Put<uint8_t>(flags);
  w.Put<uint8_t>(0);
}

TStoredListInfo TStoredListInfo::Read(ByteReader& r) {
  r.Need(list_file::kBaseHeaderSize);
  const auto form = r.Get<uint8_t>();
  // The form is checked before the other fields are trusted.
  if (form != list_file::kBaseHeaderForm) {
    throw FileError(r.what(), fmt::format("unknown list header form {}", form));
  }
  TStoredListInfo h;
  h.list_type = r.Get<uint8_t>();
  h.version = r.Get<int32_t>();
  h.entries = r.Get<int32_t>();
  h.not_saved = r.Get<int32_t>();
  const auto flags = r.Get<uint8_t>();
  r.Skip(1);
  h.has_dispersion_data = flags & 0x01;
  h.has_words = flags & 0x02;
  h.has_affixes = flags & 0x04;
  h.based_on_clusters = flags & 0x08;
  h.n_texts_checked = flags & 0x10;
  h.lemmatised = flags & 0x20;
  // Counts must be consistent: 10 entries with 11 not saved, or any negative count, is refused.
  if (h.entries < 0 || h.not_saved < 0 || h.not_saved > h.entries) {
    throw FileError(r.what(), fmt::format("impossible entry counts ({} entries, {} not saved)", h.entries,
                                          h.not_saved));
  }
  return h;
}

// --- sort settings ---

void WriteSortSettings(ByteWriter& w, const TOVBaseDataClass& list, int32_t extra_variant) {
  const size_t start = w.size();
  const auto& st = list.SortStages();
  for (const auto& s : st) w.Put<int32_t>(s.kind);
  // Kinds fill offsets 0-11, so the set marker sits at 12 and the columns start at 16.
  w.Put<int32_t>(1);  // offset 12: the settings are set
  for (const auto& s : st) w.Put<int32_t>(s.column);
  for (const auto& s : st) w.PutBool(s.ascending);
  w.Put<uint8_t>(0);
  w.Put<int32_t>(extra_variant);
  // Zeros fill the rest of the 104 bytes whatever the fields took.
  w.PutZeros(list_file::kSortSettingsSize - (w.size() - start));
}

bool ReadSortSettings(ByteReader& r, std::array<TSortStage, 3>& stages, int32_t& extra_variant) {
  // Takes exactly the 104 bytes into a sub-reader, so the outer reader ends after the block's
  // spare bytes.
  auto bytes = r.GetBytes(list_file::kSortSettingsSize);
  ByteReader b(bytes, r.what());
  int32_t kinds[3];
  for (auto& k : kinds) k = b.Get<int32_t>();
  const int32_t set = b.Get<int32_t>();
  int32_t columns[3];
  for (auto& c : columns) c = b.Get<int32_t>();
  bool asc[3];
  for (auto& a : asc) a = b.GetBool();
  b.Skip(1);
  extra_variant = b.Get<int32_t>();
  // extra_variant is still filled in, but the stages are left as they were.
  if (set == 0) return false;
  for (size_t i = 0; i < 3; ++i) {
    // A kind we do not know leaves the stage unused rather than sorting by garbage.
    const bool known = kinds[i] >= -1 && kinds[i] <= 64;
    stages[i] = TSortStage{known ? kinds[i] : -1, columns[i], asc[i]};
  }
  return true;
}

// --- statistics block: see list_file_blocks.cpp ---

// --- notes ---

void SaveNotesBlock(ByteWriter& w, const std::vector<std::string>& notes) {
  w.Put<uint8_t>(1);  // form
  // The line count is stored as int32, so more lines cannot be written.
  if (notes.size() > static_cast<size_t>(INT32_MAX)) throw Error("too many note lines to save");
  w.Put<int32_t>(static_cast<int32_t>(notes.size()));
  for (const auto& line : notes) WriteAString(w, FromUtf8(line), true);
}

std::vector<std::string> ReadNotesBlock(ByteReader& r) {
  const auto form = r.Get<uint8_t>();
  if (form != 1) throw FileError(r.what(), fmt::format("unknown notes form {}", form));
  const int32_t n = r.Get<int32_t>();
  if (n < 0) throw FileError(r.what(), fmt::format("impossible number of note lines {}", n));
  // With n at 1000 at least 5000 bytes must remain, so a damaged count is refused before reserve
  // sizes anything; the 64-bit product cannot overflow.
  r.Need(uint64_t{static_cast<uint32_t>(n)} * 5);  // each line takes at least its 5-byte header
  std::vector<std::string> notes;
  notes.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) notes.push_back(ToUtf8(ReadAString(r, true)));
  return notes;
}

// --- colours and key-words settings ---

std::array<uint32_t, list_file::kColourCount> DefaultColours() {
  // Slots not set here stay 0; values are 0x00RRGGBB.
  std::array<uint32_t, list_file::kColourCount> c{};
  c[colour_slot::kText] = 0x000000;
  c[colour_slot::kHeading] = 0x000080;
  c[colour_slot::kBackground] = 0xFFFFFF;
  c[colour_slot::kPrefix] = 0x808080;
  c[colour_slot::kSuffix] = 0x008000;
  return c;
}

std::array<uint8_t, list_file::kKeywordsSettingsSize> DefaultKeywordsSettings() {
  // The record is zero-filled and only its first 12 bytes are set: byte 2 is 1, the version at 4,
  // -1 at 8.
  std::array<uint8_t, list_file::kKeywordsSettingsSize> k{};
  std::vector<uint8_t> head;
  ByteWriter w(head);
  w.Put<uint8_t>(0);
  w.Put<uint8_t>(0);
  w.Put<uint8_t>(1);  // byte 2: saved
  w.Put<uint8_t>(0);
  w.Put<int32_t>(list_file::kKeywordsSettingsVersion);  // 4: version
  w.Put<int32_t>(-1);                                   // 8: stored negated
  std::copy(head.begin(), head.end(), k.begin());
  return k;
}

// --- files ---

void PatchInt32(std::vector<uint8_t>& buf, size_t pos, int32_t value) {
  // The value goes through a ByteWriter so its byte order matches the rest of the block.
  std::vector<uint8_t> tmp;
  ByteWriter w(tmp);
  w.Put<int32_t>(value);
  // A patch must lie wholly inside the buffer: with 10 bytes, pos 7 is refused.
  if (pos + 4 > buf.size()) throw Error("internal: patch past the end of a block");
  std::copy(tmp.begin(), tmp.end(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
}

void PatchInt32(ByteWriter& w, size_t pos, int32_t value) {
  std::vector<uint8_t> tmp;
  ByteWriter t(tmp);
  t.Put<int32_t>(value);
  // The writer's PatchBytes places the bytes at the absolute position.
  w.PatchBytes(pos, tmp);
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  // Only a regular file: a folder, a pipe or a device is refused before anything is allocated.
  return ReadUserFile(path, "list file");
}

}  // namespace orvel
