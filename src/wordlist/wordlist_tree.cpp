#include "wordlist/wordlist_tree.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "wordlist/user_filter.h"

namespace orvel {

namespace {

// Classes of a kind for the word walk, computed once for all 65,536 kinds.
enum : uint8_t {
  kStart = 1,    // starts a word
  kCont = 2,     // continues a word
  kHidden = 4,   // hidden character inside a word
  kTag = 8,      // kept tag character
  kDigit = 16,   // digit: the word is a number
  kMark = 32,    // structure mark 14..21
  kPunct = 64,   // punctuation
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
  Rehash(1 << 12);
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
  overall_.SegmentTriple(s).Add(static_cast<double>(x));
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

bool TWordlistTree::Processed_Buffer(std::span<char16_t> buf, std::span<const uint16_t> kinds,
                                     int64_t start_of_buffer, int64_t chunk_bytes) {
  if (!utf16_) ConvertToUnicode();
  return Walk_Buffer(buf, kinds, start_of_buffer, chunk_bytes);
}

bool TWordlistTree::Processed_Buffer(std::span<char> buf, std::span<const uint16_t> kinds,
                                     int64_t start_of_buffer, int64_t chunk_bytes) {
  if (utf16_) throw Error("word counting: an 8-bit chunk was given after the list turned to UTF-16");
  return Walk_Buffer(buf, kinds, start_of_buffer, chunk_bytes);
}

template <typename CharT>
bool TWordlistTree::Walk_Buffer(std::span<CharT> buf, std::span<const uint16_t> kinds, int64_t start_of_buffer,
                                int64_t chunk_bytes) {
  const auto& table = Kinds().c;
  const size_t n = std::min(buf.size(), kinds.size());
  // Byte position of character i: start + i * scale.
  const double scale = (chunk_bytes >= 0 && n > 0) ? static_cast<double>(chunk_bytes) / static_cast<double>(n)
                                                   : static_cast<double>(sizeof(CharT));
  const int64_t base = static_cast<int64_t>(file_bytes_done_) + start_of_buffer;
  size_t i = 0;
  while (i < n) {
    uint16_t k = kinds[i];
    uint8_t c = table[k];
    if (!(c & kStart)) {
      if (c & kMark) HandleMark(static_cast<int>(k) - kind::KIND_MARK);
      ++i;
      continue;
    }
    WordInfo w;
    w.start = i;
    if (c & kTag) {
      w.tag_chars = 1;
      w.tag_number = static_cast<uint16_t>(k - kind::KIND_TAG);
    }
    w.digit = c & kDigit;
    for (++i; i < n; ++i) {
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
    const int64_t pos = base + static_cast<int64_t>(static_cast<double>(w.start) * scale);
    if (!Do_Word(buf, kinds, w, pos)) return false;
    if (i < buf.size()) buf[i] = 0;
    if (ending & kMark) HandleMark(static_cast<int>(kinds[i]) - kind::KIND_MARK);
    ++i;
  }
  return true;
}

template <typename CharT>
bool TWordlistTree::Do_Word(std::span<CharT> buf, std::span<const uint16_t> kinds, const WordInfo& w,
                            int64_t byte_pos) {
  if (++since_yield_ >= kYieldEvery) {
    since_yield_ = 0;
    MyYieldProcess();
  }
  if (since_yield_ == 0 && PanicState() >= 2) return false;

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
        return CountWord(in_place, w, byte_pos);
      }
    }
    if (!cut && w.tag_chars == 0) {
      s.assign(buf.begin() + static_cast<ptrdiff_t>(w.start), buf.begin() + static_cast<ptrdiff_t>(text_end));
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

  return CountWord(s, w, byte_pos);
}

bool TWordlistTree::CountWord(std::u16string_view word, const WordInfo& w, int64_t byte_pos) {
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
    token_sink_(TreeToken{stored, prefix, tag_number, byte_pos, w.punct_after});
    return true;
  }
  AddToTree(stored, prefix.empty() ? 0 : PrefixId(prefix), tag_number, byte_pos);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Counting

int TWordlistTree::DivisionOf(int64_t byte_pos) const {
  const auto& d = config_.byte_divisions;
  if (d.empty()) return 0;
  // Positions mostly grow word by word: start from the last division found.
  size_t k = last_division_ < d.size() ? last_division_ : 0;
  if (k > 0 && byte_pos < d[k - 1]) k = 0;
  while (k < d.size() && byte_pos >= d[k]) ++k;
  last_division_ = k;
  if (k == d.size()) return 255;
  return static_cast<int>(k);
}

void TWordlistTree::AddToTree(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number, int64_t byte_pos) {
  const int div = DivisionOf(byte_pos);
  clear_.division_num = static_cast<uint8_t>(div > 254 ? 255 : div);
  ++clear_.valid_type_token_ratio_types;

  const uint64_t h = Hash(word, prefix_id, tag_number);
  uint32_t idx = Find(word, prefix_id, tag_number, h);
  if (idx == UINT32_MAX) {
    idx = Insert(word, prefix_id, tag_number, h);
    Item& it = items_[idx];
    it.f = 1;
    it.n_files = 1;
    it.file_number = clear_.file_number;
    it.run_w = wordlist_counts_;
    if (div != 255) ++division_counts_[idx * n_divisions_ + static_cast<size_t>(div)];
    ++clear_.this_files_entries;
  } else {
    Item& it = items_[idx];
    ++it.f;
    if (div != 255) ++division_counts_[idx * n_divisions_ + static_cast<size_t>(div)];
    if (it.file_number < clear_.file_number) {
      ++clear_.this_files_entries;
      it.file_number = clear_.file_number;
      ++it.n_files;
    } else if (it.run_w > clear_.run_ws_atTokenStart) {
      --clear_.valid_type_token_ratio_types;  // already counted in this window
    }
    it.run_w = wordlist_counts_;
  }

  // The window closes after its last token's type has been counted.
  const int32_t basis = config_.wordlist.sttr_basis;
  if (basis > 0 && ++clear_.token_counter >= basis) {
    const double x = static_cast<double>(clear_.valid_type_token_ratio_types);
    text_stats_.sttr.Add(x);
    overall_.sttr.Add(x);
    clear_.token_counter = 0;
    clear_.valid_type_token_ratio_types = 0;
    clear_.run_ws_atTokenStart = wordlist_counts_;
  }
}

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

uint64_t TWordlistTree::Hash(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number) {
  // Eight bytes at a time: words are short, so the hash costs a few multiplications each.
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(word.data());
  size_t bytes = word.size() * sizeof(char16_t);
  uint64_t h = 0xcbf29ce484222325ULL ^ (bytes * kMul);
  while (bytes >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * kMul;
    h ^= h >> 32;
    p += 8;
    bytes -= 8;
  }
  if (bytes > 0) {  // 2, 4 or 6 bytes left: fixed-size loads, no call
    uint64_t v = 0;
    uint16_t u;
    for (size_t k = 0; k < bytes; k += 2) {
      std::memcpy(&u, p + k, 2);
      v |= uint64_t{u} << (k * 8);
    }
    h = (h ^ v) * kMul;
  }
  h ^= (static_cast<uint64_t>(prefix_id) << 16 | tag_number) * 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

uint32_t TWordlistTree::Find(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number, uint64_t h) const {
  const size_t mask = slots_.size() - 1;
  const auto hi = static_cast<uint32_t>(h >> 32);
  for (size_t p = h & mask;; p = (p + 1) & mask) {
    const Slot& s = slots_[p];
    if (s.item_plus1 == 0) return UINT32_MAX;
    if (s.hash_hi != hi) continue;
    const Item& it = items_[s.item_plus1 - 1];
    if (it.hash == h && it.prefix_id == prefix_id && it.tag_number == tag_number && it.text_len == word.size() &&
        SameUnits(arena_.data() + it.text_off, word.data(), word.size())) {
      return s.item_plus1 - 1;
    }
  }
}

uint32_t TWordlistTree::Insert(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number, uint64_t h) {
  if (arena_.size() + word.size() > std::numeric_limits<uint32_t>::max() ||
      items_.size() + 1 >= std::numeric_limits<uint32_t>::max() / 2) {
    throw Error("word counting: too many different words for one list");
  }
  if ((items_.size() + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
  Item it{};
  it.hash = h;
  it.text_off = static_cast<uint32_t>(arena_.size());
  it.text_len = static_cast<uint32_t>(word.size());
  it.prefix_id = prefix_id;
  it.tag_number = tag_number;
  arena_.insert(arena_.end(), word.begin(), word.end());
  const auto idx = static_cast<uint32_t>(items_.size());
  items_.push_back(it);
  division_counts_.resize(division_counts_.size() + n_divisions_, 0);
  const size_t mask = slots_.size() - 1;
  size_t p = h & mask;
  while (slots_[p].item_plus1 != 0) p = (p + 1) & mask;
  slots_[p] = Slot{static_cast<uint32_t>(h >> 32), idx + 1};
  return idx;
}

void TWordlistTree::Rehash(size_t n) {
  std::vector<Slot> fresh(n, Slot{0, 0});
  const size_t mask = n - 1;
  for (uint32_t i = 0; i < items_.size(); ++i) {
    size_t p = items_[i].hash & mask;
    while (fresh[p].item_plus1 != 0) p = (p + 1) & mask;
    fresh[p] = Slot{static_cast<uint32_t>(items_[i].hash >> 32), i + 1};
  }
  slots_ = std::move(fresh);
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
  auto& o = overall_;
  const auto& wd = clear_.wd_contagems;
  t.text_number = text_number;
  t.file_size += file_size;
  o.file_size += file_size;
  file_bytes_done_ += file_size;
  t.tokens_used = wd[0];
  o.tokens_used += wd[0];
  for (size_t i = 1; i < t.word_lengths.size(); ++i) o.word_lengths[i] += t.word_lengths[i];
  t.types = clear_.this_files_entries;
  o.types = counter();
  // The words after the last mark make one more sentence, paragraph and section.
  for (int g : {1, 2, 4}) CloseUnit(g);
  t.numbers_removed = clear_.numbers_removed_count;
  o.numbers_removed += clear_.numbers_removed_count;
  t.tokens_in_text = wd[0] + clear_.numbers_removed_count;
  o.tokens_in_text += t.tokens_in_text;
  t.text_date = julian_date;
  o.text_date = julian_date;
  t.sttr_basis = config_.wordlist.sttr_basis;
  o.sttr_basis = config_.wordlist.sttr_basis;
  t.FinaliseDeviations();
  o.FinaliseDeviations();
  return t;
}

void TWordlistTree::Clear() {
  arena_.clear();
  items_.clear();
  division_counts_.clear();
  prefixes_.assign(1, std::u16string());
  prefix_ids_.clear();
  Rehash(1 << 12);
}

void TWordlistTree::ConvertToUnicode() {
  if (utf16_) return;
  const uint16_t cp = config_.text.ansi_codepage;
  auto decode = [cp](std::u16string_view units) {
    std::string bytes(units.size(), '\0');
    for (size_t i = 0; i < units.size(); ++i) bytes[i] = static_cast<char>(static_cast<unsigned char>(units[i]));
    return ComposeCanonical(DecodeCodePage(bytes, cp));
  };
  auto old_items = std::move(items_);
  auto old_arena = std::move(arena_);
  auto old_divs = std::move(division_counts_);
  auto old_prefixes = std::move(prefixes_);
  items_.clear();
  arena_.clear();
  division_counts_.clear();
  prefixes_.assign(1, std::u16string());
  prefix_ids_.clear();
  Rehash(std::max<size_t>(1 << 12, slots_.size()));
  std::vector<uint32_t> new_prefix(old_prefixes.size(), 0);
  for (size_t i = 1; i < old_prefixes.size(); ++i) new_prefix[i] = PrefixId(decode(old_prefixes[i]));
  for (size_t i = 0; i < old_items.size(); ++i) {
    const Item& o = old_items[i];
    const std::u16string word = decode({old_arena.data() + o.text_off, o.text_len});
    const uint32_t pid = new_prefix[o.prefix_id];
    const uint64_t h = Hash(word, pid, o.tag_number);
    uint32_t idx = Find(word, pid, o.tag_number, h);
    if (idx == UINT32_MAX) {
      idx = Insert(word, pid, o.tag_number, h);
      Item& it = items_[idx];
      it.f = o.f;
      it.n_files = o.n_files;
      it.file_number = o.file_number;
      it.run_w = o.run_w;
    } else {
      // Two 8-bit forms that decode alike become one type.
      Item& it = items_[idx];
      it.f += o.f;
      it.n_files = std::max(it.n_files, o.n_files);
      it.file_number = std::max(it.file_number, o.file_number);
      it.run_w = std::max(it.run_w, o.run_w);
    }
    for (size_t d = 0; d < n_divisions_; ++d) {
      division_counts_[idx * n_divisions_ + d] += old_divs[i * n_divisions_ + d];
    }
  }
  utf16_ = true;
}

std::vector<TreeWordResult> TWordlistTree::Results() const {
  const auto& wl = config_.wordlist;
  if (!filter_) {
    // No filter: no word changes, so sort the stored items by their key once and build in order.
    std::vector<uint32_t> order;
    order.reserve(items_.size());
    for (uint32_t i = 0; i < items_.size(); ++i) {
      const Item& it = items_[i];
      if (it.f < wl.min_frequency || it.f > wl.max_frequency || it.n_files < wl.min_texts ||
          it.n_files > config_.text.max_texts) {
        continue;
      }
      order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
      const Item& x = items_[a];
      const Item& y = items_[b];
      const int c = ItemWord(x).compare(ItemWord(y));
      if (c != 0) return c < 0;
      if (x.prefix_id != y.prefix_id) return prefixes_[x.prefix_id] < prefixes_[y.prefix_id];
      return x.tag_number < y.tag_number;
    });
    std::vector<TreeWordResult> results(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
      const Item& it = items_[order[k]];
      auto& r = results[k];
      r.word.assign(ItemWord(it));
      r.prefix = prefixes_[it.prefix_id];
      r.frequency = it.f;
      r.n_texts = it.n_files;
      r.tag_number = it.tag_number;
      r.dispersion = JuillandD(std::span<const int32_t>(division_counts_.data() + order[k] * n_divisions_, n_divisions_));
    }
    return results;
  }
  struct Passing {
    TreeWordResult r;
    std::vector<int32_t> divs;
  };
  std::vector<Passing> out;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    if (it.f < wl.min_frequency || it.f > wl.max_frequency || it.n_files < wl.min_texts ||
        it.n_files > config_.text.max_texts) {
      continue;
    }
    Passing p;
    p.r.word = std::u16string(ItemWord(it));
    p.r.prefix = prefixes_[it.prefix_id];
    p.r.frequency = it.f;
    p.r.n_texts = it.n_files;
    p.r.tag_number = it.tag_number;
    p.divs.assign(division_counts_.begin() + static_cast<ptrdiff_t>(i * n_divisions_),
                  division_counts_.begin() + static_cast<ptrdiff_t>((i + 1) * n_divisions_));
    if (filter_) {
      auto changed = filter_->ChangeWord(p.r.word, config_.text.lcid, utf16_);
      if (!changed) continue;
      p.r.word = std::move(*changed);
    }
    out.push_back(std::move(p));
    if ((out.size() & (kYieldEvery - 1)) == 0) MyYieldProcess();
  }
  auto key_less = [](const Passing& a, const Passing& b) {
    if (a.r.word != b.r.word) return a.r.word < b.r.word;
    if (a.r.prefix != b.r.prefix) return a.r.prefix < b.r.prefix;
    return a.r.tag_number < b.r.tag_number;
  };
  std::stable_sort(out.begin(), out.end(), key_less);
  // Words the filter made equal become one entry.
  std::vector<TreeWordResult> results;
  results.reserve(out.size());
  for (size_t i = 0; i < out.size();) {
    size_t j = i + 1;
    while (j < out.size() && !key_less(out[i], out[j])) {
      out[i].r.frequency += out[j].r.frequency;
      out[i].r.n_texts = std::max(out[i].r.n_texts, out[j].r.n_texts);
      for (size_t d = 0; d < out[i].divs.size(); ++d) out[i].divs[d] += out[j].divs[d];
      ++j;
    }
    out[i].r.dispersion = JuillandD(out[i].divs);
    results.push_back(std::move(out[i].r));
    i = j;
  }
  return results;
}

void TWordlistTree::Walk(const std::function<void(const TreeWordResult&)>& each) const {
  for (const auto& r : Results()) each(r);
}

template bool TWordlistTree::Walk_Buffer<char>(std::span<char>, std::span<const uint16_t>, int64_t, int64_t);
template bool TWordlistTree::Walk_Buffer<char16_t>(std::span<char16_t>, std::span<const uint16_t>, int64_t, int64_t);

}  // namespace orvel
