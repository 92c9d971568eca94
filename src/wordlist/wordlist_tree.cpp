#include "wordlist/wordlist_tree.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/parallel.h"
#include "platform/runtime.h"
#include "wordlist/user_filter.h"

namespace orvel {

namespace {

// The counts of one type, from TextCountsByType, into `out` in text order, a text once (trees
// merged from several threads, or a tree widened in the middle of a text, log a text twice or
// out of order).
void TextCountsOfType(uint32_t type, const std::vector<size_t>& starts,
                      const std::vector<std::pair<int32_t, int64_t>>& counts,
                      std::vector<std::pair<int32_t, int64_t>>& out) {
  out.assign(counts.begin() + static_cast<ptrdiff_t>(starts[type]),
             counts.begin() + static_cast<ptrdiff_t>(starts[type + 1]));
  const auto not_rising = [](const auto& a, const auto& b) { return a.first >= b.first; };
  if (std::adjacent_find(out.begin(), out.end(), not_rising) == out.end()) return;
  std::sort(out.begin(), out.end());
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r) {
    if (w > 0 && out[w - 1].first == out[r].first) out[w - 1].second += out[r].second;
    else out[w++] = out[r];
  }
  out.resize(w);
}

// Adds `more` into `into`, both in text order, a text once.
void MergeTextCounts(std::vector<std::pair<int32_t, int64_t>>& into,
                     const std::vector<std::pair<int32_t, int64_t>>& more) {
  std::vector<std::pair<int32_t, int64_t>> both;
  both.reserve(into.size() + more.size());
  size_t a = 0, b = 0;
  while (a < into.size() || b < more.size()) {
    if (b == more.size() || (a < into.size() && into[a].first < more[b].first)) both.push_back(into[a++]);
    else if (a == into.size() || more[b].first < into[a].first) both.push_back(more[b++]);
    else {
      both.emplace_back(into[a].first, into[a].second + more[b].second);
      ++a;
      ++b;
    }
  }
  into = std::move(both);
}


// Classes of a kind for the word walk, computed once for all 65,536 kinds.
enum : uint8_t {
  kStart = 1,    // starts a word
  kCont = 2,     // continues a word
  kHidden = 4,   // hidden character inside a word
  kTag = 8,      // kept tag character
  kDigit = 16,   // digit: the word is a number
  kMark = 32,    // structure mark 14..21
  kPunct = 64,   // punctuation
  kBreak = 128,  // starts a word and ends the one before it (a word cut out of an unspaced run)
};

struct KindTable {
  std::array<uint8_t, 65536> c{};
  KindTable() {
    for (uint32_t k = 0; k < 65536; ++k) {
      uint8_t v = 0;
      if ((k & 0xF800) == 0) {
        const bool defined = k & kind::C1_DEFINED;
        if (defined && (k & (kind::C1_ALPHA | kind::C1_DIGIT))) v |= kStart | kCont;
        if (defined && (k & kind::C1_DIGIT)) v |= kDigit;
        if (k == kind::KIND_IN_WORD) v |= kCont;
        if (k & kind::C1_PUNCT) v |= kPunct;
        if ((k & kind::WORD_START) && (v & kStart)) v = static_cast<uint8_t>((v & ~kCont) | kBreak);
      } else if ((k & 0xF800) == 0x0800) {
        v = k == kind::KIND_HIDDEN ? (kCont | kHidden) : (kStart | kCont | kTag);
      } else if (k & 0x8000) {
        const int code = static_cast<int>(k) - kind::KIND_MARK;
        if (code >= kFirstTextMarker && code < kFirstTextMarker + kTextMarkerCount) v = kMark;
      }
      c[k] = v;
    }
  }
};

const KindTable& Kinds() {
  static const KindTable t;
  return t;
}

// The bits that make a kind a plain letter when they are exactly C1_DEFINED | C1_ALPHA.
constexpr uint16_t kPlainMask = 0xF800 | kind::WORD_START | kind::C1_DEFINED | kind::C1_ALPHA | kind::C1_DIGIT;

// The first position from `i` whose kind is not a plain letter (a defined letter that is not a
// digit, a tag or a mark), eight kinds at a time; most of a word's characters are plain letters.
inline size_t SkipPlainLetters(const uint16_t* kinds, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi16(static_cast<short>(kPlainMask));
  const __m128i want = _mm_set1_epi16(static_cast<short>(kind::C1_DEFINED | kind::C1_ALPHA));
  while (i + 8 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + i));
    const auto plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, mask), want)));
    if (plain != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~plain)) / 2;
    i += 8;
  }
#endif
  while (i < n && (kinds[i] & kPlainMask) == (kind::C1_DEFINED | kind::C1_ALPHA)) ++i;
  return i;
}

// Bit masks over the 32 kinds from `kinds`: bit j of `plain` is set when kind j is a plain letter
// (as above), of `quiet` when it neither starts, continues nor marks anything (a plain character
// between words, punctuation included), of `mark` when it is a structure mark. A kind in none of
// them needs the full rules. Bit j of `cut` is set when kind j is a plain letter where a word cut
// out of an unspaced run begins.
constexpr size_t kWindow = 32;
inline void WindowMasks(const uint16_t* kinds, uint32_t& plain, uint32_t& quiet, uint32_t& mark, uint32_t& cut) {
#if defined(__SSE2__)
  const __m128i plain_mask = _mm_set1_epi16(static_cast<short>(kPlainMask));
  const __m128i cut_want = _mm_set1_epi16(static_cast<short>(kind::WORD_START | kind::C1_DEFINED | kind::C1_ALPHA));
  const __m128i plain_want = _mm_set1_epi16(static_cast<short>(kind::C1_DEFINED | kind::C1_ALPHA));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i alnum = _mm_set1_epi16(static_cast<short>(kind::C1_ALPHA | kind::C1_DIGIT));
  const __m128i defined = _mm_set1_epi16(static_cast<short>(kind::C1_DEFINED));
  const __m128i in_word = _mm_set1_epi16(static_cast<short>(kind::KIND_IN_WORD));
  const __m128i zero = _mm_setzero_si128();
  const __m128i first_mark = _mm_set1_epi16(static_cast<short>(kind::KIND_MARK + kFirstTextMarker));
  const __m128i mark_range = _mm_set1_epi16(static_cast<short>(~(kTextMarkerCount - 1)));
  static_assert((kTextMarkerCount & (kTextMarkerCount - 1)) == 0);
  const auto classify = [&](const uint16_t* at, __m128i& p, __m128i& q, __m128i& m, __m128i& c) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i masked = _mm_and_si128(v, plain_mask);
    p = _mm_cmpeq_epi16(masked, plain_want);
    c = _mm_cmpeq_epi16(masked, cut_want);
    // An ordinary character that is not a defined letter or digit and not the in-word kind.
    const __m128i ordinary = _mm_cmpeq_epi16(_mm_and_si128(v, high), zero);
    const __m128i no_alnum = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(v, alnum), zero),
                                          _mm_cmpeq_epi16(_mm_and_si128(v, defined), zero));
    q = _mm_and_si128(ordinary, _mm_andnot_si128(_mm_cmpeq_epi16(v, in_word), no_alnum));
    // A mark: kind - (first mark) in [0, count), as an unsigned difference.
    m = _mm_cmpeq_epi16(_mm_and_si128(_mm_sub_epi16(v, first_mark), mark_range), zero);
  };
  uint32_t p_bits = 0, q_bits = 0, m_bits = 0, c_bits = 0;
  for (size_t b = 0; b < kWindow; b += 16) {
    __m128i p0, q0, m0, c0, p1, q1, m1, c1;
    classify(kinds + b, p0, q0, m0, c0);
    classify(kinds + b + 8, p1, q1, m1, c1);
    p_bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(p0, p1))) << b;
    q_bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(q0, q1))) << b;
    m_bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m0, m1))) << b;
    c_bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(c0, c1))) << b;
  }
  plain = p_bits;
  quiet = q_bits;
  mark = m_bits;
  cut = c_bits;
