#pragma once
// Reading entries of zip archives (and, for batch results, writing archives) over libzip.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// A zipped text's full name is the archive's path, this separator, then the entry's name:
// "corpus.zip::texts/a.txt".
inline constexpr std::string_view kZipSeparator = "::";
std::string ZipFileFullFileName(const std::string& archive, const std::string& entry);
// Splits a full name at the last separator; false when it has none.
bool SplitZipFullName(const std::string& full, std::string& archive, std::string& entry);

// One entry read as a stream, in pieces of the caller's size: memory never depends on the size
// the entry states. The stated size must be exact and the CRC must match; the read that reaches
// the end checks both, so a bad entry fails before its last piece is handed out.
class ZipEntryReader {
 public:
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  // Up to `n` bytes; 0 only at the end. Throws FileError naming the entry (corrupt data, a CRC
  // failure, or more or fewer bytes than stated).
  size_t Read(uint8_t* out, size_t n);
  // Reads and drops `n` bytes (fewer at the end); returns the bytes skipped.
  uint64_t Skip(uint64_t n);
  uint64_t stated_size() const { return stated_; }
  uint64_t position() const { return pos_; }
  const std::string& name() const { return what_; }

 private:
  friend class ZipReader;
  ZipEntryReader(void* file, std::string what, uint64_t stated);
  size_t ReadRaw(uint8_t* out, size_t n);
  void* file_;  // zip_file_t
  std::string what_;
  uint64_t stated_;
  uint64_t pos_ = 0;
  bool ended_ = false;
};

class ZipReader {
 public:
  // Opens the archive (a regular file only); throws FileError naming it and the cause (missing,
  // not a zip, corrupt). The directory is read once: open an archive once for all its entries.
  explicit ZipReader(const std::filesystem::path& archive);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  size_t EntryCount() const;
  std::string EntryName(size_t index) const;        // 0-based
  uint64_t EntrySize(size_t index) const;           // uncompressed bytes
  bool EntryIsDirectory(size_t index) const;
  // The entry as a stream; throws FileError on a bad index or an entry that cannot be opened.
  std::unique_ptr<ZipEntryReader> OpenEntry(size_t index) const;
  // The entry's first `max_bytes` bytes or all of it, read as a stream (only a whole entry is
  // checked against its CRC). Throws FileError on a bad index or a corrupt entry.
  std::vector<uint8_t> Extract(size_t index, size_t max_bytes = static_cast<size_t>(-1)) const;
  // Reads the whole entry through, checking its size and CRC, in bounded memory.
  void Verify(size_t index) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Archives kept open for the texts that follow: a run reads entry after entry of the same
// archive, and opening one reads its whole directory.
class ZipArchiveCache {
 public:
  // The open archive (opened now when it is not open yet); throws FileError as ZipReader does.
  ZipReader& Open(const std::filesystem::path& archive);
  void Clear() { open_.clear(); }

 private:
  static constexpr size_t kKeep = 4;
  std::vector<std::unique_ptr<ZipReader>> open_;  // most recently used last
};

class ZipWriter {
 public:
  // Creates `archive` (replacing an old one only when Close succeeds).
  explicit ZipWriter(const std::filesystem::path& archive);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // Adds a file under `entry_name`, keeping its modification time. A name already in the
  // archive is refused (FileError naming both), never silently replaced.
  void AddFile(const std::filesystem::path& file, const std::string& entry_name);
  // Adds an entry holding `bytes` (copied).
  void AddBytes(const std::string& entry_name, std::span<const uint8_t> bytes);
  void SetComment(const std::string& comment);
  void Close();  // throws FileError on failure

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel
