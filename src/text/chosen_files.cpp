/*
 * Keeps the set of chosen texts, both plain files and zip entries, as records that point by index
 * into a shared list of folder keys; a map from key to index is rebuilt lazily when needed.
 * AddPath and the list-file reader send each argument to a folder walk, a zip listing or a single
 * file. Every addition passes AddedAFile's extension filter, and duplicates are removed once the
 * argument is done. Queries rebuild full names from folder key and name, and a lazily created
 * archive cache serves reads of zipped texts. Messages go to the run context when one is set;
 * otherwise they are kept in unsaid_.
 */
#include "text/chosen_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/plain_text.h"
#include "platform/runtime.h"
#include "platform/user_file.h"
#include "platform/zip_archive.h"
#include "shell/run_context.h"
#include "text/convert_on_disk.h"
#include "text/format_detect.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// The extension of a name, dot included ("" when none).
std::string ExtensionOf(std::u16string_view name) {
  size_t slash = name.find_last_of(u"/\\");
  std::u16string_view base = slash == std::u16string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind(u'.');
  // Only the last dot counts, so "a.tar.gz" gives ".gz"; a name whose only dot is its first
  // character, such as ".profile", has no extension.
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return ToUtf8(base.substr(dot));
}

bool MatchesMask(const std::string& name, const std::string& mask) {
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  size_t start = 0;
  // The mask is a ';'-separated list such as "*.txt;*.htm", and each piece is matched
  // case-insensitively against the bare name. Empty pieces from ";;" or a trailing ';' are
  // skipped, and the loop ends once start passes the end of the mask.
  while (start <= mask.size()) {
    size_t end = mask.find(';', start);
    if (end == std::string::npos) end = mask.size();
    std::string one = mask.substr(start, end - start);
    if (!one.empty() && fnmatch(one.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string FolderString(const fs::path& p) {
  // This is the folder key stored in folders_, so "/a/./b" and "/a/b/" both become "/a/b"; a lone
  // "/" is kept as it is.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
  // Both names are upper-cased under the fixed locale id passed to UpperCased and then compared
  // unit by unit, so names differing only in case compare equal.
  std::u16string ua = UpperCased(a, 0x0409);
  std::u16string ub = UpperCased(b, 0x0409);
  int r = ua.compare(ub);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareBy(TChosenFileSort_type key, const TChosenFile_BaseRec& a, const TChosenFile_BaseRec& b) {
  // Returns -1, 0 or 1 for one key. Folders compare by index, which is the order they were first
  // added, not by name. Random yields 0 because DoASort shuffles instead of comparing.
  switch (key) {
    case TChosenFileSort_type::chosen_caminho: return Cmp(a.folder_index, b.folder_index);
    case TChosenFileSort_type::chosen_nome_arquivo: return CompareNames(a.name, b.name);
    case TChosenFileSort_type::chosen_tamanho: return Cmp(a.size, b.size);
    case TChosenFileSort_type::chosen_palavras: return Cmp(a.words, b.words);
    case TChosenFileSort_type::chosen_tipo_de_arquivo: return Cmp(a.format, b.format);
    case TChosenFileSort_type::chosen_data_textual: return Cmp(a.textual_date, b.textual_date);
    case TChosenFileSort_type::chosen_whether_unwanted: return Cmp(a.wanted, b.wanted);
    case TChosenFileSort_type::chosen_randomico: return 0;
  }
  return 0;
}

// Big-endian UTF-16 folded into 4, so both byte orders count as one family.
bool BothUtf16(uint8_t a, uint8_t b) {
  auto u = [](uint8_t f) { return f == 4 || f == 8; };
  return u(a) && u(b);
}

// The name shown and, when it differs from the UTF-8 form of that, the system's bytes.
void SetNames(TChosenFile_BaseRec& rec, const std::string& native) {
  rec.name = DisplayName(native);
  // An empty native_name means the UTF-8 form of the display name is the system name itself;
  // NativeName depends on this.
  rec.native_name = ToUtf8(rec.name) == native ? std::string() : native;
}

std::string NativeName(const TChosenFile_BaseRec& rec) {
  return rec.native_name.empty() ? ToUtf8(rec.name) : rec.native_name;
}

bool MatchesAny(const std::vector<std::string>& globs, const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const std::string base = slash == std::string::npos ? relative : relative.substr(slash + 1);
  for (const auto& g : globs) {
    const bool whole = g.find('/') != std::string::npos;
    if (fnmatch(g.c_str(), (whole ? relative : base).c_str(), FNM_CASEFOLD | (whole ? FNM_PATHNAME : 0)) == 0)
      return true;
  }
  return false;
}

}  // namespace

// --- records ---

bool IsZipArchivePath(const fs::path& p) { return LowerExtension(p) == ".zip"; }

double FileTimeToDateTime(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  // The system clock makes the epoch the zero point, and the result is in fractional days: 43200
  // seconds after the epoch gives 0.5 + 25569 = 25569.5.
  double secs = std::chrono::duration<double>(sys.time_since_epoch()).count();
  return secs / 86400.0 + 25569.0;  // 1970-01-01 is day 25569 after 1899-12-30
}

int32_t TFileInfoExtraStatsRec::Version() const {
  ByteReader r(bytes, "extra statistics");
  // The version is the int32 at offsets 12 to 15 of the raw extra-statistics bytes.
  r.Seek(12);
  return r.Get<int32_t>();
}

void TFileInfoExtraStatsRec::SetVersion(int32_t v) {
  std::vector<uint8_t> tmp;
  tmp.reserve(sizeof v);
  ByteWriter w(tmp);
  w.Put<int32_t>(v);
  // The value is written in place through ByteWriter, so it uses the same byte order as Version()
  // reads. bytes must already hold at least 16 bytes, because nothing here grows it.
  std::copy(tmp.begin(), tmp.end(), bytes.begin() + 12);
}

// --- the set ---

TSharedChosenFilesClass::TSharedChosenFilesClass(bool restrict_to_3_letter)
    : restrict_to_3_letter_extensions(restrict_to_3_letter) {
  extra_stats.SetVersion(2);
}

int32_t TSharedChosenFilesClass::GetFolderIndex(const std::string& folder) const {
  // The map is rebuilt only when its size differs from folders_, as after CopyFrom or ClearThem
  // clears it. FolderIndexAdding keeps the two in step, so later lookups skip the rebuild. An
  // unknown folder gives -1.
  if (folder_lookup_.size() != folders_.size()) {
    folder_lookup_.clear();
    for (size_t i = 0; i < folders_.size(); ++i) folder_lookup_.emplace(folders_[i], static_cast<int32_t>(i));
  }
  auto it = folder_lookup_.find(folder);
  return it == folder_lookup_.end() ? -1 : it->second;
}

int32_t TSharedChosenFilesClass::FolderIndexAdding(const std::string& folder) {
  int32_t i = GetFolderIndex(folder);
  if (i >= 0) return i;
  // An index is a position in folders_, so the folder_index values in records stay valid as long
  // as folders are only appended.
  folders_.push_back(folder);
  folder_lookup_.emplace(folder, static_cast<int32_t>(folders_.size() - 1));
  return static_cast<int32_t>(folders_.size() - 1);
}

bool TSharedChosenFilesClass::AddedAFile(TChosenFile_BaseRec rec, const std::string& folder) {
  std::string ext = ExtensionOf(rec.name);
  // Extensions of up to three letters (four characters with the dot) always pass. Longer ones are
  // checked further: ".OVpreparsed" is refused with case mattering. With
  // restrict_to_3_letter_extensions set, only an extension that appears inside ".html.ovencrypted"
  // after lower-casing passes, so ".HTML" is kept and ".xhtml" is not.
  if (ext.size() > 4) {
    if (ext == ".OVpreparsed") return false;
    if (restrict_to_3_letter_extensions && std::string(".html.ovencrypted").find(AsciiLowered(ext)) == std::string::npos)
      return false;
  }
  // Only a negative folder_index is resolved from folder; a record that arrives with a
  // non-negative index keeps it.
  if (rec.folder_index < 0) rec.folder_index = FolderIndexAdding(folder);
  if (rec.record_version < 2) rec.record_version = 2;
  files_.push_back(std::move(rec));
  return true;
}

int32_t TSharedChosenFilesClass::FileIndex(int64_t size, const std::string& folder, std::u16string_view name) const {
  int32_t fi = GetFolderIndex(folder);
  if (fi < 0) return -1;
  // This is a linear scan matching size, folder and name together. A folder that is not known at
  // all returns -1 at once.
  for (size_t i = 0; i < files_.size(); ++i) {
    const auto& f = files_[i];
    if (f.size == size && f.folder_index == fi && f.name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TSharedChosenFilesClass::AddIfNotInAlready(TChosenFile_BaseRec rec, const std::string& folder) {
  if (FileIndex(rec.size, folder, rec.name) >= 0) return false;
  return AddedAFile(std::move(rec), folder);
}

bool TSharedChosenFilesClass::AddOneFile(const fs::path& file, bool check_duplicate) {
  std::error_code ec;
  uint64_t size = 0;
  try {
    // A file that cannot be opened or measured is skipped with a message, and the add reports
    // false.
    size = InputFile(file, "text file").size();  // a pipe or a device is named as such, never read
  } catch (const FileError& e) {
    Skip(e.what());
    return false;
  }
  // Empty files are dropped quietly, without a Skip message.
  if (size == 0) return false;
  TChosenFile_BaseRec rec;
  rec.folder_index = -1;
  rec.zip_entry = 0;
  // If the time cannot be read, file_date keeps its default and textual_date is derived from that
  // default.
  auto t = fs::last_write_time(file, ec);
  if (!ec) rec.file_date = FileTimeToDateTime(t);
  rec.textual_date = DateTimeToJulian(rec.file_date);
  rec.size = static_cast<int64_t>(size);
  rec.words = -1;
  SetNames(rec, file.filename().native());
  // The key comes from the absolute parent folder, so "a.txt" and "./a.txt" share one folder
  // entry.
  std::string folder = FolderString(fs::absolute(file).parent_path());
  return check_duplicate ? AddIfNotInAlready(std::move(rec), folder) : AddedAFile(std::move(rec), folder);
}

bool TSharedChosenFilesClass::ToolAddAFile(const fs::path& file) { return AddOneFile(file, true); }

int32_t TSharedChosenFilesClass::AddedZipContents(const fs::path& archive) { return AddZipBelow(archive, false); }

int32_t TSharedChosenFilesClass::AddZipBelow(const fs::path& archive, bool filtered) {
  ZipReader* zip = nullptr;
  try {
    // The archive cache is created on first use and shared with ReadTextBytes,
    // TempFilewithZipOpened and CheckFilesExist.
    if (!zips_) zips_ = std::make_shared<ZipArchiveCache>();
    zip = &zips_->Open(archive);
  } catch (const Error& e) {
    Skip(e.what());
    return 0;
  }
  std::error_code ec;
  double date = 0;
  auto t = fs::last_write_time(archive, ec);
  if (!ec) date = FileTimeToDateTime(t);
  // For zip entries the folder key is the archive path itself. FolderName then returns the
  // archive, which FullFilename and ReadTextBytes depend on.
  std::string folder = FolderString(fs::absolute(archive));
  int32_t added = 0;
  for (size_t i = 0; i < zip->EntryCount(); ++i) {
    const std::string entry_name = zip->EntryName(i);
    // Directory entries (names ending in '/'), nameless entries and empty entries are left out.
    if (entry_name.empty() || entry_name.back() == '/') continue;
    const uint64_t size = zip->EntrySize(i);
    if (size == 0) continue;
    if (filtered && !Wanted(entry_name)) continue;
    TChosenFile_BaseRec rec;
    // zip_entry is 1-based so that 0 can mean a plain file; entry i of the archive is stored as i
    // + 1.
    rec.zip_entry = static_cast<int32_t>(i + 1);
    rec.file_date = date;
    rec.textual_date = DateTimeToJulian(date);
    rec.size = static_cast<int64_t>(size);
    rec.words = -1;
    // Entry names are taken as UTF-8 and have no native_name. Every entry shares the archive's
    // date.
    rec.name = FromUtf8(entry_name);
    if (AddedAFile(std::move(rec), folder)) ++added;
  }
  return added;
}

bool TSharedChosenFilesClass::Wanted(const std::string& relative) const {
  if (!include_globs.empty() && !MatchesAny(include_globs, relative)) return false;
  return exclude_globs.empty() || !MatchesAny(exclude_globs, relative);
}

int32_t TSharedChosenFilesClass::AddedFolderContents(const fs::path& folder, const std::string& mask,
                                                     bool with_subdirs, bool within_zips) {
  return AddFolderBelow(folder, folder, mask, with_subdirs, within_zips);
}

int32_t TSharedChosenFilesClass::AddFolderBelow(const fs::path& root, const fs::path& folder, const std::string& mask,
                                                bool with_subdirs, bool within_zips) {
  std::error_code ec;
  std::vector<fs::path> files, dirs;
  // An error at any point ends the listing, and the whole folder is then skipped below, entries
  // already gathered included.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code ec2;
    // Folders are followed only when they are real folders, so a link cannot make a loop.
    if (fs::is_directory(it->symlink_status(ec2))) {
      dirs.push_back(p);
    } else if (fs::is_regular_file(p, ec2)) {
      files.push_back(p);
    }
  }
  if (ec) {
    Skip(folder.string() + ": " + ec.message());
    return 0;
  }
  // Gathering first and sorting by name makes the order of addition independent of the directory's
  // own order.
  auto by_name = [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); };
  std::sort(files.begin(), files.end(), by_name);
  std::sort(dirs.begin(), dirs.end(), by_name);

  int32_t added = 0;
  std::string folder_name = FolderString(fs::absolute(folder));
  for (const auto& p : files) {
    if (run_ != nullptr) {
      run_->Yield();
      // A PanicState of 2 or more ends the walk. The count so far is returned, and the texts
      // already added stay.
      if (run_->PanicState() >= 2) return added;
    }
    // This is the path below the root given first, such as "sub/a.txt", which is what globs
    // containing '/' are matched against.
    const std::string relative = p.lexically_relative(root).native();
    if (within_zips && IsZipArchivePath(p)) {
      // An archive is left out only by an exclude glob; its entries meet the globs themselves.
      if (exclude_globs.empty() || !MatchesAny(exclude_globs, relative)) added += AddZipBelow(p, true);
      continue;
    }
    // The mask sees only the bare name, while the globs see the relative path.
    if (!MatchesMask(p.filename().string(), mask)) continue;
    if (!Wanted(relative)) continue;
    // The original of a text converted to UTF-16 is the same text again.
    if (IsConversionBackupName(p.filename().string())) continue;
    std::error_code e3;
    auto size = fs::file_size(p, e3);
    if (e3 || size == 0) continue;
    TChosenFile_BaseRec rec;
    auto t = fs::last_write_time(p, e3);
    if (!e3) rec.file_date = FileTimeToDateTime(t);
    rec.textual_date = DateTimeToJulian(rec.file_date);
    rec.size = static_cast<int64_t>(size);
    SetNames(rec, p.filename().native());
    if (AddedAFile(std::move(rec), folder_name)) ++added;
  }
  // Subfolders are walked after all files of this folder, in name order, and always with
  // subfolders on.
  if (with_subdirs) {
    for (const auto& d : dirs) added += AddFolderBelow(root, d, mask, true, within_zips);
  }
  return added;
}

void TSharedChosenFilesClass::Say(const std::string& message) {
  // Without a run context the message waits in unsaid_; Skip also records it in skipped_paths_.
  if (run_ != nullptr) run_->Report(message);
  else unsaid_.push_back(message);
}

void TSharedChosenFilesClass::Skip(const std::string& message) {
  Say(message);
  skipped_paths_.push_back(message);
}

int32_t TSharedChosenFilesClass::AddPath(const std::string& arg, bool recursive) {
  // An argument starting with '@' names a list file; the rest of the argument is its path.
  if (!arg.empty() && arg[0] == '@') return ReadChosenFromPlainTextFile(arg.substr(1), recursive);
  fs::path p(arg);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    Skip(arg + ": " + (ec ? ec.message() : std::string("No such file or directory")));
    return 0;
  }
  size_t before = files_.size();
  if (fs::is_directory(st)) {
    AddedFolderContents(p, "*", recursive, true);
  } else if (IsZipArchivePath(p)) {
    AddedZipContents(p);
  } else {
    // No duplicate check is made here because RemoveDuplicates runs right after.
    AddOneFile(p, false);
  }
  RemoveDuplicates();
  // The count is the growth of the set after duplicates are removed, so a path that was already
  // chosen adds 0, and the count never goes negative.
  return static_cast<int32_t>(files_.size() > before ? files_.size() - before : 0);
}

int32_t TSharedChosenFilesClass::ReadChosenFromPlainTextFile(const fs::path& list, bool recursive) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadUserFile(list, "list of texts", kTextListFileLimit);
  } catch (const FileError& e) {
    Skip(e.what());
    return 0;
  }
  FileTypeAnswer type = FileBufferType(bytes);
  std::span<const uint8_t> body(bytes);
  // The byte-order mark is cut off, clamped so that a buffer shorter than the mark leaves an empty
  // body.
  body = body.subspan(std::min(type.bom_length, body.size()));
  // Paths are the system's bytes: a list in an 8-bit form or UTF-8 is split as it stands, so a
  // Latin-1 name in it names the Latin-1 file; a UTF-16 list gives UTF-8 paths.
  std::string text;
  if (TextFormatToWhetherUnicode(type.format)) {
    text = ToUtf8(Utf16FromBytes(body, type.format == TOVFileFormat::utf16be));
  } else {
    text.assign(reinterpret_cast<const char*>(body.data()), body.size());
  }
  fs::path base = list.parent_path();
  size_t before = files_.size();
  size_t start = 0;
  // The test start <= size lets a last line with no line break be read. "\r\n" yields an empty
  // line between the two breaks, and the blank test below skips it.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::string date_text;
    // Everything after the first tab is the date text; the path is what comes before it.
    if (size_t tab = line.find('\t'); tab != std::string::npos) {
      date_text = line.substr(tab + 1);
      line.resize(tab);
    }
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    // Spaces and tabs are trimmed from both ends. A line that is blank or starts with '#' adds
    // nothing.
    line = line.substr(b, line.find_last_not_of(" \t") - b + 1);
    if (line[0] == '#') continue;
    fs::path p(line);
    // Relative paths are resolved from the list's own folder, not from the working folder.
    if (p.is_relative()) p = base / p;
    std::error_code ec;
    if (!fs::exists(p, ec) && type.format == TOVFileFormat::codepage8) {
      // A list saved in a Windows code page may name files whose names are UTF-8.
      fs::path utf8(ToUtf8(DecodeCodePage(line, 1252)));
      if (utf8.is_relative()) utf8 = base / utf8;
      if (fs::exists(utf8, ec)) p = utf8;
    }
    if (!fs::exists(p, ec)) {
      Skip(p.string() + " (listed in " + list.string() + "): No such file or directory");
      continue;
    }
    // n0 marks where this line's records begin, so the date below reaches every text the line
    // added, such as all the files of a listed folder.
    size_t n0 = files_.size();
    if (fs::is_directory(p, ec)) {
      AddedFolderContents(p, "*", recursive, true);
    } else if (IsZipArchivePath(p)) {
      AddedZipContents(p);
    } else {
      AddOneFile(p, false);  // duplicates are removed once at the end
    }
    // "YYYY-MM-DD" after a tab gives the textual date of what the line added.
    int y = 0, m = 0, d = 0;
    // The text must parse as three numbers with a month from 1 to 12 and a day from 1 to 31;
    // anything else leaves the dates as they are.
    if (!date_text.empty() && std::sscanf(date_text.c_str(), "%d-%d-%d", &y, &m, &d) == 3 && m >= 1 && m <= 12 &&
        d >= 1 && d <= 31) {
      auto days = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(static_cast<unsigned>(m)) /
                                        std::chrono::day(static_cast<unsigned>(d)));
      // This uses the same day scale as FileTimeToDateTime: days since the epoch plus 25569, so
      // the epoch's own day gives 25569.
      double dt = static_cast<double>(days.time_since_epoch().count()) + 25569.0;
      for (size_t i = n0; i < files_.size(); ++i) files_[i].textual_date = DateTimeToJulian(dt);
    }
  }
  RemoveDuplicates();
  int32_t added = static_cast<int32_t>(files_.size() > before ? files_.size() - before : 0);
  // The note is kept in notes_ rather than sent through Say.
  notes_.push_back(FromUtf8(std::to_string(added) + " text files loaded from " + list.string()));
  return added;
}