#else
  plain = quiet = mark = cut = 0;
  for (size_t j = 0; j < kWindow; ++j) {
    const uint16_t k = kinds[j];
    if ((k & kPlainMask) == (kind::C1_DEFINED | kind::C1_ALPHA)) plain |= 1u << j;
    if ((k & kPlainMask) == (kind::WORD_START | kind::C1_DEFINED | kind::C1_ALPHA)) cut |= 1u << j;
    const bool alnum = (k & kind::C1_DEFINED) && (k & (kind::C1_ALPHA | kind::C1_DIGIT));
    if ((k & 0xF800) == 0 && !alnum && k != kind::KIND_IN_WORD) quiet |= 1u << j;
    if (static_cast<uint16_t>(k - kind::KIND_MARK - kFirstTextMarker) < kTextMarkerCount) mark |= 1u << j;
  }
#endif
}

constexpr uint32_t kYieldEvery = 4096;
constexpr uint16_t kTagsNotTreated = 65535;

}  // namespace

struct TWordlistTree::WordInfo {
  size_t start = 0, end = 0;           // characters [start, end)
  size_t first_hidden = SIZE_MAX;      // first hidden character, if any
  size_t hidden = 0, tag_chars = 0;
  uint16_t tag_number = 0;
  bool digit = false;
  bool punct_after = false;
  uint8_t feature = 0;  // text feature of the character after the word (index runs)
};

double JuillandD(std::span<const int32_t> counts) {
  const size_t n = counts.size();
  if (n < 2) return 0;
  double sum = 0;
  for (int32_t c : counts) sum += c;
  if (sum <= 0) return 0;
  const double mean = sum / static_cast<double>(n);
  double sq = 0;
  for (int32_t c : counts) sq += (c - mean) * (c - mean);
  const double sd = std::sqrt(sq / static_cast<double>(n));
  const double d = 1.0 - (sd / mean) / std::sqrt(static_cast<double>(n - 1));
  return std::clamp(d, 0.0, 1.0);
}

TWordlistTree::TWordlistTree(const WordlistTreeConfig& config, const TOne_text_stats_rec& overall)
    : config_(config), utf16_(config.start_in_utf16), overall_(overall) {
  n_divisions_ = std::max<size_t>(1, config_.byte_divisions.size());
  if (!config_.filter_library.empty()) filter_ = UserFilter::Load(config_.filter_library);
  Kinds();  // build the table before the first chunk
  overall_.sttr_basis = config_.wordlist.sttr_basis;
  // A large corpus holds about one word type in 512 bytes (a smaller one more): the tables start
  // big enough for that, the type table at most three-quarters full and at most 2^20 slots, so
  // that a large run does not grow them step by step, each step taking fresh memory and moving
  // every type. Pages of the tables that are never used are never touched.
  const auto expected_types = static_cast<size_t>(std::max<int64_t>(0, config_.expected_bytes) / 512);
  size_t slots = size_t{1} << 12;
  while (slots < (size_t{1} << 20) && slots * 3 < expected_types * 4) slots *= 2;
  Rehash(slots);
  text_off_.reserve(slots * 3 / 4);
  division_counts_.reserve(slots * 3 / 4 * n_divisions_);
}

TWordlistTree::~TWordlistTree() = default;

void TWordlistTree::SetTagTextProvider(std::function<std::u16string(uint16_t)> provider) {
  tag_provider_ = std::move(provider);
  tag_texts_.clear();
}

void TWordlistTree::ZeroOverall() {
  overall_ = TOne_text_stats_rec{};
  overall_.sttr_basis = config_.wordlist.sttr_basis;
}

void TWordlistTree::StartOneText(int32_t file_number) {
  text_stats_ = TOne_text_stats_rec{};
  text_stats_.sttr_basis = config_.wordlist.sttr_basis;
  clear_ = TWLTree_rec{};
  clear_.file_number = file_number;
  overall_adds_.clear();
  explicit_ends_ = {};
  in_heading_ = false;
}

void TWordlistTree::SetArrayOfTagsFound(std::span<const int32_t, 8> found) {
  for (size_t g = 0; g < 4; ++g) explicit_ends_[g] = found[2 * g + 1] != 0;
}

// ---------------------------------------------------------------------------------------------
// Structure marks

void TWordlistTree::CloseUnit(int group) {
  const int64_t x = clear_.wd_contagems[0] - clear_.wd_contagems[static_cast<size_t>(group)];
  if (x <= 0) return;
  const auto s = static_cast<Segment>(group);
  text_stats_.SegmentTriple(s).Add(static_cast<double>(x));
  overall_adds_.push_back({static_cast<uint8_t>(group), static_cast<double>(x)});
}

void TWordlistTree::HandleMark(int code) {
  int group = 0;
  switch (code) {
    case 14: group = 1; if (!explicit_ends_[0] && !in_heading_) CloseUnit(1); break;
    case 15: group = 1; if (!in_heading_) CloseUnit(1); break;
    case 16: group = 2; if (!explicit_ends_[1]) CloseUnit(2); break;
    case 17: group = 2; CloseUnit(2); break;
    case 18: group = 3; in_heading_ = true; if (!explicit_ends_[2]) CloseUnit(3); break;
    case 19: group = 3; CloseUnit(3); in_heading_ = false; break;
    case 20: group = 4; if (!explicit_ends_[3]) CloseUnit(4); break;
    case 21: group = 4; CloseUnit(4); break;
    default: return;
  }
  clear_.wd_contagems[static_cast<size_t>(group)] = clear_.wd_contagems[0];
}

// ---------------------------------------------------------------------------------------------
// The walk

namespace {
// Equality of two short runs of UTF-16 units, eight bytes at a time, without a library call.
inline bool SameUnits(const char16_t* a, const char16_t* b, size_t n) {
  size_t bytes = n * sizeof(char16_t);
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  while (bytes >= 8) {
    uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
    p += 8;
    q += 8;
    bytes -= 8;
  }
  for (size_t k = 0; k < bytes; ++k)
    if (p[k] != q[k]) return false;
  return true;
}
}  // namespace

