/*
 * Reads zip archives through libzip and writes new ones beside their target. ZipReader opens an
 * archive once and hands out ZipEntryReader streams that never give more or fewer bytes than an
 * entry states; Extract and Verify are built on those streams. ZipArchiveCache keeps up to four
 * readers open, with the most recently used last. ZipWriter collects entries in a libzip handle
 * over a temporary file. Only Close writes that file and renames it over the target, and any
 * failure on the way removes the temporary file.
 */
#include "platform/zip_archive.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <new>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "platform/errors.h"
#include "platform/user_file.h"

namespace orvel {

std::string ZipFileFullFileName(const std::string& archive, const std::string& entry) {
  return archive + std::string(kZipSeparator) + entry;
}

bool SplitZipFullName(const std::string& full, std::string& archive, std::string& entry) {
  // The last separator wins, so a path holding "::" stays whole: "a::b.zip::t.txt" splits into
  // "a::b.zip" and "t.txt".
  auto at = full.rfind(kZipSeparator);
  if (at == std::string::npos) return false;
  archive = full.substr(0, at);
  entry = full.substr(at + kZipSeparator.size());
  return true;
}

namespace {

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string ArchiveError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

struct ZipCloser {
  // The writer releases its handle before zip_close, so for a writer this deleter runs only on
  // paths where nothing should be written.
  void operator()(zip_t* za) const { zip_discard(za); }  // reading only: nothing to write back
};

}  // namespace

// --- reading ---
struct ZipReader::Impl {
  std::unique_ptr<zip_t, ZipCloser> za;
  // The constructor refuses a negative count, so EntryCount's cast and StatEntry's bound only ever
  // see 0 or more.
  zip_int64_t count = 0;
};

ZipReader::ZipReader(const std::filesystem::path& archive) : path_(archive), impl_(std::make_unique<Impl>()) {
  // Opened by our own helper first: a FIFO or a folder named like an archive is refused at once.
  InputFile file(archive, "zip archive");
  // libzip is given a duplicate descriptor to own, so the one `file` holds stays with `file`.
  const int fd = ::dup(file.fd());
  if (fd < 0) throw FileError(archive.string(), "cannot open the zip archive: " + ErrnoText(errno));
  int code = 0;
  zip_t* za = zip_fdopen(fd, ZIP_CHECKCONS, &code);  // owns fd from here on success
  // A failed zip_fdopen has not taken the descriptor, so it is closed here before throwing.
  if (!za) {
    ::close(fd);
    throw FileError(archive.string(), "cannot open the zip archive: " + ZipErrorText(code));
  }
  impl_->za.reset(za);
  impl_->count = zip_get_num_entries(za, 0);
  if (impl_->count < 0) throw FileError(archive.string(), "cannot read the zip directory: " + ArchiveError(za));
}

ZipReader::~ZipReader() = default;

size_t ZipReader::EntryCount() const { return static_cast<size_t>(impl_->count); }

namespace {
zip_stat_t StatEntry(zip_t* za, const std::filesystem::path& path, size_t index, zip_int64_t count) {
  // Messages count entries from 1, so index 0 is reported as "entry number 1".
  if (static_cast<zip_int64_t>(index) >= count) {
    throw FileError(path.string(), "no zip entry number " + std::to_string(index + 1));
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, ZIP_FL_ENC_GUESS, &st) != 0) {
    throw FileError(path.string(), "cannot read zip entry " + std::to_string(index + 1) + ": " + ArchiveError(za));
  }
  return st;
}
}  // namespace

std::string ZipReader::EntryName(size_t index) const {
  auto st = StatEntry(impl_->za.get(), path_, index, impl_->count);
  return (st.valid & ZIP_STAT_NAME) && st.name ? std::string(st.name) : std::string();
}

