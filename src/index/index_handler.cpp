/*
 * Opens, builds, saves and queries an on-disk word index kept as four files (tokens, types, stats,
 * markup) plus a manifest. Opening first finishes any save cut short, then maps the token file,
 * reads its header and settings block, reads the other three files, and checks that every file
 * carries one identity and agrees on the counts. Building feeds each token through HandleToken or
 * HandleAWord into AddWord, which finds or adds its type through an open-addressing hash table and
 * appends a record to a temporary token file. Save links each type's tokens into a forward chain,
 * writes every new file beside its old one and puts them all in place through the manifest.
 * Lookups walk those chains through a small block cache of the token file, and types_,
 * total_tokens_, map_, writer_, stamp_ and manifest_ are the state all these steps share.
 */
#include "index/index_handler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "ovm/export.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/plain_text.h"
#include "platform/runtime.h"
#include "platform/user_file.h"
#include "shell/progress.h"
#include "wordlist/list_file.h"
#include "wordlist/word_list.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// 2^18 = 262,144 records: the capacity of the write buffer, the block size of the widening and
// linking passes, and (times 16 bytes) the step of the copy in StartNewTokenFile.
constexpr size_t kBlockRecords = size_t{1} << 18;  // 4 MiB of token records per write or pass step

// Passed as the kind of file to InputFile and ReadUserFile for every index file read here.
constexpr const char* kIndexFileKind = "file of an index";
// Passed to ReadUserFile as a limit when the manifest, and only the manifest, is read.
constexpr uint64_t kManifestLimit = 4096;

// Only a not_found status counts as missing; any other error (no permission, say) leaves the path
// counted as present, so the open that follows reports the real error.
bool Missing(const fs::path& p) {
  std::error_code ec;
  return fs::status(p, ec).type() == fs::file_type::not_found;
}

// The first bytes of an index file (fewer when it is shorter); empty when there is no file. Index
// files are opened as every file the user names: a FIFO, a device or a folder is refused at once
// instead of holding the open for ever.
std::vector<uint8_t> FirstBytesOf(const fs::path& p, size_t n) {
  // Returning empty lets LooksLikeIndexFile reject a missing file the same way as a faulty one.
  if (Missing(p)) return {};
  InputFile f(p, kIndexFileKind);
  std::vector<uint8_t> b(n);
  // ReadAt gives the number of bytes it read; the vector shrinks to it, so a 10-byte file asked
  // for more yields 10 bytes.
  b.resize(f.ReadAt(0, b.data(), n));
  return b;
}

// A whole file of the index; a missing one is named as such.
std::vector<uint8_t> IndexPart(const fs::path& p, const fs::path& base) {
  // Checked first so that a missing part is named with the four file names the index needs; every
  // other read error comes from ReadUserFile.
  if (Missing(p)) {
    throw FileError(p.string(), fmt::format("is missing: an index is the four files {0}.tokens, {0}.types, "
                                            "{0}.stats and {0}.markup; build it again",
                                            base.string()));
  }
  return ReadUserFile(p, kIndexFileKind);
}

// Makes the renames of a folder durable; where the system cannot, nothing is lost but that.
void SyncFolder(const fs::path& file) {
  // A bare file name has no parent path; "." stands for the current folder.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // O_DIRECTORY makes the open fail on anything but a folder; fsync on a folder's descriptor makes
  // its entries, and so the renames in it, durable.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The result is dropped: a system that cannot sync a folder still has the files, only the
  // durability of the rename is uncertain.
  static_cast<void>(::fsync(fd));
  ::close(fd);
}

// Reads exactly n bytes at offset `at`, looping because pread may return fewer; EINTR retries, and
// a read of 0 bytes before n are in means the file ended early.
void PreadAll(int fd, uint8_t* p, size_t n, uint64_t at, const std::string& path) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw FileError(path, got == 0 ? "truncated while reading" : "cannot read: " + ErrnoText(errno));
    p += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
}

// Writes exactly n bytes at offset `at`, looping over short writes and retrying on EINTR; every
// caller writes into a temporary file, which is why the message says the old index is kept.
void PwriteAll(int fd, const uint8_t* p, size_t n, uint64_t at, const std::string& path) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw FileError(path, "cannot write: " + ErrnoText(errno) + "; the old index is kept");
    p += put;
    n -= static_cast<size_t>(put);
    at += static_cast<uint64_t>(put);
  }
}

// A temporary file beside `target`, renamed over it once complete.
struct TempFile {
  // The final path the temporary file replaces at commit.
  fs::path target;
  // The temporary's own path; cleared once it has been renamed, so the destructor then leaves the
  // file alone.
  std::string path;
  // -1 once closed, so neither FlushAndClose nor the destructor closes it twice.
  int fd = -1;
  bool keep = false;  // named by a manifest: the file is part of a save and must stay

  explicit TempFile(const fs::path& t) : target(t) {
    const fs::path folder = t.has_parent_path() ? t.parent_path() : fs::path(".");
    // A hidden name in the target's own folder keeps the later rename within one file system,
    // where rename replaces atomically: "idx.tokens" gives ".idx.tokens.tmp-XXXXXX", and mkstemp
    // fills in the six X in place, which is why it takes path.data().
    path = (folder / ("." + t.filename().string() + ".tmp-XXXXXX")).string();
    fd = ::mkstemp(path.data());
    if (fd < 0) throw FileError(t.string(), "cannot create a temporary file beside it: " + ErrnoText(errno));
    ::fchmod(fd, 0644);
  }
  // An unfinished or failed temporary is removed here; a renamed one (path empty) or one named by
  // a manifest (keep) stays.
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !keep) ::unlink(path.c_str());
  }
  // fdatasync comes before close so the bytes are on disk before any rename can make the file the
  // index; fd is set to -1 even when close fails, since the descriptor is gone either way.
  void FlushAndClose() {
    if (::fdatasync(fd) != 0) throw FileError(target.string(), "cannot flush to disk: " + ErrnoText(errno));
    if (::close(fd) != 0) {
      fd = -1;
      throw FileError(target.string(), "cannot close: " + ErrnoText(errno));
    }
    fd = -1;
  }
  // Used on its own only for the manifest; the index files are renamed by CommitSet, which also
  // clears their path.
  void RenameOver() {
    if (::rename(path.c_str(), target.c_str()) != 0) {
      throw FileError(target.string(), "cannot replace the old file: " + ErrnoText(errno));
    }
    path.clear();
  }
};

// Each file is written in full and flushed into its own temporary, in the order given; if one
// fails, the temporaries made so far are destroyed on the way out and so unlinked, because none is
// kept yet.
std::vector<std::unique_ptr<TempFile>> WriteTemps(const std::vector<std::pair<fs::path, std::vector<uint8_t>>>& files) {
  std::vector<std::unique_ptr<TempFile>> temps;
  for (const auto& [p, b] : files) {
    auto t = std::make_unique<TempFile>(p);
    PwriteAll(t->fd, b.data(), b.size(), 0, p.string());
    t->FlushAndClose();
    temps.push_back(std::move(t));
  }
  return temps;
}

// A stop at once (a signal) ends a save before it puts anything in place: the old index stays.
void ThrowIfStoppedAtOnce(const CancelToken& stop, const fs::path& file) {
  // A milder stop level lets the save run to the end; only kAtOnce or higher ends it here.
  if (stop.Level() >= CancelToken::kAtOnce) throw FileError(file.string(), "stopped before the save was done; the index is as it was");
}

// The manifest gets the same temporary-and-rename treatment as the index files, and its folder is
// synced so the rename itself survives a crash.
void WriteManifest(const fs::path& target, const TIndexManifest& m) {
  TempFile t(target);
  const auto bytes = ManifestFileBytes(m);
  PwriteAll(t.fd, bytes.data(), bytes.size(), 0, target.string());
  t.FlushAndClose();
  t.RenameOver();
  SyncFolder(target);
}

// Puts a complete set of new files in place, all or nothing: first a manifest naming them is
// put in place by one rename (the moment the save happens; an open after a crash from here on
// renames what is left), then the files are renamed over their old selves, then the manifest
// is written again without the names. `set` holds tokens, types, stats and markup (null: that
// file stays as it is).
void CommitSet(const std::array<TempFile*, TIndexManifest::kFiles>& set, TIndexManifest m, const fs::path& manifest,
               const std::function<void(TIndexHandler::SaveStep)>& hook, const CancelToken& stop) {
  using Step = TIndexHandler::SaveStep;
  // The hook, when set, is called at each step (written, committed, once per file renamed,
  // finished), so a caller can watch or stop a save at any point of it.
  if (hook) hook(Step::written);
  // The last point where a stop leaves the old index: once the manifest below names the
  // temporaries, the save can only be carried forward.
  ThrowIfStoppedAtOnce(stop, manifest);
  // pending[k] takes only the temporary's file name, in the order tokens, types, stats, markup;
  // FinishInterruptedSave joins it to the index's folder and renames it over the k-th final file.
  for (size_t k = 0; k < set.size(); ++k) {
    if (set[k] != nullptr) m.pending[k] = fs::path(set[k]->path).filename().string();
  }
  WriteManifest(manifest, m);
  // Set only after the manifest is in place: before that, an error unlinks the temporaries; from
  // here on they must outlive an error, because the manifest names them and an open will rename
  // them.
  for (TempFile* t : set)
    if (t != nullptr) t->keep = true;
  if (hook) hook(Step::committed);
  for (TempFile* t : set) {
    if (t == nullptr) continue;
    // Renamed one by one; between two renames the folder holds new and old files, and only the
    // manifest written above tells an open how to complete the set.
    if (::rename(t->path.c_str(), t->target.c_str()) != 0 && errno != ENOENT) {
      // ENOENT: an open of the index finished this save already.
      throw FileError(t->target.string(), "the new file is complete but cannot replace the old one (" +
                                              ErrnoText(errno) + "); opening the index puts it in place");
    }
    // The file now lives under its final name, so the destructor must not unlink the cleared path.
    t->path.clear();
    if (hook) hook(Step::renamed);
  }
  // The renames are made durable before the names leave the manifest; otherwise a crash could
  // leave a manifest naming nothing with renames not yet on disk.
  SyncFolder(manifest);
  m.pending = {};
  WriteManifest(manifest, m);
  if (hook) hook(Step::finished);
}

}  // namespace

// Token records written while building: large blocks to a temporary file; the last record stays
// in memory so that the end-of-text mark never reads the disk.
struct TIndexHandler::TokenWriter {
  // The temporary that becomes the ".tokens" file at commit; replaced by a wide one in
  // WidenTokenFile.
  std::unique_ptr<TempFile> file;
  // Encoded records not yet written; Flush empties it once it holds kBlockRecords records.
  std::vector<uint8_t> buf;
  int64_t on_disk = 0;  // records written to the file
  bool wide = false;    // 64-bit records (see index_files.h)

