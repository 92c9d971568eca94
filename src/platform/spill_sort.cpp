/*
 * Handles the memory and temporary-folder settings and sorts records that may not fit in memory.
 * Add appends each record to `arena` with a `Ref` in `refs`, and when `Used` reaches the budget
 * the buffer is stable-sorted and written to a run file. Finish either sorts the buffer in place,
 * or writes out the rest, merges runs until at most kFanIn remain and opens one Merger over them.
 * Next then reads from the sorted `refs` or from the merger's top, popping one call late so the
 * returned views stay valid. Next calls Finish itself, and Add after Finish throws.
 */
#include "platform/spill_sort.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>

#include "platform/errors.h"

namespace orvel {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Settings

fs::path SpillSettings::FolderFor(const fs::path& output) const {
  if (!temp_dir.empty()) return temp_dir;
  fs::path folder = output.parent_path();
  // A bare name such as "out.tsv" has an empty parent_path, so the current folder is used.
  return folder.empty() ? fs::path(".") : folder;
}

uint64_t ParseMemorySize(std::string_view text) {
  const auto bad = [&] {
    return SettingError(fmt::format("\"{}\" is not a memory size (say e.g. 512M, 2G or 1.5GB)", text));
  };
  // Leading digits and dots form the number and the rest is the unit. For "1.5GB" the number is
  // "1.5" and the unit is "gb", which gives a scale of 2^30 and 1610612736 bytes.
  size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
  const std::string number(text.substr(0, i));
  // A lone "." passes here, but strtod reads it as 0, so it fails the minimum check further down.
  if (number.empty() || std::count(number.begin(), number.end(), '.') > 1) throw bad();
  std::string unit(text.substr(i));
  for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  double scale = 1;
  if (!unit.empty() && unit != "b") {
    const char u = unit[0];
    const std::string rest = unit.substr(1);
    // "m", "mb" and "mib" are all accepted and all mean 2^20, so units are binary either way.
    if (rest != "" && rest != "b" && rest != "ib") throw bad();
    switch (u) {
      case 'k': scale = 1024.0; break;
      case 'm': scale = 1024.0 * 1024; break;
      case 'g': scale = 1024.0 * 1024 * 1024; break;
      case 't': scale = 1024.0 * 1024 * 1024 * 1024; break;
      default: throw bad();
    }
  }
  const double bytes = std::strtod(number.c_str(), nullptr) * scale;
  // 1.8e19 lies just below 2^64, so the cast to uint64_t below cannot overflow.
  if (!std::isfinite(bytes) || bytes >= 1.8e19) {
    throw SettingError(fmt::format("\"{}\" is more memory than any machine has", text));
  }
  // The cast truncates, so "1.5k" becomes 1536 bytes.
  const auto value = static_cast<uint64_t>(bytes);
  // With a 16 MiB minimum, "800k" is rejected here.
  if (value < SpillSettings::kLeastMemory) {
    throw SettingError(fmt::format("\"{}\" is too little memory for a run (at least 16M)", text));
  }
  return value;
}

// ---------------------------------------------------------------------------------------------
// SpillFolder

SpillFolder::SpillFolder(const fs::path& where) {
  // mkdtemp rewrites the XXXXXX in place, which is why the pattern must be a mutable buffer.
  std::string pattern = (where / ".orvel-tmp-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    // errno is saved before building the message, since that work could change it.
    const int err = errno;
    throw FileError(where.string(), "cannot make a folder for temporary files here: " + ErrnoText(err));
  }
  path_ = pattern;
}

SpillFolder::~SpillFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, and a failed removal is ignored.
  fs::remove_all(path_, ec);
}

fs::path SpillFolder::NewName(std::string_view stem) {
  // One counter serves every stem, so "run-0", "merged-1" and "run-2" never collide.
  return path_ / fmt::format("{}-{}", stem, next_++);
}

// ---------------------------------------------------------------------------------------------
// SpillSorter