uint64_t ZipReader::EntrySize(size_t index) const {
  auto st = StatEntry(impl_->za.get(), path_, index, impl_->count);
  return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

bool ZipReader::EntryIsDirectory(size_t index) const {
  auto name = EntryName(index);
  // An empty name is never taken for a folder.
  return !name.empty() && name.back() == '/';
}

// --- one entry as a stream ---
namespace {
zip_file_t* AsFile(void* f) { return static_cast<zip_file_t*>(f); }
std::string FileErrorText(void* f) { return zip_error_strerror(zip_file_get_error(AsFile(f))); }
}  // namespace

ZipEntryReader::ZipEntryReader(void* file, std::string what, uint64_t stated)
    : file_(file), what_(std::move(what)), stated_(stated) {}

ZipEntryReader::~ZipEntryReader() {
  if (file_) zip_fclose(AsFile(file_));
}

size_t ZipEntryReader::ReadRaw(uint8_t* out, size_t n) {
  const zip_int64_t r = zip_fread(AsFile(file_), out, n);
  if (r < 0) throw FileError(what_, "cannot read the zip entry: " + FileErrorText(file_));
  return static_cast<size_t>(r);
}

size_t ZipEntryReader::Read(uint8_t* out, size_t n) {
  if (ended_ || n == 0) return 0;
  // Never more than the entry states; what lies beyond is found by the check at the end.
  const uint64_t left = stated_ - pos_;
  // Example: 10 bytes stated, 4 read so far and n of 16 give a want of 6, so libzip is never asked
  // past the stated end.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
  size_t got = 0;
  while (got < want) {
    const size_t r = ReadRaw(out + got, want - got);
    if (r == 0) break;
    got += r;
  }
  pos_ += got;
  if (got < want) {
    throw FileError(what_, "the zip entry is shorter (" + std::to_string(pos_) + " bytes) than it states (" +
                               std::to_string(stated_) + ")");
  }
  // This also runs for an entry of 0 bytes, where want is 0 and nothing was read, so such an entry
  // is probed on its first Read.
  if (pos_ == stated_) {
    // Reading on to the end makes libzip check the CRC; a byte more means the stated size lied.
    uint8_t extra;
    if (ReadRaw(&extra, 1) > 0) {
      throw FileError(what_, "the zip entry is longer than it states (" + std::to_string(stated_) + " bytes)");
    }
    // Set only after the probe found nothing more, so later calls return 0 without calling libzip.
    ended_ = true;
  }
  return got;
}

uint64_t ZipEntryReader::Skip(uint64_t n) {
  // The 16 KiB stack buffer bounds memory whatever `n` is, and each piece goes through Read, so
  // the size and CRC checks still apply.
  uint8_t scratch[16384];
  uint64_t done = 0;
  while (done < n) {
    const size_t r = Read(scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, n - done)));
    if (r == 0) break;
    done += r;
  }
  return done;
}

std::unique_ptr<ZipEntryReader> ZipReader::OpenEntry(size_t index) const {
  auto st = StatEntry(impl_->za.get(), path_, index, impl_->count);
  std::string what = ZipFileFullFileName(path_.string(), st.name ? st.name : "");
  // Read bounds every request by the stated size, so an entry without one cannot be streamed.
  if (!(st.valid & ZIP_STAT_SIZE)) throw FileError(what, "the zip entry states no size");
  zip_file_t* file = zip_fopen_index(impl_->za.get(), index, 0);
  if (!file) throw FileError(what, "cannot open the zip entry: " + ArchiveError(impl_->za.get()));
  // The ZipEntryReader constructor is private to this friend class, so make_unique cannot reach
  // it.
  return std::unique_ptr<ZipEntryReader>(new ZipEntryReader(file, std::move(what), st.size));
}

std::vector<uint8_t> ZipReader::Extract(size_t index, size_t max_bytes) const {
  auto entry = OpenEntry(index);
  std::vector<uint8_t> data;
  // Grown by what arrives, never by what the entry states.
  constexpr size_t kPiece = 1 << 16;
  // Example: a max_bytes of 100000 on a larger entry reads a piece of 65536, then one of 34464,
  // and stops unchecked. An entry that ends sooner gets its end check from the Read that reaches
  // its end.
  while (data.size() < max_bytes) {
    const size_t at = data.size();
    const size_t want = std::min(kPiece, max_bytes - at);
    data.resize(at + want);
    const size_t got = entry->Read(data.data() + at, want);
    data.resize(at + got);
    if (got == 0) break;
  }
  return data;
}