  // Bytes per record in the current form, compact or wide.
  size_t Rec() const { return TokenRecSize(wide); }
  // Byte offset of a record: header size plus record number times record size, both in the file's
  // current form.
  uint64_t At(int64_t record) const { return IndexHeaderSize(wide) + static_cast<uint64_t>(record) * Rec(); }
  // Writes the buffer at the offset of the first record not yet on disk, so successive flushes
  // append in order and on_disk always counts the records in the file.
  void Flush() {
    if (buf.empty()) return;
    PwriteAll(file->fd, buf.data(), buf.size(), At(on_disk), file->target.string());
    on_disk += static_cast<int64_t>(buf.size() / Rec());
    buf.clear();
  }
};

// The token file mapped for reading.
struct TIndexHandler::TokenMap {
  // Kept open for the map's lifetime: TokenBytes reads blocks through its descriptor.
  std::unique_ptr<InputFile> file;
  int fd = -1;
  // Stays null for an empty file, which is never mapped.
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool wide = false;  // the header says the wide form
  // Only a real mapping is unmapped; an empty file had none.
  ~TokenMap() {
    if (data != nullptr && size > 0) ::munmap(const_cast<uint8_t*>(data), size);
  }
};

// When no RunContext is passed, the handler makes and owns one, and run_ refers to it; otherwise
// run_ refers to the caller's.
TIndexHandler::TIndexHandler(const fs::path& name, TIndexFileOpeningMode mode, const SettingsStore* store,
                             RunContext* run)
    : store_(store),
      own_run_(run == nullptr ? std::make_unique<RunContext>() : nullptr),
      run_(run == nullptr ? *own_run_ : *run),
      fIndexMode(mode), fStats(std::make_unique<TOVStatsList>()) {
  // Derives the five file names from the name, whichever of the four extensions it carries.
  SetFileNameOfIndex(name);
  // Without a store the text settings keep their default values until an index's own settings
  // block is read.
  if (store_ != nullptr) text_settings_ = store_->GetTextSettings();
  IndexSettings_.SetTextSettings(text_settings_);
  headings_ = StandardHeadings();
  // An empty name makes the handler unusable from the start: every later step tests fOk.
  fOk = !name.empty();
}

TIndexHandler::~TIndexHandler() = default;

// Headings used until a types file is read, which brings its own (ReadAllData replaces these).
std::vector<std::string> TIndexHandler::StandardHeadings() {
  std::vector<std::string> h;
  for (const auto& c : TOVWordList(23).Columns()) h.push_back(c.name);
  return h;
}

// Any of the four extensions is stripped, so "a/corp.types" and "a/corp" name the same index,
// whose files are then a/corp.tokens, .types, .stats, .markup and .manifest.
void TIndexHandler::SetFileNameOfIndex(const fs::path& name) {
  fs::path base = name;
  const std::string ext = LowerExtension(base);
  if (ext == ".tokens" || ext == ".types" || ext == ".stats" || ext == ".markup") base.replace_extension();
  // Case is ignored in the comparison for ASCII letters only; a first call, with no name yet,
  // always counts as a change.
  fFilename_changed = fFilename.empty() || AsciiLowered(fFilename.string()) != AsciiLowered(base.string());
  fFilename = base;
  auto with = [&](const char* e) {
    fs::path p = base;
    p += e;
    return p;
  };
  TypeOrderFilename_ = with(".types");
  TokenOrderFilename_ = with(".tokens");
  StatsFilename_ = with(".stats");
  MarkupSectionsFilename_ = with(".markup");
  ManifestFilename_ = with(".manifest");
}

// The order here (tokens, types, stats, markup) is the order of the manifest's pending names and
// of the set CommitSet takes; the three must stay in step.
std::array<std::string, TIndexManifest::kFiles> TIndexHandler::FinalNames() const {
  return {TokenOrderFilename_.filename().string(), TypeOrderFilename_.filename().string(),
          StatsFilename_.filename().string(), MarkupSectionsFilename_.filename().string()};
}

// Completes a save that ended after its manifest named the new files: each temporary still present
// is renamed over its final file, then the manifest is rewritten without names, and its counts are
// kept for CheckIdentity and CheckCounts.
void TIndexHandler::FinishInterruptedSave() {
  // Reset first, so that a missing manifest, or one that cannot be read, leaves the index treated
  // as one without a manifest.
  has_manifest_ = false;
  if (Missing(ManifestFilename_)) return;
  const std::string mpath = ManifestFilename_.string();
  TIndexManifest m = ReadManifestFile(ReadUserFile(ManifestFilename_, kIndexFileKind, kManifestLimit), mpath,
                                      FinalNames());
  if (m.Pending()) {
    const std::array<const fs::path*, TIndexManifest::kFiles> finals{&TokenOrderFilename_, &TypeOrderFilename_,
                                                                     &StatsFilename_, &MarkupSectionsFilename_};
    const fs::path folder = fFilename.has_parent_path() ? fFilename.parent_path() : fs::path(".");
    for (size_t k = 0; k < m.pending.size(); ++k) {
      if (m.pending[k].empty()) continue;
      const fs::path from = folder / m.pending[k];
      // CommitSet, or an earlier open, may have renamed some files before the stop; those are
      // skipped.
      if (Missing(from)) continue;  // renamed already
      if (::rename(from.c_str(), finals[k]->c_str()) != 0) {
        throw FileError(mpath, fmt::format("a save was cut short and its new {} cannot be put in place: {}",
                                           finals[k]->string(), ErrnoText(errno)));
      }
    }
    // The renames are made durable before the manifest stops naming the files.
    SyncFolder(ManifestFilename_);
    m.pending = {};
    // The names are gone either way: a manifest that cannot be rewritten names files no longer there.
    try {
      WriteManifest(ManifestFilename_, m);
    } catch (const Error&) {
    }
    // Reported only when names were pending; a manifest with none is simply kept.
    run_.Report(fmt::format("{}: a save that was cut short has been finished", fFilename.string()));
  }
  manifest_ = m;
  has_manifest_ = true;
}

void TIndexHandler::CheckIdentity(const TIndexStamp& tokens, std::span<const uint8_t> types,
                                  std::span<const uint8_t> stats, std::span<const uint8_t> markup) const {
  // With a manifest its stamp is the reference for all four files; without one the token file's
  // stamp is, and the other three are checked against it.
  const TIndexStamp want = has_manifest_ ? manifest_.stamp : tokens;
  const fs::path& ref = has_manifest_ ? ManifestFilename_ : TokenOrderFilename_;
  auto check = [&](const fs::path& file, const TIndexStamp& got) {
    // Only the identities are compared here; the token count is checked once below.
    if (got.id == want.id) return;
    throw FileError(file.string(), fmt::format("belongs to another index: it carries the identity {:016x}, {} the "
                                               "identity {:016x}; the files of an index must come from one save",
                                               got.id, ref.string(), want.id));
  };
  // The token file needs a check only against a manifest; without one it is the reference itself.
  if (has_manifest_) check(TokenOrderFilename_, tokens);
  check(TypeOrderFilename_, IndexFileStamp(types));
  check(StatsFilename_, IndexFileStamp(stats));
  check(MarkupSectionsFilename_, IndexFileStamp(markup));
  // A reference identity of 0 skips the count check; otherwise the stored count must equal the
  // records read, e.g. a stamp of 1,000 tokens against a file holding 990 is refused.
  if (want.id != 0 && want.tokens != total_tokens_) {
    throw FileError(TokenOrderFilename_.string(), fmt::format("holds {} tokens, but {} says the index has {}",
                                                              total_tokens_, ref.string(), want.tokens));
  }
}

void TIndexHandler::CheckCounts() const {
  // Every text has one statistics entry, so the entry count is the number of texts.
  const int64_t texts = static_cast<int64_t>(fStats->Count());
  if (has_manifest_) {
    if (manifest_.types != static_cast<int64_t>(types_.size())) {
      throw FileError(TypeOrderFilename_.string(), fmt::format("holds {} types, but {} says the index has {}",
                                                               types_.size(), ManifestFilename_.string(),
                                                               manifest_.types));
    }
    if (manifest_.texts != texts) {
      throw FileError(StatsFilename_.string(), fmt::format("holds {} texts, but {} says the index has {}", texts,
                                                           ManifestFilename_.string(), manifest_.texts));
    }
  }
  // Texts are numbered in order: the last token names the highest text number there is.
  if (total_tokens_ > 0) {
    // Reads through the token cache, so it needs map_; an index with no tokens skips the check, as
    // there is no last record to read.
    const int32_t last = IndexTokenRecFromN(total_tokens_ - 1).file_number;
    // Text numbers start at 1: with 3 texts, a last token of text 0 or text 4 means the files do
    // not belong together.
    if (last < 1 || last > texts) {
      throw FileError(StatsFilename_.string(), fmt::format("holds {} texts, but the tokens of {} reach text {}", texts,
                                                           TokenOrderFilename_.string(), last));
    }
  }
  // Each section start must fall on a text of the index, within the same 1..texts range.
  for (const auto& s : section_starts_) {
    if (s.file_number < 1 || s.file_number > texts) {
      throw FileError(MarkupSectionsFilename_.string(),
                      fmt::format("a section start of text {} lies outside the {} texts of the index", s.file_number,
                                  texts));
    }
  }
}

// An empty loaded_ means every type counts; it is filled only when reading, to mark the types
// below the minimum load frequency as absent.
bool TIndexHandler::Loaded(uint32_t type) const {
  return type < types_.size() && (loaded_.empty() || loaded_[type]);
}

// ---------------------------------------------------------------------------------------------
// Opening

