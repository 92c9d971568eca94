#pragma once
// Saving a whole file without ever leaving it half written: the bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed over the target. A
// failed save leaves the previous file as it was.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/cancel.h"

namespace orvel {

class ByteWriter;

// Throws FileError naming `path` and the step that failed, saying the previous file is unchanged.
// The temporary name is short and of fixed length (".orvel-" and six characters), so any name the
// folder accepts can be saved. `mode`: the file's permission bits; by default those of a new file
// (0666 less the umask).
void SaveFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                        std::optional<mode_t> mode = std::nullopt);
void SaveFileAtomically(const std::filesystem::path& path, std::string_view text,
                        std::optional<mode_t> mode = std::nullopt);

// The same, the bytes made by `fill` as they come (a writer whose pieces go straight to the
// temporary file), so a large file is never held whole. Whatever `fill` throws is passed on
// after the temporary file is removed.
// `stop`: the run's token; a stop at once keeps the older file (FileError).
void SaveFileAtomically(const std::filesystem::path& path, const std::function<void(ByteWriter&)>& fill,
                        std::optional<mode_t> mode = std::nullopt, const CancelToken* stop = nullptr);

// One file written whole to a temporary file beside `path` (as SaveFileAtomically writes it) and
// put in place by Commit; dropped, with its temporary file, unless committed.
class PreparedSave {
 public:
  PreparedSave(const std::filesystem::path& path, const std::function<void(ByteWriter&)>& fill,
               std::optional<mode_t> mode = std::nullopt);
  ~PreparedSave();
  PreparedSave(const PreparedSave&) = delete;
  PreparedSave& operator=(const PreparedSave&) = delete;
  // Renames the temporary file over `path`; refused (FileError, old file kept) when `stop` says
  // stop at once.
  void Commit(const CancelToken* stop = nullptr);

 private:
  std::filesystem::path path_;
  std::filesystem::path tmp_;
};

// Files that belong together (a result and its report and plot): every one is written whole
// before the first is put in place, so a full disk, a failure or a stop at once while writing
// leaves all the older files as they were and no temporary file behind.
struct FileToSave {
  std::filesystem::path path;
  std::function<void(ByteWriter&)> fill;
};
void SaveFilesTogether(std::span<const FileToSave> files, const CancelToken* stop = nullptr);

}  // namespace orvel
