/*
 * Writes a whole file through a temporary file beside it. PreparedSave's constructor makes the
 * temporary file, runs `fill` through a ByteWriter whose sink writes straight to the descriptor,
 * then sets permissions, fsyncs and closes. Commit renames the temporary file over the target, and
 * the destructor removes it if it was never committed. Each SaveFileAtomically overload comes down
 * to a PreparedSave built and committed at once. SaveFilesTogether prepares every file before it
 * commits any. Each failure becomes a FileError that names the step.
 */
#include "platform/safe_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/runtime.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// Opens a new file ".orvel-XXXXXX" in `folder`, created as a new file is (0666 less the umask).
int OpenTemporaryBeside(const fs::path& folder, fs::path& made) {
  // `sizeof kLetters - 1` leaves out the terminating zero, so each of the six characters is one of
  // 62.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Each thread has its own generator, seeded from random_device mixed with the process id.
  thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  // Only EEXIST leads to another name; any other error returns -1 at once with errno as open set
  // it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".orvel-";
    for (int i = 0; i < 6; ++i) name += kLetters[rng() % (sizeof kLetters - 1)];
    made = folder / name;
    // O_EXCL with O_NOFOLLOW means no existing entry, a symbolic link included, is ever opened or
    // written through.
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void SaveFileAtomically(const fs::path& path, std::span<const uint8_t> bytes, std::optional<mode_t> mode) {
  SaveFileAtomically(path, [&](ByteWriter& w) { w.PutBytes(bytes); }, mode);
}

PreparedSave::PreparedSave(const fs::path& path, const std::function<void(ByteWriter&)>& fill,
                           std::optional<mode_t> mode)
    : path_(path) {
  // A bare name such as "out.txt" puts the temporary file in ".", so the rename never leaves the
  // folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto fail = [&](const std::string& step, int err) {
    throw FileError(path.string(), "could not save (" + step + ": " + ErrnoText(err) +
                                       "); the previous file, if any, is unchanged");
  };
  fs::path tmp;
  const int fd = OpenTemporaryBeside(folder, tmp);
  if (fd < 0) fail("creating a temporary file in " + folder.string(), errno);
  // errno is saved first because close and unlink may change it.
  auto give_up = [&](const std::string& step) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(step, err);
  };
  // A negative `at` appends at the file offset; otherwise pwrite writes at `at` and moves it
  // forward. pwrite leaves the file offset as it was, so patching earlier bytes does not disturb
  // appending.
  auto write_all = [&](std::span<const uint8_t> bytes, off_t at) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = at < 0 ? ::write(fd, p, left) : ::pwrite(fd, p, left, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
      if (at >= 0) at += n;
    }
    return true;
  };
  bool write_failed = false;
  // A failed write throws from give_up inside the writer; `write_failed` tells the catch below
  // that the descriptor is already closed.
  ByteSink sink{[&](std::span<const uint8_t> b) { if (!write_all(b, -1)) { write_failed = true; give_up("writing"); } },
                [&](size_t pos, std::span<const uint8_t> b) {
                  if (!write_all(b, static_cast<off_t>(pos))) { write_failed = true; give_up("writing"); }
                }};
  try {
    ByteWriter w(std::move(sink));
    fill(w);
    w.Flush();
  } catch (...) {
    if (!write_failed) {  // a failed write has closed and removed the temporary file already
      ::close(fd);
      ::unlink(tmp.c_str());
    }
    throw;
  }
  // Only the permission bits of `mode` are kept; with no `mode`, the bits open gave the file stay.
  if (mode && ::fchmod(fd, *mode & 07777) != 0) give_up("setting its permissions");
  // The data reaches the disk before the rename, so the new name never points at bytes still
  // unwritten.
  if (::fsync(fd) != 0) give_up("flushing to disk");
  // The descriptor is gone after close whether or not it succeeded, so give_up, which would close
  // it again, is not used here.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail("closing", err);
  }
  // `tmp_` is set only now: a constructor that throws runs no destructor, so every earlier failure
  // path removes the file itself.
  tmp_ = tmp;
}

PreparedSave::~PreparedSave() {
  // `tmp_` is empty after any Commit, whether it succeeded or failed, so only an uncommitted save
  // removes its file here.
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

void PreparedSave::Commit(const CancelToken* stop) {
  auto fail = [&](const std::string& step, int err) {
    ::unlink(tmp_.c_str());
    tmp_.clear();
    throw FileError(path_.string(), "could not save (" + step + ": " + ErrnoText(err) +
                                        "); the previous file, if any, is unchanged");
  };
  // Stopped at once while saving: the older file stays as it was and no temporary one is left.
  if (stop != nullptr && stop->Level() >= CancelToken::kAtOnce) fail("stopped", EINTR);
  // rename replaces the target in one step within a file system, and the file keeps the temporary
  // file's permissions.
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) fail("renaming the temporary file", errno);
  tmp_.clear();
}

void SaveFileAtomically(const fs::path& path, const std::function<void(ByteWriter&)>& fill,
                        std::optional<mode_t> mode, const CancelToken* stop) {
  // If Commit throws, the destructor finds `tmp_` cleared and does nothing more.
  PreparedSave(path, fill, mode).Commit(stop);
}

void SaveFilesTogether(std::span<const FileToSave> files, const CancelToken* stop) {
  std::vector<std::unique_ptr<PreparedSave>> prepared;
  // Each file takes the default mode. If a later constructor throws, the vector destroys the
  // earlier PreparedSaves, and they remove their temporary files.
  for (const auto& f : files) prepared.push_back(std::make_unique<PreparedSave>(f.path, f.fill));
  // The stop is checked once every file is written and before any rename; an empty list never
  // throws here.
  if (stop != nullptr && stop->Level() >= CancelToken::kAtOnce && !files.empty()) {
    throw FileError(files.front().path.string(), "could not save (stopped); none of the files was changed");
  }
  // Commit checks the stop again before each rename.
  for (auto& p : prepared) p->Commit(stop);
}

void SaveFileAtomically(const fs::path& path, std::string_view text, std::optional<mode_t> mode) {
  // The characters are viewed as bytes without a copy.
  SaveFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace orvel
