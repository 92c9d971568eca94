#pragma once
// The set of chosen texts of a run: plain files in folders and entries of zip archives, with the
// details of each text, the folder list, free notes and a small block of extra statistics. The
// set is sorted, cleaned of duplicates and of vanished texts, examined for encodings, stored as a
// block inside list files and read from or written to plain lists of paths.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/binary_stream.h"
#include "text/check_signature.h"
#include "text/file_changes.h"

namespace orvel {

class ZipArchiveCache;
class RunContext;

// One chosen text (72 bytes in the shared layout; 64 of them are stored, then the name and the
// jump list follow on their own).
struct TChosenFile_BaseRec {
  static constexpr size_t kStoredSize = 64;

  int32_t folder_index = -1;   // 0: index in the folder list; -1 not yet placed
  int32_t zip_entry = 0;       // 4: 1-based entry number in a zip archive; 0 for a plain file
  double file_date = 0;        // 8: last write time, days since 30 December 1899
  int64_t size = 0;            // 16: bytes of the file or zip entry
  int32_t words = -1;          // 24: running words; -1 before the text is read
  uint8_t flag28 = 0;          // 28: carried unchanged
  std::array<uint8_t, 3> bytes29{};  // 29-31: carried unchanged
  uint8_t wanted = 0;          // 32
  uint8_t byte33 = 0;          // 33: carried unchanged
  uint8_t format = 0;          // 34: TOVFileFormat code
  uint8_t byte35 = 0;          // 35: carried unchanged
  int32_t record_version = 2;  // 36: written as at least 2
  double textual_date = 0;     // 40: Julian date of the text
  int32_t altered_value = 0;   // 48
  std::array<uint8_t, 8> bytes52{};  // 52-59: carried unchanged
  uint32_t jumps_slot = 0;     // 60: written as found, ignored on reading
  std::vector<int32_t> jumps;  // byte positions where reading of the text starts
  std::u16string name;         // file name, or the entry's name inside the archive (as shown)
  // The file name as the system's bytes when they are not the UTF-8 form of `name` (a Latin-1
  // name); empty otherwise. Not stored: a stored set keeps `name`.
  std::string native_name;

  // The 64 stored bytes with `first` in place of the folder index.
  void PutStored(ByteWriter& w, int32_t first) const;
  // Reads the 64 stored bytes; the first int32 is returned as stored.
  static TChosenFile_BaseRec GetStored(ByteReader& r, int32_t& first);
};

// What the run driver gets for each text.
struct TChosenFileDetailsFullRec {
  TChosenFile_BaseRec rec;
  std::string folder;  // the folder (or archive) path; empty when unknown
  bool starting_a_folder = false;
  bool finishing_a_folder = false;
};

// Sort keys of the set.
enum class TChosenFileSort_type : uint8_t {
  chosen_caminho = 0,          // folder index
  chosen_nome_arquivo = 1,     // name, case ignored
  chosen_tamanho = 2,          // size
  chosen_palavras = 3,         // words
  chosen_tipo_de_arquivo = 4,  // format
  chosen_randomico = 5,        // random order
  chosen_data_textual = 6,     // textual date
  chosen_whether_unwanted = 7, // wanted state
};

// 40 bytes of extra statistics; the int32 at byte 12 is the block version (at least 2).
struct TFileInfoExtraStatsRec {
  static constexpr size_t kSize = 40;
  std::array<uint8_t, kSize> bytes{};
  int32_t Version() const;
  void SetVersion(int32_t v);
};

// "corpus.zip" type check by extension, case ignored.
bool IsZipArchivePath(const std::filesystem::path& p);
// Date conversions: file time to days since 30 December 1899, and that to a Julian date.
double FileTimeToDateTime(std::filesystem::file_time_type t);
inline double DateTimeToJulian(double dt) { return dt + 2415018.5; }

class TSharedChosenFilesClass {
 public:
  explicit TSharedChosenFilesClass(bool restrict_to_3_letter_extensions = false);

