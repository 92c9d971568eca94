#pragma once
// Keeping every path a request names inside the served folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvel::viewer {

// The file that `relative` (a '/'-separated path under `root`, as a request gives it) names,
// resolved through links; nothing when it would leave `root`: an absolute path, a ".." or "."
// part, a NUL, or a link that leads outside. `root` must be canonical. With `may_be_new`, a
// file that does not exist yet is allowed when its folder exists inside `root` (for results).
std::optional<std::filesystem::path> ConfinedPath(const std::filesystem::path& root, std::string_view relative,
                                                  bool may_be_new = false);

// Whether `relative` is a plain '/'-separated name below a folder: not empty, not absolute, no
// NUL or backslash, and no empty, "." or ".." part.
bool IsPlainRelativeName(std::string_view relative);

// `path` (canonical, inside `root`) as the '/'-separated path requests use.
std::string RelativeName(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace orvel::viewer