namespace {

// Records in a run file: uint32 key length, uint32 payload length, key, payload.
constexpr size_t kFanIn = 128;           // runs merged at once
constexpr size_t kLeastReadBuffer = 64 << 10;
constexpr size_t kMostReadBuffer = 4 << 20;

// A full disk gets its own message pointing to --temp-dir.
[[noreturn]] void ThrowWrite(const fs::path& file, int err, std::string_view what) {
  if (err == ENOSPC) {
    throw FileError(file.string(), fmt::format("cannot write the temporary {}: no space left on device (choose "
                                               "another folder with --temp-dir)", what));
  }
  throw FileError(file.string(), fmt::format("cannot write the temporary {}: {}", what, ErrnoText(err)));
}

class RunWriter {
 public:
  RunWriter(fs::path path, std::string_view what) : path_(std::move(path)), what_(what) {
    f_ = std::fopen(path_.c_str(), "wb");
    if (!f_) ThrowWrite(path_, errno, what_);
    // setvbuf must come before any I/O on the stream. `buf_` outlives `f_` because the destructor
    // body closes the stream before members are destroyed.
    buf_.resize(1 << 20);
    std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
  }
  ~RunWriter() {
    if (f_) std::fclose(f_);
  }
  void Put(std::string_view key, std::string_view payload) {
    const uint32_t lens[2] = {static_cast<uint32_t>(key.size()), static_cast<uint32_t>(payload.size())};
    if (std::fwrite(lens, sizeof lens, 1, f_) != 1 || (!key.empty() && std::fwrite(key.data(), key.size(), 1, f_) != 1) ||
        (!payload.empty() && std::fwrite(payload.data(), payload.size(), 1, f_) != 1)) {
      ThrowWrite(path_, errno, what_);
    }
  }
  // `f_` is cleared first, so the destructor cannot close the stream a second time after a throw.
  void Close() {
    FILE* f = f_;
    f_ = nullptr;
    // Flushing separately reports a failed buffered write with its own errno before fclose.
    if (std::fflush(f) != 0) {
      const int err = errno;
      std::fclose(f);
      ThrowWrite(path_, err, what_);
    }
    if (std::fclose(f) != 0) ThrowWrite(path_, errno, what_);
  }

 private:
  fs::path path_;
  std::string what_;
  FILE* f_ = nullptr;
  std::vector<char> buf_;
};

class RunReader {
 public:
  RunReader(const fs::path& path, size_t buffer) : path_(path) {
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) throw FileError(path.string(), "cannot read a temporary file back: " + ErrnoText(errno));
    buf_.resize(buffer);
    std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
  }
  ~RunReader() {
    if (f_) std::fclose(f_);
  }
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;
  // Reads the next record into key/payload; false at the end.
  bool Advance() {
    uint32_t lens[2];
    const size_t got = std::fread(lens, 1, sizeof lens, f_);
    // A clean end means zero bytes read at EOF. A partial header, or a read error at zero bytes,
    // goes to Damaged.
    if (got == 0 && std::feof(f_)) return false;
    if (got != sizeof lens) Damaged();
    key.resize(lens[0]);
    payload.resize(lens[1]);
    if ((lens[0] && std::fread(key.data(), lens[0], 1, f_) != 1) ||
        (lens[1] && std::fread(payload.data(), lens[1], 1, f_) != 1)) {
      Damaged();
    }
    return true;
  }
  std::string key, payload;

 private:
  [[noreturn]] void Damaged() {
    // ferror separates an I/O error from a file cut short.
    throw FileError(path_.string(), std::ferror(f_) ? "cannot read a temporary file back: " + ErrnoText(errno)
                                                    : std::string("a temporary file was cut short while in use"));
  }
  fs::path path_;
  FILE* f_ = nullptr;
  std::vector<char> buf_;
};

int CompareKeys(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned char. The guard skips it when a view may have no data. On a
  // shared prefix the shorter key is smaller, so "ab" sorts before "abc".
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Merges readers (in run order) by key, equal keys in run order.
class Merger {
 public:
  // Each reader is advanced once, and an empty run never enters the heap.
  explicit Merger(std::vector<std::unique_ptr<RunReader>> readers) : readers_(std::move(readers)) {
    for (size_t k = 0; k < readers_.size(); ++k) {
      if (readers_[k]->Advance()) heap_.push(k);
    }
  }
  // The run holding the smallest record, or -1 at the end. After reading it, call Pop.
  RunReader* Top() { return heap_.empty() ? nullptr : readers_[heap_.top()].get(); }
  // Call this only while Top is non-null. Advance overwrites the reader's key and payload, which
  // voids any views into them.
  void Pop() {
    const size_t k = heap_.top();
    heap_.pop();
    if (readers_[k]->Advance()) heap_.push(k);
  }

 private:
  struct Later {
    const Merger* m;
    bool operator()(size_t a, size_t b) const {
      const int c = CompareKeys(m->readers_[a]->key, m->readers_[b]->key);
      // priority_queue keeps the "largest" on top, so saying which element comes later puts the
      // smallest key there. Ties go to the lower run index: equal keys from runs 2 and 5 come out
      // from run 2 first.
      return c != 0 ? c > 0 : a > b;
    }
  };
  std::vector<std::unique_ptr<RunReader>> readers_;
  // The comparator holds `this`, so a Merger must stay at one address; Impl keeps it behind a
  // unique_ptr.
  std::priority_queue<size_t, std::vector<size_t>, Later> heap_{Later{this}};
};

}  // namespace

struct SpillSorter::Impl {
  SpillFolder& folder;
  uint64_t budget;
  std::string what;
  // The buffer: records back to back (uint32 key length, uint32 payload length, key, payload),
  // and for each its offset with the key's first eight bytes (big-endian) for quick comparing.
  std::string arena;
  struct Ref {
    // The key's first eight bytes, big-endian and zero-padded, so comparing these numbers agrees
    // with CompareKeys whenever they differ.
    uint64_t prefix;
    uint64_t offset;
  };
  std::vector<Ref> refs;
  std::vector<fs::path> runs;
  bool finished = false;
  size_t next_in_memory = 0;
  std::unique_ptr<Merger> merger;
  bool popped_pending = false;

  // The budget is raised to at least 4096 bytes.
  Impl(SpillFolder& f, uint64_t b, std::string w) : folder(f), budget(std::max<uint64_t>(b, 4096)), what(std::move(w)) {}

  // A record starts with a 4-byte key length and a 4-byte payload length, and its key begins 8
  // bytes in.
  std::string_view KeyAt(uint64_t off) const {
    uint32_t kl;
    std::memcpy(&kl, arena.data() + off, 4);
    return {arena.data() + off + 8, kl};
  }
  std::string_view PayloadAt(uint64_t off) const {
    uint32_t kl, pl;
    std::memcpy(&kl, arena.data() + off, 4);
    std::memcpy(&pl, arena.data() + off + 4, 4);
    return {arena.data() + off + 8 + kl, pl};
  }
  // What the buffer takes from memory: the room the arena and the references hold (they grow by
  // doubling), and as much again for the references while a stable sort runs.
  uint64_t Used() const { return arena.capacity() + refs.capacity() * sizeof(Ref) * 2; }

  void SortBuffer() {
    std::stable_sort(refs.begin(), refs.end(), [this](const Ref& a, const Ref& b) {
      // Keys such as "a" and "a\0" share a prefix, so equal prefixes fall through to the full
      // compare. Stability keeps equal keys in the order they were added.
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return CompareKeys(KeyAt(a.offset), KeyAt(b.offset)) < 0;
    });
  }

  void SpillBuffer() {
    SortBuffer();
    fs::path path = folder.NewName("run");
    RunWriter w(path, what);
    // The path is recorded before writing, so the destructor removes a half-written file if
    // writing throws.
    runs.push_back(path);
    for (const Ref& r : refs) w.Put(KeyAt(r.offset), PayloadAt(r.offset));
    w.Close();
    refs.clear();
    // Used counts capacity, so the memory must really be released; a buffer that was only cleared
    // would keep Used at the budget and spill on every Add.
    refs.shrink_to_fit();
    arena.clear();
    arena.shrink_to_fit();
  }

  size_t ReadBuffer(size_t readers) const {
    // Half the budget is split among the readers and clamped. 1 GiB over 128 readers gives 4 MiB
    // each, and 16 MiB over 128 gives 64 KiB each.
    const uint64_t share = budget / (2 * std::max<size_t>(readers, 1));
    return static_cast<size_t>(std::clamp<uint64_t>(share, kLeastReadBuffer, kMostReadBuffer));
  }

