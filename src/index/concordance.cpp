#include "index/concordance.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>

#include <fmt/format.h>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/spill_records.h"
#include "platform/word_segmenter.h"
#include "platform/zip_archive.h"
#include "text/entities.h"
#include "text/format_detect.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

const char* const kMoved = "the words are no longer where the index has them (the text has changed since indexing)";
// A zipped text is read whole once to show its lines; a larger one is not shown.
constexpr uint64_t kMaxZippedText = uint64_t{512} << 20;
// A sentence or paragraph shown as context reaches at most this many tokens each way.
constexpr int64_t kMaxContextTokens = 400;
// Lines and columns: a count of characters is kept every so many bytes of a text.
constexpr uint64_t kCheckpointBytes = 65536;

bool IsLowSurrogate(char16_t c) { return (c & 0xFC00) == 0xDC00; }
bool IsHighSurrogate(char16_t c) { return (c & 0xFC00) == 0xD800; }

std::u16string Flat(std::u16string_view v) {
  std::u16string s(v);
  for (auto& c : s)
    if (c == u'\n' || c == u'\r' || c == u'\t' || c == 0 || c == u'\f' || c == u'\v') c = u' ';
  return s;
}

std::u16string Trimmed16(std::u16string s) {
  const auto blank = [](char16_t c) { return c == u' '; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t a = 0;
  while (a < s.size() && blank(s[a])) ++a;
  return s.substr(a);
}

std::u16string LastChars(std::u16string_view s, size_t n) {
  size_t at = s.size();
  size_t got = 0;
  while (at > 0 && got < n) {
    --at;
    if (!IsLowSurrogate(s[at])) ++got;
  }
  return std::u16string(s.substr(at));
}

std::u16string FirstChars(std::u16string_view s, size_t n) {
  size_t at = 0, got = 0;
  while (at < s.size() && got < n) {
    ++at;
    if (at < s.size() && IsLowSurrogate(s[at])) ++at;
    ++got;
  }
  return std::u16string(s.substr(0, at));
}

bool IsWide(const FileTypeAnswer& a) {
  return a.format == TOVFileFormat::utf16le || a.format == TOVFileFormat::utf16be;
}

}  // namespace

// A text opened once: its format from the first bytes (as the reading decided it); windows around
// positions are read when needed, so a long text is never held whole (a zipped one is).
struct TConcordance::Source {
  bool usable = false;
  std::string why;  // why it cannot be shown
  std::string path;
  std::vector<uint8_t> whole;  // a zipped text's bytes
  bool zipped = false;
  uint64_t size = 0;
  FileTypeAnswer format;
  uint16_t codepage = 1252;  // for 8-bit texts
  bool single_byte = true;   // the code page has one byte a character
  bool entities = false;     // the reading replaced its character entities
  bool lines_ready = false;
  std::vector<uint64_t> line_starts;                          // byte of each line's first character
  std::vector<std::pair<uint64_t, uint64_t>> checkpoints;     // (byte, characters since its line began)

  // The text's descriptor while its lines are being made: the concordance keeps only the text
  // it is reading open (hits come text by text), so any number of texts can be shown.
  mutable int fd = -1;
  // Walking the hits in index order the reads move forward through the text: they are served
  // from a block read ahead, not a read of the file each.
  bool read_ahead = false;
  mutable std::vector<uint8_t> block;
  mutable uint64_t block_from = 0;
  ~Source() { Close(); }
  void Close() const {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::vector<uint8_t>().swap(block);
  }

  // Bytes [from, to) of the file into `b` (fewer at its end).
  void ReadFile(uint64_t from, uint64_t to, std::vector<uint8_t>& b) const {
    b.resize(to - from);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      b.clear();
      return;
    }
    size_t got = 0;
    while (got < b.size()) {
      const ssize_t n = ::pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    b.resize(got);
  }