bool TIndexHandler::LoadedTheFiles() {
  // With afresh_ set the existing files are neither finished nor read: both checks below come out
  // false and the index starts empty.
  if (!afresh_) {
    try {
      FinishInterruptedSave();
    } catch (const FileError&) {
      // A manifest that cannot be read or acted on leaves the handler unusable before the error
      // goes on.
      fOk = false;
      throw;
    }
  }
  // Only the first bytes are read, enough for LooksLikeIndexFile to judge the header, so a huge
  // token file costs nothing here.
  const bool types_ok = !afresh_ && LooksLikeIndexFile(FirstBytesOf(TypeOrderFilename_, index_file::kWideHeaderSize));
  const bool tokens_ok = !afresh_ && LooksLikeIndexFile(FirstBytesOf(TokenOrderFilename_, index_file::kWideHeaderSize));
  // The two files come as a pair: one valid without the other is refused rather than rebuilt over.
  if (types_ok != tokens_ok) {
    run_.Report(fmt::format("{}: one of {} and {} is missing or faulty; the index is not opened",
                              ResourceString(Res::OVErrorCaption), TypeOrderFilename_.string(),
                              TokenOrderFilename_.string()));
    fOk = false;
    return false;
  }
  if (fIndexMode == TIndexFileOpeningMode::create && !afresh_) {
    // Statistics without an index belong to nothing.
    std::error_code ec;
    if (!types_ok) fs::remove(StatsFilename_, ec);
  }
  if (!types_ok) {
    // Reading needs an existing index; its absence is a plain false, not an exception.
    if (fIndexMode == TIndexFileOpeningMode::read) {
      fOk = false;
      return false;
    }
    // A new index: the token file starts as a header with no entries.
    running_words_base_ = 0;
    // Writes a compact header with a count of 0 to a fresh temporary; the real count goes in at
    // save.
    StartNewTokenFile(false);
    opened_ = true;
    return fOk;
  }
  // Creating over an existing index adds to it: its texts and tokens are kept and new ones follow.
  if (fIndexMode == TIndexFileOpeningMode::create) fIndexMode = TIndexFileOpeningMode::add;
  try {
    MapTokens();
    const std::string tpath = TokenOrderFilename_.string();
    // Reads the header from the mapped bytes; an empty file maps nothing and yields an empty span.
    ByteReader r(std::span<const uint8_t>(map_->data, map_->size), tpath);
    TCheckSignature sig;
    total_tokens_ = ReadIndexHeader(r, &sig);
    map_->wide = IsWideIndexFile(sig);
    const uint64_t rec = TokenRecSize(map_->wide);
    // The count is compared with the bytes that follow the header divided by the record size, so a
    // huge stored count cannot overflow a multiplication: with 16-byte records and 160 bytes after
    // the header, at most 10 tokens pass.
    if (static_cast<uint64_t>(total_tokens_) > (map_->size - r.pos()) / rec) {
      throw FileError(tpath, fmt::format("truncated: {} token records need {} bytes each, the file has {}",
                                         total_tokens_, rec, map_->size));
    }
    // The settings block sits directly after the last token record.
    const uint64_t settings_at = IndexHeaderSize(map_->wide) + static_cast<uint64_t>(total_tokens_) * rec;
    if (settings_at + index_file::kSettingsSize > map_->size) {
      throw FileError(tpath, fmt::format("truncated: {} token records and the settings block need {} bytes, the "
                                         "file has {}",
                                         total_tokens_, settings_at + index_file::kSettingsSize, map_->size));
    }
    // map_->wide is set before this call, which needs it to pick the 32- or 64-bit counts.
    ReadSettingsBlock(std::span<const uint8_t>(map_->data + settings_at, index_file::kSettingsSize));
    // The stamp is read from the whole token file, so a file of another index is caught before its
    // content is used.
    const TIndexStamp tokens_stamp = IndexFileStamp(std::span<const uint8_t>(map_->data, map_->size));
    const std::vector<uint8_t> types_bytes = IndexPart(TypeOrderFilename_, fFilename);
    // An older index (no identity, no manifest) may keep its statistics behind the settings
    // block instead of in ".stats", and may have no ".markup" (no section starts).
    const size_t behind_settings = static_cast<size_t>(settings_at) + index_file::kSettingsSize;
    const bool older = tokens_stamp.id == 0 && !has_manifest_;
    // The statistics are read from behind the settings block only when there is no ".stats" file
    // and the token file has bytes past the block.
    const bool stats_behind = older && Missing(StatsFilename_) && map_->size > behind_settings;
    const std::vector<uint8_t> stats_bytes = stats_behind ? std::vector<uint8_t>{}
                                                          : IndexPart(StatsFilename_, fFilename);
    const std::vector<uint8_t> markup_bytes = older && Missing(MarkupSectionsFilename_)
                                                  ? std::vector<uint8_t>{}
                                                  : IndexPart(MarkupSectionsFilename_, fFilename);
    // A file of another index is named as such before its content is taken for this one's.
    CheckIdentity(tokens_stamp, types_bytes, stats_bytes, markup_bytes);
    // Saving later keeps this identity in read mode; building makes a new one.
    stamp_ = has_manifest_ ? manifest_.stamp : tokens_stamp;
    if (stats_behind) {
      ReadStatsBehindSettings(std::span<const uint8_t>(map_->data + behind_settings, map_->size - behind_settings));
    } else {
      ReadStatsFile(stats_bytes, StatsFilename_.string(), *fStats, 0);
    }
    if (!markup_bytes.empty()) section_starts_ = ReadMarkupFile(markup_bytes, MarkupSectionsFilename_.string());
    stats_total_running_words = fStats->Overall().tokens_in_text;
    // The types are read after the token count is known, since every type's chain is checked
    // against it.
    ReadAllData(types_bytes);
    // Last, because it needs the types, the statistics, the section starts and the token count all
    // in place.
    CheckCounts();
  } catch (const FileError&) {
    fOk = false;
    throw;
  }
  // The counts of the index as opened; texts added later are numbered from old_texts_ + 1.
  old_tokens_ = total_tokens_;
  old_texts_ = static_cast<int32_t>(fStats->Count());
  if (fIndexMode != TIndexFileOpeningMode::read) {
    // New texts continue the running words and the text numbers of the index.
    int64_t words = 0;
    for (size_t i = 0; i < fStats->Count(); ++i) words += fStats->Entry(i).Data().tokens_in_text;
    // The base is made again from the texts' own token counts, replacing the value the settings
    // block gave.
    running_words_base_ = words;
    for (auto& t : types_) {
      // Read from the last token of the type while map_ still exists; AddWord counts a new text
      // for a type only when last_file differs from the text at hand.
      t.last_file = IndexTokenRecFromN(t.last_token_place).file_number;
      t.last_running_word_count = std::max<int64_t>(t.last_running_word_count, 0);
    }
    // Copies the existing records into a new temporary, which is why map_ is released only after
    // this call.
    StartNewTokenFile(true);
    // With map_ gone, lookups throw until a save maps the new token file.
    map_.reset();
  }
  // -1 marks the block cache empty, so the first lookup reads from the file.
  cache_block_ = -1;
  opened_ = true;
  return fOk;
}

// Maps the whole token file read-only and keeps its InputFile open for block reads; an empty file
// is not mapped at all.
void TIndexHandler::MapTokens() {
  const std::string path = TokenOrderFilename_.string();
  auto m = std::make_unique<TokenMap>();
  m->file = std::make_unique<InputFile>(TokenOrderFilename_, kIndexFileKind);
  m->fd = m->file->fd();
  m->size = static_cast<size_t>(m->file->size());
  if (m->size > 0) {
    void* p = ::mmap(nullptr, m->size, PROT_READ, MAP_SHARED, m->fd, 0);
    if (p == MAP_FAILED) throw FileError(path, "cannot map: " + ErrnoText(errno));
    m->data = static_cast<const uint8_t*>(p);
  }
  // The form is the header's version (checked in full where the header is read).
  m->wide = m->size >= TCheckSignature::kSize && GetAt<int32_t>(std::span<const uint8_t>(m->data, m->size), 8) ==
                                                        index_file::kWideVersion;
  map_ = std::move(m);
}

// Older indexes keep their statistics here; the block must run to the very end of the file, and
// any bytes left over are an error.
void TIndexHandler::ReadStatsBehindSettings(std::span<const uint8_t> bytes) {
  const std::string what = TokenOrderFilename_.string() + " (statistics behind the settings block)";
  ByteReader r(bytes, what);
  ReadStatsBlock(r, *fStats, 0);
  if (r.pos() != bytes.size()) {
    throw FileError(what, fmt::format("{} bytes follow the statistics; the file ends with them", bytes.size() - r.pos()));
  }
}

void TIndexHandler::ReadSettingsBlock(std::span<const uint8_t> block) {
  // The raw block is copied whole; the fields below are then read from and mended in
  // IndexSettings_.
  std::memcpy(IndexSettings_.bytes.data(), block.data(), index_file::kSettingsSize);
  auto& s = IndexSettings_;
  const TWordlist_index_settings_rec defaults;
  // Zeros in a stored block take the current values.
  if (s.I32(s.kRelationSpan) == 0) s.SetI32(s.kRelationSpan, 5);
  if (s.F32(s.kMaxFreqPercent) == 0) s.SetF32(s.kMaxFreqPercent, 1.5f);
  if (s.I32(s.kRelationMinJoint) == 0) s.SetI32(s.kRelationMinJoint, defaults.I32(s.kRelationMinJoint));
  if (s.I32(s.kMinClusterFreq) == 0) s.SetI32(s.kMinClusterFreq, defaults.I32(s.kMinClusterFreq));
  if (s.I32(s.kMinLoadFreq) == 0) s.SetI32(s.kMinLoadFreq, defaults.I32(s.kMinLoadFreq));
  unicode_ = s.U8(s.kUnicode) != 0;
  // The wide token file keeps these two counts in 64 bits.
  const bool wide = map_ && map_->wide;
  // The compact block stores the base through EncodeBase, so it is decoded here; the wide block
  // stores it as a plain 64-bit value.
  running_words_base_ = wide ? s.I64(s.kWideRunningWordsBase)
                             : TWordlist_index_settings_rec::DecodeBase(s.I32(s.kRunningWordsBase));
  last_text_start_ = wide ? s.I64(s.kWideLastTextStart) : int64_t{s.I32(s.kLastTextStart)};
  const std::string what = TokenOrderFilename_.string() + " (index settings)";
  TTextsett_rec32 stored = s.TextSettings(what);
  // A block without a language name holds no text settings: the current ones stand.
  if (!stored.language_name.empty()) text_settings_ = stored;
  // 0 or less means no limit on the number of texts.
  if (text_settings_.max_texts <= 0) text_settings_.max_texts = INT32_MAX;
  // Reset so the minimum taken in ReadAllData finds the least frequency among the types shown.
  least_frequent_entry_showing = INT64_MAX;
}