// --- queries ---

int64_t TSharedChosenFilesClass::TotalBytes() const {
  int64_t t = 0;
  for (const auto& f : files_) t += f.size;
  return t;
}

std::string TSharedChosenFilesClass::FolderName(size_t file_index) const {
  if (file_index >= files_.size()) return {};
  int32_t fi = files_[file_index].folder_index;
  // An out-of-range file or folder index gives an empty string instead of throwing.
  if (fi < 0 || static_cast<size_t>(fi) >= folders_.size()) return {};
  return folders_[static_cast<size_t>(fi)];
}

std::string TSharedChosenFilesClass::FullFilename(size_t i) const {
  if (i >= files_.size()) return {};
  const auto& f = files_[i];
  std::string folder = FolderName(i);
  std::string name = NativeName(f);
  // A zipped text's "folder" is its archive, so the name is joined in the archive-plus-entry form.
  // The system's bytes are used whenever native_name is set.
  if (f.zip_entry > 0) return ZipFileFullFileName(folder, name);
  if (folder.empty()) return name;
  return (fs::path(folder) / name).string();
}

TChosenFileDetailsFullRec TSharedChosenFilesClass::GetFullFileDetails(size_t i) const {
  TChosenFileDetailsFullRec d;
  // Past the end, a blank record with zeroed counts is returned and on_error is told the index.
  if (i >= files_.size()) {
    d.rec = TChosenFile_BaseRec{};
    d.rec.folder_index = 0;
    d.rec.words = 0;
    d.rec.record_version = 0;
    if (on_error) on_error(i);
    return d;
  }
  d.rec = files_[i];
  d.folder = FolderName(i);
  // The flags compare neighbours' folder indexes, so they mark folder groups only when the list is
  // ordered by folder.
  d.starting_a_folder = i == 0 || files_[i - 1].folder_index != files_[i].folder_index;
  d.finishing_a_folder = i + 1 == files_.size() || files_[i + 1].folder_index != files_[i].folder_index;
  return d;
}