  // Bytes [from, to) of the text (fewer at its end).
  std::vector<uint8_t> Read(uint64_t from, uint64_t to) const {
    constexpr uint64_t kBlock = uint64_t{1} << 20;
    to = std::min(to, size);
    if (to <= from) return {};
    if (zipped) return {whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to)};
    if (read_ahead && to - from <= kBlock / 2) {
      if (from < block_from || to > block_from + block.size()) {
        block_from = from;
        ReadFile(from, std::min(size, from + kBlock), block);
      }
      if (from >= block_from && to <= block_from + block.size())
        return {block.begin() + static_cast<std::ptrdiff_t>(from - block_from),
                block.begin() + static_cast<std::ptrdiff_t>(to - block_from)};
    }
    std::vector<uint8_t> b;
    ReadFile(from, to, b);
    return b;
  }

  // Characters in bytes [from, to), which start on a character.
  uint64_t CountChars(uint64_t from, uint64_t to) const {
    const std::vector<uint8_t> b = Read(from, to);
    uint64_t n = 0;
    if (IsWide(format)) {
      const bool be = format.format == TOVFileFormat::utf16be;
      for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const auto u = Utf16UnitAt(&b[i], be);
        n += !IsLowSurrogate(u);
      }
    } else if (format.format == TOVFileFormat::codepage8 && !single_byte) {
      n = DecodeCodePage(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), codepage).size();
    } else if (format.format == TOVFileFormat::codepage8) {
      n = b.size();
    } else {
      for (uint8_t c : b) n += (c & 0xC0) != 0x80;
    }
    return n;
  }

  // Finds where every line begins, and a count of characters every kCheckpointBytes.
  void IndexLines() {
    lines_ready = true;
    const uint64_t bom = format.bom_length;
    line_starts.assign(1, bom);
    checkpoints.clear();
    const bool wide = IsWide(format);
    const bool be = format.format == TOVFileFormat::utf16be;
    const bool counted = !(format.format == TOVFileFormat::codepage8 && !single_byte);
    uint64_t chars = 0;  // since the current line began
    constexpr uint64_t kBlock = uint64_t{1} << 20;
    for (uint64_t at = bom; at < size;) {
      const std::vector<uint8_t> b = Read(at, std::min(size, at + kBlock));
      if (b.empty()) break;
      const size_t step = wide ? 2 : 1;
      size_t i = 0;
      for (; i + step <= b.size(); i += step) {
        const uint64_t pos = at + i;
        if (counted && (pos - bom) % kCheckpointBytes == 0) checkpoints.emplace_back(pos, chars);
        uint32_t c;
        if (wide) c = Utf16UnitAt(&b[i], be);
        else c = b[i];
        if (c == u'\n') {
          line_starts.push_back(pos + step);
          chars = 0;
        } else if (wide ? !IsLowSurrogate(static_cast<char16_t>(c)) : (format.format == TOVFileFormat::codepage8 || (c & 0xC0) != 0x80)) {
          ++chars;
        }
      }
      at += i;
      if (i == 0) break;
    }
  }

  std::pair<int64_t, int64_t> LineAndColumn(int64_t position) {
    if (!lines_ready) IndexLines();
    const auto pos = static_cast<uint64_t>(std::max<int64_t>(0, position));
    const auto it = std::upper_bound(line_starts.begin(), line_starts.end(), pos);
    const auto line = static_cast<int64_t>(it - line_starts.begin());
    const uint64_t start = line > 0 ? *(it - 1) : 0;
    // From the last count of characters inside this line, or from the line's start.
    uint64_t from = start, chars = 0;
    const auto cp = std::upper_bound(checkpoints.begin(), checkpoints.end(), std::make_pair(pos, UINT64_MAX));
    if (cp != checkpoints.begin() && std::prev(cp)->first > start) {
      from = std::prev(cp)->first;
      chars = std::prev(cp)->second;
    }
    return {std::max<int64_t>(1, line), static_cast<int64_t>(chars + CountChars(from, pos)) + 1};
  }
};

// Decoded text of a stretch of bytes, with the place of every unit.
struct TConcordance::Window {
  int64_t from = 0;
  std::u16string text;
  std::vector<uint32_t> places;  // each unit's offset from `from`, then the end

  int64_t At(size_t u) const { return from + static_cast<int64_t>(places[u]); }
  // The unit that begins exactly at `pos`; npos when none does.
  size_t UnitAt(int64_t pos) const {
    if (pos < from || text.empty()) return std::u16string::npos;
    const auto off = static_cast<uint64_t>(pos - from);
    const auto it = std::lower_bound(places.begin(), places.end() - 1, off);
    if (it == places.end() - 1 || *it != off) return std::u16string::npos;
    return static_cast<size_t>(it - places.begin());
  }
};

