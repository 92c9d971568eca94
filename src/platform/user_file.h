#pragma once
// Opening files the user names (settings, lists, list files, texts): only regular files are
// read, a FIFO never blocks the open, and a size limit guards formats that have one.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Size limits of the formats read whole into memory (docs/file-formats.md, "Files the user names").
inline constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();
inline constexpr uint64_t kSettingsFileLimit = 16ull << 20;   // JSON settings file
inline constexpr uint64_t kWordListFileLimit = 512ull << 20;  // lemma, stop and match lists
inline constexpr uint64_t kTextListFileLimit = 64ull << 20;   // lists of texts (@list.txt)
inline constexpr uint64_t kTagFileLimit = 64ull << 20;        // tag and entity files

// An open regular file; the descriptor is closed on every path.
class InputFile {
 public:
  // Opens `path` for reading without following it into a FIFO or device. Throws FileError naming
  // the file and the cause: missing, unreadable, a folder, not a regular file, or larger than
  // `max_bytes` (`what` names the kind of file in that message: "settings file").
  InputFile(const std::filesystem::path& path, std::string_view what, uint64_t max_bytes = kNoSizeLimit);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }  // as fstat gave it when opened
  // Reads the whole file. A file that grew past the limit while being read is refused.
  std::vector<uint8_t> ReadAll();
  // Reads up to `n` bytes at `offset`, retrying short reads; returns the bytes read (fewer only
  // at the end of the file). Throws FileError on a read error.
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n);

 private:
  std::string name_;
  std::string what_;
  uint64_t max_bytes_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The whole of a user-named file (see InputFile).
std::vector<uint8_t> ReadUserFile(const std::filesystem::path& path, std::string_view what,
                                  uint64_t max_bytes = kNoSizeLimit);

// A file or entry name kept as the system's bytes, made readable: valid UTF-8 as it is, any
// other name decoded byte by byte as windows-1252 (a Latin-1 "caf\xE9.txt" shows as "café.txt").
std::u16string DisplayName(std::string_view native_name);

}  // namespace orvel