std::u16string TSharedChosenFilesClass::SuggestedFilename() const {
  // A single text gives its base name without extension ("notes.txt" gives "notes"); a name whose
  // only dot comes first keeps it.
  if (files_.size() == 1) {
    std::u16string n = files_[0].name;
    size_t slash = n.find_last_of(u"/\\");
    if (slash != std::u16string::npos) n = n.substr(slash + 1);
    size_t dot = n.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) n.resize(dot);
    return n;
  }
  std::string names;
  // The names are drawn from folders_, not from the files, so every folder ever added appears, and
  // an archive contributes its own file name.
  for (const auto& f : folders_) {
    if (!names.empty()) names += ", ";
    names += fs::path(f).filename().string();
  }
  std::u16string u = FromUtf8(names);
  // The list is cut to 60 UTF-16 units before it goes into the resource text.
  if (u.size() > 60) u.resize(60);
  return FromUtf8(ResF(Res::OVTheseFiles, ToUtf8(u)));
}

std::vector<int64_t> TSharedChosenFilesClass::ComputedByteDivisions(int32_t divs) const {
  return ByteDivisionEnds(TotalBytes(), divs);
}

std::vector<int64_t> ByteDivisionEnds(int64_t total, int32_t divs) {
  if (divs < 1 || total <= 0) return {};
  std::vector<int64_t> ends(static_cast<size_t>(divs));
  for (int32_t k = 0; k < divs; ++k) {
    // total * (k+1) / divs without overflow for any int64 total.
    int64_t q = total / divs, rem = total % divs;
    // Example: total 10 and divs 3 give q = 3 and rem = 1, so the ends are 3, 6 and 10. The last
    // end always equals total, and an empty vector comes back when divs < 1 or total <= 0.
    ends[static_cast<size_t>(k)] = q * (k + 1) + rem * (k + 1) / divs;
  }
  return ends;
}