namespace {

// Decodes bytes [from, to) of a text as its reading did, cut back to whole characters.
template <typename SourceT, typename WindowT>
WindowT DecodeWindow(const SourceT& s, int64_t from, int64_t to, const TEntityRecList& entities) {
  WindowT w;
  const auto bom = static_cast<int64_t>(s.format.bom_length);
  from = std::max(from, bom);
  to = std::min(to, static_cast<int64_t>(s.size));
  if (to <= from) {
    w.from = from;
    w.places.assign(1, 0);
    return w;
  }
  if (IsWide(s.format)) {
    if ((from - bom) % 2 != 0) ++from;
    const std::vector<uint8_t> b = s.Read(static_cast<uint64_t>(from), static_cast<uint64_t>(to));
    const bool be = s.format.format == TOVFileFormat::utf16be;
    size_t first = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
      const auto u = Utf16UnitAt(&b[i], be);
      if (w.text.empty() && IsLowSurrogate(u)) {
        first = i + 2;  // the rest of a pair that began before the window
        continue;
      }
      w.text.push_back(u);
      w.places.push_back(static_cast<uint32_t>(i - first));
    }
    if (!w.text.empty() && IsHighSurrogate(w.text.back())) {
      w.text.pop_back();
      w.places.pop_back();
    }
    w.from = from + static_cast<int64_t>(first);
    w.places.push_back(w.text.empty() ? 0 : w.places.back() + 2);
  } else {
    // A multi-byte code page is decoded from a byte that is a character of its own (below 0x40:
    // never the second byte of a character), up to 256 bytes before the window.
    int64_t start = from;
    const bool utf8 = s.format.format != TOVFileFormat::codepage8;
    if (!utf8 && !s.single_byte) start = std::max(bom, from - 256);
    const std::vector<uint8_t> b = s.Read(static_cast<uint64_t>(start), static_cast<uint64_t>(to) + 3);
    size_t skip = static_cast<size_t>(from - start);
    if (utf8) {
      while (skip < b.size() && (b[skip] & 0xC0) == 0x80) ++skip;  // not in the middle of a character
    } else if (!s.single_byte) {
      size_t safe = 0;
      for (size_t k = 0; k < skip && k < b.size(); ++k)
        if (b[k] < 0x40) safe = k;
      skip = safe;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(b.data()) + std::min(skip, b.size()),
                                 b.size() - std::min(skip, b.size()));
    w.text = DecodeCodePage(bytes, utf8 ? 65001 : s.codepage, nullptr, &w.places);
    w.from = start + static_cast<int64_t>(skip);
    // Units from bytes before the window (a code page's safe start) or past its end go.
    const auto limit = static_cast<uint32_t>(to - w.from);
    size_t keep = 0;
    while (keep < w.text.size() && w.places[keep] < limit) ++keep;
    const uint32_t end = keep < w.places.size() ? w.places[keep] : limit;
    w.text.resize(keep);
    w.places.resize(keep);
    w.places.push_back(end);
    const auto lead = static_cast<uint32_t>(std::max<int64_t>(0, from - w.from));
    size_t drop = 0;
    while (drop < w.text.size() && w.places[drop] < lead) ++drop;
    if (drop > 0) {
      w.text.erase(0, drop);
      w.places.erase(w.places.begin(), w.places.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }
  if (s.entities && !w.text.empty()) {
    // As the reading did: an entity becomes its character, standing where the entity began.
    const size_t n = w.text.size();
    ReplaceEntitiesInPlace(w.text.data(), n, entities, w.places.data());
    size_t len = n;
    while (len > 0 && w.text[len - 1] == 0) --len;
    w.text.resize(len);
    const uint32_t end = w.places[n];
    w.places.resize(len);
    w.places.push_back(end);
  }
  return w;
}

}  // namespace

std::optional<TConcordSortKey> ConcordSortKeyFromName(std::string_view name) {
  static const char* const kNames[] = {"L3", "L2", "L1", "R1", "R2", "R3"};
  std::string up(name);
  for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (int k = 0; k < 6; ++k) {
    if (up == kNames[k]) return static_cast<TConcordSortKey>(k);
  }
  return std::nullopt;
}

std::string IndexTextName(const TIndexHandler& index, int32_t file_number) {
  const size_t k = static_cast<size_t>(std::max(0, file_number - 1));
  return k < index.Stats().Count() ? ToUtf8(index.Stats().FullName(k)) : fmt::format("text {}", file_number);
}

TConcordance::TConcordance(TIndexHandler& index, std::u16string_view query, TConcordHits hits,
                           const TQueryOptions& options)
    : index_(index),
      lcid_(index.TextSettings().lcid),
      entities_(EntityListFor(index.Store() != nullptr ? index.Store()->values().entity_file : std::string{})) {
  // An 8-bit index keeps its words as bytes of the language's code page: matched against the
  // text as characters.
  if (!index_.Unicode()) {
    try {
      narrow_ = LanguageForLcid(lcid_).ansi_codepage;
    } catch (const std::exception&) {
    }
    if (narrow_ == 0) narrow_ = 1252;
  }
  query_ = std::make_unique<TQuery>(index_, query, options);
  query_->SetFormReader([this](int64_t token) { return FormAt(token); });
  const size_t texts = index_.Stats().Count();
  sources_.resize(texts);
  tried_.assign(texts, false);
  // Names relative to the folder all texts share (a single text: its own folder).
  std::vector<std::string> full(texts);
  for (size_t k = 0; k < texts; ++k) full[k] = ToUtf8(index_.Stats().FullName(k));
  size_t common = std::string::npos;
  for (const auto& f : full) {
    const size_t slash = f.rfind('/');
    const size_t dir = slash == std::string::npos ? 0 : slash + 1;
    if (common == std::string::npos) {
      common = dir;
      continue;
    }
    size_t n = 0;
    while (n < common && n < dir && full[0][n] == f[n]) ++n;
    while (n > 0 && full[0][n - 1] != '/') --n;
    common = n;
  }
  names_.resize(texts);
  for (size_t k = 0; k < texts; ++k) names_[k] = common == std::string::npos ? full[k] : full[k].substr(common);
  if (hits == TConcordHits::held) {
    const bool whole = query_->Walk([&](int64_t first, int64_t tokens) {
      const TTokensFileRec rec = index_.IndexTokenRecFromN(first);
      hits_.push_back(TJumpTo{rec.file_number - 1, static_cast<int64_t>(rec.file_byte_position), first});
      spans_.push_back(tokens);
      return true;
    });
    if (!whole) {
      hits_.clear();
      spans_.clear();
    }
  }
  found_ = hits_.size();
  order_.resize(hits_.size());
  std::iota(order_.begin(), order_.end(), size_t{0});
}

TConcordance::~TConcordance() = default;

std::vector<int64_t> TConcordance::HitsPerText() const {
  std::vector<int64_t> n(index_.Stats().Count(), 0);
  for (const TJumpTo& h : hits_)
    if (h.text >= 0 && static_cast<size_t>(h.text) < n.size()) ++n[static_cast<size_t>(h.text)];
  return n;
}

const std::string& TConcordance::TextName(int32_t text) {
  static const std::string kUnknown;
  if (text < 0 || static_cast<size_t>(text) >= names_.size()) {
    names_.resize(std::max<size_t>(names_.size(), static_cast<size_t>(std::max(0, text)) + 1));
    if (text < 0) return kUnknown;
    names_[static_cast<size_t>(text)] = fmt::format("text {}", text + 1);
  }
  return names_[static_cast<size_t>(text)];
}

void TConcordance::Thin(size_t sample, uint64_t seed) {
  if (sample >= hits_.size()) return;
  // Selection sampling: each hit is kept with the chance that leaves exactly `sample` in the
  // end, in one pass and in index order; the generator is fully defined, so a seed gives the
  // same hits everywhere.
  std::mt19937_64 random(seed);
  std::vector<TJumpTo> kept;
  std::vector<int64_t> kept_spans;
  kept.reserve(sample);
  size_t needed = sample;
  for (size_t i = 0; i < hits_.size() && needed > 0; ++i) {
    if (random() % (hits_.size() - i) < needed) {
      kept.push_back(hits_[i]);
      kept_spans.push_back(spans_[i]);
      --needed;
    }
  }
  hits_ = std::move(kept);
  spans_ = std::move(kept_spans);
  order_.resize(hits_.size());
  std::iota(order_.begin(), order_.end(), size_t{0});
  for (auto& r : ranks_) r.clear();
}

const std::vector<uint32_t>& TConcordance::RanksOf(int key) {
  auto& ranks = ranks_[static_cast<size_t>(key)];
  if (!ranks.empty() || hits_.empty()) return ranks;
  // The word at the key's place for every hit (none outside the hit's text), then each distinct
  // word's collation key once, and the hits get the words' ranks: sorting compares numbers.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  std::vector<uint32_t> types(hits_.size(), kNone);
  for (size_t h = 0; h < hits_.size(); ++h) {
    const int64_t off = key < 3 ? -(3 - key) : spans_[h] - 1 + (key - 2);
    const int64_t i = hits_[h].token_place + off;
    if (i < 0 || i >= index_.TotalTokensInIndex()) continue;
    const auto r = index_.IndexTokenRecFromN(i);
    if (r.file_number == hits_[h].text + 1) types[h] = r.Type();
  }
  std::vector<uint32_t> distinct(types);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (!distinct.empty() && distinct.back() == kNone) distinct.pop_back();
  Collator coll(lcid_, false);
  std::vector<std::string> keys(distinct.size());
  for (size_t d = 0; d < distinct.size(); ++d)
    if (const auto w = index_.WordFromWordType(distinct[d])) keys[d] = coll.SortKey(*w);
  std::vector<size_t> by_key(distinct.size());
  std::iota(by_key.begin(), by_key.end(), size_t{0});
  std::stable_sort(by_key.begin(), by_key.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  // Rank 0 is "no word" (sorts first); equal keys share a rank.
  std::vector<uint32_t> rank_of(distinct.size());
  uint32_t rank = 0;
  for (size_t k = 0; k < by_key.size(); ++k) {
    if (k == 0 || keys[by_key[k]] != keys[by_key[k - 1]]) ++rank;
    rank_of[by_key[k]] = rank;
  }
  ranks.resize(hits_.size());
  for (size_t h = 0; h < hits_.size(); ++h) {
    if (types[h] == kNone) {
      ranks[h] = 0;
      continue;
    }
    const size_t d = static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), types[h]) - distinct.begin());
    ranks[h] = rank_of[d];
  }
  return ranks;
}