// Takes the types, headings and notes from the types file, checks every type against the token
// file, and marks which types are loaded when reading.
void TIndexHandler::ReadAllData(std::span<const uint8_t> types_bytes) {
  const std::string path = TypeOrderFilename_.string();
  TypesFileContent c = ReadTypesFile(types_bytes, path, unicode_);
  types_ = std::move(c.types);
  headings_ = std::move(c.headings);
  notes_ = std::move(c.notes);
  // Both tables are made again lazily from the new types, by PrepareWordTable and SortedWords.
  word_table_ready_ = false;
  sorted_ready_ = false;
  // A stored minimum of 0 or less counts as 1, so every type with a token loads.
  const int64_t min_load = std::max(1, IndexSettings_.I32(IndexSettings_.kMinLoadFreq));
  const bool reading = fIndexMode == TIndexFileOpeningMode::read;
  // Only reading hides types; building must see every type, so loaded_ stays empty and Loaded
  // counts all.
  loaded_.assign(reading ? types_.size() : 0, true);
  int64_t sum = 0;
  for (size_t n = 0; n < types_.size(); ++n) {
    const TIndexTypeRec& t = types_[n];
    // The chains start and end inside the token file, in order.
    if (t.freq <= 0 || t.first_token_place < 0 || t.last_token_place < t.first_token_place ||
        t.last_token_place >= total_tokens_) {
      throw FileError(path, fmt::format("type {} (\"{}\"): token places {}..{} or frequency {} do not fit the {} "
                                        "tokens of the index",
                                        n, ToUtf8(t.w), t.first_token_place, t.last_token_place, t.freq,
                                        total_tokens_));
    }
    // All types are summed, loaded or not, since every token belongs to exactly one type.
    sum += t.freq;
    if (reading && t.freq < min_load) {
      loaded_[n] = false;
      continue;
    }
    least_frequent_entry_showing = std::min(least_frequent_entry_showing, t.freq);
  }
  // E.g. types of frequency 3 and 2 against a token file of 6 tokens means the two files disagree.
  if (sum != total_tokens_) {
    throw FileError(path, fmt::format("the frequencies of the types add up to {}, the token file holds {} tokens",
                                      sum, total_tokens_));
  }
  // Lemma groups come from the marks in the records just read.
  MakeLemmaGroups();
}

// ---------------------------------------------------------------------------------------------
// Lemma groups

void TIndexHandler::MakeLemmaGroups() {
  // Maps each type to its group head (a type without one maps to itself) and sums the frequencies
  // per head: a head "go" of 10 with a form "went" of 4 gives group_freq_ 14 at the head.
  members_ready_ = false;
  head_of_.resize(types_.size());
  group_freq_.assign(types_.size(), 0);
  lemma_groups_ = 0;
  for (size_t n = 0; n < types_.size(); ++n) {
    const int64_t head = types_[n].LemmaHead();
    head_of_[n] = head < 0 ? static_cast<uint32_t>(n) : static_cast<uint32_t>(head);
    group_freq_[head_of_[n]] += types_[n].freq;
    if (head == static_cast<int64_t>(n)) ++lemma_groups_;
  }
  // With no heads, counting by lemma would give the plain frequencies; it is switched off.
  if (lemma_groups_ == 0) by_lemma_ = false;
}

void TIndexHandler::CountByLemma(bool on) {
  if (on && lemma_groups_ == 0) {
    throw Error(fmt::format("{}: the index holds no lemmas, so nothing can be counted by lemma; give it lemmas first "
                            "(orvel index lemmas {} LEMMAS.txt)",
                            fFilename.string(), fFilename.string()));
  }
  by_lemma_ = on;
}

int64_t TIndexHandler::FreqOf(uint32_t type) const {
  // The mask strips the feature bits a token record carries above the type number.
  type &= index_file::kTypeMask;
  if (type >= types_.size()) return 0;
  // By lemma a head gives its group's total; forms and types outside any group give their own
  // frequency.
  return by_lemma_ && type < group_freq_.size() && head_of_[type] == type ? group_freq_[type] : types_[type].freq;
}

// Returns the whole group of the type's head (the type itself when it has none), made by two
// counting passes over all types and cached until members_ready_ is cleared.
std::vector<uint32_t> TIndexHandler::LemmaGroupOf(uint32_t type) const {
  type &= index_file::kTypeMask;
  if (type >= types_.size()) return {};
  const int64_t head = types_[type].LemmaHead();
  if (head < 0) return {type};
  // Made again when marks changed or the number of types changed since the last build.
  if (!members_ready_ || member_start_.size() != types_.size() + 1) {
    // One pass counting each head's members, one placing them: heads first, forms in type order.
    member_start_.assign(types_.size() + 1, 0);
    for (size_t n = 0; n < types_.size(); ++n)
      if (const int64_t h = types_[n].LemmaHead(); h >= 0) ++member_start_[static_cast<size_t>(h) + 1];
    for (size_t n = 0; n < types_.size(); ++n) member_start_[n + 1] += member_start_[n];
    members_.assign(member_start_.back(), 0);
    std::vector<uint32_t> fill(member_start_.begin(), member_start_.end() - 1);
    for (size_t n = 0; n < types_.size(); ++n)
      if (types_[n].LemmaHead() == static_cast<int64_t>(n)) members_[fill[n]++] = static_cast<uint32_t>(n);
    for (size_t n = 0; n < types_.size(); ++n) {
      const int64_t h = types_[n].LemmaHead();
      if (h >= 0 && h != static_cast<int64_t>(n)) members_[fill[static_cast<size_t>(h)]++] = static_cast<uint32_t>(n);
    }
    members_ready_ = true;
  }
  const auto h = static_cast<size_t>(head);
  return std::vector<uint32_t>(members_.begin() + member_start_[h], members_.begin() + member_start_[h + 1]);
}

// Each member's chain is in token order on its own; the sort by token place merges them into one
// order through the texts. A member below the minimum load frequency adds nothing, since FindWord
// treats it as absent.
std::vector<TTokenAndPlaceRec> TIndexHandler::ListOfAllContextsToALemma(uint32_t type) {
  std::vector<TTokenAndPlaceRec> out;
  for (uint32_t member : LemmaGroupOf(type)) {
    auto part = ListOfAllContextsToAWord(types_[member].w);
    out.insert(out.end(), part.begin(), part.end());
  }
  std::sort(out.begin(), out.end(),
            [](const TTokenAndPlaceRec& a, const TTokenAndPlaceRec& b) { return a.index_place < b.index_place; });
  return out;
}

// Clears every lemma mark, then makes the groups again, which leaves each type its own group.
void TIndexHandler::ClearLemmaExtras() {
  for (auto& t : types_) t.ClearLemmaMark();
  extras_head_ = -1;
  marks_changed_ = true;
  MakeLemmaGroups();
}

// Starts a group with this word as its head for the AddVariantToExtras calls that follow; returns
// -1 when the word is unknown, not loaded, or a form of another group, and then those calls are
// refused.
int64_t TIndexHandler::AddHeadWordToExtras(std::u16string_view head, int64_t lemma_freq) {
  (void)lemma_freq;  // made again from the forms' frequencies whenever the index is read
  extras_head_ = -1;
  const int64_t n = FindWord(head);
  if (n < 0 || types_[static_cast<size_t>(n)].LemmaIsForm()) return -1;
  extras_head_ = n;
  // An existing head is only taken as the target: nothing is counted twice.
  if (types_[static_cast<size_t>(n)].LemmaHead() == n) return n;  // a head already: its forms join it
  // head_of_ and group_freq_ need no change: a type without a head maps to itself already, with
  // its own frequency.
  types_[static_cast<size_t>(n)].SetLemmaMark(static_cast<uint32_t>(n), false);
  marks_changed_ = true;
  members_ready_ = false;
  ++lemma_groups_;
  return n;
}

