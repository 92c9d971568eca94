#include "ovm/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"
#include "platform/runtime.h"

namespace orvel {

namespace fs = std::filesystem;

void SaveFileAtomically(const fs::path& path, std::span<const uint8_t> bytes) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A short name of fixed length, so that every name the folder takes can be saved this way.
  std::string tmpl = (folder / ".orvel-XXXXXX").string();
  auto fail = [&](const std::string& step, int err) {
    throw FileError(path.string(), "could not save (" + step + ": " + ErrnoText(err) +
                                       "); the previous file, if any, is unchanged");
  };
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail("creating a temporary file in " + folder.string(), errno);
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      fail("writing", err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    fail("flushing to disk", err);
  }
  // mkstemp makes the file 0600; give it the usual permissions.
  ::fchmod(fd, 0644);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    fail("closing", err);
  }
  // Stopped at once while saving: the older file stays as it was and no temporary one is left.
  if (PanicState() >= 3) {
    ::unlink(tmpl.c_str());
    fail("stopped", EINTR);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    fail("renaming the temporary file", err);
  }
}

}  // namespace orvel