void TConcordance::Sort(std::span<const TConcordSortKey> keys, size_t first) {
  std::iota(order_.begin(), order_.end(), size_t{0});
  if (keys.empty() || hits_.empty()) return;
  std::vector<const std::vector<uint32_t>*> by;
  for (TConcordSortKey k : keys) by.push_back(&RanksOf(static_cast<int>(k)));
  const auto less = [&](size_t a, size_t b) {
    for (const auto* r : by) {
      if ((*r)[a] != (*r)[b]) return (*r)[a] < (*r)[b];
    }
    return a < b;  // ties keep index order
  };
  if (first > 0 && first < order_.size()) {
    std::partial_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(first), order_.end(), less);
  } else {
    std::sort(order_.begin(), order_.end(), less);
  }
}

void TConcordance::Leave(int32_t text, const std::string& why) {
  auto& entry = left_out_[text];
  if (entry.first.empty()) entry.first = why;
  ++entry.second;
}

size_t TConcordance::LeftOut() const {
  size_t n = 0;
  for (const auto& [text, entry] : left_out_) n += entry.second;
  return n;
}

std::vector<std::string> TConcordance::LeftOutWarnings() const {
  std::vector<std::string> out;
  for (const auto& [text, entry] : left_out_) {
    const std::string name = text >= 0 && static_cast<size_t>(text) < names_.size()
                                 ? names_[static_cast<size_t>(text)]
                                 : fmt::format("text {}", text + 1);
    out.push_back(fmt::format("{}: {} {} left out: {}", name, entry.second, entry.second == 1 ? "line" : "lines",
                              entry.first));
  }
  return out;
}