// Joins a form to the head set by the last AddHeadWordToExtras; refused (-1) when no head is set,
// the form is unknown, is the head itself, or already belongs to a group.
int64_t TIndexHandler::AddVariantToExtras(std::u16string_view form) {
  if (extras_head_ < 0) return -1;
  const int64_t n = FindWord(form);
  if (n < 0 || n == extras_head_ || types_[static_cast<size_t>(n)].LemmaHead() >= 0) return -1;
  types_[static_cast<size_t>(n)].SetLemmaMark(static_cast<uint32_t>(extras_head_), true);
  marks_changed_ = true;
  members_ready_ = false;
  // The group maps and total are updated in place, so FreqOf sees the new form at once;
  // LemmaGroupOf rebuilds its list because members_ready_ was cleared.
  head_of_[static_cast<size_t>(n)] = static_cast<uint32_t>(extras_head_);
  group_freq_[static_cast<size_t>(extras_head_)] += types_[static_cast<size_t>(n)].freq;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Building

void TIndexHandler::StartNewTokenFile(bool copy_existing) {
  writer_ = std::make_unique<TokenWriter>();
  writer_->file = std::make_unique<TempFile>(TokenOrderFilename_);
  // Added tokens take the form of the index's own; a new index starts compact.
  writer_->wide = copy_existing && map_ && map_->wide;
  writer_->buf.reserve(kBlockRecords * writer_->Rec());
  std::vector<uint8_t> header;
  ByteWriter w(header);
  WriteIndexHeader(w, 0, TokenOrderFilename_.string(), writer_->wide);
  PwriteAll(writer_->file->fd, header.data(), header.size(), 0, TokenOrderFilename_.string());
  // Existing records are copied byte for byte in 4 MiB steps, with a check for a stop after each;
  // their chain pointers are all written again by LinkChainsAndFinish.
  if (copy_existing && total_tokens_ > 0) {
    // The tokens stay where they are; new ones follow them.
    const size_t from = IndexHeaderSize(writer_->wide);
    const size_t bytes = static_cast<size_t>(total_tokens_) * writer_->Rec();
    for (size_t done = 0; done < bytes;) {
      const size_t n = std::min(bytes - done, kBlockRecords * 16);
      PwriteAll(writer_->file->fd, map_->data + from + done, n, from + done, TokenOrderFilename_.string());
      done += n;
      ThrowIfStoppedAtOnce(run_.cancel(), TokenOrderFilename_);
    }
    // The next Flush then appends after the copied records.
    writer_->on_disk = total_tokens_;
  }
}

bool TIndexHandler::ReadyToStartComputing() {
  this_files_index_entries = 0;
  return fOk && opened_ && writer_ != nullptr;
}

// Queued tokens belong to the text before, so they are added before the counters of the new one
// start.
void TIndexHandler::SetRunningWordsAtFileStart(int64_t n) {
  run_.Yield();
  FlushPending();
  this_files_index_entries = 0;
  tokens_in_this_text_ = 0;
  run_ws_atFileStart = n + running_words_base_;
  last_text_start_ = run_ws_atFileStart;
}

// Each token waits in a ring of kPending slots before AddWord handles it: its hash slot is
// prefetched as it enters, and the type record behind the slot of the token kPending/2 places back
// is prefetched, so both are in cache by the time they are used.
void TIndexHandler::HandleToken(const TreeToken& t, int32_t file_number) {
  PrepareWordTable();
  // A full ring hands its oldest token on first, keeping tokens in their text order.
  if (pending_count_ == kPending) {
    HandlePending(pending_[pending_head_]);
    pending_head_ = (pending_head_ + 1) % kPending;
    --pending_count_;
  }
  PendingToken& p = pending_[(pending_head_ + pending_count_) % kPending];
  p.word.assign(t.word);
  // The hash is taken once here and carried to AddWord and TableInsert.
  p.hash = std::hash<std::u16string_view>{}(t.word);
  p.feature = t.feature;
  p.running = t.running_words;
  p.position = t.text_position;
  p.file = file_number;
  // The table size is a power of two, so masking the hash gives a slot.
  const size_t mask = word_table_.size() - 1;
  __builtin_prefetch(&word_table_[p.hash & mask]);
  ++pending_count_;
  // Half-way along the queue the slot of an earlier token is at hand: fetch its type record.
  if (pending_count_ > kPending / 2) {
    const PendingToken& q = pending_[(pending_head_ + pending_count_ - 1 - kPending / 2) % kPending];
    const uint64_t v = word_table_[q.hash & mask];
    // The slot holds the hash's upper 32 bits and the type number plus 1; 0 is an empty slot,
    // hence the - 1 below.
    if (v != 0 && (v >> 32) == (q.hash >> 32)) {
      // Both lines of the record: the counts, and the word compared (short words lie inside).
      const auto* rec = reinterpret_cast<const char*>(&types_[static_cast<uint32_t>(v) - 1]);
      __builtin_prefetch(rec);
      __builtin_prefetch(rec + 64);
    }
  }
}

void TIndexHandler::HandlePending(PendingToken& p) {
  AddWord(p.word, p.hash, p.feature, p.running, p.position, p.file);
}

// Handles every queued token in order; a new text, a direct word and the end-of-text mark all need
// the queue empty first.
void TIndexHandler::FlushPending() {
  while (pending_count_ > 0) {
    HandlePending(pending_[pending_head_]);
    pending_head_ = (pending_head_ + 1) % kPending;
    --pending_count_;
  }
  pending_head_ = 0;
}

// Takes one word directly, after the queue, so tokens still reach the file in order.
void TIndexHandler::HandleAWord(std::u16string_view word, uint8_t feature, int64_t overall_running_words,
                                int64_t byte_position, int32_t file_number) {
  FlushPending();
  PrepareWordTable();
  AddWord(word, std::hash<std::u16string_view>{}(word), feature, overall_running_words, byte_position, file_number);
}

void TIndexHandler::AddWord(std::u16string_view word, uint64_t h, uint8_t feature, int64_t overall_running_words,
                            int64_t byte_position, int32_t file_number) {
  if (!fOk || writer_ == nullptr) throw Error("the index " + fFilename.string() + " is not open for building");
  const std::string& path = TokenOrderFilename_.string();
  // Texts are numbered by the index itself: a text the run could not read leaves no gap, so token
  // text numbers always match the statistics entries.
  static_cast<void>(file_number);
  // E.g. an index of 5 texts after 2 texts of this run have ended gives the tokens of the third
  // text the number 8.
  const int32_t text = old_texts_ + texts_ended_ + 1;
  const int64_t running = overall_running_words + running_words_base_;
  // The token's number is the count of tokens before it.
  const int64_t place = total_tokens_;
  // The compact records hold token numbers below 2^31 - 1 and positions that fit 32 bits; the
  // first token past either turns the whole token file wide.
  if (!writer_->wide && (place >= INT32_MAX || !Fits32(byte_position))) WidenTokenFile();

  TTokensFileRec rec;
  rec.file_number = text;
  rec.file_byte_position = byte_position;
  int64_t found = TableFind(word, h);
  const bool added = found < 0;
  if (added) {
    // The type number must fit below the feature bits of a record.
    if (types_.size() >= index_file::kMaxTypes) {
      throw FileError(path, "more than 268,435,455 word types do not fit an index");
    }
    found = static_cast<int64_t>(types_.size());
    TIndexTypeRec t;
    t.word_type_num = static_cast<uint32_t>(types_.size());
    t.w = std::u16string(word);
    t.freq = 1;
    t.n_texts = 1;
    t.last_running_word_count = running;
    t.first_token_place = t.last_token_place = place;
    t.last_file = text;
    types_.push_back(std::move(t));
    TableInsert(h, static_cast<uint32_t>(found));
    ++this_files_index_entries;
  } else {
    TIndexTypeRec& t = types_[static_cast<size_t>(found)];
    ++t.freq;
    // Counts each type once per text, which is why LoadedTheFiles sets last_file from the type's
    // last token before a run adds to an index.
    if (t.last_file != text) {
      // The type's first occurrence in this text.
      ++this_files_index_entries;
      ++t.n_texts;
      t.last_file = text;
    }
    t.last_running_word_count = running;
    t.last_token_place = place;
  }
  // Type number in the low bits, the feature's low 3 bits from bit 28 up.
  rec.word_type_number = static_cast<uint32_t>(found) | (static_cast<uint32_t>(feature & 0x7) << 28);
  AppendToken(rec);
  sorted_ready_ = false;
}

// The buffer is flushed before a record is added, never after, so it always holds at least the
// last record: MakeLastEntryEOT counts on that.
void TIndexHandler::AppendToken(const TTokensFileRec& rec) {
  auto& w = *writer_;
  const size_t size = w.Rec();
  if (w.buf.size() >= kBlockRecords * size) w.Flush();
  const size_t at = w.buf.size();
  w.buf.resize(at + size);
  rec.ToBytes(w.buf.data() + at, w.wide);
  ++total_tokens_;
  ++tokens_in_this_text_;
}

// Returns false only when nothing is being built.
bool TIndexHandler::MakeLastEntryEOT() {
  FlushPending();
  // A text without tokens leaves the previous text's last token, which carries the mark already.
  if (writer_ == nullptr || writer_->buf.empty() || tokens_in_this_text_ == 0) return writer_ != nullptr;
  // The type number with its feature bits opens the record in both forms.
  uint8_t* last = writer_->buf.data() + writer_->buf.size() - writer_->Rec();
  // The type bits are kept and the feature bits replaced by kEndOfTextBit; the buffer always holds
  // the last record, so no read of the disk is needed.
  StoreLE<uint32_t>(last, (LoadLE<uint32_t>(last) & index_file::kTypeMask) | index_file::kEndOfTextBit);
  return true;
}

void TIndexHandler::EndOfText(int32_t /*file_number*/, std::vector<TSectionStart> sections) {
  MakeLastEntryEOT();
  // texts_ended_ rises here, so the section starts below take the same number AddWord gave this
  // text's tokens: with 5 old texts, the first text of a run is 6 both ways.
  ++texts_ended_;
  for (auto& s : sections) section_starts_.push_back({old_texts_ + texts_ended_, s.position, std::move(s.text)});
}

// Appends the run's statistics behind the index's own and saves; an index that had no texts takes
// the run's overall figures as they are.
void TIndexHandler::ProcessAfterWordHandling(const std::vector<std::string>& notes_to_add, const TOVStatsList& run_stats,
                                             const TTextsett_rec32& text_settings) {
  if (fIndexMode == TIndexFileOpeningMode::add && old_texts_ > 0) {
    notes_.push_back(fmt::format("Texts added to the index: {}", run_stats.Count()));
  }
  for (const auto& n : notes_to_add) notes_.push_back(n);
  text_settings_ = text_settings;
  // The run's texts follow the index's own.
  for (size_t i = 0; i < run_stats.Count(); ++i) {
    TOne_text_stats_rec rec = run_stats.DataFormatted(i);
    // The run numbers its texts from 1; they follow the index's texts.
    rec.text_number += old_texts_;
    fStats->AddFormatted(rec);
  }
  if (old_texts_ == 0) {
    fStats->SetOverall(run_stats.Overall());
  } else {
    TOVStatsList overall_only;
    overall_only.SetOverall(run_stats.Overall());
    fStats->MergeWith(overall_only, Types(), run_stats.Overall().sttr_basis, fStats->Overall().sttr_basis);
  }
  fStats->SetOverallEntries(Types());
  Save(notes_, headings_);
  run_.progress().ClearBarsOnly();
}

// True when either settings count needs 64 bits; the base is compared by its absolute value, as it
// may be negative.
bool TIndexHandler::CountsNeedWideSettings() const {
  const int64_t base = running_words_base_ < 0 ? -running_words_base_ : running_words_base_;
  return base >= INT32_MAX || !Fits32(last_text_start_);
}

std::vector<uint8_t> TIndexHandler::SettingsBlockBytes(bool wide) {
  auto& s = IndexSettings_;
  // The save counter is at least 1 in every saved block.
  s.SetI32(s.kSaveCounter, std::max(1, s.I32(s.kSaveCounter)));
  if (wide) {
    s.SetI64(s.kWideRunningWordsBase, running_words_base_);
    s.SetI64(s.kWideLastTextStart, last_text_start_);
    // The 32-bit fields hold the counts where they fit, else the nearest value they can.
    const int64_t base = running_words_base_ < 0 ? -running_words_base_ : running_words_base_;
    // A base of 2^31 - 1 or more cannot be encoded in 32 bits: INT32_MIN stands in the compact
    // field, the full value in the wide one.
    s.SetI32(s.kRunningWordsBase,
             base < INT32_MAX ? TWordlist_index_settings_rec::EncodeBase(running_words_base_) : INT32_MIN);
    s.SetI32(s.kLastTextStart, static_cast<int32_t>(std::clamp<int64_t>(last_text_start_, INT32_MIN, INT32_MAX)));
  } else {
    s.SetI32(s.kRunningWordsBase, TWordlist_index_settings_rec::EncodeBase(running_words_base_));
    s.SetI32(s.kLastTextStart, static_cast<int32_t>(last_text_start_));
  }
  s.SetTextSettings(text_settings_);
  s.SetU8(s.kUnicode, unicode_ ? 1 : 0);
  if (store_ != nullptr) {
    // 2 for case-sensitive and 1 otherwise, and segmentation stored as its value plus 1;
    // IndexCutting reads both back the same way.
    s.SetU8(s.kCaseFolding, store_->GetWordlistSettings().case_sensitive ? 2 : 1);
    s.SetU8(s.kSegmentation, static_cast<uint8_t>(1 + static_cast<int>(store_->GetSegmentWords())));
  }
  return std::vector<uint8_t>(s.bytes.begin(), s.bytes.end());
}

// Turns the compact temporary token file into a wide one: the flushed records are read back block
// by block, widened, and written to a new temporary that takes the old one's place.
void TIndexHandler::WidenTokenFile() {
  auto& w = *writer_;
  // After the flush the buffer is empty and every record is on disk, so the loop below sees all of
  // them.
  w.Flush();
  const std::string path = TokenOrderFilename_.string();
  auto wide = std::make_unique<TempFile>(TokenOrderFilename_);
  std::vector<uint8_t> header;
  ByteWriter hw(header);
  WriteIndexHeader(hw, 0, path, true);
  PwriteAll(wide->fd, header.data(), header.size(), 0, path);
  std::vector<uint8_t> in(kBlockRecords * index_file::kTokenRecSize), out(kBlockRecords * index_file::kWideTokenRecSize);
  for (int64_t from = 0; from < w.on_disk; from += static_cast<int64_t>(kBlockRecords)) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(w.on_disk - from, static_cast<int64_t>(kBlockRecords)));
    // The old file is compact here (widening happens once), so At gives compact offsets.
    PreadAll(w.file->fd, in.data(), n * index_file::kTokenRecSize, w.At(from), path);
    for (size_t k = 0; k < n; ++k) {
      TTokensFileRec::FromBytes(in.data() + k * index_file::kTokenRecSize)
          .ToWideBytes(out.data() + k * index_file::kWideTokenRecSize);
    }
    PwriteAll(wide->fd, out.data(), n * index_file::kWideTokenRecSize,
              index_file::kWideHeaderSize + static_cast<uint64_t>(from) * index_file::kWideTokenRecSize, path);
    run_.Yield();
    ThrowIfStoppedAtOnce(run_.cancel(), TokenOrderFilename_);
  }
  // The compact file goes (its TempFile removes it); the tokens of the run go on in the wide one.
  w.file = std::move(wide);
  w.wide = true;
  w.buf.reserve(kBlockRecords * w.Rec());
}