std::vector<uint8_t> TSharedChosenFilesClass::ReadTextBytes(size_t i, size_t max_bytes) const {
  // at() throws for an index past the end.
  const auto& f = files_.at(i);
  if (f.zip_entry > 0) {
    if (!zips_) zips_ = std::make_shared<ZipArchiveCache>();
    return zips_->Open(FolderName(i)).Extract(static_cast<size_t>(f.zip_entry - 1), max_bytes);
  }
  InputFile in(FullFilename(i), "text file");
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(in.size(), max_bytes)));
  // The buffer shrinks to the count ReadAt returns, so a file that got shorter after it was
  // measured yields fewer bytes.
  bytes.resize(in.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

fs::path TSharedChosenFilesClass::TempFilewithZipOpened(size_t i) const {
  // A plain file or a bad index gives an empty path.
  if (i >= files_.size() || files_[i].zip_entry <= 0) return {};
  if (!zips_) zips_ = std::make_shared<ZipArchiveCache>();
  auto entry = zips_->Open(FolderName(i)).OpenEntry(static_cast<size_t>(files_[i].zip_entry - 1));
  // Our own name: the entry's name never chooses where anything is written.
  fs::path out = TempFolder() / ("zip_entry_" + std::to_string(i) + ".txt");
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> piece(1 << 16);
  // The entry is streamed in 64 KiB pieces. The loop ends when Read returns 0 or a write fails,
  // and the check below catches that failure.
  for (size_t got; o && (got = entry->Read(piece.data(), piece.size())) > 0;)
    o.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(got));
  o.close();
  if (!o) throw FileError(out.string(), "cannot write the copy of a zipped text");
  return out;
}

