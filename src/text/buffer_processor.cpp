#include "text/buffer_processor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/locale.h"
#include "platform/locale_scan.h"
#include "platform/runtime.h"
#include "platform/safe_save.h"
#include "platform/user_file.h"
#include "platform/word_segmenter.h"
#include "shell/progress.h"
#include "text/convert_on_disk.h"
#include "text/format_detect.h"
#include "text/non_text.h"
#include "text/word_rules.h"

namespace orvel {

namespace {

// Closes a POSIX descriptor on every path.
struct Fd {
  int fd = -1;
  explicit Fd(const std::filesystem::path& p, int flags, mode_t mode = 0) : fd(::open(p.c_str(), flags | O_CLOEXEC, mode)) {}
  ~Fd() { if (fd >= 0) ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string TimeOfDay() { return LocalTimeText("%H:%M:%S"); }

std::string ParentAndName(const std::string& full) {
  const std::filesystem::path p(full);
  const auto parent = p.parent_path().filename();
  return parent.empty() ? p.filename().string() : (parent / p.filename()).string();
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 units of the bytes into `out` (room for (b.size() + 1) / 2 units); a stray last byte
// and lone surrogates become U+FFFD. Returns the units written.
size_t DecodeUtf16To(std::span<const uint8_t> b, bool big_endian, char16_t* out) {
  const size_t units = b.size() / 2;
  for (size_t i = 0; i < units; ++i) out[i] = Utf16UnitAt(b.data() + 2 * i, big_endian);
  for (size_t i = 0; i < units; ++i) {
    if (IsHigh(out[i]) && i + 1 < units && IsLow(out[i + 1])) { ++i; continue; }
    if (IsHigh(out[i]) || IsLow(out[i])) out[i] = u'\uFFFD';
  }
  if (b.size() % 2) out[units] = u'\uFFFD';
  return units + b.size() % 2;
}

// A 0 inside the text would end the chunk early and lose what follows; it is read as a space.
template <typename Ch>
void NulsToSpaces(Ch* s, size_t n) {
  const scan::Lanes zero = scan::Splat(0);
  const auto block = [&](size_t b) { return scan::Load(s + b) == zero; };
  const auto one = [&](size_t b) { return s[b] == Ch(0); };
  for (size_t i = scan::NextWhere(0, n, block, one); i < n; i = scan::NextWhere(i + 1, n, block, one)) s[i] = Ch(' ');
}

// Makes room for `n` elements in a chunk buffer. Buffers go round between texts of every size,
// so each is made big enough for a whole chunk at once: growing one later would copy it and
// fault in fresh pages.
template <typename V>
void MakeRoom(V& v, size_t n) {
  if (v.capacity() < n) v.reserve(std::max<size_t>(n, static_cast<size_t>(kChunkBytes) + 16));
}

std::vector<std::u16string> SplitEndStrings(const std::u16string& all) {
  std::vector<std::u16string> out;
  std::u16string cur;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == u';' && i + 1 < all.size()) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(all[i]);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The code point of the UTF-8 sequence at p and its length; a bad sequence is U+FFFD of one byte.
char32_t Utf8At(std::span<const uint8_t> b, size_t p, size_t& len) {
  const uint8_t c = b[p];
  len = c < 0x80 ? 1 : c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  bool ok = len > 0 && p + len <= b.size();
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; ok && k < len; ++k) {
    ok = (b[p + k] & 0xC0) == 0x80;
    cp = (cp << 6) | (b[p + k] & 0x3F);
  }
  const size_t min_len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (!ok || len != min_len || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    return 0xFFFD;
  }
  return cp;
}

// The last characters of a UTF-8 or UTF-16 chunk's bytes as UTF-16 units, with the byte offset
// of each unit (both units of a pair have the offset of the pair). A bad UTF-8 byte is U+FFFD.
struct TailText {
  std::u16string units;
  std::vector<size_t> at;
};

TailText DecodeTail(std::span<const uint8_t> b, bool wide, bool big_endian, size_t max_chars) {
  TailText t;
  if (wide) {
    const size_t n = b.size() / 2;
    size_t u = n > max_chars ? n - max_chars : 0;
    if (u > 0 && IsLow(Utf16UnitAt(b.data() + 2 * u, big_endian))) ++u;
    for (; u < n; ++u) {
      t.units.push_back(Utf16UnitAt(b.data() + 2 * u, big_endian));
      t.at.push_back(2 * u);
    }
    return t;
  }
  size_t p = b.size() > 4 * max_chars ? b.size() - 4 * max_chars : 0;
  while (p < b.size() && (b[p] & 0xC0) == 0x80) ++p;
  while (p < b.size()) {
    // A character the chunk's end cuts short belongs to the next chunk.
    const uint8_t lead = b[p];
    if (lead >= 0xC2 && lead < 0xF5 && p + (lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2) > b.size()) break;
    size_t len = 1;
    const char32_t cp = Utf8At(b, p, len);
    if (cp >= 0x10000) {
      t.units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      t.at.push_back(p);
      t.units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      t.units.push_back(static_cast<char16_t>(cp));
    }
    t.at.push_back(p);
    p += len;
  }
  return t;
}

// The unspaced class of the unit at i of `s`, a surrogate pair by its code point.
UnspacedClass ClassOfUnitAt(std::u16string_view s, size_t i) {
  const char16_t c = s[i];
  if (IsLow(c) && i > 0 && IsHigh(s[i - 1]))
    return UnspacedClassOf(0x10000 + ((char32_t{s[i - 1]} - 0xD800) << 10) + (c - 0xDC00));
  if (IsHigh(c) && i + 1 < s.size() && IsLow(s[i + 1]))
    return UnspacedClassOf(0x10000 + ((char32_t{c} - 0xD800) << 10) + (s[i + 1] - 0xDC00));
  return UnspacedClassOfUnit(c);
}

}  // namespace

// ---------------------------------------------------------------- TMyMemoryStream

TMyMemoryStream::TMyMemoryStream(TBufferProcessor& owner, ZipReader* zipper, uint32_t spare_buffer_size,
                                 int64_t start_reading_from_byte, bool whole_lot)
    : fMemStartReadingFromByte(start_reading_from_byte),
      the_lot(whole_lot),
      fSpareBufferSize(spare_buffer_size),
      Zipper(zipper),
      owner_(owner) {
  memory_.swap(owner_.WH.file_bytes);
}

TMyMemoryStream::~TMyMemoryStream() {
  if (owner_.WH.file_bytes.capacity() < memory_.capacity()) memory_.swap(owner_.WH.file_bytes);
}

void TMyMemoryStream::AnalyseFileSize(int32_t zipnum) {
  const auto fail = [&](const std::string& cause) { throw FileError(owner_.fFullFilename, "cannot be read: " + cause); };
  if (zipnum > 0) {
    if (!Zipper) fail(owner_.zip_error_.empty() ? "the zip archive cannot be opened" : owner_.zip_error_);
    const size_t index = static_cast<size_t>(zipnum - 1);
    if (index >= Zipper->EntryCount()) fail(fmt::format("the zip archive has no entry {}", zipnum));
    fcomplete_file_size = static_cast<int64_t>(Zipper->EntrySize(index));
    // An entry of several chunks is checked whole first, so a corrupt one is refused before any
    // of its words are counted. One chunk is checked by the read itself.
    if (fcomplete_file_size > kChunkBytes) {
      try {
        Zipper->Verify(index);
      } catch (const FileError& e) {
        fail(e.cause());
      }
    }
  } else {
    try {
      InputFile f(owner_.file_path_, "text file");
      fcomplete_file_size = static_cast<int64_t>(f.size());
    } catch (const FileError& e) {
      fail(e.cause());
    }
    LogF("Analysing {}: {} bytes", owner_.fFullFilename, fcomplete_file_size);
  }
  fchunks_altogether = fcomplete_file_size / kChunkBytes;
}

size_t TMyMemoryStream::LoadFromEntry(int32_t zipnum, int64_t start, size_t want) {
  if (!Zipper) throw Error(owner_.zip_error_.empty() ? "the zip archive cannot be opened" : owner_.zip_error_);
  const int64_t read_to = entry_ ? static_cast<int64_t>(entry_->position()) : 0;
  size_t carried = 0;
  if (entry_ && start < read_to) {
    // prev_ holds the bytes just before the entry's read position.
    if (start >= prev_from_ && prev_from_ + static_cast<int64_t>(prev_.size()) == read_to) {
      carried = static_cast<size_t>(std::min<int64_t>(read_to - start, static_cast<int64_t>(want)));
      std::copy_n(prev_.begin() + (start - prev_from_), carried, memory_.begin());
    } else {
      entry_.reset();  // further back than the last chunk: read the entry again from its start
    }
  }
  if (!entry_) entry_ = Zipper->OpenEntry(static_cast<size_t>(zipnum - 1));
  if (carried == 0 && start > static_cast<int64_t>(entry_->position()))
    entry_->Skip(static_cast<uint64_t>(start) - entry_->position());
  size_t got = carried;
  if (carried == 0 && static_cast<int64_t>(entry_->position()) != start) return 0;  // the entry ended before
  while (got < want) {
    const size_t r = entry_->Read(memory_.data() + got, want - got);
    if (r == 0) break;
    got += r;
  }
  if (start + static_cast<int64_t>(got) == static_cast<int64_t>(entry_->position())) {
    prev_.assign(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(got));
    prev_from_ = start;
  }
  return got;
}

void TMyMemoryStream::Finish(size_t loaded) {
  memory_.resize(loaded + 12);
  std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(loaded), memory_.end(), uint8_t{0});
  memory_[loaded] = ' ';
  GotThisRun.loaded = static_cast<int64_t>(loaded);
  GotThisRun.allocated = static_cast<int64_t>(memory_.size());
}

TBytesLoadedRec TMyMemoryStream::BytesLoadedFromAFile(int32_t /*chunknum*/, int64_t from, int32_t zipnum) {
  GotThisRun = {};
  const auto fail = [&](const std::string& cause) { throw FileError(owner_.fFullFilename, "cannot be read: " + cause); };
  int64_t start, want;
  if (the_lot) {
    start = from;
    want = std::max<int64_t>(0, std::min<int64_t>(kChunkBytes, fcomplete_file_size - start));
  } else {
    start = fMemStartReadingFromByte & ~int64_t{255};
    want = std::max<int64_t>(0, std::min<int64_t>(int64_t{fSpareBufferSize} - 2, fcomplete_file_size - start));
  }
  fGetChunkFrom = start;
  MakeRoom(memory_, static_cast<size_t>(want) + 12);
  memory_.resize(static_cast<size_t>(want) + 12);  // every byte is read or cleared by Finish
  size_t got = 0;
  if (zipnum > 0) {
    // A zipped text is read in chunks like a file, as a stream: memory never follows the size the
    // entry states, and a bad entry fails as a read error.
    try {
      got = LoadFromEntry(zipnum, start, static_cast<size_t>(want));
    } catch (const FileError& e) {
      fail(e.path() == owner_.fFullFilename ? e.cause() : e.what());
    } catch (const std::exception& e) {
      fail(e.what());
    }
  } else {
    Fd f(owner_.file_path_, O_RDONLY);
    if (f.fd < 0) fail(ErrnoText(errno));
    while (got < static_cast<size_t>(want)) {
      const ssize_t r = ::pread(f.fd, memory_.data() + got, static_cast<size_t>(want) - got,
                                static_cast<off_t>(start + static_cast<int64_t>(got)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) fail(ErrnoText(errno));
      if (r == 0) break;  // the file became shorter
      got += static_cast<size_t>(r);
    }
  }
  Finish(got);
  if (the_lot) {
    Last_chunk_ended_at = start + static_cast<int64_t>(got);
    LogF("Last chunk ended at {:08X}, getting from {:08X}: have just read {:06X} bytes", Last_chunk_ended_at, start,
         got);
  }
  return GotThisRun;
}

// ---------------------------------------------------------------- TBufferProcessor

TBufferProcessor::TBufferProcessor(BufferHolder& holder, TTextTagHandler& tag_handler, TBufferProcessorArgs args)
    : fThis_List(args.ListType),
      IsFirstFile(args.IsFirstFile),
      LanguageWithSpecialCharacters(args.LanguageWithSpecialCharacters),
      FileDate(args.FileDate),
      TextualDateAndTime(args.TextualDateAndTime),
      WH(holder),
      fTagHandler(tag_handler),
      fZipnum(args.Zipnum),
      JumpList(args.JumpList) {
  chunk_ = WH.chunk_pool->Take();
  WH.filechanges.Clear();
  WH.codepage_choice = {};
  BufferDetailsRec = {};
  fTagHandler.SetBufferTargets(&BufferDetailsRec.Arr_OfTextMarkersFound, &BufferDetailsRec.SectionStarts);
  codepages_ = ReaderCodePages(WH.text, WH.store.values().ansi_codepage_named);
  system_codepage_ = codepages_.plain;
  fFullFilename = args.FullFilename;
  file_path_ = args.FullFilename;
  if (fZipnum > 0) {
    WH.filechanges.zipped = true;
    std::string archive, entry;
    if (SplitZipFullName(args.FullFilename, archive, entry)) file_path_ = archive;
    try {
      fZipper = &WH.zips.Open(file_path_);
      const size_t index = static_cast<size_t>(fZipnum - 1);
      if (index < fZipper->EntryCount())
        fFullFilename = ZipFileFullFileName(file_path_.string(), fZipper->EntryName(index));
    } catch (const std::exception& e) {
      zip_error_ = e.what();
    }
  }
}

TBufferProcessor::~TBufferProcessor() {
  try {
    if (fOnUpdateAllFileHandledInfo) fOnUpdateAllFileHandledInfo(IsFirstFile);
  } catch (...) {
    // A destructor must not throw; the holder's update is best effort here.
  }
  try {
    WH.chunk_pool->Give(std::move(chunk_));
  } catch (...) {
    // No room to keep them: the buffers are simply freed.
  }
  fTagHandler.SetBufferTargets(nullptr, nullptr);
}

void TBufferProcessor::SetFullFilename(const std::string& name) {
  filename_changed = name != fFullFilename;
  fFullFilename = name;
  if (fZipnum == 0) file_path_ = name;
  FullFilenameChanged();
}

void TBufferProcessor::MeasureFile() {
  file_analysed = false;
  WH.filechanges.file_size = 0;
  fChunksToDo = 0;
  TMyMemoryStream reader(*this, fZipper, static_cast<uint32_t>(SpareBufferSize), StartReadingFromByte,
                         fReadTheWholeFile);
  reader.AnalyseFileSize(fZipnum);
  fChunksToDo = reader.fchunks_altogether;
  WH.filechanges.file_size = reader.fcomplete_file_size;
  if (WH.filechanges.file_size == 0) {
    LogF("SetupTheBuffer failed");
    throw FileError(fFullFilename, "the text is empty (0 bytes)");
  }
  file_analysed = true;
}

void TBufferProcessor::SetupTheBuffer() {
  Last_chunk_ended_at = 0;
  MeasureFile();
  SettingsStore& s = WH.store;
  ftag_clearing_max = s.GetIgnoreTagsSpan();
  Clearing_Excess_Spaces = false;
  Translating_Tags = s.GetTagsTranslateWanted() > 0;
  Retaining_TagFileTags = s.GetTagsWanted() > 0;
  End_Of_Header = s.GetEndOfDocHeader();
  Cutting_Header = !End_Of_Header.empty();
  const auto& t = WH.text;
  Has_ignoreTags = !t.ignore_tag_starts.empty() && t.ignore_tag_starts[0] != 0 && !t.ignore_tag_ends.empty() &&
                   t.ignore_tag_ends[0] != 0;
  Removing_Punctuation = true;
  fMarking_Text_Elements = true;
  wide_allowables = t.allowables.substr(0, std::min(t.allowables.find(u'\0'), size_t{10}));
  if (!t.hyphens_separate_words) wide_allowables.push_back(u'-');
  CheckForCurlyApostrophes(wide_allowables);
  Removing_unwanted_TagFile_Tags = s.GetTagsExcludeWanted() > 0;
  fHandlingOnlyPartsOfTexts = fTagHandler.HandlingOnlyPartsOfText;
  fTagHandler.ClearArrayOfTagsPresent();
  fTagHandler.Codepage = system_codepage_;
  SetupSegmentation();
}

void TBufferProcessor::SetupSegmentation() {
  segment_mode_ = WH.store.GetSegmentWords();
  const std::string& words_file = WH.store.values().user_words_file;
  if (words_file != WH.user_words_file || (!words_file.empty() && !WH.user_words)) {
    WH.user_words.reset();
    WH.user_words_file = words_file;
    // Not a fault of this text: an Error (not a FileError) fails the whole run.
    if (!words_file.empty()) WH.user_words = ReadUserWords(words_file, system_codepage_);
  }
  segment_decided_ = segment_mode_ == SegmentWords::on ? 1 : segment_mode_ == SegmentWords::off ? 0 : -1;
  segment_runs_seen_ = segment_cuts_seen_ = 0;
  // 8-bit chunks are cut only in a single-byte code page that holds letters of such scripts (Thai).
  segment_8bit_ = false;
  std::string high(128, '\0');
  for (size_t b = 0; b < high.size(); ++b) high[b] = static_cast<char>(0x80 + b);
  char16_t decoded[128];
  if (DecodeCodePageTo(high, system_codepage_, decoded) == high.size())
    for (char16_t c : decoded) segment_8bit_ = segment_8bit_ || UnspacedClassOfUnit(c) == UnspacedClass::core;
}

bool TBufferProcessor::ProcessAChunkOfFile(int32_t, int32_t, int32_t) { return false; }

TReadResult TBufferProcessor::ReadAndProcess(int32_t fnum) {
  TMyMemoryStream reader(*this, fZipper, static_cast<uint32_t>(SpareBufferSize), StartReadingFromByte,
                         fReadTheWholeFile);
  WH.run.progress().ProgressLongMessage("..." + ParentAndName(fFullFilename));
  LogF("TEXT FILE {} = {} at {}", fnum, fFullFilename, TimeOfDay());
  if (!file_analysed) MeasureFile();
  const int64_t size = WH.filechanges.file_size;
  reader.fcomplete_file_size = size;
  reader.fchunks_altogether = size / kChunkBytes;
  TReadResult result = TReadResult::done;
  Last_chunk_ended_at = 0;
  ends_inside_word_ = starts_inside_word_ = false;
  try {
    if (fReadTheWholeFile) {
      int32_t i = 0;
      // A stop at the end of the current text (level 1) lets this text finish, so a list made of
      // the texts done never holds half a text.
      while (result == TReadResult::done && WH.run.PanicState() < 2 && Last_chunk_ended_at < size) {
        LogF("{} chunk {} of {} ********", fFullFilename, i + 1, fChunksToDo + 1);
        const int64_t before = Last_chunk_ended_at;
        result = ReadAndProcessChunk(i, fnum, reader);
        if (result != TReadResult::done) break;
        HandleTextStatsAtEndOfBuffer(i + 1, static_cast<int32_t>(fChunksToDo + 1));
        if (size > 0) WH.run.progress().ItemPercent(static_cast<int32_t>(std::min(Last_chunk_ended_at, size) * 100 / size));
        if (Last_chunk_ended_at <= before)  // no progress: never loop on the same bytes
          throw FileError(fFullFilename, "reading stopped: a chunk could not be advanced");
        if (i == fChunksToDo && Last_chunk_ended_at < size) ++fChunksToDo;
        ++i;
      }
    } else if (WH.run.PanicState() == 0) {
      result = ReadAndProcessChunk(0, -1, reader);
    }
  } catch (const std::exception&) {
    LogF("*** ERROR in File {}", fnum);
    LogF("*** file {} may not be wanted", fnum);
    throw;
  }
  LogF("TEXT FILE analysed. Size = {} (whole file = {}) and processed = {}", size,
       fReadTheWholeFile ? "True" : "False", result == TReadResult::done ? "True" : "False");
  return result;
}

void TBufferProcessor::Step(const char* caption, const char* routine) {
  caption_ = caption;
  routine_ = routine;
  LogF("{}: {}", caption, routine);
  WH.run.Yield();
}

template <typename F>
decltype(auto) TBufferProcessor::WithText(F&& f) {
  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  uint16_t* k = fwchar_kinds.data();
  if (CharSize() == 2) return f(static_cast<char16_t*>(start_of_text_), k, n);
  return f(static_cast<char*>(start_of_text_), k, n);
}

TReadResult TBufferProcessor::ReadAndProcessChunk(int32_t chunk, int32_t fnum, TMyMemoryStream& reader) {
  ValidBufferCharacters = 0;
  capitalised_ = false;
  fTagHandler.FileBytePos = Last_chunk_ended_at;
  const int64_t chunk_start = Last_chunk_ended_at;
  const TBytesLoadedRec got = reader.BytesLoadedFromAFile(chunk, Last_chunk_ended_at, fZipnum);
  if (fReadTheWholeFile) Last_chunk_ended_at = reader.Last_chunk_ended_at;
  if (got.loaded <= 0) throw FileError(fFullFilename, "cannot be read: the text became shorter while it was read");
  start_of_text_ = reader.Memory().data();
  bool convert_first = false;
  // A failure in any step names the text and the step; it never passes for a finished text.
  try {
    convert_first = AllocationDone(chunk, reader);
    StartReadingFromByte = reader.fGetChunkFrom;
    if (!convert_first) {
      if (!PreProcessing(chunk)) throw FileError(fFullFilename, fmt::format("{} did not finish", caption_));
      if (starts_inside_word_) DropContinuedWord();
    }
  } catch (const FileError&) {
    fwchar_kinds.clear();
    throw;
  } catch (const std::bad_alloc&) {
    fwchar_kinds.clear();
    throw FileError(fFullFilename, fmt::format("not enough memory for {}", caption_));
  } catch (const std::exception& e) {
    fwchar_kinds.clear();
    throw FileError(fFullFilename, fmt::format("{} failed: {}", caption_, e.what()));
  }
  if (convert_first) {
    fwchar_kinds.clear();
    return TReadResult::convert_first;
  }
  TReadResult result = TReadResult::done;
  lowest_jump_to_ = 0;
  if (JumpList && !JumpList->empty()) {
    lowest_jump_to_ = std::max<int64_t>(1, JumpList->front());
    LogF("Jumping to position {} (hex {:X})", lowest_jump_to_, lowest_jump_to_);
  }
  if (lowest_jump_to_ > 0 && chunk_start != 0) lowest_jump_to_ -= chunk_start;
  if (Last_chunk_ended_at >= lowest_jump_to_ && !ProcessAChunkOfFile(fnum, chunk, static_cast<int32_t>(fChunksToDo)))
    result = TReadResult::stopped;
  fwchar_kinds.clear();
  return result;
}

bool TBufferProcessor::AllocationDone(int32_t chunk, TMyMemoryStream& reader) {
  Step("allocating memory", "AllocationDone");
  const std::span<const uint8_t> bytes(reader.Memory().data(), static_cast<size_t>(reader.GotThisRun.loaded));
  if (chunk == 0) {
    const bool convert_first = DetectTextFormat(bytes);
    // Archives, images, our own list files and binary data in a folder are skipped, not counted.
    const std::string kind = NonTextKind(bytes, FileTypeAnswer{source_format_, 0, 0, bom_length_});
    if (!kind.empty()) throw FileError(fFullFilename, "skipped: not a text (" + kind + ")");
    if (convert_first) return true;
  }
  const size_t skip = chunk == 0 ? std::min(bom_length_, bytes.size()) : 0;
  std::span<const uint8_t> text = bytes.subspan(skip);
  // A chunk that does not reach the end of the text is cut back to a blank (in the bytes of its
  // own encoding) so that no word or character is split; the rest starts the next chunk.
  starts_inside_word_ = ends_inside_word_;
  ends_inside_word_ = false;
  if (fReadTheWholeFile && Last_chunk_ended_at < WH.filechanges.file_size) {
    const Trim trim = TrimChunkToBoundary(text);
    Last_chunk_ended_at -= static_cast<int64_t>(text.size() - trim.keep);
    text = text.first(trim.keep);
    ends_inside_word_ = trim.inside_word;
  }
  if (OnUnicodeDetermined) OnUnicodeDetermined(WH.filechanges.text_format);
  places_start_ = fTagHandler.FileBytePos + static_cast<int64_t>(skip);
  ValidBufferCharacters = ConvertChunkToText(text, chunk);
  WH.run.Yield();
  Step("character kinds", "AllocationDone");
  ComputeCharacterKinds();
  return false;
}

bool TBufferProcessor::DetectTextFormat(std::span<const uint8_t> bytes) {
  T1ChosenFileAlteredFields& fc = WH.filechanges;
  // The first four bytes as a little-endian number, zeros past a shorter text.
  uint8_t first[4] = {};
  std::copy_n(bytes.begin(), std::min<size_t>(4, bytes.size()), first);
  fTextSignature = LoadLE<uint32_t>(first);
  fc.has_html_entities = false;
  const FileTypeAnswer a = FileBufferType(bytes);
  fc.detected_format = a.format;
  fc.byte_swapped = a.format == TOVFileFormat::utf16be;
  const TOVFileFormat format = fc.byte_swapped ? TOVFileFormat::utf16le : a.format;
  fc.text_format = format;
  fc.format_extra = a.extra;
  source_format_ = a.format;
  bom_length_ = a.bom_length;
  // The code page of 8-bit text: the one the settings name, else the detector's when it is sure,
  // else the language's.
  const uint16_t language_cp = codepages_.language;
  const uint16_t named = codepages_.named;
  if (format == TOVFileFormat::codepage8) {
    WH.codepage_choice = ChooseCodePage(bytes.subspan(std::min(bom_length_, bytes.size())), language_cp, named);
  } else {
    WH.codepage_choice = {};
    WH.codepage_choice.codepage = language_cp;
    if (named != 0) WH.codepage_choice.how = CodePageChoice::How::named;
  }
  bool convert_first = false;
  if (format != TOVFileFormat::utf16le) {
    uint8_t options = WH.store.GetConvertTextFileOptions();
    fc.format_detail = a.detail;
    // A zipped text cannot be rewritten on disk, and a failed conversion is not tried again.
    if ((options & 1) && fZipnum == 0 && !conversion_failed_) {
      convert_first = true;
      WH.unicode_mode = true;
      const bool ask_language = format == TOVFileFormat::codepage8 && !fTagHandler.ANSI_Language_Known;
      if ((ask_language || (options & 4)) && !WH.errors_off) {
        WH.run.progress().Pause();
        if (ask_language) {
          if (WH.run.Ask(ResF(Res::OVSaveUsingXAsLanguage, ToUtf8(WH.text.language_name)), Answer::Yes) ==
              Answer::Yes)
            fTagHandler.ANSI_Language_Known = true;
          else
            convert_first = false;
        }
        if (convert_first && (options & 4)) {
          if (WH.run.Ask(fmt::format("Save {} as Unicode (UTF-16)?", fFullFilename), Answer::Yes) == Answer::No)
            convert_first = false;
        }
        WH.run.progress().Resume();
      }
    }
  }
  // An HTML or XML document has its entities replaced.
  if (StartsAsMarkup(bytes, a)) {
    WH.unicode_mode = true;
    fc.has_html_entities = true;
  }
  return convert_first;
}

TBufferProcessor::Trim TBufferProcessor::TrimChunkToBoundary(std::span<const uint8_t> b) const {
  // A line break (code 31 or below) near the end is the best place to cut; then any blank near
  // the end; then any blank at all, so a long word is carried whole into the next chunk. The cut
  // goes back to the start of the blank run it finds, so an empty line is never split between
  // two chunks. Without a blank, the last ASCII character that never joins a word. A chunk with
  // none of these lies inside one word longer than a chunk: it is cut at its end (on a character
  // boundary) and the next chunk begins inside that word.
  const bool wide = TextFormatToWhetherUnicode(source_format_);
  const bool be = source_format_ == TOVFileFormat::utf16be;
  const bool utf8 = source_format_ == TOVFileFormat::utf8;
  const size_t width = wide ? 2 : 1;
  const size_t units = b.size() / width;
  if (units < 2) return {b.size(), false};
  const auto code = [&](size_t u) -> uint32_t { return wide ? Utf16UnitAt(b.data() + 2 * u, be) : b[u]; };
  const auto back_to_run_start = [&](size_t pos) {
    const size_t floor = pos > static_cast<size_t>(kTrimLookBack) ? pos - static_cast<size_t>(kTrimLookBack) : 1;
    while (pos > floor && code(pos - 1) <= 32) --pos;
    return pos * width;
  };
  // Characters counted back from the end: UTF-8 continuation bytes are not characters.
  for (const uint32_t limit : {31u, 32u}) {
    size_t chars = 0;
    for (size_t pos = units - 1; pos > 0; --pos) {
      if (!utf8 || (b[pos] & 0xC0) != 0x80) ++chars;
      if (chars >= static_cast<size_t>(kTrimLookBack)) break;
      if (code(pos) <= limit) return {back_to_run_start(pos), false};
    }
  }
  for (size_t pos = units - 1; pos > 0; --pos)
    if (code(pos) <= 32) return {back_to_run_start(pos), false};
  // No blank (numbers between semicolons, say): the last ASCII character that never joins
  // a word (not a letter, digit or permitted symbol) will do.
  const auto joins = [&](uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           wide_allowables.find(static_cast<char16_t>(c)) != std::u16string::npos;
  };
  // In UTF-16 and UTF-8 a character beyond ASCII that never joins a word (the punctuation of
  // scripts written without spaces) will do as well; a UTF-8 one is read from its first byte.
  const auto never_joins = [&](char32_t c) {
    const uint16_t k = KindOfCodePoint(c);
    return (k & (kind::C1_PUNCT | kind::C1_SPACE | kind::C1_CNTRL)) != 0 &&
           (k & (kind::C1_ALPHA | kind::C1_DIGIT)) == 0 && c != 0xFFFD &&
           (c > 0xFFFF || wide_allowables.find(static_cast<char16_t>(c)) == std::u16string::npos);
  };
  for (size_t pos = units - 1; pos > 0; --pos) {
    const uint32_t c = code(pos);
    if (c < 0x80) {
      if (!joins(c)) return {pos * width, false};
    } else if (wide) {
      if (!IsHigh(static_cast<char16_t>(c)) && !IsLow(static_cast<char16_t>(c)) && never_joins(c))
        return {pos * width, false};
    } else if (utf8 && c >= 0xC0) {
      size_t len = 1;
      if (never_joins(Utf8At(b, pos, len))) return {pos, false};
    }
  }
  // Inside a run of a script written without spaces, the start of its last word by the
  // dictionary, so no false word is made at the cut.
  if ((wide || utf8) && segment_mode_ != SegmentWords::off) {
    const TailText tail = DecodeTail(b, wide, be, 2 * WordSegmenter::kPieceUnits);
    size_t start = tail.units.size();
    while (start > 0 && ClassOfUnitAt(tail.units, start - 1) != UnspacedClass::none) --start;
    if (start < tail.units.size()) {
      std::vector<uint32_t> cuts;
      const std::u16string_view run = std::u16string_view(tail.units).substr(start);
      SegmenterFor(WH.text.lcid).Cuts(run, cuts);
      if (!cuts.empty() && tail.at[start + cuts.back()] > 0) return {tail.at[start + cuts.back()], false};
    }
  }
  // Nothing: the chunk lies inside one word. Cut at the end, keeping a UTF-16 surrogate pair or a
  // UTF-8 sequence whole.
  size_t cut = units;
  if (wide) {
    if (IsHigh(static_cast<char16_t>(code(cut - 1))) && cut >= 2) --cut;
  } else if (utf8) {
    size_t lead = cut - 1;
    while (lead > 0 && (b[lead] & 0xC0) == 0x80 && cut - lead < 4) --lead;
    const uint8_t c = b[lead];
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (lead > 0 && lead + len > cut) cut = lead;
  }
  return {cut * width, true};
}

namespace {

// The 8-bit text of `text` in `codepage`, with the place of each byte: the place of the unit its
// character came from. One call for the whole text when every unit becomes one byte (the usual
// single-byte code page), else one character at a time.
void EncodeWithPlaces(std::u16string_view text, std::span<const uint32_t> places, uint16_t codepage,
                      std::string& out, UninitVector<uint32_t>& out_places) {
  out = EncodeCodePage(text, codepage);
  if (out.size() == text.size()) {
    out_places.assign(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(text.size()));
    return;
  }
  out.clear();
  out_places.clear();
  for (size_t i = 0; i < text.size();) {
    const size_t len = IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]) ? 2 : 1;
    const std::string one = EncodeCodePage(text.substr(i, len), codepage);
    out += one;
    out_places.insert(out_places.end(), one.size(), places[i]);
    i += len;
  }
}

}  // namespace

int32_t TBufferProcessor::ConvertChunkToText(std::span<const uint8_t> bytes, int32_t /*chunk*/) {
  T1ChosenFileAlteredFields& fc = WH.filechanges;
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const bool eight_bit = source_format_ == TOVFileFormat::plain8 || source_format_ == TOVFileFormat::codepage8 ||
                         source_format_ == TOVFileFormat::utf8;
  const uint16_t text_codepage = WH.codepage_choice.codepage;
  unic_str.clear();
  ansi.clear();
  int32_t count = 0;
  const bool as_utf16 = eight_bit && (WH.unicode_mode || WH.text.process_as_unicode);
  const bool wide = as_utf16 || TextFormatToWhetherUnicode(source_format_);
  size_t units = 0;  // decoded UTF-16 units in unic_str
  // Each unit's place in the text's bytes is taken here, from the bytes it was decoded from.
  places_width_ = 1;
  places_table_ = false;
  std::vector<uint32_t> decoded_places;
  if (as_utf16) {
    // Room for every unit plus the closing space and 0; nothing is zero-filled first.
    MakeRoom(unic_str, raw.size() + 2);
    unic_str.resize(raw.size() + 2);
    if (source_format_ == TOVFileFormat::utf8) {
      size_t bad = 0;
      MakeRoom(unit_places, raw.size() + 2);
      unit_places.resize(raw.size() + 2);
      units = DecodeUtf8To(raw, unic_str.data(), &bad, unit_places.data());
      places_table_ = true;
      CountInvalidUtf8(bad);
    } else {
      const uint16_t cp = source_format_ == TOVFileFormat::codepage8 ? text_codepage : system_codepage_;
      units = DecodeCodePageTo(raw, cp, unic_str.data());
      if (units == kNeedsConverter) {
        const std::u16string decoded = DecodeCodePage(raw, cp, nullptr, &decoded_places);
        units = decoded.size();
        unic_str.resize(units + 2);
        std::copy(decoded.begin(), decoded.end(), unic_str.begin());
        unit_places.assign(decoded_places.begin(), decoded_places.end());
        unit_places.resize(units + 2);
        places_table_ = true;
      }
    }
    fc.converted_to_unicode = true;
    fc.text_format = TOVFileFormat::utf16le;
    if (OnUnicodeDetermined) OnUnicodeDetermined(TOVFileFormat::utf16le);
  } else if (eight_bit) {
    MakeRoom(ansi, raw.size() + 1);
    if (source_format_ == TOVFileFormat::plain8) {
      ansi.assign(raw);
    } else {
      // Through UTF-16 into the language's code page; the bytes keep their characters' places.
      size_t bad = 0;
      const std::u16string decoded = source_format_ == TOVFileFormat::codepage8
                                         ? DecodeCodePage(raw, text_codepage, nullptr, &decoded_places)
                                         : DecodeCodePage(raw, 65001, &bad, &decoded_places);
      if (source_format_ == TOVFileFormat::utf8) CountInvalidUtf8(bad);
      EncodeWithPlaces(decoded, decoded_places, system_codepage_, ansi, unit_places);
      bool one_to_one = ansi.size() == raw.size();
      for (size_t i = 0; one_to_one && i < unit_places.size(); ++i) one_to_one = unit_places[i] == i;
      places_table_ = !one_to_one;
      if (places_table_) {
        unit_places.push_back(static_cast<uint32_t>(raw.size()));  // the closing space
        unit_places.push_back(static_cast<uint32_t>(raw.size()));
      }
    }
  } else if (wide) {
    MakeRoom(unic_str, bytes.size() / 2 + 3);
    unic_str.resize(bytes.size() / 2 + 3);
    units = DecodeUtf16To(bytes, source_format_ == TOVFileFormat::utf16be, unic_str.data());
    places_width_ = 2;
    WH.unicode_mode = true;
  }
  if (wide) {
    NulsToSpaces(unic_str.data(), units);
    unic_str[units] = u' ';
    unic_str[units + 1] = u'\0';
    unic_str.resize(units + 2);
    fTagHandler.CharSize = 2;
    start_of_text_ = unic_str.data();
    count = static_cast<int32_t>(units + 1);
    if (places_table_) unit_places[units] = unit_places[units + 1] = static_cast<uint32_t>(raw.size());
  } else {
    fTagHandler.CharSize = 1;
    if (eight_bit) {
      NulsToSpaces(ansi.data(), ansi.size());
      ansi.push_back(' ');
    }
    start_of_text_ = ansi.data();
    count = static_cast<int32_t>(ansi.size());
  }
  if (fc.has_html_entities && fTagHandler.CharSize == 2) {
    // Entities close the text up behind them: the places move with it, so every width needs them.
    const auto n = static_cast<size_t>(count);
    if (!places_table_) {
      MakeRoom(unit_places, n + 1);
      unit_places.resize(n + 1);
      for (size_t i = 0; i <= n; ++i) unit_places[i] = static_cast<uint32_t>(std::min(i * places_width_, raw.size()));
      places_table_ = true;
    }
    fTagHandler.ReplaceHtmlEntities(unic_str.data(), n, unit_places.data());
  }
  return count;
}

TChunkPlaces TBufferProcessor::ChunkPlaces() const {
  if (!places_table_) return {places_start_, places_width_};
  return {places_start_, std::span<const uint32_t>(unit_places.data(), unit_places.size())};
}

void TBufferProcessor::CountInvalidUtf8(size_t replaced) {
  if (replaced == 0) return;
  int32_t& total = WH.filechanges.invalid_utf8_replaced;
  total = static_cast<int32_t>(std::min<int64_t>(int64_t{total} + static_cast<int64_t>(replaced), INT32_MAX));
  LogF("{}: {} invalid UTF-8 sequences read as U+FFFD", fFullFilename, replaced);
}

void TBufferProcessor::ComputeCharacterKinds() {
  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  MakeRoom(fwchar_kinds, n + 2);
  fwchar_kinds.resize(n + 2);  // every entry is written below
  fwchar_kinds[n] = fwchar_kinds[n + 1] = 0;
  if (CharSize() == 2) {
    ComputeKindsUtf16(std::u16string_view(static_cast<const char16_t*>(start_of_text_), n), fwchar_kinds.data());
    if (LanguageWithSpecialCharacters)
      SetZeroWidthJoiners(static_cast<const char16_t*>(start_of_text_), fwchar_kinds.data(), n);
  } else {
    ComputeKinds8(std::string_view(static_cast<const char*>(start_of_text_), n), system_codepage_,
                  fwchar_kinds.data());
  }
  fWCharKindsEnd = n + 1;
}

TChunkBuffers TBufferProcessor::TakeChunkBuffers() {
  TChunkBuffers out = std::move(chunk_);
  chunk_ = WH.chunk_pool->Take();
  start_of_text_ = nullptr;
  ValidBufferCharacters = 0;
  fWCharKindsEnd = 0;
  return out;
}

bool TBufferProcessor::DoPreTagPreProcessing(int32_t chunk) {
  Step("pre-processing", "DoPreTagPreProcessing");
  fHeaderLengthInChars = 0;
  if (fHandlingOnlyPartsOfTexts) {
    Step("checking within text", "DoPreTagPreProcessing");
    WithText([&](auto* t, uint16_t* k, size_t n) { fTagHandler.HandleOnlyPartsOfText(t, k, n); });
  }
  if (chunk == 0 && Cutting_Header) {
    Step("cutting header", "DoPreTagPreProcessing");
    if (CutHeader()) WH.store.IncTimesEndOfTextHeaderCut();
  }
  Step("text segments", "DoPreTagPreProcessing");
  WithText([&](auto* t, uint16_t* k, size_t n) { fTagHandler.CheckBufferForTextMarkerTags(t, k, ftag_clearing_max, n); });
  const std::u16string& mwu = WH.store.GetWordListClusterTag();
  if (!mwu.empty()) {
    Step("mwu clusters", "DoPreTagPreProcessing");
    JoinMultiWordUnits(mwu);
  }
  return true;
}

bool TBufferProcessor::PreProcessing(int32_t chunk) {
  if (!DoPreTagPreProcessing(chunk)) return false;
  const char* routine = "PreProcessing";
  if (Removing_unwanted_TagFile_Tags) {
    Step("removing unwanted tagfile tags", routine);
    WithText([&](auto* t, uint16_t* k, size_t n) {
      fTagHandler.CheckBufferForTagFileMarkup(TTagHandleOperation::ttho_exclude, false, n, t, k, ftag_clearing_max);
    });
  }
  // Kept tags are found before the ignored tags are blanked (which would take them too); in an
  // index run with section tags the same pass also notes where the sections start.
  if (Retaining_TagFileTags || Retaining_Section_Starts) {
    Step(Retaining_Section_Starts ? "tags to retain with sections file" : "tags to retain file", routine);
    WithText([&](auto* t, uint16_t* k, size_t n) {
      fTagHandler.CheckBufferForTagFileMarkup(TTagHandleOperation::ttho_keep, Retaining_Section_Starts, n, t, k,
                                              ftag_clearing_max);
    });
  }
  if (Translating_Tags) {
    Step("translation tags", routine);
    WithText([&](auto* t, uint16_t* k, size_t n) { fTagHandler.CheckBufferForTranslationTags(t, k, n); });
  }
  if (Has_ignoreTags) {
    const bool blank = Blank_or_Mark_Ignores == TBlankOrMarkIgnores::ign_blank_them;
    Step(blank ? "blanking out <*>" : "marking unwanted tags", routine);
    const auto& starts = WH.text.ignore_tag_starts;
    const auto& ends = WH.text.ignore_tag_ends;
    for (size_t p = 0; p < 6 && p < starts.size() && starts[p] != 0; ++p) {
      const char16_t on = starts[p];
      const char16_t off = p < ends.size() ? ends[p] : u'\0';
      WithText([&](auto* t, uint16_t* k, size_t n) {
        if (blank) fTagHandler.BlankUnwantedTags(on, off, t, k, n, ftag_clearing_max);
        else fTagHandler.MarkUnwantedTags(on, off, t, k, n, ftag_clearing_max);
      });
    }
  }
  Step("permitted symbols", routine);
  HandleAllowables();
  if (Removing_Punctuation) {
    Step("filtering punctuation", routine);
    if (Capitalising_With_Punctuation && CharSize() == 2 && !fwchar_kinds.empty()) {
      BlankPunctuationAndCapitalise();
    } else {
      WithText([&](auto* t, uint16_t* k, size_t n) {
        fTagHandler.BlankOutMidWordPunctuation(t, k, kind::C1_PUNCT, kind::C1_ALPHA | kind::C1_DIGIT, n);
      });
    }
  }
  if (segment_decided_ != 0) {
    Step("cutting unspaced scripts", routine);
    SegmentUnspacedScripts();
  }
  const bool result = PreProcessingDone();
  if (result) {
    BufferDetailsRec.HasMediaTags = fTagHandler.HasMediaTags;
    BufferDetailsRec.HasSectionTags = fTagHandler.HasSectionTags;
  }
  return result;
}

void TBufferProcessor::HandleAllowables() {
  if (fwchar_kinds.empty()) return;
  WithText([&](auto* t, uint16_t* k, size_t n) {
    using Ch = std::remove_pointer_t<decltype(t)>;
    HandleMiddleCharsInNumbers(t, k, n, WH.text.number_middle_chars);
    std::basic_string<Ch> allowed;
    if constexpr (sizeof(Ch) == 2) {
      allowed = wide_allowables;
    } else {
      // Symbols the code page lacks are left out rather than turned into "?".
      for (char16_t c : wide_allowables) {
        const std::string e = EncodeCodePage(std::u16string(1, c), system_codepage_);
        if (e.size() == 1 && (e[0] != '?' || c == u'?')) allowed.push_back(e[0]);
      }
    }
    HandleMiddleChars<Ch>(t, k, n, allowed, WH.text.allowed_at_end, WH.text.allowed_at_start);
  });
}

void TBufferProcessor::SegmentUnspacedScripts() {
  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  if (n == 0 || fwchar_kinds.empty()) return;
  std::u16string_view text;
  if (CharSize() == 2) {
    text = std::u16string_view(static_cast<const char16_t*>(start_of_text_), n);
  } else {
    // One byte is one character of the code page: positions stay the same.
    if (!segment_8bit_) return;
    segment_text_.resize(n);
    if (DecodeCodePageTo(std::string_view(static_cast<const char*>(start_of_text_), n), system_codepage_,
                         segment_text_.data()) != n)
      return;
    text = segment_text_;
  }
  FindUnspacedRuns(text, fwchar_kinds.data(), segment_runs_);
  if (segment_runs_.empty()) return;
  CutUnspacedRuns(text, segment_runs_, SegmenterFor(WH.text.lcid), segment_cuts_, WH.user_words.get());
  if (segment_decided_ < 0) {
    // Decided by what the text has shown so far; once that is enough runs, for the rest of the
    // text, so its chunks agree. A few runs (a name quoted in an English text) decide nothing.
    segment_runs_seen_ += segment_runs_.size();
    segment_cuts_seen_ += segment_cuts_.size();
    const bool cut = LooksUnsegmented(segment_runs_seen_, segment_cuts_seen_);
    LogF("{}: {} runs of unspaced scripts, {} cuts: {}", fFullFilename, segment_runs_seen_, segment_cuts_seen_,
         cut ? "cut into words" : "spaced already, left as it is");
    if (segment_runs_seen_ >= kSegmentSampleRuns) segment_decided_ = cut ? 1 : 0;
    if (!cut) return;
  }
  MarkWordStarts(fwchar_kinds.data(), n, segment_runs_, segment_cuts_);
}

void TBufferProcessor::DropContinuedWord() {
  // The word was counted, cut at the last chunk's end, as one over-long word; its rest here is
  // no word of its own.
  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  if (fwchar_kinds.empty()) return;
  const size_t rest = ContinuedWordLength(fwchar_kinds.data(), n);
  std::fill_n(fwchar_kinds.data(), rest, kind::KIND_NONE);
}

void TBufferProcessor::CutLowerCaseWords() {
  if (fwchar_kinds.empty()) return;
  CutLowerCaseKinds(fwchar_kinds.data(), static_cast<size_t>(std::max(0, ValidBufferCharacters)));
}

void TBufferProcessor::BlankPunctuationAndCapitalise() {
  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  char16_t* t = static_cast<char16_t*>(start_of_text_);
  uint16_t* k = fwchar_kinds.data();
  // Both steps go piece by piece, so the upper-casing finds each piece still in the cache. The
  // blanking reads only kinds (never changed here), and a piece never ends between the two units
  // of a surrogate pair, so the result is that of the two steps over the whole chunk in turn.
  constexpr size_t kPiece = 8192;
  for (size_t a = 0; a < n;) {
    size_t b = std::min(n, a + kPiece);
    if (b < n && IsHigh(t[b - 1])) ++b;
    // Blanking looks at positions 1 .. n-2, each with its two neighbours.
    const size_t lo = std::max<size_t>(a, 1);
    const size_t hi = std::min(b, n - 1);
    if (lo < hi)
      fTagHandler.BlankOutMidWordPunctuation(t + lo - 1, k + lo - 1, kind::C1_PUNCT, kind::C1_ALPHA | kind::C1_DIGIT,
                                             hi - lo + 2);
    UpperCaseInPlace(std::span<char16_t>(t + a, b - a), WH.text.lcid);
    a = b;
  }
  capitalised_ = true;
}

void TBufferProcessor::Capitalise() {
  const size_t n = static_cast<size_t>(std::max(0, ValidBufferCharacters));
  if (n == 0 || capitalised_) return;
  capitalised_ = true;
  if (CharSize() == 2) UpperCaseInPlace(std::span<char16_t>(static_cast<char16_t*>(start_of_text_), n), WH.text.lcid);
  else UpperCaseInPlace8(std::span<char>(static_cast<char*>(start_of_text_), n), system_codepage_, WH.text.lcid);
}

void TBufferProcessor::JoinMultiWordUnits(const std::u16string& tag) {
  if (fwchar_kinds.empty() || tag.empty()) return;
  const std::u16string closing = SameTagButSwitchedOff(tag);
  WithText([&](auto* t, uint16_t* k, size_t n) {
    using Ch = std::remove_pointer_t<decltype(t)>;
    const auto open_w = ToWidth<Ch>(tag, system_codepage_);
    const auto close_w = ToWidth<Ch>(closing, system_codepage_);
    JoinMultiWordUnitKinds<Ch>(t, k, n, open_w, close_w, ftag_clearing_max);
  });
}

bool TBufferProcessor::CutHeader() {
  const std::vector<std::u16string> ends = SplitEndStrings(End_Of_Header);
  if (ends.empty() || fwchar_kinds.empty()) return false;
  return WithText([&](auto* t, uint16_t* k, size_t n) -> bool {
    using Ch = std::remove_pointer_t<decltype(t)>;
    // One upper-cased copy of the chunk, searched for each upper-cased end string in turn.
    std::basic_string<Ch> upper(t, n);
    if constexpr (sizeof(Ch) == 2) UpperCaseInPlace(std::span<char16_t>(upper.data(), n), WH.text.lcid);
    else UpperCaseInPlace8(std::span<char>(upper.data(), n), system_codepage_, WH.text.lcid);
    for (const std::u16string& e : ends) {
      const std::basic_string<Ch> pattern = ToWidth<Ch>(UpperCased(e, WH.text.lcid), system_codepage_);
      const size_t at = FindIn<Ch>(upper.data(), n, 0, pattern);
      if (at >= n) continue;
      const size_t cut = at + pattern.size() - 1;  // up to, not including, the last character
      for (size_t i = 0; i < cut; ++i) {
        t[i] = Ch(' ');
        k[i] = kind::KIND_NONE;
      }
      fHeaderLengthInChars = static_cast<int32_t>(cut);
      return true;
    }
    return false;
  });
}

// ---------------------------------------------------------------- conversion on disk

bool TBufferProcessor::HandleDelayedMidStreamFileConversion(std::filesystem::path* folder) {
  const uint8_t options = WH.store.GetConvertTextFileOptions();
  try {
    if (fZipnum > 0) throw Error(fFullFilename + ": a text inside a zip archive cannot be converted on disk");
    std::filesystem::path target = file_path_;
    if (options & 2) {
      const std::filesystem::path dir = TempFolder() / std::string(ResourceString(Res::OVTemp));
      std::filesystem::create_directories(dir);
      const std::filesystem::path copy = dir / file_path_.filename();
      std::filesystem::copy_file(file_path_, copy, std::filesystem::copy_options::overwrite_existing);
      WH.filechanges.copied_to_temp = true;
      if (folder) *folder = dir;
      SetFullFilename(copy.string());
      target = copy;
    }
    ConvertToUtf16Options convert;
    convert.codepages = codepages_;
    convert.chosen_codepage = WH.codepage_choice.codepage;
    convert.stop = &WH.run.cancel();
    const ConvertToUtf16Result done = ConvertTextFileToUtf16(target, convert);
    if (done.converted && !(options & 2)) {
      WH.run.Report(fmt::format("{}: converted to UTF-16; the original is kept as {}", fFullFilename,
                                done.original.string()));
    }
    WH.filechanges.converted_to_unicode = true;
    file_analysed = false;
    return true;
  } catch (const std::exception& e) {
    // The retry reads the text as it stands and never asks for conversion again.
    conversion_failed_ = true;
    file_analysed = false;
    WH.run.Report(std::string("conversion to UTF-16 failed, the text is read as it is: ") + e.what());
    return false;
  }
}

}  // namespace orvel