  std::vector<std::unique_ptr<RunReader>> Open(size_t from, size_t to) const {
    std::vector<std::unique_ptr<RunReader>> readers;
    const size_t buffer = ReadBuffer(to - from);
    for (size_t k = from; k < to; ++k) readers.push_back(std::make_unique<RunReader>(runs[k], buffer));
    return readers;
  }

  // Merges the first kFanIn runs into one until at most kFanIn are left; the merged run takes
  // their place at the front, so equal keys keep the order they were added in.
  void ReduceRuns() {
    // With 300 runs, the first 128 merge into one, leaving 173, then 46, and the loop stops.
    while (runs.size() > kFanIn) {
      fs::path path = folder.NewName("merged");
      {
        Merger m(Open(0, kFanIn));
        RunWriter w(path, what);
        while (RunReader* top = m.Top()) {
          w.Put(top->key, top->payload);
          m.Pop();
        }
        w.Close();
      }
      std::error_code ec;
      for (size_t k = 0; k < kFanIn; ++k) fs::remove(runs[k], ec);
      runs.erase(runs.begin(), runs.begin() + kFanIn);
      // The first runs hold the earliest records, so putting the merged run first keeps ties in
      // the order they were added.
      runs.insert(runs.begin(), path);
    }
  }
};

SpillSorter::SpillSorter(SpillFolder& folder, uint64_t budget, std::string what)
    : impl_(std::make_unique<Impl>(folder, budget, std::move(what))) {}

SpillSorter::~SpillSorter() {
  if (!impl_) return;
  // The readers close before their files are removed. The SpillFolder's destructor removes
  // anything left.
  impl_->merger.reset();
  std::error_code ec;
  for (const auto& r : impl_->runs) fs::remove(r, ec);
}

size_t SpillSorter::Runs() const { return impl_->runs.size(); }

void SpillSorter::Add(std::string_view key, std::string_view payload) {
  Impl& m = *impl_;
  if (m.finished) throw Error("SpillSorter: a record added after Finish");
  const uint64_t off = m.arena.size();
  const uint32_t lens[2] = {static_cast<uint32_t>(key.size()), static_cast<uint32_t>(payload.size())};
  m.arena.append(reinterpret_cast<const char*>(lens), sizeof lens);
  m.arena.append(key);
  m.arena.append(payload);
  uint64_t prefix = 0;
  // Key "ab" gives the prefix 0x6162000000000000.
  for (size_t k = 0; k < 8; ++k) {
    prefix = (prefix << 8) | (k < key.size() ? static_cast<uint8_t>(key[k]) : 0);
  }
  m.refs.push_back({prefix, off});
  ++count_;
  // Checking after the append means a record larger than the budget still goes in and is spilled
  // on its own.
  if (m.Used() >= m.budget) m.SpillBuffer();
}

void SpillSorter::Finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  m.finished = true;
  if (m.runs.empty()) {
    m.SortBuffer();
    return;
  }
  // The last partial buffer is written out, so every record comes back through the merger.
  if (!m.refs.empty()) m.SpillBuffer();
  m.ReduceRuns();
  m.merger = std::make_unique<Merger>(m.Open(0, m.runs.size()));
}

bool SpillSorter::Next(std::string_view& key, std::string_view& payload) {
  Impl& m = *impl_;
  if (!m.finished) Finish();
  if (!m.merger) {
    // Views point into `arena`, which no longer changes once Finish has run.
    if (m.next_in_memory >= m.refs.size()) return false;
    const uint64_t off = m.refs[m.next_in_memory++].offset;
    key = m.KeyAt(off);
    payload = m.PayloadAt(off);
    return true;
  }
  if (m.popped_pending) {
    // The Pop is deferred to this call because the previous views point into the reader's key and
    // payload, which Pop overwrites.
    m.merger->Pop();
    m.popped_pending = false;
  }
  RunReader* top = m.merger->Top();
  if (!top) return false;
  // The views point into the run's own record, which stays until the next call pops it.
  key = top->key;
  payload = top->payload;
  m.popped_pending = true;
  return true;
}

}  // namespace orvel
