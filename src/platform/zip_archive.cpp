#include "platform/zip_archive.h"

#include <cstdio>
#include <deque>
#include <limits>
#include <new>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "platform/errors.h"

namespace orvel {

std::string ZipFileFullFileName(const std::string& archive, const std::string& entry) {
  return archive + std::string(kZipSeparator) + entry;
}

bool SplitZipFullName(const std::string& full, std::string& archive, std::string& entry) {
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
  void operator()(zip_t* za) const { zip_discard(za); }  // reading only: nothing to write back
};

}  // namespace

// --- reading ---
struct ZipReader::Impl {
  std::unique_ptr<zip_t, ZipCloser> za;
  zip_int64_t count = 0;
};

ZipReader::ZipReader(const std::filesystem::path& archive) : path_(archive), impl_(std::make_unique<Impl>()) {
  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!za) throw FileError(archive.string(), "cannot open the zip archive: " + ZipErrorText(code));
  impl_->za.reset(za);
  impl_->count = zip_get_num_entries(za, 0);
  if (impl_->count < 0) throw FileError(archive.string(), "cannot read the zip directory: " + ArchiveError(za));
}

ZipReader::~ZipReader() = default;

size_t ZipReader::EntryCount() const { return static_cast<size_t>(impl_->count); }

namespace {
zip_stat_t StatEntry(zip_t* za, const std::filesystem::path& path, size_t index, zip_int64_t count) {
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
  return !name.empty() && name.back() == '/';
}

std::vector<uint8_t> ZipReader::Extract(size_t index) const {
  auto st = StatEntry(impl_->za.get(), path_, index, impl_->count);
  std::string what = ZipFileFullFileName(path_.string(), st.name ? st.name : "");
  if (!(st.valid & ZIP_STAT_SIZE)) throw FileError(what, "the zip entry states no size");
  if (st.size > std::numeric_limits<size_t>::max() / 2) throw FileError(what, "the zip entry is too big");
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(st.size));
  } catch (const std::bad_alloc&) {
    throw FileError(what, "not enough memory for a zip entry of " + std::to_string(st.size) + " bytes");
  }
  struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
  };
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(impl_->za.get(), index, 0));
  if (!file) throw FileError(what, "cannot open the zip entry: " + ArchiveError(impl_->za.get()));
  size_t got = 0;
  while (got < data.size()) {
    zip_int64_t n = zip_fread(file.get(), data.data() + got, data.size() - got);
    if (n < 0) throw FileError(what, "cannot read the zip entry: " + std::string(zip_error_strerror(zip_file_get_error(file.get()))));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < data.size()) {
    throw FileError(what, "the zip entry is shorter (" + std::to_string(got) + " bytes) than it states (" +
                              std::to_string(data.size()) + ")");
  }
  // Reading on to the end also makes libzip check the entry's CRC.
  uint8_t extra;
  zip_int64_t n = zip_fread(file.get(), &extra, 1);
  if (n < 0) throw FileError(what, "cannot read the zip entry: " + std::string(zip_error_strerror(zip_file_get_error(file.get()))));
  if (n > 0) throw FileError(what, "the zip entry is longer than it states (" + std::to_string(data.size()) + " bytes)");
  return data;
}

// --- writing ---
struct ZipWriter::Impl {
  std::filesystem::path target;
  std::filesystem::path temp;
  std::unique_ptr<zip_t, ZipCloser> za;
  std::deque<std::vector<uint8_t>> buffers;  // in-memory entries, kept until the archive is written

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
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw FileError(archive.string(), "cannot create a temporary file beside it: " + ErrnoText(errno));
  // mkstemp makes the file private; give it the mode a new file (or the old archive) would have.
  struct stat old {};
  mode_t mode;
  if (::stat(archive.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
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
  zip_source_t* src = zip_source_file(za, file.c_str(), 0, 0);
  if (!src) throw FileError(file.string(), "cannot add to the zip archive: " + ArchiveError(za));
  zip_int64_t idx = zip_file_add(za, entry_name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    throw FileError(impl_->target.string(), "cannot add entry " + entry_name + ": " + ArchiveError(za));
  }
  zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), st.st_mtime, 0);
}

void ZipWriter::AddBytes(const std::string& entry_name, std::span<const uint8_t> bytes) {
  if (!impl_->za) throw FileError(impl_->target.string(), "the zip archive is already closed");
  zip_t* za = impl_->za.get();
  auto& copy = impl_->buffers.emplace_back(bytes.begin(), bytes.end());
  zip_source_t* src = zip_source_buffer(za, copy.data(), copy.size(), 0);
  if (!src) throw FileError(impl_->target.string(), "cannot add entry " + entry_name + ": " + ArchiveError(za));
  if (zip_file_add(za, entry_name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(src);
    throw FileError(impl_->target.string(), "cannot add entry " + entry_name + ": " + ArchiveError(za));
  }
}

void ZipWriter::SetComment(const std::string& comment) {
  if (!impl_->za) throw FileError(impl_->target.string(), "the zip archive is already closed");
  if (comment.size() > 0xFFFF) throw FileError(impl_->target.string(), "the zip comment is longer than 65535 bytes");
  if (zip_set_archive_comment(impl_->za.get(), comment.data(), static_cast<zip_uint16_t>(comment.size())) != 0) {
    throw FileError(impl_->target.string(), "cannot set the zip comment: " + ArchiveError(impl_->za.get()));
  }
}

void ZipWriter::Close() {
  if (!impl_->za) throw FileError(impl_->target.string(), "the zip archive is already closed");
  zip_t* za = impl_->za.release();
  if (zip_close(za) != 0) {
    std::string cause = ArchiveError(za);
    zip_discard(za);
    impl_->Fail("cannot write the zip archive: " + cause);
  }
  // An archive with no entries is not written by libzip; make it an empty archive file.
  std::error_code ec;
  if (!std::filesystem::exists(impl_->temp, ec)) {
    static const uint8_t kEmpty[22] = {0x50, 0x4B, 0x05, 0x06};
    std::FILE* f = std::fopen(impl_->temp.c_str(), "wb");
    bool ok = f && std::fwrite(kEmpty, 1, sizeof kEmpty, f) == sizeof kEmpty;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) impl_->Fail("cannot write the empty zip archive");
  }
  std::filesystem::rename(impl_->temp, impl_->target, ec);
  if (ec) impl_->Fail("cannot replace the archive with the new one: " + ec.message());
}

}  // namespace orvel