// Writes the chains, the header and the settings block into the temporary token file and flushes
// it, leaving it ready to be put in place.
void TIndexHandler::LinkChainsAndFinish() {
  auto& w = *writer_;
  // Counts of the settings block past 32 bits need the wide token file too.
  if (!w.wide && CountsNeedWideSettings()) WidenTokenFile();
  w.Flush();
  const std::string path = TokenOrderFilename_.string();
  const int fd = w.file->fd;
  const size_t rec = w.Rec();
  // One backward pass: each record points at the next record of its type, the last at -1.
  std::vector<int64_t> next_of(types_.size(), -1);
  std::vector<uint8_t> block(kBlockRecords * rec);
  int64_t end = total_tokens_;
  while (end > 0) {
    // Blocks are taken from the end backwards, each walked from its last record to its first.
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(kBlockRecords));
    const size_t n = static_cast<size_t>(end - from);
    const uint64_t at = w.At(from);
    PreadAll(fd, block.data(), n * rec, at, path);
    for (size_t k = n; k-- > 0;) {
      uint8_t* p = block.data() + k * rec;
      const uint32_t type = LoadLE<uint32_t>(p) & index_file::kTypeMask;
      if (type >= next_of.size()) throw FileError(path, fmt::format("token {} has unknown type {}", from + k, type));
      // The chain pointer sits at byte 8 of a wide record and byte 4 of a compact one.
      if (w.wide) {
        StoreLE<int64_t>(p + 8, next_of[type]);
      } else {
        // Compact: every token number is below 2^31 - 1.
        StoreLE<int32_t>(p + 4, static_cast<int32_t>(next_of[type]));
      }
      next_of[type] = from + static_cast<int64_t>(k);
    }
    PwriteAll(fd, block.data(), n * rec, at, path);
    end = from;
    run_.Yield();
    ThrowIfStoppedAtOnce(run_.cancel(), TokenOrderFilename_);
  }
  std::vector<uint8_t> head;
  ByteWriter hw(head);
  // The header is written last, with the real token count and the identity of this save.
  WriteIndexHeader(hw, total_tokens_, path, w.wide);
  StampIndexFile(head, stamp_);
  PwriteAll(fd, head.data(), head.size(), 0, path);
  const auto settings = SettingsBlockBytes(w.wide);
  const uint64_t settings_at = w.At(total_tokens_);
  PwriteAll(fd, settings.data(), settings.size(), settings_at, path);
  // The file ends right after the settings block.
  if (::ftruncate(fd, static_cast<off_t>(settings_at + settings.size())) != 0) {
    throw FileError(path, "cannot cut the file to its length: " + ErrnoText(errno));
  }
  w.file->FlushAndClose();
}

// Writes the index's new files and puts them in place in one commit; any FileError on the way
// comes out naming the index, with the old files still in use.
void TIndexHandler::Save(const std::vector<std::string>& notes, const std::vector<std::string>& headings) {
  run_.progress().ProgressShortMessage(ResourceString(Res::OVSaving));
  notes_ = notes;
  headings_ = headings;
  std::vector<std::pair<fs::path, std::vector<uint8_t>>> files;
  try {
    // Read mode changes no token: types, stats and markup are written anew and the token slot of
    // the set is null.
    if (fIndexMode == TIndexFileOpeningMode::read) {
      std::vector<uint8_t> bytes;
      if (marks_changed_) {
        // New lemma marks: the records are written again, the same but for their spare bytes.
        bytes = TypesFileBytes(types_, headings_, notes_, unicode_, TypeOrderFilename_.string());
      } else {
        // Only the headings and notes change: the records stay byte for byte.
        bytes = IndexPart(TypeOrderFilename_, fFilename);
        // The records end where headings_start says; what is kept is the bytes before it, and new
        // headings and notes follow.
        const TypesFileContent c = ReadTypesFile(bytes, TypeOrderFilename_.string(), unicode_);
        bytes.resize(c.headings_start);
        ByteWriter w(bytes);
        SaveNotesBlock(w, headings_);
        SaveNotesBlock(w, notes_);
      }
      // The existing identity is kept, so the new files still match the token file they stand
      // beside.
      StampIndexFile(bytes, stamp_);
      files.emplace_back(TypeOrderFilename_, std::move(bytes));
      SaveSideFiles(files);
      auto temps = WriteTemps(files);
      // temps follow the order of files: types first, then stats and markup as SaveSideFiles added
      // them.
      CommitSet({nullptr, temps[0].get(), temps[1].get(), temps[2].get()}, ManifestOf(), ManifestFilename_,
                save_hook_, run_.cancel());
    } else {
      if (writer_ == nullptr) throw Error("the index was not opened for building");
      FlushPending();
      // A new identity for the built index, with its token count; all four files are stamped with
      // it.
      stamp_ = {NewIndexId(), total_tokens_};
      std::vector<uint8_t> types = TypesFileBytes(types_, headings_, notes_, unicode_, TypeOrderFilename_.string());
      StampIndexFile(types, stamp_);
      files.emplace_back(TypeOrderFilename_, std::move(types));
      SaveSideFiles(files);
      // Every file is complete on disk before any replaces its old self.
      auto temps = WriteTemps(files);
      LinkChainsAndFinish();
      CommitSet({writer_->file.get(), temps[0].get(), temps[1].get(), temps[2].get()}, ManifestOf(),
                ManifestFilename_, save_hook_, run_.cancel());
      writer_.reset();
      // After a build the handler goes on in read mode over the files just saved.
      StartNewTokenFileAfterSave();
    }
    manifest_ = ManifestOf();
    has_manifest_ = true;
    marks_changed_ = false;
  } catch (const FileError& e) {
    throw FileError(fFilename.string(), std::string("the index could not be saved: ") + e.what());
  }
  run_.progress().ProgressShortMessage(ResourceString(Res::OVDone));
}

// Maps the newly saved token file, empties the block cache and switches to read mode; loaded_ is
// cleared, so every type counts as loaded.
void TIndexHandler::StartNewTokenFileAfterSave() {
  // The saved index can be read at once (and built on again after reopening).
  MapTokens();
  cache_block_ = -1;
  fIndexMode = TIndexFileOpeningMode::read;
  loaded_.clear();
}

// Stats and markup are each stamped with stamp_, which must already be this save's identity.
void TIndexHandler::SaveSideFiles(std::vector<std::pair<fs::path, std::vector<uint8_t>>>& out) {
  out.emplace_back(StatsFilename_, StatsFileBytes(*fStats));
  StampIndexFile(out.back().second, stamp_);
  out.emplace_back(MarkupSectionsFilename_, MarkupFileBytes(section_starts_, MarkupSectionsFilename_.string()));
  StampIndexFile(out.back().second, stamp_);
}

// The manifest holds the identity and counts without pending names; CommitSet adds the names for
// its own writes.
TIndexManifest TIndexHandler::ManifestOf() const {
  TIndexManifest m;
  m.stamp = stamp_;
  m.types = static_cast<int64_t>(types_.size());
  m.texts = static_cast<int64_t>(fStats->Count());
  return m;
}

// ---------------------------------------------------------------------------------------------
// Word cutting

namespace {

// What decides how words are cut and folded, wherever it is kept.
struct WordCutting {
  TTextsett_rec32 text;
  bool case_sensitive = false;
  SegmentWords segment = SegmentWords::automatic;

  static WordCutting Of(const SettingsStore& s) {
    return {s.GetTextSettings(), s.GetWordlistSettings().case_sensitive, s.GetSegmentWords()};
  }
};

// An index saved before it kept case sensitivity and segmentation was built with the defaults.
WordCutting IndexCutting(const TTextsett_rec32& text, const TWordlist_index_settings_rec& s) {
  WordCutting own{text, s.U8(s.kCaseFolding) == 2, SegmentWords::automatic};
  const uint8_t seg = s.U8(s.kSegmentation);
  if (seg >= 1 && seg <= 3) own.segment = static_cast<SegmentWords>(seg - 1);
  return own;
}

std::string YesNo(bool b) { return b ? "true" : "false"; }

// One setting of word cutting: its name, how it is shown, and how it is copied between two
// WordCuttings.
struct CuttingField {
  const char* name;
  std::string (*show)(const WordCutting&);
  void (*copy)(WordCutting& to, const WordCutting& from);
};

// The one list that both comparing and applying run through: a field added here is compared and
// copied alike.
const CuttingField kCuttingFields[] = {
    {"text.lcid (--language)",
     [](const WordCutting& c) { return fmt::format("{} ({})", ToUtf8(c.text.language_name), c.text.lcid); },
     [](WordCutting& t, const WordCutting& f) {
       t.text.lcid = f.text.lcid;
       t.text.language_name = f.text.language_name;
     }},
    {"wordlist.case_sensitive", [](const WordCutting& c) { return YesNo(c.case_sensitive); },
     [](WordCutting& t, const WordCutting& f) { t.case_sensitive = f.case_sensitive; }},
    {"text.allowables", [](const WordCutting& c) { return "\"" + ToUtf8(c.text.allowables) + "\""; },
     [](WordCutting& t, const WordCutting& f) { t.text.allowables = f.text.allowables; }},
    {"text.allowed_at_start", [](const WordCutting& c) { return YesNo(c.text.allowed_at_start); },
     [](WordCutting& t, const WordCutting& f) { t.text.allowed_at_start = f.text.allowed_at_start; }},
    {"text.allowed_at_end", [](const WordCutting& c) { return YesNo(c.text.allowed_at_end); },
     [](WordCutting& t, const WordCutting& f) { t.text.allowed_at_end = f.text.allowed_at_end; }},
    {"text.hyphens_separate_words", [](const WordCutting& c) { return YesNo(c.text.hyphens_separate_words); },
     [](WordCutting& t, const WordCutting& f) { t.text.hyphens_separate_words = f.text.hyphens_separate_words; }},
    {"text.number_middle_chars", [](const WordCutting& c) { return YesNo(c.text.number_middle_chars); },
     [](WordCutting& t, const WordCutting& f) { t.text.number_middle_chars = f.text.number_middle_chars; }},
    {"text.numbers_included", [](const WordCutting& c) { return YesNo(c.text.numbers_included); },
     [](WordCutting& t, const WordCutting& f) { t.text.numbers_included = f.text.numbers_included; }},
    {"text.process_as_unicode", [](const WordCutting& c) { return YesNo(c.text.process_as_unicode); },
     [](WordCutting& t, const WordCutting& f) { t.text.process_as_unicode = f.text.process_as_unicode; }},
    {"text.ansi_codepage", [](const WordCutting& c) { return std::to_string(c.text.ansi_codepage); },
     [](WordCutting& t, const WordCutting& f) { t.text.ansi_codepage = f.text.ansi_codepage; }},
    {"text.ignore_tag_starts", [](const WordCutting& c) { return "\"" + ToUtf8(c.text.ignore_tag_starts) + "\""; },
     [](WordCutting& t, const WordCutting& f) { t.text.ignore_tag_starts = f.text.ignore_tag_starts; }},
    {"text.ignore_tag_ends", [](const WordCutting& c) { return "\"" + ToUtf8(c.text.ignore_tag_ends) + "\""; },
     [](WordCutting& t, const WordCutting& f) { t.text.ignore_tag_ends = f.text.ignore_tag_ends; }},
    {"text.tag_treatment", [](const WordCutting& c) { return std::to_string(c.text.tag_treatment); },
     [](WordCutting& t, const WordCutting& f) { t.text.tag_treatment = f.text.tag_treatment; }},
    {"text.segment_words",
     [](const WordCutting& c) {
       return std::string(c.segment == SegmentWords::on ? "on" : c.segment == SegmentWords::off ? "off" : "auto");
     },
     [](WordCutting& t, const WordCutting& f) { t.segment = f.segment; }},
};

}  // namespace