[[gnu::always_inline]] inline void TWordlistTree::KeyOf(std::u16string_view word, bool overread, uint64_t& key0, uint64_t& key1) {
  // Zero-padded first eight units. Reading eight units at once is allowed when the caller knows
  // they lie inside its buffer; the units after the word are then masked off.
  // The units kept of each half for lengths 0 to 8 and more: masks, not branches on the length.
  static constexpr uint64_t kKeep0[9] = {0, 0xFFFFULL, 0xFFFFFFFFULL, 0xFFFFFFFFFFFFULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL};
  static constexpr uint64_t kKeep1[9] = {0, 0, 0, 0, 0, 0xFFFFULL, 0xFFFFFFFFULL, 0xFFFFFFFFFFFFULL, ~0ULL};
  const size_t len = word.size();
  if (overread || len >= kInlineUnits) {
    std::memcpy(&key0, word.data(), 8);
    std::memcpy(&key1, word.data() + 4, 8);
  } else {
    char16_t units[kInlineUnits] = {};
    for (size_t k = 0; k < len; ++k) units[k] = word[k];
    std::memcpy(&key0, units, 8);
    std::memcpy(&key1, units + 4, 8);
  }
  const size_t kept = std::min(len, kInlineUnits);
  key0 &= kKeep0[kept];
  key1 &= kKeep1[kept];
}

[[gnu::always_inline]] inline uint64_t TWordlistTree::Hash(std::u16string_view word, uint64_t key0, uint64_t key1, uint32_t prefix_id,
                             uint16_t tag_number) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  uint64_t h = (key0 ^ (word.size() * kMul)) * 0xbf58476d1ce4e5b9ULL;
  h ^= (key1 + (static_cast<uint64_t>(prefix_id) << 16 | tag_number)) * 0x94d049bb133111ebULL;
  // Units past the eighth, eight bytes at a time (long words only).
  if (word.size() > kInlineUnits) {
    const auto* p = reinterpret_cast<const unsigned char*>(word.data() + kInlineUnits);
    size_t bytes = (word.size() - kInlineUnits) * sizeof(char16_t);
    while (bytes >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      h = (h ^ v) * kMul;
      h ^= h >> 32;
      p += 8;
      bytes -= 8;
    }
    uint64_t v = 0;
    std::memcpy(&v, p, bytes);
    h = (h ^ v) * kMul;
  }
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

[[gnu::always_inline]] inline TWordlistTree::Slot* TWordlistTree::Find(const Pending& q) {
  const size_t mask = slots_.size() - 1;
  const auto hi = static_cast<uint32_t>(q.hash >> 32);
  const size_t len = q.word.size();
  for (size_t p = q.hash & mask;; p = (p + 1) & mask) {
    Slot& s = slots_[p];
    if (s.item_plus1 == 0) return nullptr;
    uint64_t k0, k1;
    std::memcpy(&k0, s.units, 8);
    std::memcpy(&k1, s.units + 4, 8);
    if (k0 != q.key0 || k1 != q.key1 || s.hash_hi != hi || s.text_len != len || s.prefix_id != q.prefix_id ||
        s.tag_number != q.tag_number) {
      continue;
    }
    if (len <= kInlineUnits ||
        SameUnits(arena_.data() + text_off_[s.item_plus1 - 1] + kInlineUnits, q.word.data() + kInlineUnits,
                  len - kInlineUnits)) {
      return &s;
    }
  }
}

[[gnu::always_inline]] inline TWordlistTree::Pending TWordlistTree::MakePending(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number,
                                                  int64_t byte_pos, bool overread) const {
  Pending p;
  p.word = word;
  KeyOf(word, overread, p.key0, p.key1);
  p.hash = Hash(word, p.key0, p.key1, prefix_id, tag_number);
  p.prefix_id = prefix_id;
  p.tag_number = tag_number;
  p.byte_pos = byte_pos;
  p.run_w = wordlist_counts_;
  return p;
}

[[gnu::always_inline]] inline void TWordlistTree::Queue(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number, int64_t byte_pos,
                          bool overread) {
  static_assert((kPendingWords & (kPendingWords - 1)) == 0);
  if (pending_count_ == kPendingWords) {
    AddToTree(pending_[pending_head_]);
    pending_head_ = (pending_head_ + 1) & (kPendingWords - 1);
    --pending_count_;
  }
  Pending& p = pending_[(pending_head_ + pending_count_) & (kPendingWords - 1)];
  p = MakePending(word, prefix_id, tag_number, byte_pos, overread);
  __builtin_prefetch(&slots_[p.hash & (slots_.size() - 1)]);
  ++pending_count_;
}

bool TWordlistTree::Processed_Buffer(std::span<char16_t> buf, std::span<const uint16_t> kinds,
                                     const TChunkPlaces& places) {
  if (!utf16_) ConvertToUnicode();
  return Walk_Buffer(buf, kinds, places);
}

bool TWordlistTree::Processed_Buffer(std::span<char> buf, std::span<const uint16_t> kinds,
                                     const TChunkPlaces& places) {
  if (utf16_) throw Error("word counting: an 8-bit chunk was given after the list turned to UTF-16");
  return Walk_Buffer(buf, kinds, places);
}

// What the walk over one chunk needs again and again, read from the settings once per chunk.
struct TWordlistTree::ChunkRules {
  size_t n;             // units of the chunk that have a kind
  int64_t base;         // the bytes of earlier texts: a word's place in the run starts here
  bool numbers;         // words with digits are counted
  uint8_t treatment;    // of tags
  uint16_t plain_tag;   // the tag number of a plain word
  size_t min_length;
  size_t keep_whole;    // longer words are cut
};

// The kinds of one window of the chunk as bit masks, one bit a unit.
struct TWordlistTree::WindowBits {
  uint32_t plain, quiet, mark, cut;
};

template <typename CharT>
bool TWordlistTree::Walk_Buffer(std::span<CharT> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places) {
  const auto& wl = config_.wordlist;
  ChunkRules rules;
  rules.n = std::min(buf.size(), kinds.size());
  // Positions in the run: the bytes of earlier texts, then the place of the word's first unit.
  rules.base = static_cast<int64_t>(file_bytes_done_);
  rules.numbers = config_.text.numbers_included;
  rules.treatment = config_.text.tag_treatment;
  rules.plain_tag = rules.treatment > 0 ? 0 : kTagsNotTreated;
  rules.min_length = wl.min_word_length;
  rules.keep_whole = (config_.exact_word_length || wl.max_word_length <= 0) ? SIZE_MAX
                                                                             : static_cast<size_t>(wl.max_word_length);
  // Where the text is plain words between quiet characters and structure marks, words are found
  // from bit masks of 32 kinds at a time. Anything else (digits, tags, in-word characters, a word
  // longer than the window) goes through the full rules, one item at a time.
  const bool windows = sizeof(CharT) == 2 && !token_sink_;
  size_t i = 0;
  bool going = true;
  while (going && i < rules.n) {
    if (windows) {
      going = WalkWindows(buf, kinds, places, rules, i);
      if (!going || i >= rules.n) break;
    }
    going = WalkOneItem(buf, kinds, places, rules, i);
  }
  // The words still waiting refer to this chunk: count them before it goes (or the run stops).
  FlushPending();
  return going;
}

// The fast path: whole windows of plain words, until a window holds something the full rules
// must take. Moves `i` past what was taken; false when the run is to stop.
template <typename CharT>
__attribute__((always_inline)) inline bool TWordlistTree::WalkWindows(std::span<CharT> buf,
                                                                      std::span<const uint16_t> kinds,
                                                                      const TChunkPlaces& places,
                                                                      const ChunkRules& rules, size_t& i) {
  while (i + kWindow <= rules.n) {
    WindowBits bits;
    WindowMasks(kinds.data() + i, bits.plain, bits.quiet, bits.mark, bits.cut);
    size_t j = 0;
    const WindowScan scan = ScanWindow(buf, kinds, places, rules, i, bits, j);
    if (scan == WindowScan::kStopped) return false;
    i += j;
    // Something special, or a word as long as the window: the full rules take it.
    if (scan == WindowScan::kSpecial || j == 0) return true;
  }
  return true;
}

