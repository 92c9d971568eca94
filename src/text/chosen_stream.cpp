// The stored block of a chosen-texts set and the files that hold one (byte form in
// docs/file-formats.md, "Chosen-texts block").
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>

#include "platform/plain_text.h"
#include "platform/safe_save.h"
#include "platform/errors.h"
#include "platform/user_file.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/string_io.h"
#include "text/chosen_files.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// Smallest stored text: 64 record bytes, a name of 0 units (5 bytes), a jump count.
constexpr uint64_t kMinTextBytes = TChosenFile_BaseRec::kStoredSize + 5 + 4;

// Joins the lines with '\n' into one text and stores an int32 count of UTF-16 units followed by
// the units. For example, "a" and "bc" become "a\nbc" with count 4. An empty list stores count 0,
// which GetLines reads back as no lines.
void PutLines(ByteWriter& w, const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += u'\n';
    text += lines[i];
  }
  // The count must fit an int32, because GetLines reads it as one and rejects negative counts.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw Error("chosen-texts block: folder or note text too long to store");
  w.Put<int32_t>(static_cast<int32_t>(text.size()));
  for (char16_t c : text) w.Put<uint16_t>(c);
}

// Reads a count and that many characters (UTF-16, or single bytes for block version 0), trims
// the text and splits it into lines.
std::vector<std::u16string> GetLines(ByteReader& r, int32_t block_version) {
  auto n = r.Get<int32_t>();
  if (n < 0) throw FileError(r.what(), "negative character count " + std::to_string(n));
  std::u16string text;
  // Block version 0 stores one byte per character, decoded as code page 1252. Every later version
  // stores UTF-16 units.
  if (block_version == 0) {
    auto bytes = r.GetBytes(static_cast<size_t>(n));
    text = DecodeCodePage({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, 1252);
  } else {
    // Asks the reader for all 2·n bytes before the string is sized, so a damaged count fails here
    // instead of reserving memory.
    r.Need(uint64_t{static_cast<uint32_t>(n)} * 2);
    text.resize(static_cast<size_t>(n));
    for (auto& c : text) c = static_cast<char16_t>(r.Get<uint16_t>());
  }
  std::vector<std::u16string> lines;
  auto is_space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  // Blank characters are trimmed at both ends, so a trailing newline adds no empty last line. Text
  // that is entirely blank gives no lines.
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  if (b == e) return lines;
  size_t start = b;
  // Runs up to and including `e`. The last line ends at `e`, then `start` becomes e+1 and the loop
  // stops. Inner empty lines are kept: "a\n\r\nb" gives "a", "", "b".
  while (start <= e) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos || end > e) end = e;
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Writes the fields in the order of their offsets, 64 bytes in all. `first` stands in for the
// folder index so that the caller chooses the stored form.
void TChosenFile_BaseRec::PutStored(ByteWriter& w, int32_t first) const {
  w.Put<int32_t>(first);
  w.Put<int32_t>(zip_entry);
  w.Put<double>(file_date);
  w.Put<int64_t>(size);
  w.Put<int32_t>(words);
  w.Put<uint8_t>(flag28);
  w.PutBytes(bytes29);
  w.Put<uint8_t>(wanted);
  w.Put<uint8_t>(byte33);
  w.Put<uint8_t>(format);
  w.Put<uint8_t>(byte35);
  w.Put<int32_t>(std::max(record_version, 2));
  w.Put<double>(textual_date);
  w.Put<int32_t>(altered_value);
  w.PutBytes(bytes52);
  w.Put<uint32_t>(jumps_slot);
}

TChosenFile_BaseRec TChosenFile_BaseRec::GetStored(ByteReader& r, int32_t& first) {
  // Asks for all 64 bytes once, so the field reads that follow need no checks of their own.
  r.Need(kStoredSize);
  TChosenFile_BaseRec rec;
  first = r.Get<int32_t>();
  rec.zip_entry = r.Get<int32_t>();
  rec.file_date = r.Get<double>();
  rec.size = r.Get<int64_t>();
  rec.words = r.Get<int32_t>();
  rec.flag28 = r.Get<uint8_t>();
  auto b29 = r.GetBytes(3);
  std::copy(b29.begin(), b29.end(), rec.bytes29.begin());
  rec.wanted = r.Get<uint8_t>();
  rec.byte33 = r.Get<uint8_t>();
  rec.format = r.Get<uint8_t>();
  rec.byte35 = r.Get<uint8_t>();
  rec.record_version = r.Get<int32_t>();
  rec.textual_date = r.Get<double>();
  rec.altered_value = r.Get<int32_t>();
  auto b52 = r.GetBytes(8);
  std::copy(b52.begin(), b52.end(), rec.bytes52.begin());
  rec.jumps_slot = r.Get<uint32_t>();
  return rec;
}

std::string TSharedChosenFilesClass::SignatureName() {
  return fmt::format("ORVEL_CHOSEN_TEXTS_({})", kOrvelToolSignature);
}

// The block holds the signature, 40 extra-statistics bytes, the text count, each text (record,
// name, jumps), then the folder lines and the note lines. ReadFromStream reads the parts in this
// same order.
void TSharedChosenFilesClass::SaveToStream(ByteWriter& w) const {
  TCheckSignature sig;
  sig.signature = kOrvelToolSignature;
  sig.version = version;
  sig.name = SignatureName();
  sig.ToBytes(w);

  TFileInfoExtraStatsRec extra = extra_stats;
  // Forcing at least 2 means a reader decodes folders and notes as UTF-16 rather than as version-0
  // bytes.
  if (extra.Version() < 2) extra.SetVersion(2);
  w.PutBytes(extra.bytes);

  if (files_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw Error("chosen-texts block: too many texts to store");
  w.Put<int32_t>(static_cast<int32_t>(files_.size()));
  for (const auto& f : files_) {
    // A folder index is stored as -(index+1), so index 0 becomes -1 and index 3 becomes -4. The
    // reader treats a non-negative first int32 as the older layout. The sum is done in 64 bits so
    // the negation cannot overflow.
    int64_t fi = f.folder_index < 0 ? -int64_t{f.folder_index} : int64_t{f.folder_index};
    if (fi + 1 > std::numeric_limits<int32_t>::max()) throw Error("chosen-texts block: folder index too large");
    f.PutStored(w, static_cast<int32_t>(-(fi + 1)));
    WriteAString(w, f.name, true);
    if (f.jumps.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw Error("chosen-texts block: jump list too long");
    w.Put<int32_t>(static_cast<int32_t>(f.jumps.size()));
    for (int32_t j : f.jumps) w.Put<int32_t>(j);
  }

  std::vector<std::u16string> folders;
  folders.reserve(folders_.size());
  // Folders are held as UTF-8 but stored as UTF-16 lines.
  for (const auto& f : folders_) folders.push_back(FromUtf8(f));
  PutLines(w, folders);
  PutLines(w, notes_);
}

// Everything is read into locals and assigned to the members only at the end, so a block that
// fails or is refused leaves the set as it was. `part` names the section being read, for the error
// message.
bool TSharedChosenFilesClass::ReadFromStream(ByteReader& r) {
  std::string part = "signature";
  try {
    TCheckSignature sig = TCheckSignature::FromBytes(r);
    if (sig.signature != kOrvelToolSignature || sig.name != SignatureName()) return false;

    part = "extra statistics";
    TFileInfoExtraStatsRec extra;
    auto eb = r.GetBytes(TFileInfoExtraStatsRec::kSize);
    std::copy(eb.begin(), eb.end(), extra.bytes.begin());
    // This version decides how GetLines decodes folders and notes.
    int32_t block_version = extra.Version();

    part = "texts";
    auto count = r.Get<int32_t>();
    if (count < 0) throw FileError(r.what(), "negative number of texts " + std::to_string(count));
    // Each text takes at least 73 bytes, so 1000 texts require 73000 bytes to remain before
    // anything is reserved.
    r.Need(uint64_t{static_cast<uint32_t>(count)} * kMinTextBytes);
    std::vector<TChosenFile_BaseRec> files;
    files.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      int32_t first = 0;
      TChosenFile_BaseRec rec = TChosenFile_BaseRec::GetStored(r, first);
      if (first >= 0) {
        throw FileError(r.what(), "text " + std::to_string(i + 1) + " is stored in an older layout we do not read");
      }
      // Reverses the stored form: -4 gives back index 3.
      rec.folder_index = static_cast<int32_t>(-(int64_t{first} + 1));
      rec.jumps_slot = 0;
      rec.name = ReadAString(r, true);
      auto jn = r.Get<int32_t>();
      if (jn < 0) throw FileError(r.what(), "negative jump count in text " + std::to_string(i + 1));
      r.Need(uint64_t{static_cast<uint32_t>(jn)} * 4);
      rec.jumps.resize(static_cast<size_t>(jn));
      for (auto& j : rec.jumps) j = r.Get<int32_t>();
      files.push_back(std::move(rec));
    }

    part = "folders";
    std::vector<std::u16string> folder_lines = GetLines(r, block_version);
    part = "notes";
    std::vector<std::u16string> notes = GetLines(r, block_version);

    version = sig.version;
    extra_stats = extra;
    files_ = std::move(files);
    folders_.clear();
    // The lookup map is emptied because the folder indices now belong to a new list.
    folder_lookup_.clear();
    for (const auto& f : folder_lines) folders_.push_back(ToUtf8(f));
    notes_ = std::move(notes);
    return true;
  } catch (const FileError& e) {
    std::string msg = e.what();
    std::string prefix = r.what() + ": ";
    if (msg.rfind(prefix, 0) == 0) msg = msg.substr(prefix.size());
    throw FileError(r.what(), "chosen-texts block (" + part + "): " + msg);
  }
}

// The whole block is built in memory first, so nothing is written unless SaveToStream succeeds.
void TSharedChosenFilesClass::SaveAllChosenToFile(const fs::path& file) const {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  SaveToStream(w);
  SaveFileAtomically(file, bytes);
}

void TSharedChosenFilesClass::WriteAllChosenToFileAsPlainText(const fs::path& file) const {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  // The byte-order mark comes first. Each path follows, ended by a single '\n' unit.
  w.Put<uint16_t>(0xFEFF);
  for (size_t i = 0; i < files_.size(); ++i) {
    for (char16_t c : FromUtf8(FullFilename(i))) w.Put<uint16_t>(c);
    w.Put<uint16_t>(u'\n');
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream state is checked after close, so a failed write or a failed close is both reported.
  if (!out) throw FileError(file.string(), "cannot write the list of texts (" + ErrnoText(errno) + ")");
}

// A ".txt" list adds to the present set, while a stored block replaces it. The result of
// ReadFromStream is not used here. The return value only says whether the set holds texts
// afterwards.
int32_t TSharedChosenFilesClass::ReadChosenFromFile(const fs::path& file) {
  const std::string ext = LowerExtension(file);
  if (ext == ".txt") {
    ReadChosenFromPlainTextFile(file);
  } else {
    const std::vector<uint8_t> bytes = ReadUserFile(file, "chosen-texts file");
    ByteReader r(bytes, file.string());
    ReadFromStream(r);
  }
  return files_.empty() ? 0 : 2;
}

fs::path TSharedChosenFilesClass::TempFilename() { return TempFolder() / "orvel.chosen_texts"; }

// Errors are logged instead of thrown, and the outcome is logged either way.
bool TSharedChosenFilesClass::SavedToTempFile() const {
  bool ok = true;
  try {
    SaveAllChosenToFile(TempFilename());
  } catch (const Error& e) {
    ok = false;
    LogF("{}", e.what());
  }
  LogF("{} saved {}", TempFilename().string(), ok ? "YES" : "NO");
  return ok;
}

// 2 means the set holds texts after reading. Any Error, such as a missing or corrupt file, gives
// false and a log line.
bool TSharedChosenFilesClass::LoadedChosenFromTempFile() {
  try {
    return ReadChosenFromFile(TempFilename()) == 2;
  } catch (const Error& e) {
    LogF("{}", e.what());
    return false;
  }
}

}  // namespace orvel