TConcordance::Source* TConcordance::SourceOf(int32_t text, std::string& why_not) {
  const size_t k = static_cast<size_t>(text);
  if (text < 0 || k >= sources_.size()) {
    why_not = "the index names no such text";
    return nullptr;
  }
  if (!tried_[k]) {
    tried_[k] = true;
    auto src = std::make_unique<Source>();
    const std::string name = ToUtf8(index_.Stats().FullName(k));
    const uint64_t indexed_size = index_.Stats().Entry(k).Data().file_size;
    std::string archive, entry;
    std::string why;
    try {
      if (SplitZipFullName(name, archive, entry)) {
        ZipReader zip(archive);
        size_t found = zip.EntryCount();
        for (size_t e = 0; e < zip.EntryCount() && found == zip.EntryCount(); ++e)
          if (zip.EntryName(e) == entry) found = e;
        if (found == zip.EntryCount()) {
          why = "the text is no longer in its archive";
        } else if (zip.EntrySize(found) != indexed_size) {
          why = "the text has changed since indexing";
        } else if (zip.EntrySize(found) > kMaxZippedText) {
          why = "the text is too large to be shown from inside its archive";
        } else {
          src->whole = zip.Extract(found);
          src->zipped = true;
          src->size = src->whole.size();
        }
      } else {
        std::error_code ec;
        const auto status = fs::status(name, ec);
        if (ec || !fs::is_regular_file(status)) {
          why = "the text is gone or cannot be read since indexing";
        } else if (fs::file_size(name, ec) != indexed_size || ec) {
          why = "the text has changed since indexing";
        } else {
          src->path = name;
          src->size = indexed_size;
          src->read_ahead = walking_;
        }
      }
    } catch (const std::exception& e) {
      why = std::string("the text cannot be read: ") + e.what();
    }
    if (why.empty()) {
      const auto first = src->Read(0, kFormatProbeBytes);
      if (first.empty() && src->size > 0) {
        why = "the text cannot be read";
      } else {
        src->format = FileBufferType(first);
        src->entities = StartsAsMarkup(first, src->format);
        // The code page the reading used: the text settings' own, else the language's.
        const auto& t = index_.TextSettings();
        uint16_t cp = t.ansi_codepage;
        if (!CodePageKnown(cp)) {
          try {
            cp = LanguageForLcid(t.lcid).ansi_codepage;
          } catch (const std::exception&) {
            cp = 1252;
          }
        }
        src->codepage = CodePageKnown(cp) ? cp : 1252;
        // An 8-bit text whose code page the charset detector decided is read in that one: the
        // same first bytes give the same choice.
        if (src->format.format == TOVFileFormat::codepage8) {
          const std::span<const uint8_t> text(first.data() + std::min(src->format.bom_length, first.size()),
                                              first.size() - std::min(src->format.bom_length, first.size()));
          src->codepage = ChooseCodePage(text, src->codepage, 0).codepage;
        }
        std::string probe(256, '\0');
        for (size_t b = 0; b < probe.size(); ++b) probe[b] = static_cast<char>(b);
        std::u16string out(256, u'\0');
        src->single_byte = DecodeCodePageTo(probe, src->codepage, out.data()) != kNeedsConverter;
        src->usable = true;
      }
    }
    src->why = why;
    sources_[k] = std::move(src);
  }
  Source* s = sources_[k].get();
  if (open_text_ != text) {
    if (open_text_ >= 0 && static_cast<size_t>(open_text_) < sources_.size() && sources_[static_cast<size_t>(open_text_)]) {
      const auto old = static_cast<size_t>(open_text_);
      sources_[old]->Close();
      // Walking in index order no text comes back: its lines' places and bytes go.
      if (walking_) {
        sources_[old].reset();
        tried_[old] = false;
      }
    }
    open_text_ = text;
  }
  if (!s->usable) {
    why_not = s->why;
    return nullptr;
  }
  return s;
}

const std::u16string& TConcordance::UpperOf(uint32_t type) {
  auto it = uppers_.find(type);
  if (it != uppers_.end()) return it->second;
  std::u16string up;
  if (const TIndexTypeRec* t = index_.PointerFromWordType(type); t != nullptr) {
    up = UpperCased(index_.Unicode() ? t->w : DecodeUnits8(t->w, narrow_), lcid_);
  } else if (type < index_.AllTypes().size()) {
    const auto& w = index_.AllTypes()[type].w;
    up = UpperCased(index_.Unicode() ? w : DecodeUnits8(w, narrow_), lcid_);
  }
  if (uppers_.size() > 100000) uppers_.clear();  // bounded whatever the query
  return uppers_.emplace(type, std::move(up)).first->second;
}

std::optional<std::u16string> TConcordance::FormAt(int64_t token) {
  if (token < 0 || token >= index_.TotalTokensInIndex()) return std::nullopt;
  const TTokensFileRec r = index_.IndexTokenRecFromN(token);
  const TJumpTo h{r.file_number - 1, static_cast<int64_t>(r.file_byte_position), token};
  std::string why;
  Source* s = SourceOf(h.text, why);
  if (s == nullptr) {
    Leave(h.text, why);
    return std::nullopt;
  }
  const auto bytes = static_cast<int64_t>(4 * UpperOf(r.Type()).size() + 8);
  const Window w = DecodeWindow<Source, Window>(*s, h.byte_position, h.byte_position + bytes, *entities_);
  const auto node = NodeIn(w, h, 1);
  if (!node) {
    Leave(h.text, kMoved);
    return std::nullopt;
  }
  return w.text.substr(node->first, node->second - node->first);
}

