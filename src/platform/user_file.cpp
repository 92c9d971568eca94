#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/locale.h"

namespace orvel {

namespace {

std::string SizeText(uint64_t bytes) {
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path, std::string_view what, uint64_t max_bytes)
    : name_(path.string()), what_(what), max_bytes_(max_bytes) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever. It changes nothing
  // for the regular files we go on to read.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw FileError(name_, "cannot open the " + what_ + ": " + ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    throw FileError(name_, "cannot read the " + what_ + ": " + ErrnoText(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw FileError(name_, "is " + KindOf(st.st_mode) + ", not a " + what_);
  }
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ > max_bytes_) {
    ::close(fd_);
    throw FileError(name_, "is too big for a " + what_ + " (" + std::to_string(size_) + " bytes; at most " +
                               SizeText(max_bytes_) + ")");
  }
  // Back to blocking reads: a regular file never waits, and plain semantics are simpler.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::ReadAt(uint64_t offset, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw FileError(name_, "cannot read the " + what_ + ": " + ErrnoText(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::vector<uint8_t> InputFile::ReadAll() {
  // Sized by fstat, then read to the real end: a file that changes meanwhile is neither cut short
  // nor allowed past the limit.
  std::vector<uint8_t> bytes(static_cast<size_t>(size_));
  size_t got = ReadAt(0, bytes.data(), bytes.size());
  bytes.resize(got);
  if (got == size_) {
    uint8_t probe[65536];
    for (;;) {
      const size_t r = ReadAt(got, probe, sizeof probe);
      if (r == 0) break;
      if (got + r > max_bytes_) {
        throw FileError(name_, "is too big for a " + what_ + " (more than " + SizeText(max_bytes_) + ")");
      }
      bytes.insert(bytes.end(), probe, probe + r);
      got += r;
    }
  }
  return bytes;
}

std::vector<uint8_t> ReadUserFile(const std::filesystem::path& path, std::string_view what, uint64_t max_bytes) {
  InputFile f(path, what, max_bytes);
  return f.ReadAll();
}

std::u16string DisplayName(std::string_view native_name) {
  size_t bad = 0;
  std::u16string s = DecodeUtf8(native_name, &bad);
  if (bad == 0) return s;
  return DecodeCodePage(native_name, 1252);
}

}  // namespace orvel
