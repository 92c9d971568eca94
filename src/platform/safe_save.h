#pragma once
// Saving a whole file without ever leaving it half written: the bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed over the target. A
// failed save leaves the previous file as it was.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace orvel {

// Throws FileError naming `path` and the step that failed, saying the previous file is unchanged.
// The temporary name is short and of fixed length (".orvel-" and six characters), so any name the
// folder accepts can be saved. `mode`: the file's permission bits; by default those of a new file
// (0666 less the umask).
void SaveFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                        std::optional<mode_t> mode = std::nullopt);
void SaveFileAtomically(const std::filesystem::path& path, std::string_view text,
                        std::optional<mode_t> mode = std::nullopt);

}  // namespace orvel
