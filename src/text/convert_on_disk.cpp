/*
 * Rewrites an 8-bit or UTF-8 text file as UTF-16LE with a byte-order mark. It first checks the
 * path itself: no symbolic link, a regular file, not empty. It then probes the head for format and
 * code page and returns early when the text is already Unicode. Otherwise it streams decoded units
 * block by block into a PreparedSave writer. Before committing, it checks that the file did not
 * change meanwhile and keeps the original under a free name. ReaderCodePages derives the code
 * pages the reader would use from the text settings.
 */
#include "text/convert_on_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/safe_save.h"
#include "platform/settings.h"
#include "text/format_detect.h"
#include "text/non_text.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// One mebibyte: the read size both for copying the original and for decoding it.
constexpr size_t kBlockBytes = size_t{1} << 20;

// A file descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `n` bytes at `at`; fewer only at the end of the file. -1 on a read error.
ssize_t ReadAt(int fd, uint8_t* p, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    // The offset advances by what was already read, so a short read resumes where it stopped;
    // EINTR retries and 0 means end of file.
    const ssize_t r = ::pread(fd, p + got, n - got, at + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Bytes at the end of `b` that start a UTF-8 sequence the block does not finish: they are
// decoded with the next block, so no character is split between two blocks.
size_t IncompleteUtf8Tail(std::span<const uint8_t> b) {
  // At most three bytes are examined, since a four-byte sequence missing only its last byte leaves
  // three. Example: a block ending E2 82 gives continuation at back 1, lead E2 needing 3 at back
  // 2, so 2 is returned; a block ending in ASCII needs 1 and returns 0.
  const size_t look = std::min<size_t>(3, b.size());
  for (size_t back = 1; back <= look; ++back) {
    const uint8_t c = b[b.size() - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

void PutUnitsLE(ByteWriter& w, const char16_t* units, size_t n, std::vector<uint8_t>& scratch) {
  scratch.resize(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // Low byte first (little-endian); `scratch` is reused across blocks so it is not reallocated
    // each time.
    scratch[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    scratch[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  w.PutBytes(scratch);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // Device, inode, size and modification time to the nanosecond must all match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Copies the open original into a new file `to` (never over an existing one: false when `to`
// exists), with the original's permissions and dates, flushed to disk. Throws on other failures.
bool CopyToNewFile(int from, const struct stat& st, const fs::path& to, const fs::path& text) {
  // O_EXCL turns an existing name into a false return, so the caller tries the next name; 0600
  // holds until fchmod copies the real mode.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    if (errno == EEXIST) return false;
    throw FileError(text.string(), fmt::format("could not keep the original as {} ({}); the text is unchanged",
                                               to.string(), ErrnoText(errno)));
  }
  auto fail = [&](const char* step) {
    // errno is saved first because close and unlink can change it; the partial copy is removed
    // before throwing.
    const int err = errno;
    ::close(out);
    ::unlink(to.c_str());
    throw FileError(text.string(), fmt::format("could not keep the original as {} ({}: {}); the text is unchanged",
                                               to.string(), step, ErrnoText(err)));
  };
  std::vector<uint8_t> block(kBlockBytes);
  for (off_t at = 0;;) {
    const ssize_t n = ReadAt(from, block.data(), block.size(), at);
    if (n < 0) fail("reading the text");
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail("writing");
      done += w;
    }
    at += n;
  }
  // Permissions and dates are set only after all writes, since writing would update the
  // modification time again.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(out, st.st_mode & 07777) != 0) fail("setting its permissions");
  if (::futimens(out, times) != 0) fail("setting its dates");
  if (::fsync(out) != 0) fail("flushing to disk");
  if (::close(out) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    errno = err;
    throw FileError(text.string(), fmt::format("could not keep the original as {} (closing: {}); the text is unchanged",
                                               to.string(), ErrnoText(err)));
  }
  return true;
}

// Keeps the original under a free name: beside the text (a hard link, which costs no space;
// a copy where the file system has no links), or a copy in `folder`.
fs::path KeepOriginal(const fs::path& text, int fd, const struct stat& st, const fs::path& folder) {
  const fs::path name = text.filename();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      throw FileError(text.string(), fmt::format("could not make the folder {} for the original ({}); the text is "
                                                 "unchanged", folder.string(), ec.message()));
    }
  }
  // Names go "report.txt.orvel-orig", "report.txt.2.orvel-orig", … beside the text, or
  // "report.txt", "report-2.txt", … in the folder, tried up to 9999 times.
  for (int k = 1; k < 10000; ++k) {
    fs::path keep;
    if (folder.empty()) {
      keep = text.parent_path() / (name.string() + (k == 1 ? "" : fmt::format(".{}", k)) +
                                   std::string(kOriginalBackupExtension));
    } else {
      keep = folder / (k == 1 ? name.string() : fmt::format("{}-{}{}", name.stem().string(), k, name.extension().string()));
    }
    if (folder.empty()) {
      // A hard link shares the same inode, so it costs no data copy; EEXIST moves on to the next
      // name.
      if (::link(text.c_str(), keep.c_str()) == 0) return keep;
      if (errno == EEXIST) continue;
      // These errors mean links are unavailable here, so the code falls through to a copy; any
      // other error refuses.
      if (errno != EXDEV && errno != EPERM && errno != ENOTSUP && errno != EMLINK && errno != ENOSYS) {
        throw FileError(text.string(), fmt::format("could not keep the original as {} ({}); the text is unchanged",
                                                   keep.string(), ErrnoText(errno)));
      }
    }
    // In folder mode this copy is the only way; false means the name was taken and the next k is
    // tried.
    if (CopyToNewFile(fd, st, keep, text)) return keep;
  }
  throw FileError(text.string(), "could not find a free name to keep the original under; the text is unchanged");
}

void SyncFolder(const fs::path& folder) {
  // An empty parent path means the current directory; fsync on the directory makes the rename
  // durable.
  const int d = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  ::fsync(d);  // best effort: the rename is done whatever this says
  ::close(d);
}

}  // namespace

bool IsConversionBackupName(std::string_view file_name) {
  // The name must be longer than the extension, so a file named only ".orvel-orig" does not count.
  return file_name.size() > kOriginalBackupExtension.size() && file_name.ends_with(kOriginalBackupExtension);
}

TextCodePages ReaderCodePages(const TTextsett_rec32& text, bool codepage_named) {
  TextCodePages c;
  try {
    // The language's ANSI code page, falling back to 1252 when the lookup throws or gives 0.
    c.plain = LanguageForLcid(text.lcid).ansi_codepage;
  } catch (const std::exception&) {
    c.plain = 1252;
  }
  if (c.plain == 0) c.plain = 1252;
  // The text's own code page wins when known; `named` is set only when the settings name the code
  // page.
  c.language = CodePageKnown(text.ansi_codepage) ? text.ansi_codepage : c.plain;
  c.named = codepage_named ? c.language : 0;
  return c;
}

TextCodePages ReaderCodePages(const SettingsStore& store) {
  return ReaderCodePages(store.GetTextSettings(), store.values().ansi_codepage_named);
}

ConvertToUtf16Result ConvertTextFileToUtf16(const fs::path& text, const ConvertToUtf16Options& o) {
  auto refused = [&](const std::string& why) { return FileError(text.string(), why + "; the text is unchanged"); };
  struct stat link_st {};
  // lstat refuses a symbolic link before anything is opened; O_NOFOLLOW at open and the inode
  // comparison below catch a swap between the two calls.
  if (::lstat(text.c_str(), &link_st) != 0) throw refused("cannot be read (" + ErrnoText(errno) + ")");
  if (S_ISLNK(link_st.st_mode)) {
    throw refused("is a symbolic link, which is not followed: convert the file it points to");
  }
  if (!S_ISREG(link_st.st_mode)) throw refused("is not a regular file");
  const Fd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) throw refused("cannot be read (" + ErrnoText(errno) + ")");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_ino != link_st.st_ino) throw refused("changed while it was opened");
  if (st.st_size == 0) throw refused("is empty");

  ConvertToUtf16Result result;
  result.bytes_before = st.st_size;
  // Only the first kFormatProbeBytes (or the whole file, if smaller) are read to detect format and
  // code page.
  std::vector<uint8_t> head(std::min<size_t>(static_cast<size_t>(st.st_size), kFormatProbeBytes));
  const ssize_t got = ReadAt(fd.get(), head.data(), head.size(), 0);
  if (got < 0) throw refused("cannot be read (" + ErrnoText(errno) + ")");
  head.resize(static_cast<size_t>(got));
  const FileTypeAnswer a = FileBufferType(head);
  result.format_before = a.format;
  // Already UTF-16 or otherwise Unicode: `converted` stays false and nothing is written.
  if (TextFormatToWhetherUnicode(a.format)) return result;  // nothing to do
  if (const std::string kind = NonTextKind(head, a); !kind.empty()) throw refused("is not a text (" + kind + ")");

  // The BOM length is clamped to what was read, so the subspan below stays in range.
  const size_t bom = std::min(a.bom_length, head.size());
  const bool utf8 = a.format == TOVFileFormat::utf8;
  // UTF-8 leaves `codepage` at 0; plain 8-bit uses the language code page; other 8-bit text uses
  // the caller's choice or the reader's choice from the head after the BOM.
  if (a.format == TOVFileFormat::plain8) {
    result.codepage = o.codepages.plain;
  } else if (a.format == TOVFileFormat::codepage8) {
    result.codepage = o.chosen_codepage != 0
                          ? o.chosen_codepage
                          : ChooseCodePage(std::span(head).subspan(bom), o.codepages.language, o.codepages.named).codepage;
  }
  // The probe buffer is freed before the block loop, since it is no longer needed.
  head.clear();
  head.shrink_to_fit();

  // A stop at level kSoon aborts between blocks; only kAtOnce is checked again before the original
  // is kept.
  auto stopped = [&] { return o.stop != nullptr && o.stop->Level() >= CancelToken::kSoon; };
  int64_t written = 0;
  PreparedSave save(
      text,
      [&](ByteWriter& w) {
        // The bytes FF FE mark UTF-16LE; `written` counts them, so bytes_after includes the mark.
        w.Put<uint8_t>(0xFF);
        w.Put<uint8_t>(0xFE);
        written = 2;
        std::vector<uint8_t> block;
        std::vector<char16_t> units;
        std::vector<uint8_t> scratch;
        std::string whole;  // a multi-byte code page is decoded in one piece
        bool gather = false;
        size_t carried = 0;
        // Reading starts after the BOM, so the old mark is not decoded as text.
        for (off_t at = static_cast<off_t>(bom);;) {
          if (stopped()) throw refused("the conversion was stopped");
          // The buffer holds the carried-over tail at its front, followed by a full new block.
          block.resize(carried + kBlockBytes);
          const ssize_t n = ReadAt(fd.get(), block.data() + carried, kBlockBytes, at);
          if (n < 0) throw refused("cannot be read (" + ErrnoText(errno) + ")");
          at += n;
          // The last block is either end of file or a read that reaches the size fstat gave.
          const bool last = n == 0 || at >= st.st_size;
          block.resize(carried + static_cast<size_t>(n));
          if (gather) {
            whole.append(reinterpret_cast<const char*>(block.data()), block.size());
            carried = 0;
            if (last) break;
            continue;
          }
          // Only UTF-8 blocks before the last hold back an unfinished sequence; the last block
          // passes everything to the decoder.
          const size_t keep = utf8 && !last ? IncompleteUtf8Tail(block) : 0;
          const std::string_view raw(reinterpret_cast<const char*>(block.data()), block.size() - keep);
          // Room for one unit per input byte, plus one more.
          units.resize(raw.size() + 1);
          const size_t made = utf8 ? DecodeUtf8To(raw, units.data()) : DecodeCodePageTo(raw, result.codepage, units.data());
          // This code page cannot be decoded in pieces: from here on every remaining byte is
          // gathered in `whole` and decoded in one call after the loop.
          if (made == kNeedsConverter) {
            gather = true;
            whole.assign(raw);
            carried = 0;
            if (last) break;
            continue;
          }
          PutUnitsLE(w, units.data(), made, scratch);
          written += static_cast<int64_t>(2 * made);
          // The held-back tail is moved to the front, so the next read appends to it.
          std::copy(block.end() - static_cast<ptrdiff_t>(keep), block.end(), block.begin());
          carried = keep;
          if (last) break;
        }
        if (gather) {
          const std::u16string decoded = DecodeCodePage(whole, result.codepage);
          PutUnitsLE(w, decoded.data(), decoded.size(), scratch);
          written += static_cast<int64_t>(2 * decoded.size());
        }
      },
      st.st_mode & 07777);

  // What was read must still be the text: another program may have written to it meanwhile.
  struct stat now {};
  // The open file must still match the stat taken at the start, and the path must still name that
  // inode.
  if (::fstat(fd.get(), &now) != 0 || !SameFile(st, now) || ::lstat(text.c_str(), &link_st) != 0 ||
      link_st.st_ino != st.st_ino) {
    throw refused("changed while it was being converted");
  }
  // The last point at which a stop leaves no trace: after this the original is kept and the rename
  // follows.
  if (o.stop != nullptr && o.stop->Level() >= CancelToken::kAtOnce) throw refused("the conversion was stopped");
  // The original is kept before Commit, so the text is never the only copy.
  const fs::path kept = KeepOriginal(text, fd.get(), st, o.backup_folder);
  try {
    save.Commit(o.stop);
  } catch (...) {
    ::unlink(kept.c_str());  // the text is still the original: the extra copy goes
    throw;
  }
  SyncFolder(text.parent_path());
  result.converted = true;
  // Bytes of UTF-16 written, including the two-byte mark.
  result.bytes_after = written;
  result.original = kept;
  return result;
}

}  // namespace orvel
