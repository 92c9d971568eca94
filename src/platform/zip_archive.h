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

class ZipReader {
 public:
  // Opens the archive; throws FileError naming it and the cause (missing, not a zip, corrupt).
  explicit ZipReader(const std::filesystem::path& archive);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  size_t EntryCount() const;
  std::string EntryName(size_t index) const;        // 0-based
  uint64_t EntrySize(size_t index) const;           // uncompressed bytes
  bool EntryIsDirectory(size_t index) const;
  // The whole entry; throws FileError on a bad index or a corrupt entry.
  std::vector<uint8_t> Extract(size_t index) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ZipWriter {
 public:
  // Creates `archive` (replacing an old one only when Close succeeds).
  explicit ZipWriter(const std::filesystem::path& archive);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // Adds a file under `entry_name`, keeping its modification time.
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