void ZipReader::Verify(size_t index) const {
  auto entry = OpenEntry(index);
  entry->Skip(entry->stated_size());
  uint8_t probe;
  entry->Read(&probe, 1);  // an entry of 0 bytes is checked here
}

// --- archives kept open ---
ZipReader& ZipArchiveCache::Open(const std::filesystem::path& archive) {
  for (size_t i = open_.size(); i-- > 0;) {
    if (open_[i]->path() == archive) {
      // A hit is rotated to the end. The ZipReader objects themselves do not move, so references
      // handed out earlier stay valid until their reader is dropped.
      if (i + 1 != open_.size()) std::rotate(open_.begin() + static_cast<std::ptrdiff_t>(i),
                                             open_.begin() + static_cast<std::ptrdiff_t>(i) + 1, open_.end());
      return *open_.back();
    }
  }
  // Opened before anything is evicted, so an archive that fails to open leaves the cache as it
  // was.
  auto reader = std::make_unique<ZipReader>(archive);
  // With kKeep (4) readers open, the front one, unused the longest, is destroyed along with any
  // reference to it.
  if (open_.size() >= kKeep) open_.erase(open_.begin());
  open_.push_back(std::move(reader));
  return *open_.back();
}

// --- writing ---
namespace {
// Two entries of one name would leave one of them unreachable; say which name clashed.
void RefuseDuplicate(zip_t* za, const std::filesystem::path& target, const std::string& entry_name) {
  if (entry_name.empty()) throw FileError(target.string(), "a zip entry needs a name");
  if (zip_name_locate(za, entry_name.c_str(), ZIP_FL_ENC_RAW) >= 0) {
    throw FileError(target.string(), "two results would have the same entry name \"" + entry_name + "\" in the archive");
  }
}
}  // namespace

struct ZipWriter::Impl {
  std::filesystem::path target;
  std::filesystem::path temp;
  std::unique_ptr<zip_t, ZipCloser> za;
  // A deque keeps each element in place as more are added, so the pointers given to
  // zip_source_buffer stay put until zip_close reads them.
  std::deque<std::vector<uint8_t>> buffers;  // in-memory entries, kept until the archive is written

  // Every failure after the temporary file exists comes through here: the handle is dropped
  // unwritten, the file is removed, then the error is thrown.
  void Fail(const std::string& cause) {
    za.reset();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw FileError(target.string(), cause);
  }
};

ZipWriter::ZipWriter(const std::filesystem::path& archive) : impl_(std::make_unique<Impl>()) {
  impl_->target = archive;
  // A fresh name in the same folder, so that the final rename replaces the old archive at once.
  // Short and of fixed length, so that every name the folder takes can be saved.
  std::string pattern = ((archive.has_parent_path() ? archive.parent_path() : std::filesystem::path(".")) /
                         ".orvel-XXXXXX").string();
  // mkstemp fills in the six X's and creates the file in one step, so no other process can take
  // the name in between.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw FileError(archive.string(), "cannot create a temporary file beside it: " + ErrnoText(errno));
  // mkstemp makes the file private; give it the mode a new file (or the old archive) would have.
  struct stat old {};
  mode_t mode;
  if (::stat(archive.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is set to 0 and restored at once; a umask of 022
    // gives a new archive 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  ::close(fd);
  impl_->temp = pattern;
  int code = 0;
  zip_t* za = zip_open(pattern.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) impl_->Fail("cannot create the zip archive: " + ZipErrorText(code));
  impl_->za.reset(za);
}

ZipWriter::~ZipWriter() {
  // A held handle means Close never ran, so the unwritten temporary file is removed. After Close
  // the handle is gone and the renamed file is left alone.
  if (impl_ && impl_->za) {
    impl_->za.reset();
    std::error_code ec;
    std::filesystem::remove(impl_->temp, ec);
  }
}

void ZipWriter::AddFile(const std::filesystem::path& file, const std::string& entry_name) {
  if (!impl_->za) throw FileError(impl_->target.string(), "the zip archive is already closed");
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw FileError(file.string(), "cannot add to " + impl_->target.string() + ": not a readable file");
  }
  zip_t* za = impl_->za.get();
  RefuseDuplicate(za, impl_->target, entry_name);
  zip_source_t* src = zip_source_file(za, file.c_str(), 0, 0);
  if (!src) throw FileError(file.string(), "cannot add to the zip archive: " + ArchiveError(za));
  zip_int64_t idx = zip_file_add(za, entry_name.c_str(), src, ZIP_FL_ENC_UTF_8);
  // libzip has not taken the source when the add fails, so it is freed here.
  if (idx < 0) {
    zip_source_free(src);
    throw FileError(impl_->target.string(), "cannot add entry " + entry_name + ": " + ArchiveError(za));
  }
  zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), st.st_mtime, 0);
}