// --- upkeep ---

void TSharedChosenFilesClass::AdjustDetailsOf(size_t item, const T1ChosenFileAlteredFields& details,
                                              std::optional<int32_t> words) {
  if (item >= files_.size()) return;
  auto& f = files_[item];
  if (details.copied_to_temp) {
    // A text copied to the temporary folder moves to a folder key made from its old folder plus
    // the resource's temp name, and that key is added when it is new.
    std::string folder = FolderName(item) + "/" + std::string(ResourceString(Res::OVTemp));
    f.folder_index = FolderIndexAdding(folder);
  }
  // The int32 at bytes 4-7 of the details record as stored.
  std::vector<uint8_t> raw = details.ToBytes();
  ByteReader r(raw, "file-change record");
  r.Seek(4);
  f.altered_value = r.Get<int32_t>();
  // The reader never fills a word count into the record, so copying it would wipe the count
  // to 0; the run passes the count it made instead.
  if (words) f.words = *words;
  f.wanted = details.wanted_state;
  f.format = static_cast<uint8_t>(details.detected_format);
}

void TSharedChosenFilesClass::RemoveRunsEqual(bool full_check) {
  // Sorted by the key, each run of equal texts keeps the one earliest in the list; the others go
  // and the remaining texts stay in their order.
  std::vector<size_t> idx(files_.size());
  // Indexes are sorted instead of records, so the positions in the list survive for the compaction
  // below.
  std::iota(idx.begin(), idx.end(), size_t{0});
  auto key_less = [&](size_t a, size_t b) {
    const auto& x = files_[a];
    const auto& y = files_[b];
    if (x.size != y.size) return x.size < y.size;
    if (x.folder_index != y.folder_index) return x.folder_index < y.folder_index;
    if (x.name != y.name) return x.name < y.name;
    if (x.native_name != y.native_name) return x.native_name < y.native_name;
    if (full_check) {
      if (x.zip_entry != y.zip_entry) return x.zip_entry < y.zip_entry;
      if (x.file_date != y.file_date) return x.file_date < y.file_date;
    }
    // Ties fall back to list position, so in each run of equal records the first one is the
    // earliest in the list. Example: for [A, B, A] the run is (0, 2), and index 2 is dropped.
    return a < b;
  };
  auto equal = [&](size_t a, size_t b) {
    const auto& x = files_[a];
    const auto& y = files_[b];
    return x.size == y.size && x.folder_index == y.folder_index && x.name == y.name &&
           x.native_name == y.native_name && (!full_check || (x.zip_entry == y.zip_entry && x.file_date == y.file_date));
  };
  std::sort(idx.begin(), idx.end(), key_less);
  std::vector<bool> drop(files_.size(), false);
  for (size_t k = 1; k < idx.size(); ++k) {
    // After the sort, equal records are adjacent, because equal ignores only the final position
    // tie-break; comparing neighbours therefore finds every duplicate.
    if (equal(idx[k - 1], idx[k])) drop[idx[k]] = true;
  }
  size_t out = 0;
  // This is a stable compaction, so kept records move down in their original order.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!drop[i]) {
      if (out != i) files_[out] = std::move(files_[i]);
      ++out;
    }
  }
  files_.resize(out);
}