  // --- adding ---
  // Adds `rec` at the end after the extension checks; a negative folder index is replaced by
  // the index of `folder` (added when new). False when refused.
  bool AddedAFile(TChosenFile_BaseRec rec, const std::string& folder);
  // Adds only when no text of the same size, folder and name is there.
  bool AddIfNotInAlready(TChosenFile_BaseRec rec, const std::string& folder);
  // One file on disk (empty files are not added).
  bool ToolAddAFile(const std::filesystem::path& file);
  // The files of `folder` matching `mask` ("*" or patterns separated by ";"), in name order,
  // then each sub-folder in name order when `with_subdirs`. Zip archives found are opened and
  // their entries added when `within_zips`. Returns the number of texts added.
  int32_t AddedFolderContents(const std::filesystem::path& folder, const std::string& mask,
                              bool with_subdirs, bool within_zips);
  // Every non-empty file entry of a zip archive, in archive order. Returns the number added.
  int32_t AddedZipContents(const std::filesystem::path& archive);
  // One command-line argument: a text file, a folder, a zip archive or "@list.txt". A path that
  // does not exist or an archive that cannot be opened is reported once (to the run) and
  // skipped. Duplicates are removed. Returns the number of texts added.
  int32_t AddPath(const std::string& arg, bool recursive);
  // Where messages go and what stops a long walk; without one, messages are kept (Unsaid).
  void SetRun(RunContext* run) { run_ = run; }
  const std::vector<std::string>& Unsaid() const { return unsaid_; }
  // A plain-text list of paths, one a line (any encoding the format detector knows); blank
  // lines and lines starting with "#" are skipped; a relative path is taken from the list's
  // folder; a tab may separate a date (YYYY-MM-DD) from the path. Returns the number added.
  int32_t ReadChosenFromPlainTextFile(const std::filesystem::path& list, bool recursive = false);
  // A ".txt" file is read as a list of paths, anything else as a stored block. Returns 2 when
  // texts are chosen, else 0.
  int32_t ReadChosenFromFile(const std::filesystem::path& file);
  // The stored block alone in a file (written safely: temporary file, then rename).
  void SaveAllChosenToFile(const std::filesystem::path& file) const;
  // Every text's full path, one a line, in UTF-16 with a byte-order mark.
  void WriteAllChosenToFileAsPlainText(const std::filesystem::path& file) const;
  // The stored block in the tool's file in the private temporary folder ("orvel.chosen_texts"),
  // for handing the set to another run. False (and a log line) when it cannot be written/read.
  static std::filesystem::path TempFilename();
  bool SavedToTempFile() const;
  bool LoadedChosenFromTempFile();

  // --- queries ---
  size_t FileCount() const { return files_.size(); }
  const TChosenFile_BaseRec& File(size_t i) const { return files_.at(i); }
  TChosenFile_BaseRec& File(size_t i) { return files_.at(i); }
  size_t FolderCount() const { return folders_.size(); }
  const std::vector<std::string>& Folders() const { return folders_; }
  const std::vector<std::u16string>& Notes() const { return notes_; }
  void AddNote(std::u16string note) { notes_.push_back(std::move(note)); }
  int64_t TotalBytes() const;
  int32_t FileIndex(int64_t size, const std::string& folder, std::u16string_view name) const;
  int32_t GetFolderIndex(const std::string& folder) const;
  std::string FolderName(size_t file_index) const;
  // The text's path; for a zipped text the archive path, kZipSeparator and the entry name.
  std::string FullFilename(size_t i) const;
  // The record and its folder; an index beyond the list gives zeroed details and calls on_error.
  TChosenFileDetailsFullRec GetFullFileDetails(size_t i) const;
  std::u16string SuggestedFilename() const;
  // The total size cut into `divs` equal byte ranges: the end of each range (the last is the
  // total). Empty when there are no bytes or divs < 1.
  std::vector<int64_t> ComputedByteDivisions(int32_t divs) const;
  // A zipped text copied to the private temporary folder (under a name of our own, never the
  // entry's); empty for a plain text.
  std::filesystem::path TempFilewithZipOpened(size_t i) const;
  // The whole text's bytes (file or zip entry), or its first `max_bytes`. Only regular files are
  // read; a zip entry is read as a stream (archives are opened once and kept open).
  std::vector<uint8_t> ReadTextBytes(size_t i, size_t max_bytes = static_cast<size_t>(-1)) const;