// Compares each field as shown text, the index's against the run's; the last value of a difference
// is whether the run's value differs from a default store's.
std::vector<TWordCuttingDifference> TIndexHandler::WordCuttingDifferences(const SettingsStore& store) const {
  const WordCutting own = IndexCutting(text_settings_, IndexSettings_);
  const WordCutting run = WordCutting::Of(store);
  const WordCutting defaults = WordCutting::Of(SettingsStore{});
  std::vector<TWordCuttingDifference> out;
  for (const auto& f : kCuttingFields) {
    const std::string a = f.show(own), b = f.show(run);
    if (a != b) out.push_back({f.name, a, b, b != f.show(defaults)});
  }
  return out;
}

// Copies every field of the index's word cutting into the store, so a run cuts words the way the
// index was built.
void TIndexHandler::ApplyWordCutting(SettingsStore& store) const {
  const WordCutting own = IndexCutting(text_settings_, IndexSettings_);
  WordCutting run = WordCutting::Of(store);
  for (const auto& f : kCuttingFields) f.copy(run, own);
  store.SetTextSettings(run.text);
  TWordlist_settings_rec w = store.GetWordlistSettings();
  w.case_sensitive = run.case_sensitive;
  store.SetWordlistSettings(w);
  store.values().segment_words = run.segment == SegmentWords::on ? "on" : run.segment == SegmentWords::off ? "off" : "auto";
}

// ---------------------------------------------------------------------------------------------
// Lookups

const uint8_t* TIndexHandler::TokenBytes(int64_t i) const {
  if (!map_ || i < 0 || i >= total_tokens_) {
    throw FileError(TokenOrderFilename_.string(),
                    fmt::format("token {} lies outside the {} tokens of the index", i, total_tokens_));
  }
  // Records come through a small block read, not the map: a few thousand lookups spread over a
  // big file would otherwise bring most of it into the process's memory.
  const size_t rec = TokenRecSize(map_->wide);
  // Token i lies in block i / kCacheRecords; the last block is shorter when the count does not
  // fill it.
  const int64_t block = i / kCacheRecords;
  if (block != cache_block_) {
    const int64_t first = block * kCacheRecords;
    const size_t n = static_cast<size_t>(std::min<int64_t>(kCacheRecords, total_tokens_ - first));
    cache_.resize(n * rec);
    PreadAll(map_->fd, cache_.data(), n * rec, IndexHeaderSize(map_->wide) + static_cast<uint64_t>(first) * rec,
             TokenOrderFilename_.string());
    cache_block_ = block;
  }
  return cache_.data() + static_cast<size_t>(i - block * kCacheRecords) * rec;
}

TTokensFileRec TIndexHandler::IndexTokenRecFromN(int64_t i) const {
  const uint8_t* p = TokenBytes(i);
  return TTokensFileRec::FromBytes(p, map_->wide);
}

// Loaded types in collation order of the index's language, ties decided by the raw UTF-16 units;
// kept until a new token or newly read types clear sorted_ready_.
const std::vector<uint32_t>& TIndexHandler::SortedWords() {
  if (sorted_ready_) return sorted_words_;
  sorted_words_.clear();
  std::vector<std::string> keys;
  Collator coll(text_settings_.lcid, true);
  for (size_t n = 0; n < types_.size(); ++n) {
    if (!Loaded(static_cast<uint32_t>(n))) continue;
    sorted_words_.push_back(static_cast<uint32_t>(n));
  }
  // Keys are indexed by type number; only the loaded types get one.
  keys.resize(types_.size());
  for (uint32_t n : sorted_words_) keys[n] = coll.SortKey(types_[n].w);
  std::stable_sort(sorted_words_.begin(), sorted_words_.end(), [&](uint32_t a, uint32_t b) {
    const int c = keys[a].compare(keys[b]);
    return c != 0 ? c < 0 : types_[a].w < types_[b].w;
  });
  sorted_ready_ = true;
  return sorted_words_;
}

// Size is a power of two, at least 1024 and at least twice the types, so the table is at most half
// full: 3,000 types give 8,192 slots.
void TIndexHandler::PrepareWordTable() {
  if (word_table_ready_) return;
  size_t slots = 1024;
  while (slots < types_.size() * 2) slots *= 2;
  word_table_.assign(slots, 0);
  word_table_used_ = 0;
  for (size_t n = 0; n < types_.size(); ++n) TableInsert(std::hash<std::u16string_view>{}(types_[n].w), static_cast<uint32_t>(n));
  word_table_ready_ = true;
}

// Linear probing from the hash's slot; the upper 32 bits of the hash filter candidates before the
// words are compared, and since the table is never full an empty slot always ends the search.
int64_t TIndexHandler::TableFind(std::u16string_view word, uint64_t h) const {
  const size_t mask = word_table_.size() - 1;
  const uint64_t hi = h >> 32;
  for (size_t p = h & mask;; p = (p + 1) & mask) {
    const uint64_t v = word_table_[p];
    if (v == 0) return -1;
    if ((v >> 32) == hi) {
      const uint32_t n = static_cast<uint32_t>(v) - 1;
      if (types_[n].w == word) return n;
    }
  }
}

// Grows when this insert would fill more than half the table: at 1024 slots with 512 used, it
// doubles to 2048 first.
void TIndexHandler::TableInsert(uint64_t h, uint32_t type) {
  if ((word_table_used_ + 1) * 2 > word_table_.size()) {
    // Grow: every slot finds its place again from its stored half of the hash and its word.
    std::vector<uint64_t> old(word_table_.size() * 2, 0);
    old.swap(word_table_);
    word_table_used_ = 0;
    for (uint64_t v : old) {
      if (v == 0) continue;
      const uint32_t n = static_cast<uint32_t>(v) - 1;
      // Each moved entry's hash is computed again from its word, so the low bits pick its slot in
      // the larger table.
      TableInsert(std::hash<std::u16string_view>{}(types_[n].w), n);
    }
  }
  const size_t mask = word_table_.size() - 1;
  size_t p = h & mask;
  while (word_table_[p] != 0) p = (p + 1) & mask;
  word_table_[p] = (h >> 32) << 32 | (uint64_t{type} + 1);
  ++word_table_used_;
}

// A type below the minimum load frequency counts as not in the index.
int64_t TIndexHandler::FindWord(std::u16string_view word) {
  PrepareWordTable();
  const int64_t n = TableFind(word, std::hash<std::u16string_view>{}(word));
  if (n < 0 || !Loaded(static_cast<uint32_t>(n))) return -1;
  return n;
}

int64_t TIndexHandler::WordNumberFromWord(std::u16string_view word) { return FindWord(word); }

// Feature bits are masked off, so a type number taken from a token record works as it is.
const TIndexTypeRec* TIndexHandler::PointerFromWordType(uint32_t n) const {
  n &= index_file::kTypeMask;
  return Loaded(n) ? &types_[n] : nullptr;
}

std::optional<std::u16string> TIndexHandler::WordFromWordType(uint32_t n) const {
  const TIndexTypeRec* t = PointerFromWordType(n);
  if (t == nullptr) return std::nullopt;
  return t->w;
}

// Follows the type's chain from its first token; every pointer must lead forward to a token of the
// same type within the file, so the walk always ends.
std::vector<TTokenAndPlaceRec> TIndexHandler::ListOfAllContextsToAWord(std::u16string_view word) {
  std::vector<TTokenAndPlaceRec> out;
  const int64_t n = FindWord(word);
  if (n < 0) return out;
  const TIndexTypeRec& t = types_[static_cast<size_t>(n)];
  const std::string path = TokenOrderFilename_.string();
  // At most 2^20 entries are reserved up front, whatever the frequency.
  out.reserve(static_cast<size_t>(std::min<int64_t>(t.freq, 1 << 20)));
  int64_t i = t.first_token_place;
  while (i >= 0) {
    if (out.size() % 4096 == 4095) run_.Yield();
    if (i >= total_tokens_) {
      throw FileError(path, fmt::format("the chain of \"{}\" runs past the end (token {})", ToUtf8(t.w), i));
    }
    const TTokensFileRec rec = IndexTokenRecFromN(i);
    if (rec.Type() != static_cast<uint32_t>(n)) {
      throw FileError(path, fmt::format("the chain of \"{}\" reaches token {} of another type", ToUtf8(t.w), i));
    }
    out.push_back({i, rec});
    // Chains run forward: a pointer back or to itself would loop.
    if (rec.next_known_token >= 0 && rec.next_known_token <= i) {
      throw FileError(path, fmt::format("the chain of \"{}\" loops at token {}", ToUtf8(t.w), i));
    }
    i = rec.next_known_token;
  }
  return out;
}

// Splits only on U+0020 spaces; empty pieces are dropped, so "  red  car " gives "red" and "car".
std::vector<std::u16string> TIndexHandler::PhraseWords(std::u16string_view phrase) {
  std::vector<std::u16string> words;
  size_t at = 0;
  while (at <= phrase.size()) {
    size_t sp = phrase.find(u' ', at);
    if (sp == std::u16string_view::npos) sp = phrase.size();
    if (sp > at) words.emplace_back(phrase.substr(at, sp - at));
    at = sp + 1;
  }
  return words;
}