void TSharedChosenFilesClass::CheckDuplicates() { RemoveRunsEqual(true); }
void TSharedChosenFilesClass::RemoveDuplicates() { RemoveRunsEqual(false); }

void TSharedChosenFilesClass::Report(int32_t& last, size_t done, size_t total) const {
  if (!on_files_percent || total == 0) return;
  // The callback fires only when the whole percent changes; starting last at -1 makes the first
  // call report 0.
  auto pc = static_cast<int32_t>(done * 100 / total);
  if (pc != last) {
    last = pc;
    on_files_percent(pc);
  }
}

int32_t TSharedChosenFilesClass::CheckFilesExist() {
  if (!zips_) zips_ = std::make_shared<ZipArchiveCache>();
  std::map<std::string, bool> zip_failed;
  std::vector<TChosenFile_BaseRec> kept;
  int32_t last = -1;
  size_t total = files_.size();
  size_t i = 0;
  for (; i < total; ++i) {
    // Any nonzero PanicState stops the check early.
    if (run_ != nullptr && run_->PanicState() > 0) break;
    Report(last, i, total);
    const auto& f = files_[i];
    bool there = false;
    std::error_code ec;
    if (f.zip_entry > 0) {
      std::string archive = FolderName(i);
      // A failed archive is remembered, so each unreadable archive is opened only once and all of
      // its entries count as missing.
      if (!zip_failed[archive]) {
        try {
          ZipReader& zip = zips_->Open(archive);
          auto e = static_cast<size_t>(f.zip_entry - 1);
          // An entry still counts as present only if its index is in range and the name there
          // still matches the record.
          there = e < zip.EntryCount() && FromUtf8(zip.EntryName(e)) == f.name;
        } catch (const Error&) {
          zip_failed[archive] = true;
        }
      }
    } else {
      there = fs::is_regular_file(FullFilename(i), ec);
    }
    if (there) kept.push_back(std::move(files_[i]));
  }
  // Texts not examined (stopped early) stay.
  for (; i < total; ++i) kept.push_back(std::move(files_[i]));
  files_ = std::move(kept);
  return static_cast<int32_t>(files_.size());
}

