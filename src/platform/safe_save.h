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
void SaveFileAtomically(const std::filesystem::path& path, const std::function<void(ByteWriter&)>& fill,
                        std::optional<mode_t> mode = std::nullopt);

}  // namespace orvel