  // --- upkeep ---
  // Copies what the reader found out about text `item` into its record; `words` is the running
  // words the run counted in it (left as it is when not given).
  void AdjustDetailsOf(size_t item, const T1ChosenFileAlteredFields& details,
                       std::optional<int32_t> words = std::nullopt);
  // Removes texts equal to an earlier one in folder, zip entry, date, size and name.
  void CheckDuplicates();
  // Removes texts equal to an earlier one in size, folder and name. Order is kept.
  void RemoveDuplicates();
  // Removes texts whose file, archive or entry has gone. Returns the number left.
  int32_t CheckFilesExist();
  // Detects and stores each text's format.
  void CheckForUnicode(bool& mixed_formats, bool& some_utf8, bool& some_ansi);
  void SetSortTo(TChosenFileSort_type main, std::optional<TChosenFileSort_type> second = std::nullopt);
  void DoASort(bool main_sort_ascending);
  void Delete(size_t i);
  void ClearThem();
  void CopyFrom(const TSharedChosenFilesClass& other);

  // --- the stored block ---
  void SaveToStream(ByteWriter& w) const;
  // True when the block was read; false when its signature block belongs to another tool or
  // version (the set is left unchanged and nothing more is read). Throws FileError naming the
  // part that failed on a truncated or corrupt block.
  bool ReadFromStream(ByteReader& r);
  static std::string SignatureName();

  int32_t version = 1;
  bool restrict_to_3_letter_extensions = false;
  // Globs (case ignored) that files found in folders and entries of archives must match (any of
  // include_globs, when there are some) or must not match (exclude_globs). A glob holding "/" is
  // matched against the path below the folder that was named; others against the file name.
  // Files named one by one are always taken.
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs;
  int32_t temp_folder_pos = -1;
  TFileInfoExtraStatsRec extra_stats;
  std::function<void(int32_t)> on_files_percent;
  std::function<void(size_t)> on_error;

  // A path given (on the command line or in a list of paths) that gave no text: reported once
  // and kept here with its cause, so that a run can say that texts were skipped.
  void Skip(const std::string& message);
  void Say(const std::string& message);
  const std::vector<std::string>& SkippedPaths() const { return skipped_paths_; }

 private:
  std::vector<std::string> skipped_paths_;
  RunContext* run_ = nullptr;
  std::vector<std::string> unsaid_;
  int32_t FolderIndexAdding(const std::string& folder);
  int32_t AddFolderBelow(const std::filesystem::path& root, const std::filesystem::path& folder,
                         const std::string& mask, bool with_subdirs, bool within_zips);
  int32_t AddZipBelow(const std::filesystem::path& archive, bool filtered);
  // False when the include or exclude globs leave the file out (`relative`: path below the root).
  bool Wanted(const std::string& relative) const;
  bool AddOneFile(const std::filesystem::path& file, bool check_duplicate);
  void RemoveRunsEqual(bool full_check);
  void Report(int32_t& last, size_t done, size_t total) const;

  std::vector<TChosenFile_BaseRec> files_;
  std::vector<std::string> folders_;
  // Folder path -> index, rebuilt when it no longer matches the folder list.
  mutable std::unordered_map<std::string, int32_t> folder_lookup_;
  std::vector<std::u16string> notes_;
  TChosenFileSort_type main_sort_ = TChosenFileSort_type::chosen_caminho;
  std::optional<TChosenFileSort_type> second_sort_;
  // Archives kept open for reading entries; shared by copies, not part of the set's value.
  mutable std::shared_ptr<ZipArchiveCache> zips_;
};

// A size for people to read: "512 bytes", "1.5 KB", "12.3 MB", "2.0 GB" (units of 1,024).
std::string SizeAsString(int64_t bytes);

// `total` bytes cut into `divs` equal ranges: the end of each range (the last is the total).
// Empty when there are no bytes or divs < 1. Dispersion divisions of word lists and clusters.
std::vector<int64_t> ByteDivisionEnds(int64_t total, int32_t divs);

}  // namespace orvel