// Finds the places where the phrase's words follow one another within one text; each word is
// compared by its head type, and the places are returned with text numbers counted from 0.
std::vector<TJumpTo> TIndexHandler::AllContextsOf(std::u16string_view phrase) {
  const std::vector<std::u16string> words = PhraseWords(phrase);
  if (words.size() > kMaxPhraseWords) {
    throw Error(fmt::format("a phrase of {} words is too long: at most {} words are looked up", words.size(),
                            kMaxPhraseWords));
  }
  std::vector<TJumpTo> out;
  if (words.empty()) return out;
  std::vector<uint32_t> numbers;
  for (const auto& w : words) {
    const int64_t n = FindWord(w);
    // By lemma, any form of the word's group matches.
    numbers.push_back(n < 0 ? 0xFFFFFFFFu : HeadOf(static_cast<uint32_t>(n)));
  }
  if (numbers[0] == 0xFFFFFFFFu) return out;
  for (size_t k = 1; k < numbers.size(); ++k)
    if (numbers[k] == 0xFFFFFFFFu) return out;
  const auto first = by_lemma_ ? ListOfAllContextsToALemma(numbers[0]) : ListOfAllContextsToAWord(words[0]);
  for (const auto& c : first) {
    bool keep = true;
    for (size_t k = 1; k < numbers.size() && keep; ++k) {
      // The k-th word must be the token exactly k places after the first.
      const int64_t j = c.index_place + static_cast<int64_t>(k);
      // Past the last token nothing matches, and a phrase never runs on into the next text.
      if (j >= total_tokens_) {
        keep = false;
        break;
      }
      const TTokensFileRec r = IndexTokenRecFromN(j);
      keep = HeadOf(r.Type()) == numbers[k] && r.file_number == c.rec.file_number;
    }
    if (keep) out.push_back({c.rec.file_number - 1, c.rec.file_byte_position, c.index_place});
  }
  // Logs the first word's number of contexts and the byte positions of the matches, in hex.
  if (LoggingOn()) {
    std::string line = fmt::format("{} has {} contexts: ", ToUtf8(words[0]), first.size());
    for (const auto& j : out) line += fmt::format("{:06x},", j.byte_position);
    AddToLogFile(line);
  }
  return out;
}

// Joins the words of the type numbers with spaces; the all-ones type value is shown as "*", and a
// type not loaded sets ok to false and leaves its place empty between the spaces.
std::u16string TIndexHandler::TypeRecArrayToString(std::span<const uint32_t> numbers, bool& ok) const {
  std::u16string s;
  ok = true;
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (k > 0) s.push_back(u' ');
    const uint32_t n = numbers[k] & index_file::kTypeMask;
    if (n == index_file::kTypeMask) {
      s.push_back(u'*');
      continue;
    }
    const auto w = WordFromWordType(n);
    if (!w) {
      ok = false;
      continue;
    }
    s += *w;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Reporting

std::vector<std::string> TIndexHandler::DetailsOfCurrentSettings(bool for_clusters) const {
  const auto& s = IndexSettings_;
  auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
  std::vector<std::string> v;
  v.push_back(fmt::format("Minimum index frequency: {}", s.I32(s.kMinLoadFreq)));
  if (!for_clusters) {
    v.push_back(fmt::format("Relationship span: {}", s.I32(s.kRelationSpan)));
    v.push_back(fmt::format("Minimum joint frequency: {}", s.I32(s.kRelationMinJoint)));
    return v;
  }
  static const char* const kStopAt[] = {"none", "any boundary", "sentence", "paragraph", "heading", "section"};
  const uint8_t stop = s.U8(s.kStopAt);
  v.push_back("Stop list used: " + yes(s.U8(s.kUseStopList) != 0));
  v.push_back("Clusters with stop-list words excluded: " + yes(s.U8(s.kDropStopClusters) != 0));
  v.push_back("Numbers included: " + yes(s.U8(s.kOmitHash) == 0));
  v.push_back("Dispersion included: " + yes(s.U8(s.kStorePositions) != 0));
  v.push_back("Phrase frames included: " + yes(s.U8(s.kOmitPhraseFrames) == 0));
  v.push_back(fmt::format("Maximum seconds per word: {}", s.I32(s.kMaxSeconds)));
  v.push_back(fmt::format("Minimum cluster size: {}", s.I32(s.kMinClusterSize)));
  v.push_back(fmt::format("Maximum cluster size: {}", s.I32(s.kMaxClusterSize)));
  v.push_back(fmt::format("Maximum frequency %: {:.2f}", s.F32(s.kMaxFreqPercent)));
  v.push_back(fmt::format("Minimum frequency: {}", s.I32(s.kMinClusterFreq)));
  v.push_back(fmt::format("Stop at: {}", stop <= 5 ? kStopAt[stop] : "none"));
  return v;
}

// Takes the minimum load frequency, the relation block, the cluster block and the concordance
// value from a default record; every other byte of the settings stays.
void TIndexHandler::ResetTheSettingsFromTextbuf() {
  // The settings store keeps no index settings of its own yet: its values are our defaults.
  const TWordlist_index_settings_rec store;
  auto& s = IndexSettings_;
  s.SetI32(s.kMinLoadFreq, store.I32(s.kMinLoadFreq));
  std::memcpy(s.bytes.data() + s.kRelation, store.bytes.data() + s.kRelation, s.kRelationSize);
  std::memcpy(s.bytes.data() + s.kClusterSettings, store.bytes.data() + s.kClusterSettings, s.kClusterSettingsSize);
  s.SetI32(s.kConcordValue, store.I32(s.kConcordValue));
}

namespace {
// Appends a number to comma-separated runs of lines: a new line once the last passes 200 chars.
void AppendNumber(std::vector<std::string>& lines, int64_t v) {
  if (lines.empty() || lines.back().size() > 200) lines.emplace_back();
  std::string& l = lines.back();
  if (!l.empty() && std::isdigit(static_cast<unsigned char>(l.back()))) l.push_back(',');
  l += std::to_string(v);
}
}  // namespace

// Writes the tokens per text, optionally per sentence, and the byte positions of one word per
// text, as UTF-16 lines; failures throw, so the result is always true.
bool TIndexHandler::ExportData(const fs::path& file, bool with_sentence_lengths, std::u16string_view word) {
  std::vector<std::string> out;
  // Tokens per text and per sentence, in one pass over the token file.
  std::vector<int64_t> per_text, per_sentence;
  int64_t in_text = 0, in_sentence = 0;
  for (int64_t i = 0; i < total_tokens_; ++i) {
    const TTokensFileRec r = IndexTokenRecFromN(i);
    ++in_text;
    ++in_sentence;
    // A sentence also ends at the end of a text, so no sentence spans two texts.
    if (with_sentence_lengths && ((r.Feature() & text_feature::kSentenceEnd) || (r.Feature() & text_feature::kEndOfText))) {
      per_sentence.push_back(in_sentence);
      in_sentence = 0;
    }
    if (r.Feature() & text_feature::kEndOfText) {
      per_text.push_back(in_text);
      in_text = 0;
    }
    // Yields once every 65,536 tokens.
    if ((i & 0xFFFF) == 0) run_.Yield();
  }
  // Tokens after the last end-of-text mark still count as a text of their own.
  if (in_text > 0) per_text.push_back(in_text);
  if (in_sentence > 0 && with_sentence_lengths) per_sentence.push_back(in_sentence);
  out.push_back(fmt::format("{} texts; word lengths of the texts in tokens:", per_text.size()));
  std::vector<std::string> runs;
  for (int64_t v : per_text) AppendNumber(runs, v);
  out.insert(out.end(), runs.begin(), runs.end());
  if (!word.empty()) {
    // The first type equal to the word, case aside.
    const std::u16string want = UpperCased(word, text_settings_.lcid);
    const TIndexTypeRec* found = nullptr;
    for (const auto& t : types_) {
      if (UpperCased(t.w, text_settings_.lcid) == want) {
        found = &t;
        break;
      }
    }
    if (found != nullptr) {
      const auto contexts = ListOfAllContextsToAWord(found->w);
      out.push_back(fmt::format("{}: {} positions", ToUtf8(want), contexts.size()));
      int32_t last_text = -1;
      std::vector<std::string> lines;
      for (const auto& c : contexts) {
        if (c.rec.file_number != last_text) {
          last_text = c.rec.file_number;
          out.insert(out.end(), lines.begin(), lines.end());
          lines.clear();
          // Text numbers start at 1, statistics entries at 0; a number beyond the entries is shown
          // as "text N".
          const size_t k = static_cast<size_t>(std::max(0, last_text - 1));
          out.push_back(k < fStats->Count() ? ToUtf8(fStats->FullName(k)) : fmt::format("text {}", last_text));
          out.push_back("byte positions:");
        }
        AppendNumber(lines, c.rec.file_byte_position);
      }
      out.insert(out.end(), lines.begin(), lines.end());
    } else {
      out.push_back(fmt::format("{}: not in the index", ToUtf8(want)));
    }
  }
  if (with_sentence_lengths) {
    out.push_back(fmt::format("{} sentences; sentence lengths in tokens:", per_sentence.size()));
    runs.clear();
    for (int64_t v : per_sentence) AppendNumber(runs, v);
    out.insert(out.end(), runs.begin(), runs.end());
  }
  SaveLinesAsUtf16(file, out);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Clusters

TTokenRecords TIndexHandler::TokenRecords() const {
  if (!map_ || map_->data == nullptr) return {};
  const size_t header = IndexHeaderSize(map_->wide), rec = TokenRecSize(map_->wide);
  const uint64_t want = header + static_cast<uint64_t>(total_tokens_) * rec;
  if (map_->size < want) {
    throw FileError(TokenOrderFilename_.string(),
                    fmt::format("holds {} bytes, too few for its {} tokens", map_->size, total_tokens_));
  }
  return TTokenRecords({map_->data + header, static_cast<size_t>(total_tokens_) * rec}, map_->wide);
}

bool TIndexHandler::WideTokens() const { return map_ != nullptr && map_->wide; }

// Gives the compact records as raw bytes; an index of wide records is refused.
std::span<const uint8_t> TIndexHandler::MappedTokenRecords() const {
  const TTokenRecords records = TokenRecords();
  if (records.wide()) {
    // Reading 24-byte records 16 bytes at a time would give wrong words and places.
    throw Error(fmt::format("{}: the index holds its tokens in 64-bit records (past 2^31 tokens or a text past "
                            "2 GB), which this computation does not read yet",
                            fFilename.string()));
  }
  return records.bytes();
}

}  // namespace orvel