// Takes the plain words of the window at `i` from its masks; `j` ends where the window's
// words end (the next window starts there).
template <typename CharT>
__attribute__((always_inline)) inline TWordlistTree::WindowScan TWordlistTree::ScanWindow(
    std::span<CharT> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places, const ChunkRules& rules,
    size_t i, const WindowBits& bits, size_t& j) {
  while (j < kWindow) {
    const uint32_t busy = ~bits.quiet >> j;
    if (busy == 0) {
      j = kWindow;
      break;
    }
    j += static_cast<size_t>(__builtin_ctz(busy));
    if (((bits.mark >> j) & 1) != 0) {
      HandleMark(static_cast<int>(kinds[i + j]) - kind::KIND_MARK);
      ++j;
      continue;
    }
    if ((((bits.plain | bits.cut) >> j) & 1) == 0) return WindowScan::kSpecial;
    // The word ends at the first kind after its first letter that is not a plain letter; it
    // must be quiet, a mark, or the first letter of the next word cut out of a run.
    const size_t end =
        j + 1 + static_cast<size_t>(__builtin_ctzll(~(static_cast<uint64_t>(bits.plain) >> (j + 1))));
    if (end >= kWindow) break;  // the next window starts at this word (or it is too long)
    const bool cut_before = ((bits.cut >> end) & 1) != 0;
    const uint32_t ending = (bits.quiet | bits.mark) >> end;
    if (!cut_before && (ending & 1) == 0) return WindowScan::kSpecial;
    if (!CountWindowWord(buf, kinds, places, rules, i + j, i + end)) return WindowScan::kStopped;
    if (cut_before) {
      j = end;  // the next word begins right here: nothing between them to end it
      continue;
    }
    buf[i + end] = 0;
    if (((bits.mark >> end) & 1) != 0) HandleMark(static_cast<int>(kinds[i + end]) - kind::KIND_MARK);
    j = end + 1;
  }
  return WindowScan::kDone;
}

// A word found by the masks: counted as it stands when it is a plain word of a kept length,
// else by the full word rules. False when the run is to stop.
template <typename CharT>
__attribute__((always_inline)) inline bool TWordlistTree::CountWindowWord(std::span<CharT> buf,
                                                                          std::span<const uint16_t> kinds,
                                                                          const TChunkPlaces& places,
                                                                          const ChunkRules& rules, size_t start,
                                                                          size_t stop) {
  const size_t length = stop - start;
  const int64_t pos = rules.base + places.At(start);
  if (length >= rules.min_length && length <= rules.keep_whole && !(rules.treatment == 3 && text_has_tags_)) {
    return CountPlain(buf, start, length, pos, rules.plain_tag);
  }
  WordInfo w;
  w.start = start;
  w.end = stop;
  w.punct_after = Kinds().c[kinds[stop]] & kPunct;
  return Do_Word(buf, kinds, w, pos);
}

// The full rules for the item at `i`: a mark or a quiet unit is passed over; a word is read to
// its end and counted. Moves `i` past it; false when the run is to stop.
template <typename CharT>
__attribute__((always_inline)) inline bool TWordlistTree::WalkOneItem(std::span<CharT> buf,
                                                                      std::span<const uint16_t> kinds,
                                                                      const TChunkPlaces& places,
                                                                      const ChunkRules& rules, size_t& i) {
  const auto& table = Kinds().c;
  uint16_t k = kinds[i];
  uint8_t c = table[k];
  if (!(c & kStart)) {
    if (c & kMark) HandleMark(static_cast<int>(k) - kind::KIND_MARK);
    ++i;
    return true;
  }
  WordInfo w;
  w.start = i;
  if (c & kTag) {
    w.tag_chars = 1;
    w.tag_number = static_cast<uint16_t>(k - kind::KIND_TAG);
  }
  w.digit = c & kDigit;
  for (++i; i < rules.n; ++i) {
    i = SkipPlainLetters(kinds.data(), i, rules.n);
    if (i >= rules.n) break;
    k = kinds[i];
    c = table[k];
    if (!(c & kCont)) break;
    if (c & kHidden) {
      if (w.hidden++ == 0) w.first_hidden = i;
    } else if (c & kTag) {
      ++w.tag_chars;
      w.tag_number = static_cast<uint16_t>(k - kind::KIND_TAG);
    }
    if (c & kDigit) w.digit = true;
  }
  w.end = i;
  const uint8_t ending = i < kinds.size() ? table[kinds[i]] : 0;
  w.punct_after = ending & kPunct;
  if (token_sink_) {
    const int code = (ending & kMark) ? static_cast<int>(kinds[i]) - kind::KIND_MARK : 0;
    w.feature = static_cast<uint8_t>((w.punct_after ? 1 : 0) | (code == 15 ? 2 : 0) |
                                     ((code == 17 || code == 19 || code == 21) ? 4 : 0));
  }
  const int64_t pos = rules.base + places.At(w.start);
  const size_t length = w.end - w.start;
  const bool plain = sizeof(CharT) == 2 && w.tag_chars == 0 && w.hidden == 0 && !(w.digit && !rules.numbers) &&
                     length >= rules.min_length && length <= rules.keep_whole && !token_sink_ &&
                     !(rules.treatment == 3 && text_has_tags_);
  if (plain ? !CountPlain(buf, w.start, length, pos, rules.plain_tag) : !Do_Word(buf, kinds, w, pos)) return false;
  if (ending & kBreak) return true;  // the next word begins at the character that ended this one
  if (i < buf.size()) buf[i] = 0;
  if (ending & kMark) HandleMark(static_cast<int>(kinds[i]) - kind::KIND_MARK);
  ++i;
  return true;
}

// A word of plain letters, counted as it stands straight from the chunk: the common case.
// False when the run is to stop.
template <typename CharT>
__attribute__((always_inline)) inline bool TWordlistTree::CountPlain(std::span<CharT> buf, size_t start,
                                                                     size_t length, int64_t pos,
                                                                     uint16_t plain_tag) {
  if (++since_yield_ >= kYieldEvery) {
    since_yield_ = 0;
    if (config_.stop != nullptr && config_.stop->Level() >= CancelToken::kSoon) return false;
  }
  ++clear_.wd_contagems[0];
  ++wordlist_counts_;
  if (length <= static_cast<size_t>(kMaxCountedWordLength)) ++text_stats_.word_lengths[length];
  Queue(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()) + start, length), 0, plain_tag, pos,
        start + kInlineUnits <= buf.size());
  return true;
}