std::optional<std::pair<size_t, size_t>> TConcordance::NodeIn(const Window& w, const TJumpTo& h, int64_t tokens) {
  // Each word of the hit must stand at its token's position: the text's units there, upper-
  // cased (and composed, as the reading may have composed them), are the word.
  const auto word_end = [&](size_t u, const std::u16string& upper) -> size_t {
    if (u == std::u16string::npos) return std::u16string::npos;
    const size_t len = upper.size();
    if (u + len <= w.text.size() && UpperCased(std::u16string_view(w.text).substr(u, len), lcid_) == upper)
      return u + len;
    for (size_t l = 1; l <= 3 * len + 2 && u + l <= w.text.size(); ++l) {
      if (ComposeCanonical(UpperCased(std::u16string_view(w.text).substr(u, l), lcid_)) == upper) return u + l;
    }
    return std::u16string::npos;
  };
  // The word expected at each token is its type's (by lemma too: the form that stands there).
  const size_t first = w.UnitAt(h.byte_position);
  if (h.token_place < 0 || h.token_place >= index_.TotalTokensInIndex()) return std::nullopt;
  size_t end = word_end(first, UpperOf(index_.IndexTokenRecFromN(h.token_place).Type()));
  if (end == std::u16string::npos) return std::nullopt;
  for (int64_t k = 1; k < tokens; ++k) {
    const int64_t t = h.token_place + k;
    if (t >= index_.TotalTokensInIndex()) return std::nullopt;
    const auto r = index_.IndexTokenRecFromN(t);
    if (r.file_number != h.text + 1) return std::nullopt;
    end = word_end(w.UnitAt(r.file_byte_position), UpperOf(r.Type()));
    if (end == std::u16string::npos) return std::nullopt;
  }
  return std::make_pair(first, end);
}


std::optional<TConcordanceLine> TConcordance::LineFrom(const TJumpTo& h, int64_t tokens, int64_t from, int64_t to,
                                                       size_t width, std::string& why) {
  Source* s = SourceOf(h.text, why);
  if (s == nullptr) return std::nullopt;
  const Window w = DecodeWindow<Source, Window>(*s, from, to, *entities_);
  const auto node = NodeIn(w, h, tokens);
  if (!node) {
    why = kMoved;
    return std::nullopt;
  }
  TConcordanceLine line;
  line.text = h.text;
  line.position = h.byte_position;
  line.token = h.token_place;
  const std::u16string_view all(w.text);
  line.node = Flat(all.substr(node->first, node->second - node->first));
  if (width == SIZE_MAX) {
    line.left = Trimmed16(Flat(all.substr(0, node->first)));
    line.right = Trimmed16(Flat(all.substr(node->second)));
  } else {
    line.left = LastChars(Flat(all.substr(0, node->first)), width);
    line.right = FirstChars(Flat(all.substr(node->second)), width);
  }
  std::tie(line.line, line.column) = s->LineAndColumn(h.byte_position);
  return line;
}

std::optional<TConcordanceLine> TConcordance::Line(size_t i, size_t width) {
  std::string why;
  auto line = LineOf(Hit(i), HitTokens(i), TContextUnit::characters, width, why);
  if (!line) Leave(Hit(i).text, why);
  return line;
}

std::optional<TConcordanceLine> TConcordance::LineOf(const TJumpTo& h, int64_t tokens, TContextUnit unit,
                                                     size_t width, std::string& why) {
  if (unit != TContextUnit::characters) {
    const auto [from, to] = UnitBytes(h, tokens, unit);
    return LineFrom(h, tokens, from, to, SIZE_MAX, why);
  }
  // Enough bytes for `width` characters of any encoding (up to four bytes each) and the node.
  const auto reach = static_cast<int64_t>(4 * width + 16);
  int64_t last = h.byte_position;
  int64_t last_token = h.token_place;
  if (tokens > 1 && h.token_place + tokens - 1 < index_.TotalTokensInIndex()) {
    last_token = h.token_place + tokens - 1;
    last = std::max<int64_t>(last, index_.IndexTokenRecFromN(last_token).file_byte_position);
  }
  size_t longest = 0;
  if (last_token >= 0 && last_token < index_.TotalTokensInIndex())
    longest = UpperOf(index_.IndexTokenRecFromN(last_token).Type()).size();
  const auto word_bytes = static_cast<int64_t>(4 * longest + 8);
  return LineFrom(h, tokens, h.byte_position - reach, last + word_bytes + reach, width, why);
}

std::pair<int64_t, int64_t> TConcordance::UnitBytes(const TJumpTo& h, int64_t tokens, TContextUnit unit) const {
  // A sentence ends at a token followed by a sentence end, a paragraph, heading or section end, or
  // the end of the text; a paragraph at the last three.
  const uint8_t ends = unit == TContextUnit::sentence ? (2 | 4 | 8) : (4 | 8);
  const int32_t file = h.text + 1;
  const int64_t total = index_.TotalTokensInIndex();
  int64_t first = h.token_place;
  for (int64_t n = 0; n < kMaxContextTokens && first > 0; ++n) {
    const auto r = index_.IndexTokenRecFromN(first - 1);
    if (r.file_number != file || (r.Feature() & ends) != 0) break;
    --first;
  }
  int64_t last = std::min(total - 1, h.token_place + std::max<int64_t>(1, tokens) - 1);
  for (int64_t n = 0; n < kMaxContextTokens && last + 1 < total; ++n) {
    const auto r = index_.IndexTokenRecFromN(last);
    if ((r.Feature() & ends) != 0) break;
    if (index_.IndexTokenRecFromN(last + 1).file_number != file) break;
    ++last;
  }
  const int64_t from = index_.IndexTokenRecFromN(first).file_byte_position;
  int64_t to = INT64_MAX;  // the end of the text
  if (last + 1 < total) {
    const auto next = index_.IndexTokenRecFromN(last + 1);
    if (next.file_number == file) to = next.file_byte_position;
  }
  if (to == INT64_MAX) {
    const auto k = static_cast<size_t>(h.text);
    to = k < index_.Stats().Count() ? static_cast<int64_t>(index_.Stats().Entry(k).Data().file_size) : from;
  }
  return {from, to};
}

