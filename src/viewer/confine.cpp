#include "viewer/confine.h"

#include <string>

namespace orvel::viewer {

namespace fs = std::filesystem;

namespace {

// Whether `path` (canonical) is `root` or lies below it.
bool Inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

bool IsPlainRelativeName(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos ||
      relative.find('\\') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<fs::path> ConfinedPath(const fs::path& root, std::string_view relative, bool may_be_new) {
  // Every part is checked as given, before anything is resolved: no "..", no ".", no empty part.
  if (!IsPlainRelativeName(relative)) return std::nullopt;
  const fs::path joined = root / fs::path(std::string(relative));
  std::error_code ec;
  fs::path real = fs::canonical(joined, ec);
  if (ec) {
    if (!may_be_new) return std::nullopt;
    // A new file: its folder must exist inside the root, and no dangling link may stand at its name.
    if (fs::is_symlink(fs::symlink_status(joined, ec))) return std::nullopt;
    const fs::path folder = fs::canonical(joined.parent_path(), ec);
    if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
    real = folder / joined.filename();
  }
  if (!Inside(root, real)) return std::nullopt;
  return real;
}

std::string RelativeName(const fs::path& root, const fs::path& path) {
  return path.lexically_relative(root).generic_string();
}

}  // namespace orvel::viewer