template <typename CharT>
bool TWordlistTree::Do_Word(std::span<CharT> buf, std::span<const uint16_t> kinds, const WordInfo& w,
                            int64_t byte_pos) {
  if (++since_yield_ >= kYieldEvery) {
    since_yield_ = 0;
    if (config_.stop != nullptr && config_.stop->Level() >= CancelToken::kSoon) return false;
  }

  const auto& wl = config_.wordlist;
  const size_t text_end = std::min(w.end, w.first_hidden);
  const int64_t length = static_cast<int64_t>(w.end - w.start - w.hidden - w.tag_chars);

  auto& wd = clear_.wd_contagems;
  ++wd[0];
  ++wordlist_counts_;

  const bool number_removed = w.digit && !config_.text.numbers_included;
  if (number_removed) {
    --wd[0];
    ++clear_.numbers_removed_count;
  }
  if (length < wl.min_word_length) {
    // Too short: taken off once; a short number is not a removed number.
    if (number_removed) {
      --clear_.numbers_removed_count;
    } else {
      --wd[0];
    }
    --wordlist_counts_;
    return true;
  }
  if (length >= 1 && length <= kMaxCountedWordLength) ++text_stats_.word_lengths[static_cast<size_t>(length)];

  // The word as units.
  std::u16string& s = scratch_;
  s.clear();
  if (number_removed) {
    s.push_back(u'#');
  } else {
    const bool cut = !config_.exact_word_length && wl.max_word_length > 0 && length > wl.max_word_length;
    int64_t kept = 0;
    const int64_t keep = cut ? wl.max_word_length - 1 : INT64_MAX;
    if constexpr (sizeof(CharT) == 2) {
      if (!cut && w.tag_chars == 0) {
        // The common case: the word is counted straight from the chunk, without a copy.
        const std::u16string_view in_place(reinterpret_cast<const char16_t*>(buf.data()) + w.start,
                                           text_end - w.start);
        return CountWord(in_place, w, byte_pos, true, w.start + kInlineUnits <= buf.size());
      }
    }
    if (!cut && w.tag_chars == 0) {
      // An 8-bit unit is a byte of the code page: 0xDF stays 0x00DF (a char is signed here).
      s.resize(text_end - w.start);
      for (size_t j = w.start; j < text_end; ++j)
        s[j - w.start] = static_cast<char16_t>(static_cast<std::make_unsigned_t<CharT>>(buf[j]));
    } else for (size_t j = w.start; j < text_end; ++j) {
      const bool is_tag = (kinds[j] & 0xF800) == 0x0800;
      if (!is_tag) {
        if (kept == keep) break;
        ++kept;
      }
      if constexpr (sizeof(CharT) == 1) {
        s.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[j])));
      } else {
        s.push_back(static_cast<char16_t>(buf[j]));
      }
    }
    if (cut) s.push_back(u'+');
  }

  return CountWord(s, w, byte_pos, false, false);
}