std::optional<TConcordanceLine> TConcordance::LineInContext(size_t i, TContextUnit unit, size_t chars) {
  std::string why;
  auto line = LineOf(Hit(i), HitTokens(i), unit, chars, why);
  if (!line) Leave(Hit(i).text, why);
  return line;
}

std::optional<TConcordContext> TConcordance::Around(size_t i, int64_t bytes_before, int64_t bytes_after) {
  const TJumpTo& h = Hit(i);
  std::string why;
  Source* s = SourceOf(h.text, why);
  if (s == nullptr) {
    Leave(h.text, why);
    return std::nullopt;
  }
  bytes_before = std::max<int64_t>(0, bytes_before);
  bytes_after = std::max<int64_t>(0, bytes_after);
  const Window w = DecodeWindow<Source, Window>(*s, h.byte_position - bytes_before, h.byte_position + bytes_after,
                                                  *entities_);
  const auto node = NodeIn(w, h, HitTokens(i));
  if (!node) {
    Leave(h.text, kMoved);
    return std::nullopt;
  }
  TConcordContext c;
  c.text = h.text;
  c.from = w.from;
  c.to = w.At(w.text.size());
  c.body = w.text;
  c.hit_start = node->first;
  c.hit_end = node->second;
  std::tie(c.line, c.column) = s->LineAndColumn(h.byte_position);
  // The other hits inside the window: hits are kept in index order (texts in turn, positions
  // ascending), so they are one run found by binary search.
  const auto before = [](const TJumpTo& a, const TJumpTo& b) {
    return a.text != b.text ? a.text < b.text : a.byte_position < b.byte_position;
  };
  const TJumpTo lo{h.text, c.from, 0}, hi{h.text, c.to, 0};
  for (auto it = std::lower_bound(hits_.begin(), hits_.end(), lo, before);
       it != hits_.end() && before(*it, hi); ++it) {
    if (it->token_place == h.token_place) continue;
    const auto k = static_cast<size_t>(it - hits_.begin());
    if (const auto other = NodeIn(w, *it, spans_[k])) c.others.push_back(*other);
  }
  return c;
}

// --- listings ---

bool TConcordance::WalkHits(const std::function<bool(const TJumpTo&, int64_t)>& each) {
  return query_->Walk([&](int64_t first, int64_t tokens) {
    const TTokensFileRec rec = index_.IndexTokenRecFromN(first);
    return each(TJumpTo{rec.file_number - 1, static_cast<int64_t>(rec.file_byte_position), first}, tokens);
  });
}

namespace {

// A made line (or the reason it could not be made) as a sort record's payload.
constexpr std::string_view kSorted = "concordance";

std::string LinePayload(const TConcordanceLine& l) {
  std::string out(1, '\1');
  spill::PutRaw(out, l.text);
  spill::PutRaw(out, l.position);
  spill::PutRaw(out, l.token);
  spill::PutRaw(out, l.line);
  spill::PutRaw(out, l.column);
  spill::PutUnits(out, l.left);
  spill::PutUnits(out, l.node);
  spill::PutUnits(out, l.right);
  return out;
}

std::string LeftOutPayload(int32_t text, const std::string& why) {
  std::string out(1, '\0');
  spill::PutRaw(out, text);
  out += why;
  return out;
}

// The folder for a sort's temporary files: --temp-dir, else the current folder, else (a folder
// where nothing can be written) the system's temporary folder.
std::unique_ptr<SpillFolder> SortFolder(const SpillSettings& spill) {
  if (!spill.temp_dir.empty()) return std::make_unique<SpillFolder>(spill.temp_dir);
  try {
    return std::make_unique<SpillFolder>(fs::current_path());
  } catch (const FileError&) {
    return std::make_unique<SpillFolder>(fs::temp_directory_path());
  }
}

}  // namespace

