#pragma once
// Sorting and counting more records than memory holds. Records (a key compared byte by byte, and
// a payload) gather in a buffer of bounded size; a full buffer is sorted and written as a run to
// a file in the run's private temporary folder; reading merges the runs (k-way, with a heap) back
// into key order. Records with equal keys come back in the order they were added, so a caller can
// fold them (adding counts, joining first and last texts) as they pass, and the same input gives
// the same output whatever the memory allowed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// How much memory a run's big tables may take and where its temporary files go (`--memory`,
// `--temp-dir`).
struct SpillSettings {
  static constexpr uint64_t kDefaultMemory = uint64_t{1} << 30;  // 1 GiB
  static constexpr uint64_t kLeastMemory = uint64_t{16} << 20;   // 16 MiB
  uint64_t memory_bytes = kDefaultMemory;
  std::filesystem::path temp_dir;  // empty: the output's folder
  // The folder temporary files go into for an output at `output`: temp_dir, or the output's own
  // folder (the current folder for a bare name).
  std::filesystem::path FolderFor(const std::filesystem::path& output) const;
};

// "512M", "2G", "1.5GB", "800k", "64MiB" or a number of bytes. Throws Error naming the text when
// it is not a size, or below SpillSettings::kLeastMemory.
uint64_t ParseMemorySize(std::string_view text);

// A private folder for one run's temporary files: made (mode 0700) in `where` as
// ".orvel-tmp-" and six characters, removed with everything in it when the object goes (on
// success, on failure and when a stop unwinds the run).
class SpillFolder {
 public:
  // Throws FileError naming `where` when the folder cannot be made there.
  explicit SpillFolder(const std::filesystem::path& where);
  ~SpillFolder();
  SpillFolder(const SpillFolder&) = delete;
  SpillFolder& operator=(const SpillFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // A name for a new file inside the folder, unique within it ("stem-N").
  std::filesystem::path NewName(std::string_view stem);

 private:
  std::filesystem::path path_;
  uint64_t next_ = 0;
};

class SpillSorter {
 public:
  // `budget`: bytes the buffer may hold (records and their bookkeeping) before a run is written;
  // `what`: what the records are, for messages ("clusters").
  SpillSorter(SpillFolder& folder, uint64_t budget, std::string what);
  ~SpillSorter();
  SpillSorter(const SpillSorter&) = delete;
  SpillSorter& operator=(const SpillSorter&) = delete;

  // Adds a record. A full buffer is sorted and written out; a write that fails (a full disk)
  // throws FileError naming the temporary file and the cause.
  void Add(std::string_view key, std::string_view payload);
  uint64_t Count() const { return count_; }
  size_t Runs() const;  // runs written to files so far
  // Ends adding; Next then gives the records in key order. Without any run written the buffer is
  // sorted in memory and nothing touches the disk.
  void Finish();
  // The next record; false at the end. The views stay valid until the next call.
  bool Next(std::string_view& key, std::string_view& payload);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t count_ = 0;
};

}  // namespace orvel