bool TWordlistTree::CountWord(std::u16string_view word, const WordInfo& w, int64_t byte_pos, bool stable,
                              bool overread) {
  const char16_t* const given = word.data();
  // A tag prefix: the part up to the last '>' of a word that holds tag characters.
  std::u16string_view found_tag;
  if (w.tag_chars > 0 && !word.empty() && word.front() == u'<') {
    const size_t gt = word.rfind(u'>');
    if (gt != std::u16string_view::npos) {
      found_tag = word.substr(0, gt + 1);
      word = word.substr(gt + 1);
      text_has_tags_ = true;
      has_affixes_ = true;
    }
  }

  const uint8_t treatment = config_.text.tag_treatment;
  const uint16_t tag_number = treatment > 0 ? w.tag_number : kTagsNotTreated;
  std::u16string_view tag_text = found_tag;
  if (treatment > 0 && w.tag_number > 0) {
    const auto& known = TagText(w.tag_number);
    if (!known.empty()) tag_text = known;
  }
  if (treatment == 3 && text_has_tags_ && (found_tag.empty() || w.tag_number == 0)) return true;

  std::u16string_view stored = word;
  std::u16string_view prefix;
  switch (treatment) {
    case 1: prefix = tag_text; break;
    case 2: if (!tag_text.empty()) stored = tag_text; break;
    case 3: prefix = tag_text; break;
    default: break;
  }
  if (stored.empty()) return true;

  if (token_sink_) {
    token_sink_(TreeToken{stored, prefix, tag_number, byte_pos, w.punct_after, w.feature,
                          byte_pos - static_cast<int64_t>(file_bytes_done_), wordlist_counts_});
    if (!count_too_) return true;
  }
  const uint32_t prefix_id = prefix.empty() ? 0 : PrefixId(prefix);
  if (!stable) {
    // The word lives in a scratch string the next word reuses: count it now, in its turn.
    FlushPending();
    AddToTree(MakePending(stored, prefix_id, tag_number, byte_pos, false));
    return true;
  }
  Queue(stored, prefix_id, tag_number, byte_pos, overread && stored.data() == given);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Counting

int TWordlistTree::FindDivision(int64_t byte_pos) const {
  const auto& d = config_.byte_divisions;
  if (d.empty()) {
    division_low_ = std::numeric_limits<int64_t>::min();
    division_high_ = std::numeric_limits<int64_t>::max();
    return division_found_ = 0;
  }
  // Remember the bounds of the division found.
  const size_t k = static_cast<size_t>(std::upper_bound(d.begin(), d.end(), byte_pos) - d.begin());
  division_low_ = k > 0 ? d[k - 1] : std::numeric_limits<int64_t>::min();
  division_high_ = k < d.size() ? d[k] : std::numeric_limits<int64_t>::max();
  return division_found_ = k == d.size() ? 255 : static_cast<int>(k);
}


void TWordlistTree::FlushPending() {
  while (pending_count_ > 0) {
    AddToTree(pending_[pending_head_]);
    pending_head_ = (pending_head_ + 1) & (kPendingWords - 1);
    --pending_count_;
  }
  pending_head_ = 0;
  // The division counts are added in one pass: the updates do not wait on each other there, so
  // their cache misses overlap.
  for (const DivisionMove& m : division_log_) {
    division_counts_[static_cast<size_t>(m.type) * n_divisions_ + m.division] += m.count;
  }
  division_log_.clear();
}

void TWordlistTree::AddToTree(const Pending& p) {
  const int div = DivisionOf(p.byte_pos);
  clear_.division_num = static_cast<uint8_t>(div > 254 ? 255 : div);
  ++clear_.valid_type_token_ratio_types;

  Slot* s = Find(p);
  if (s == nullptr) {
    s = Insert(p);
    s->f = 1;
    s->n_files = 1;
    s->file_number = clear_.file_number;
    s->run_w = p.run_w;
    if (div != 255) {
      s->div = static_cast<uint8_t>(div);
      s->div_run = 1;
    }
    ++clear_.this_files_entries;
  } else {
    ++s->f;
    if (div != 255) {
      // Occurrences are added to the division table only when the type moves to another
      // division, so the common case touches this slot alone.
      if (s->div == div) {
        ++s->div_run;
      } else {
        if (s->div != 255) division_log_.push_back({s->item_plus1 - 1, s->div_run, s->div});
        s->div = static_cast<uint8_t>(div);
        s->div_run = 1;
      }
    }
    if (s->file_number < clear_.file_number) {
      ++clear_.this_files_entries;
      if (config_.text_counts) {
        // The occurrence just counted is the first of the new text.
        const uint32_t type = s->item_plus1 - 1;
        text_log_.push_back({type, s->file_number, s->f - 1 - f_at_text_[type]});
        f_at_text_[type] = s->f - 1;
      }
      s->file_number = clear_.file_number;
      ++s->n_files;
    } else {
      // Already counted in this window: taken back without a branch, which would often guess wrong.
      clear_.valid_type_token_ratio_types -= static_cast<int64_t>(s->run_w > clear_.run_ws_atTokenStart);
    }
    s->run_w = p.run_w;
  }

  // The window closes after its last token's type has been counted.
  const int32_t basis = config_.wordlist.sttr_basis;
  if (basis > 0 && ++clear_.token_counter >= basis) {
    const double x = static_cast<double>(clear_.valid_type_token_ratio_types);
    text_stats_.sttr.Add(x);
    overall_adds_.push_back({0, x});
    clear_.token_counter = 0;
    clear_.valid_type_token_ratio_types = 0;
    clear_.run_ws_atTokenStart = p.run_w;
  }
}

uint64_t TWordlistTree::Hash(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number) {
  uint64_t key0, key1;
  KeyOf(word, false, key0, key1);
  return Hash(word, key0, key1, prefix_id, tag_number);
}

TWordlistTree::Slot* TWordlistTree::Insert(const Pending& q) {
  const std::u16string_view word = q.word;
  const bool long_word = word.size() > kInlineUnits;
  if ((long_word && arena_.size() + word.size() > std::numeric_limits<uint32_t>::max()) ||
      n_types_ + 1 >= std::numeric_limits<uint32_t>::max() / 2) {
    throw Error("word counting: too many different words for one list");
  }
  if ((n_types_ + 1) * 4 > slots_.size() * 3) Rehash(slots_.size() * 2);
  const auto type = static_cast<uint32_t>(n_types_++);
  if (config_.text_counts) f_at_text_.push_back(0);
  text_off_.push_back(long_word ? static_cast<uint32_t>(arena_.size()) : 0);
  if (long_word) arena_.insert(arena_.end(), word.begin(), word.end());
  division_counts_.resize(division_counts_.size() + n_divisions_, 0);
  const size_t mask = slots_.size() - 1;
  size_t p = q.hash & mask;
  while (slots_[p].item_plus1 != 0) p = (p + 1) & mask;
  Slot& s = slots_[p];
  s = Slot{};
  s.hash_hi = static_cast<uint32_t>(q.hash >> 32);
  s.item_plus1 = type + 1;
  s.div = 255;
  s.tag_number = q.tag_number;
  s.prefix_id = q.prefix_id;
  s.text_len = static_cast<uint32_t>(word.size());
  std::memcpy(s.units, &q.key0, 8);
  std::memcpy(s.units + 4, &q.key1, 8);
  return &s;
}

void TWordlistTree::Rehash(size_t n) {
  LargeTable<Slot> fresh(n);
  const size_t mask = n - 1;
  for (const Slot& s : slots_) {
    if (s.item_plus1 == 0) continue;
    size_t p = Hash(SlotWord(s), s.prefix_id, s.tag_number) & mask;
    while (fresh[p].item_plus1 != 0) p = (p + 1) & mask;
    fresh[p] = s;
  }
  slots_ = std::move(fresh);
}

std::vector<const TWordlistTree::Slot*> TWordlistTree::SlotsInOrder() const {
  std::vector<const Slot*> order(n_types_, nullptr);
  for (const Slot& s : slots_)
    if (s.item_plus1 != 0) order[s.item_plus1 - 1] = &s;
  return order;
}

void TWordlistTree::DivisionCounts(const Slot& s, std::vector<int32_t>& out) const {
  const size_t at = static_cast<size_t>(s.item_plus1 - 1) * n_divisions_;
  out.assign(division_counts_.begin() + static_cast<ptrdiff_t>(at),
             division_counts_.begin() + static_cast<ptrdiff_t>(at + n_divisions_));
  if (s.div != 255 && s.div < n_divisions_) out[s.div] += s.div_run;
}

uint32_t TWordlistTree::PrefixId(std::u16string_view prefix) {
  std::u16string key(prefix);
  auto [it, added] = prefix_ids_.try_emplace(key, static_cast<uint32_t>(prefixes_.size()));
  if (added) prefixes_.push_back(std::move(key));
  return it->second;
}

const std::u16string& TWordlistTree::TagText(uint16_t n) {
  auto it = tag_texts_.find(n);
  if (it == tag_texts_.end()) {
    it = tag_texts_.emplace(n, tag_provider_ ? tag_provider_(n) : std::u16string()).first;
  }
  return it->second;
}

// ---------------------------------------------------------------------------------------------
// End of a text, end of the run

const TOne_text_stats_rec& TWordlistTree::EndOneText(int32_t text_number, uint64_t file_size, double julian_date) {
  auto& t = text_stats_;
  const auto& wd = clear_.wd_contagems;
  t.text_number = text_number;
  t.file_size += file_size;
  file_bytes_done_ += file_size;
  t.tokens_used = wd[0];
  t.types = clear_.this_files_entries;
  // The words after the last mark make one more sentence, paragraph and section.
  for (int g : {1, 2, 4}) CloseUnit(g);
  t.numbers_removed = clear_.numbers_removed_count;
  t.tokens_in_text = wd[0] + clear_.numbers_removed_count;
  t.text_date = julian_date;
  t.sttr_basis = config_.wordlist.sttr_basis;
  t.FinaliseDeviations();
  AddTextToOverall(overall_, t, overall_adds_);
  overall_.types = counter();
  return t;
}

void AddTextToOverall(TOne_text_stats_rec& o, const TOne_text_stats_rec& t, std::span<const OverallAdd> adds) {
  o.file_size += t.file_size;
  o.tokens_used += t.tokens_used;
  for (size_t i = 1; i < t.word_lengths.size(); ++i) o.word_lengths[i] += t.word_lengths[i];
  // The running means take the values in the order they came: the same order, the same bits.
  for (const OverallAdd& a : adds) {
    if (a.group == 0) o.sttr.Add(a.value);
    else o.SegmentTriple(static_cast<Segment>(a.group)).Add(a.value);
  }
  o.numbers_removed += t.numbers_removed;
  o.tokens_in_text += t.tokens_in_text;
  o.text_date = t.text_date;
  o.sttr_basis = t.sttr_basis;
  o.FinaliseDeviations();
}

void TWordlistTree::CloseTextCounts() {
  if (!config_.text_counts) return;
  FlushPending();
  for (const Slot& s : slots_) {
    if (s.item_plus1 == 0) continue;
    const uint32_t type = s.item_plus1 - 1;
    if (s.f > f_at_text_[type]) text_log_.push_back({type, s.file_number, s.f - f_at_text_[type]});
    f_at_text_[type] = s.f;
  }
}

void TWordlistTree::TextCountsByType(std::vector<size_t>& starts, std::vector<std::pair<int32_t, int64_t>>& out) const {
  out.clear();
  if (!config_.text_counts) {
    starts.clear();
    return;
  }
  starts.assign(n_types_ + 1, 0);
  std::vector<uint32_t> open_text(n_types_, 0);
  std::vector<int64_t> open_count(n_types_, 0);
  for (const Slot& s : slots_) {
    if (s.item_plus1 == 0) continue;
    const uint32_t type = s.item_plus1 - 1;
    open_text[type] = static_cast<uint32_t>(s.file_number);
    open_count[type] = s.f - f_at_text_[type];
  }
  for (const TextCount& c : text_log_) ++starts[c.type + 1];
  for (size_t t = 0; t < n_types_; ++t) starts[t + 1] += open_count[t] > 0 ? 1 : 0;
  for (size_t t = 0; t < n_types_; ++t) starts[t + 1] += starts[t];
  out.resize(starts[n_types_]);
  std::vector<size_t> fill(starts.begin(), starts.end() - 1);
  // The log is in the order texts closed, which is text order for each type.
  for (const TextCount& c : text_log_) out[fill[c.type]++] = {c.text, c.count};
  for (size_t t = 0; t < n_types_; ++t) {
    if (open_count[t] > 0) out[fill[t]++] = {static_cast<int32_t>(open_text[t]), open_count[t]};
  }
}

void TWordlistTree::Clear() {
  FlushPending();
  text_log_.clear();
  f_at_text_.clear();
  slots_ = {};
  n_types_ = 0;
  arena_.clear();
  text_off_.clear();
  division_counts_.clear();
  prefixes_.assign(1, std::u16string());
  prefix_ids_.clear();
  Rehash(1 << 12);
}

void TWordlistTree::ConvertToUnicode() {
  if (utf16_) return;
  FlushPending();
  CloseTextCounts();
  f_at_text_.clear();
  std::vector<uint32_t> new_type;  // old type number -> new one (text counts only)
  const uint16_t cp = config_.text.ansi_codepage;
  auto decode = [cp](std::u16string_view units) { return ComposeCanonical(DecodeUnits8(units, cp)); };
  // The old types are read from their own table while the new one is filled.
  struct OldType {
    std::u16string word;
    Slot slot;
    std::vector<int32_t> divs;
  };
  std::vector<OldType> old;
  old.reserve(n_types_);
  for (const Slot* s : SlotsInOrder()) {
    OldType o{decode(SlotWord(*s)), *s, {}};
    DivisionCounts(*s, o.divs);
    old.push_back(std::move(o));
  }
  auto old_prefixes = std::move(prefixes_);
  const size_t size = std::max<size_t>(1 << 12, slots_.size());
  slots_ = {};
  n_types_ = 0;
  arena_.clear();
  text_off_.clear();
  division_counts_.clear();
  prefixes_.assign(1, std::u16string());
  prefix_ids_.clear();
  Rehash(size);
  std::vector<uint32_t> new_prefix(old_prefixes.size(), 0);
  for (size_t i = 1; i < old_prefixes.size(); ++i) new_prefix[i] = PrefixId(decode(old_prefixes[i]));
  for (const OldType& o : old) {
    const uint32_t pid = new_prefix[o.slot.prefix_id];
    const uint16_t tag = o.slot.tag_number;
    Pending q{};
    q.word = o.word;
    KeyOf(q.word, false, q.key0, q.key1);
    q.hash = Hash(q.word, q.key0, q.key1, pid, tag);
    q.prefix_id = pid;
    q.tag_number = tag;
    Slot* s = Find(q);
    if (s == nullptr) {
      s = Insert(q);
      s->f = o.slot.f;
      s->n_files = o.slot.n_files;
      s->file_number = o.slot.file_number;
      s->run_w = o.slot.run_w;
    } else {
      // Two 8-bit forms that decode alike become one type.
      s->f += o.slot.f;
      s->n_files = std::max(s->n_files, o.slot.n_files);
      s->file_number = std::max(s->file_number, o.slot.file_number);
      s->run_w = std::max(s->run_w, o.slot.run_w);
    }
    const size_t at = static_cast<size_t>(s->item_plus1 - 1) * n_divisions_;
    for (size_t d = 0; d < n_divisions_; ++d) division_counts_[at + d] += o.divs[d];
    if (config_.text_counts) {
      const uint32_t from = o.slot.item_plus1 - 1;
      if (new_type.size() <= from) new_type.resize(from + 1, 0);
      new_type[from] = s->item_plus1 - 1;
    }
  }
  if (config_.text_counts) {
    // Every count is in the log now: the types take their new numbers, and nothing is open.
    for (TextCount& c : text_log_) c.type = new_type[c.type];
    for (const Slot& s : slots_) {
      if (s.item_plus1 != 0) f_at_text_[s.item_plus1 - 1] = s.f;
    }
    // Two 8-bit forms that decode alike: their counts in one text become one.
    std::stable_sort(text_log_.begin(), text_log_.end(),
                     [](const TextCount& a, const TextCount& b) { return a.type != b.type ? a.type < b.type : a.text < b.text; });
    size_t w = 0;
    for (size_t r = 0; r < text_log_.size(); ++r) {
      if (w > 0 && text_log_[w - 1].type == text_log_[r].type && text_log_[w - 1].text == text_log_[r].text) {
        text_log_[w - 1].count += text_log_[r].count;
      } else {
        text_log_[w++] = text_log_[r];
      }
    }
    text_log_.resize(w);
  }
  utf16_ = true;
}

void TWordlistTree::MergeFrom(const TWordlistTree& other) {
  if (other.utf16_ != utf16_) throw Error("word counting: trees of one run differ in width");
  FlushPending();
  CloseTextCounts();
  // The other tree's types as numbered here (text counts only).
  std::vector<uint32_t> here(config_.text_counts ? other.n_types_ : 0, 0);
  std::vector<uint32_t> prefix_of(other.prefixes_.size(), 0);
  for (size_t i = 1; i < other.prefixes_.size(); ++i) prefix_of[i] = PrefixId(other.prefixes_[i]);
  // The other table is read in its own order; the slots each type lands in here are fetched a
  // batch ahead so that their cache misses overlap.
  constexpr size_t kBatch = 16;
  std::array<Pending, kBatch> batch{};
  std::array<const Slot*, kBatch> from{};
  std::vector<int32_t> counts;
  size_t k = 0;
  const auto add_batch = [&] {
    for (size_t b = 0; b < k; ++b) {
      const Slot& o = *from[b];
      Slot* s = Find(batch[b]);
      if (s == nullptr) {
        s = Insert(batch[b]);
        s->f = o.f;
        s->n_files = o.n_files;
        s->file_number = o.file_number;
        s->run_w = o.run_w;
      } else {
        s->f += o.f;
        s->n_files += o.n_files;  // the trees counted different texts
        s->file_number = std::max(s->file_number, o.file_number);
        s->run_w = std::max(s->run_w, o.run_w);
      }
      if (config_.text_counts) here[o.item_plus1 - 1] = s->item_plus1 - 1;
      other.DivisionCounts(o, counts);
      int32_t* to = division_counts_.data() + static_cast<size_t>(s->item_plus1 - 1) * n_divisions_;
      for (size_t d = 0; d < n_divisions_; ++d) to[d] += counts[d];
    }
    k = 0;
  };
  for (const Slot& o : other.slots_) {
    if (o.item_plus1 == 0) continue;
    Pending& q = batch[k];
    q = Pending{};
    q.word = other.SlotWord(o);
    std::memcpy(&q.key0, o.units, 8);
    std::memcpy(&q.key1, o.units + 4, 8);
    q.prefix_id = prefix_of[o.prefix_id];
    q.tag_number = o.tag_number;
    q.hash = Hash(q.word, q.key0, q.key1, q.prefix_id, q.tag_number);
    __builtin_prefetch(&slots_[q.hash & (slots_.size() - 1)]);
    from[k] = &o;
    if (++k == kBatch) add_batch();
  }
  add_batch();
  if (config_.text_counts) {
    // The other tree counted other texts: its counts join the log under the numbers here.
    std::vector<size_t> starts;
    std::vector<std::pair<int32_t, int64_t>> theirs;
    other.TextCountsByType(starts, theirs);
    for (size_t t = 0; t < other.n_types_; ++t) {
      for (size_t k = starts[t]; k < starts[t + 1]; ++k) text_log_.push_back({here[t], theirs[k].first, theirs[k].second});
    }
    for (const Slot& s : slots_) {
      if (s.item_plus1 != 0) f_at_text_[s.item_plus1 - 1] = s.f;
    }
  }
  wordlist_counts_ += other.wordlist_counts_;
  text_has_tags_ = text_has_tags_ || other.text_has_tags_;
  has_affixes_ = has_affixes_ || other.has_affixes_;
}

std::vector<TreeWordResult> TWordlistTree::Results() const {
  std::vector<TreeWordResult> results;
  results.reserve(n_types_);
  Walk([&](TreeWordResult& r) { results.push_back(std::move(r)); });
  return results;
}

void TWordlistTree::Walk(const std::function<void(TreeWordResult&)>& each) const {
  const auto& wl = config_.wordlist;
  const auto passes = [&](const Slot& s) {
    return s.f >= wl.min_frequency && s.f <= wl.max_frequency && s.n_files >= wl.min_texts &&
           s.n_files <= config_.text.max_texts;
  };
  if (!filter_) {
    // No filter: no word changes, so sort the passing types once and build in order. The sort
    // compares the first eight units packed in two integers (the same order as comparing the
    // units one by one), and looks at the rest of the key only when those are equal.
    struct Keyed {
      uint64_t key0, key1;
      const Slot* slot;
    };
    std::vector<Keyed> order;
    order.reserve(n_types_);
    for (const Slot& s : slots_) {
      if (s.item_plus1 == 0 || !passes(s)) continue;
      uint64_t k0 = 0, k1 = 0;
      for (size_t k = 0; k < 4; ++k) k0 = k0 << 16 | s.units[k];
      for (size_t k = 4; k < 8; ++k) k1 = k1 << 16 | s.units[k];
      order.push_back({k0, k1, &s});
    }
    const auto less = [this](const Keyed& a, const Keyed& b) {
      if (a.key0 != b.key0) return a.key0 < b.key0;
      if (a.key1 != b.key1) return a.key1 < b.key1;
      const Slot& x = *a.slot;
      const Slot& y = *b.slot;
      const int c = SlotWord(x).compare(SlotWord(y));
      if (c != 0) return c < 0;
      if (x.prefix_id != y.prefix_id) return prefixes_[x.prefix_id] < prefixes_[y.prefix_id];
      return x.tag_number < y.tag_number;
    };
    std::vector<size_t> text_starts;
    std::vector<std::pair<int32_t, int64_t>> text_counts;
    TextCountsByType(text_starts, text_counts);
    const auto build = [&](size_t from, size_t to) {
      std::vector<int32_t> counts;
      TreeWordResult r;
      // The slots, division counts and long words' tails lie in word order nowhere: each is
      // fetched ahead, in the order each needs the one before (slot, then offset, then tail).
      constexpr size_t kAhead = 8;
      for (size_t k = from; k < to; ++k) {
        if (k + 3 * kAhead < to) __builtin_prefetch(order[k + 3 * kAhead].slot);
        if (k + 2 * kAhead < to) {
          const Slot& a = *order[k + 2 * kAhead].slot;
          const size_t item = a.item_plus1 - 1;
          __builtin_prefetch(&division_counts_[item * n_divisions_]);
          if (a.text_len > kInlineUnits) __builtin_prefetch(&text_off_[item]);
        }
        if (k + kAhead < to) {
          const Slot& b = *order[k + kAhead].slot;
          if (b.text_len > kInlineUnits) __builtin_prefetch(arena_.data() + text_off_[b.item_plus1 - 1] + kInlineUnits);
        }
        const Slot& s = *order[k].slot;
        r.word.assign(SlotWord(s));
        if (s.prefix_id != 0) r.prefix = prefixes_[s.prefix_id];
        else r.prefix.clear();
        r.frequency = s.f;
        r.n_texts = s.n_files;
        r.tag_number = s.tag_number;
        DivisionCounts(s, counts);
        r.dispersion = JuillandD(counts);
        if (config_.text_counts) TextCountsOfType(s.item_plus1 - 1, text_starts, text_counts, r.text_counts);
        each(r);
      }
    };
    // A long list is sorted in two halves at once: the counting threads are idle by now.
    SortInHalves(order.begin(), order.end(), less);
    // Built on one thread: most of the work is making the words' strings, and two threads would
    // only wait on each other for the heap.
    build(0, order.size());
    return;
  }
  struct Passing {
    TreeWordResult r;
    std::vector<int32_t> divs;
  };
  std::vector<size_t> text_starts;
  std::vector<std::pair<int32_t, int64_t>> text_counts;
  TextCountsByType(text_starts, text_counts);
  std::vector<Passing> out;
  for (const Slot* sp : SlotsInOrder()) {
    const Slot& s = *sp;
    if (!passes(s)) continue;
    Passing p;
    p.r.word = std::u16string(SlotWord(s));
    p.r.prefix = prefixes_[s.prefix_id];
    p.r.frequency = s.f;
    p.r.n_texts = s.n_files;
    p.r.tag_number = s.tag_number;
    DivisionCounts(s, p.divs);
    if (config_.text_counts) TextCountsOfType(s.item_plus1 - 1, text_starts, text_counts, p.r.text_counts);
    auto changed = filter_->ChangeWord(p.r.word, config_.text.lcid, utf16_);
    if (!changed) continue;
    p.r.word = std::move(*changed);
    out.push_back(std::move(p));
  }
  auto key_less = [](const Passing& a, const Passing& b) {
    if (a.r.word != b.r.word) return a.r.word < b.r.word;
    if (a.r.prefix != b.r.prefix) return a.r.prefix < b.r.prefix;
    return a.r.tag_number < b.r.tag_number;
  };
  std::stable_sort(out.begin(), out.end(), key_less);
  // Words the filter made equal become one entry.
  for (size_t i = 0; i < out.size();) {
    size_t j = i + 1;
    while (j < out.size() && !key_less(out[i], out[j])) {
      out[i].r.frequency += out[j].r.frequency;
      out[i].r.n_texts = std::max(out[i].r.n_texts, out[j].r.n_texts);
      for (size_t d = 0; d < out[i].divs.size(); ++d) out[i].divs[d] += out[j].divs[d];
      MergeTextCounts(out[i].r.text_counts, out[j].r.text_counts);
      ++j;
    }
    out[i].r.dispersion = JuillandD(out[i].divs);
    each(out[i].r);
    i = j;
  }
}

template bool TWordlistTree::Walk_Buffer<char>(std::span<char>, std::span<const uint16_t>, const TChunkPlaces&);
template bool TWordlistTree::Walk_Buffer<char16_t>(std::span<char16_t>, std::span<const uint16_t>, const TChunkPlaces&);

}  // namespace orvel