TConcordListed TConcordance::List(const TConcordListing& listing, const SpillSettings& spill,
                                  const std::function<bool(const TConcordanceLine&)>& put) {
  TConcordListed done;
  walking_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{walking_};
  const auto& keys = listing.keys;
  const bool sorted = !keys.empty();
  // The first pass counts the hits (a sample is chosen knowing how many there are) and, to sort,
  // gathers every word at the keys' places; the words' collation order then gives each a rank.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const size_t type_count = index_.AllTypes().size();
  const int64_t total = index_.TotalTokensInIndex();
  const auto offset = [&](TConcordSortKey k, int64_t tokens) {
    const int key = static_cast<int>(k);
    return key < 3 ? -(3 - key) : tokens - 1 + (key - 2);
  };
  const auto type_at = [&](const TJumpTo& h, int64_t tokens, TConcordSortKey k) -> uint32_t {
    const int64_t i = h.token_place + offset(k, tokens);
    if (i < 0 || i >= total) return kNone;
    const auto r = index_.IndexTokenRecFromN(i);
    return r.file_number == h.text + 1 && r.Type() < type_count ? r.Type() : kNone;
  };
  std::vector<uint32_t> rank;  // by type; 0: no word there
  size_t found = 0;
  if (listing.sample > 0 || sorted) {
    std::vector<bool> seen(sorted ? type_count : 0, false);
    const bool whole = WalkHits([&](const TJumpTo& h, int64_t tokens) {
      ++found;
      if (sorted)
        for (TConcordSortKey k : keys)
          if (const uint32_t t = type_at(h, tokens, k); t != kNone) seen[t] = true;
      return true;
    });
    if (!whole) {
      done.stopped = true;
      return done;
    }
    if (sorted) {
      std::vector<uint32_t> distinct;
      for (size_t t = 0; t < type_count; ++t)
        if (seen[t]) distinct.push_back(static_cast<uint32_t>(t));
      std::vector<bool>().swap(seen);
      Collator coll(lcid_, false);
      std::vector<std::string> sort_keys(distinct.size());
      for (size_t d = 0; d < distinct.size(); ++d)
        if (const auto w = index_.WordFromWordType(distinct[d])) sort_keys[d] = coll.SortKey(*w);
      std::vector<size_t> by_key(distinct.size());
      std::iota(by_key.begin(), by_key.end(), size_t{0});
      std::stable_sort(by_key.begin(), by_key.end(),
                       [&](size_t a, size_t b) { return sort_keys[a] < sort_keys[b]; });
      rank.assign(type_count, 0);
      uint32_t r = 0;
      for (size_t k = 0; k < by_key.size(); ++k) {
        if (k == 0 || sort_keys[by_key[k]] != sort_keys[by_key[k - 1]]) ++r;
        rank[distinct[by_key[k]]] = r;
      }
    }
  }
  // The hits kept: every one, or the sample (selection sampling in one pass in index order, as
  // Thin chooses them).
  const bool sampling = listing.sample > 0 && listing.sample < found;
  std::mt19937_64 random(listing.seed);
  size_t needed = listing.sample, seen_hits = 0;
  const auto kept = [&](const TJumpTo&) {
    if (!sampling) return true;
    if (needed == 0) return false;
    const bool take = random() % (found - seen_hits) < needed;
    ++seen_hits;
    if (take) --needed;
    return take;
  };
  const size_t limit = listing.limit;
  if (!sorted) {
    // In index order each line goes out as it is made.
    size_t walked = 0;
    bool ended = false;
    const bool whole = WalkHits([&](const TJumpTo& h, int64_t tokens) {
      ++walked;
      if (!kept(h)) return true;
      ++done.kept;
      if (limit > 0 && done.listed >= limit) return true;  // counted, not shown
      ++done.listed;
      if (ended) return true;
      std::string why;
      if (auto line = LineOf(h, tokens, listing.unit, listing.width, why)) {
        ++done.shown;
        if (!put(*line)) ended = true;
      } else {
        Leave(h.text, why);
      }
      return true;
    });
    found_ = listing.sample > 0 ? found : walked;
    done.stopped = !whole;
    return done;
  }
  // Sorted: each line made in index order, its keys' ranks in front; equal keys come back in the
  // order they went in, which is index order.
  auto folder = SortFolder(spill);
  SpillSorter sorter(*folder, spill.memory_bytes, "concordance lines");
  std::string key;
  const bool whole = WalkHits([&](const TJumpTo& h, int64_t tokens) {
    if (!kept(h)) return true;
    ++done.kept;
    key.clear();
    for (TConcordSortKey k : keys) {
      const uint32_t t = type_at(h, tokens, k);
      const uint32_t r = t == kNone ? 0 : rank[t];
      spill::PutKey(key, r, 4);
    }
    std::string why;
    if (auto line = LineOf(h, tokens, listing.unit, listing.width, why)) {
      sorter.Add(key, LinePayload(*line));
    } else {
      sorter.Add(key, LeftOutPayload(h.text, why));
    }
    return true;
  });
  found_ = found;
  if (!whole) {
    done.stopped = true;
    return done;
  }
  std::vector<uint32_t>().swap(rank);
  sorter.Finish();
  std::string_view k, payload;
  while ((limit == 0 || done.listed < limit) && sorter.Next(k, payload)) {
    if ((done.listed & 0xFFF) == 0xFFF) index_.Run().Yield();
    if (index_.Run().PanicState() >= 2) {
      done.stopped = true;
      break;
    }
    ++done.listed;
    const bool made = !payload.empty() && payload[0] == '\1';
    payload.remove_prefix(std::min<size_t>(1, payload.size()));
    if (!made) {
      const auto text = spill::TakeRaw<int32_t>(payload, kSorted);
      Leave(text, std::string(payload));
      continue;
    }
    TConcordanceLine line;
    line.text = spill::TakeRaw<int32_t>(payload, kSorted);
    line.position = spill::TakeRaw<int64_t>(payload, kSorted);
    line.token = spill::TakeRaw<int64_t>(payload, kSorted);
    line.line = spill::TakeRaw<int64_t>(payload, kSorted);
    line.column = spill::TakeRaw<int64_t>(payload, kSorted);
    line.left = spill::TakeUnits(payload, kSorted);
    line.node = spill::TakeUnits(payload, kSorted);
    line.right = spill::TakeUnits(payload, kSorted);
    ++done.shown;
    if (!put(line)) break;
  }
  return done;
}

std::vector<TQueryHit> QueryHits(TIndexHandler& index, std::u16string_view query, const TQueryOptions& options) {
  TConcordance c(index, query, TConcordHits::held, options);
  std::vector<TQueryHit> out;
  out.reserve(c.Count());
  for (size_t i = 0; i < c.Count(); ++i) out.push_back({c.Hit(i), c.HitTokens(i)});
  return out;
}

}  // namespace orvel