void ZipWriter::AddBytes(const std::string& entry_name, std::span<const uint8_t> bytes) {
  if (!impl_->za) throw FileError(impl_->target.string(), "the zip archive is already closed");
  zip_t* za = impl_->za.get();
  RefuseDuplicate(za, impl_->target, entry_name);
  auto& copy = impl_->buffers.emplace_back(bytes.begin(), bytes.end());
  zip_source_t* src = zip_source_buffer(za, copy.data(), copy.size(), 0);
  if (!src) throw FileError(impl_->target.string(), "cannot add entry " + entry_name + ": " + ArchiveError(za));
  if (zip_file_add(za, entry_name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(src);
    throw FileError(impl_->target.string(), "cannot add entry " + entry_name + ": " + ArchiveError(za));
  }
}

void ZipWriter::SetComment(const std::string& comment) {
  if (!impl_->za) throw FileError(impl_->target.string(), "the zip archive is already closed");
  // The comment's length must fit the 16-bit cast below, so 65535 bytes is the most allowed.
  if (comment.size() > 0xFFFF) throw FileError(impl_->target.string(), "the zip comment is longer than 65535 bytes");
  if (zip_set_archive_comment(impl_->za.get(), comment.data(), static_cast<zip_uint16_t>(comment.size())) != 0) {
    throw FileError(impl_->target.string(), "cannot set the zip comment: " + ArchiveError(impl_->za.get()));
  }
}

void ZipWriter::Close() {
  if (!impl_->za) throw FileError(impl_->target.string(), "the zip archive is already closed");
  // Released before zip_close, which frees the handle on success; on failure it is discarded here.
  // Either way impl_ no longer holds it, so a second Close is refused.
  zip_t* za = impl_->za.release();
  if (zip_close(za) != 0) {
    std::string cause = ArchiveError(za);
    zip_discard(za);
    impl_->Fail("cannot write the zip archive: " + cause);
  }
  // An archive with no entries is not written by libzip; make it an empty archive file.
  std::error_code ec;
  // Example: a Close with no entries added leaves no file at the temporary path, so the 22 bytes
  // of kEmpty are written there instead.
  if (!std::filesystem::exists(impl_->temp, ec)) {
    static const uint8_t kEmpty[22] = {0x50, 0x4B, 0x05, 0x06};
    std::FILE* f = std::fopen(impl_->temp.c_str(), "wb");
    bool ok = f && std::fwrite(kEmpty, 1, sizeof kEmpty, f) == sizeof kEmpty;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) impl_->Fail("cannot write the empty zip archive");
  }
  // Both paths lie in one folder, so the rename replaces the target in one step. On failure Fail
  // removes the temporary file and the old archive stays as it was.
  std::filesystem::rename(impl_->temp, impl_->target, ec);
  if (ec) impl_->Fail("cannot replace the archive with the new one: " + ec.message());
}

}  // namespace orvel