void TSharedChosenFilesClass::CheckForUnicode(bool& mixed_formats, bool& some_utf8, bool& some_ansi) {
  mixed_formats = some_utf8 = some_ansi = false;
  int32_t last = -1;
  for (size_t i = 0; i < files_.size(); ++i) {
    Report(last, i, files_.size());
    auto& f = files_[i];
    try {
      const std::vector<uint8_t> head = ReadTextBytes(i, kFormatProbeBytes);
      f.format = static_cast<uint8_t>(FileBufferType(head).format);
    } catch (const Error& e) {
      Say(e.what());
    }
    // Comparing neighbours is enough: if any two texts differ in family, some adjacent pair does
    // too.
    if (i > 0 && files_[i - 1].format != f.format && !BothUtf16(files_[i - 1].format, f.format)) mixed_formats = true;
    if (f.format == 2) some_ansi = true;
    if (f.format == 3) some_utf8 = true;
  }
  if (on_files_percent) on_files_percent(100);
}

void TSharedChosenFilesClass::SetSortTo(TChosenFileSort_type main, std::optional<TChosenFileSort_type> second) {
  main_sort_ = main;
  second_sort_ = second;
}

void TSharedChosenFilesClass::DoASort(bool main_sort_ascending) {
  // A random order ignores the ascending flag and the second key.
  if (main_sort_ == TChosenFileSort_type::chosen_randomico) {
    std::mt19937_64 rng{std::random_device{}()};
    std::shuffle(files_.begin(), files_.end(), rng);
    return;
  }
  // The sort is stable, so texts equal on both keys keep their current order. Descending reverses
  // only the main key, while the second key always runs ascending.
  std::stable_sort(files_.begin(), files_.end(), [&](const auto& a, const auto& b) {
    int r = CompareBy(main_sort_, a, b);
    if (!main_sort_ascending) r = -r;
    if (r == 0 && second_sort_) r = CompareBy(*second_sort_, a, b);
    return r < 0;
  });
}

void TSharedChosenFilesClass::Delete(size_t i) {
  // An out-of-range index is ignored. The text's folder stays in folders_.
  if (i < files_.size()) files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
}

void TSharedChosenFilesClass::ClearThem() {
  // extra_stats, the globs and the collected messages are left as they are.
  notes_.clear();
  files_.clear();
  folders_.clear();
  folder_lookup_.clear();
}

void TSharedChosenFilesClass::CopyFrom(const TSharedChosenFilesClass& other) {
  files_ = other.files_;
  folders_ = other.folders_;
  // The map is cleared instead of copied, so GetFolderIndex rebuilds it from the new folders_ on
  // its next call. The archive cache and run context are not taken over.
  folder_lookup_.clear();
  notes_ = other.notes_;
  extra_stats = other.extra_stats;
  version = other.version;
}

std::string SizeAsString(int64_t bytes) {
  // Below 1024 the exact count is shown, with "byte" for exactly 1.
  if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  // Example: 1536 bytes gives 1.5 KB, and 1048575 bytes gives 1023.999 KB, which passes the
  // threshold and shows as "1.0 MB". Values beyond that stay in PB.
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // 1023.97 KB would show as "1024.0 KB": it moves up a unit too.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace orvel
