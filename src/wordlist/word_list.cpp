/*
 * Holds a word list's entries as owned pointers, with the orders the views show them in. DoASort
 * reorders the entries themselves, by up to three stages of string or number keys, with a total
 * tie order so runs agree. Word keys come from the collator, cached on entries or made in bulk by
 * WordKeys. freq_nums_ is a separate frequency order of entry indices, and rank_orders_ is its
 * inverse. Both are rebuilt or cleared whenever entries are added, removed, joined or reordered.
 * alpha_sorted_ records a full plain alphabetical sort, which is what lets Find_Word search by
 * halving.
 */
#include "wordlist/word_list.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "platform/parallel.h"
#include "platform/runtime.h"
#include "wordlist/plain_sort_keys.h"

namespace orvel {

namespace {

// Code-unit order of UTF-16 texts as bytes: big-endian units compare like the units.
std::string CodeUnitKey(std::u16string_view s) {
  // High byte first: U+0100 gives 01 00 and U+00FF gives 00 FF, so byte order matches unit order.
  std::string k;
  k.reserve(s.size() * 2);
  for (char16_t c : s) {
    k.push_back(static_cast<char>(c >> 8));
    k.push_back(static_cast<char>(c & 0xFF));
  }
  return k;
}

int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  // memcmp is skipped when one side is empty. When the common part is equal, the shorter string
  // comes first.
  int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareUnits(std::u16string_view a, std::u16string_view b) {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// First 8 bytes of a key as a big-endian number, so most comparisons need no memcmp.
uint64_t KeyHead(std::string_view k) {
  // Missing bytes count as 0: "ab" gives 0x6162000000000000. Unequal heads decide the order; equal
  // heads still need the full comparison.
  uint64_t h = 0;
  for (size_t i = 0; i < 8; ++i) {
    h <<= 8;
    if (i < k.size()) h |= static_cast<uint8_t>(k[i]);
  }
  return h;
}

bool FirstIsCapital(std::u16string_view w) {
  if (w.empty()) return false;
  char32_t c = w[0];
  // A high and low surrogate pair is combined into one code point: D83D DE00 gives 0x1F600.
  if (w.size() > 1 && (w[0] & 0xFC00) == 0xD800 && (w[1] & 0xFC00) == 0xDC00)
    c = 0x10000 + ((char32_t(w[0]) - 0xD800) << 10) + (char32_t(w[1]) - 0xDC00);
  return (KindOfCodePoint(c) & kind::C1_UPPER) != 0;
}

int WordsInEntry(std::u16string_view w) {
  if (w.empty()) return 0;
  // Words in an entry = spaces + 1: "new york city" gives 3, and an empty word gives 0.
  return 1 + static_cast<int>(std::count(w.begin(), w.end(), u' '));
}

std::string FormatNumber(double v, int col) {
  // A missing value shows as an empty cell.
  if (v == kNoValue) return {};
  switch (col) {
    case wl_col::kFreqPercent:
    case wl_col::kTextsPercent:
    case wl_col::kDispersion:
      return fmt::format("{:.2f}", v);
    default:
      // Extra columns: whole numbers as such (a range), the rest with three decimals.
      if (col >= wl_col::kCount) return v == std::floor(v) ? fmt::format("{}", static_cast<int64_t>(v)) : fmt::format("{:.3f}", v);
      // The other columns are whole counts, so the value is cut to an integer.
      return fmt::format("{}", static_cast<int64_t>(v));
  }
}

}  // namespace

TOVWordList::TOVWordList(uint8_t list_type, uint32_t lcid, bool case_sensitive)
    : TOVBaseLemmaMatchCapableList(list_type), lcid_(lcid), case_sensitive_(case_sensitive) {
  // Only lists of the word-list type hold dispersion; NumericalData shows blanks for the others.
  has_dispersion_data = list_type == list_type::kWordList;
  settings.case_sensitive = case_sensitive;
  SetSortSettingsToDefault(true);
}

TOVWordList::~TOVWordList() = default;

// --- entries ---

void TOVWordList::Add(std::unique_ptr<TWordlistEntry> e) {
  if (!e) return;
  entries_.push_back(std::move(e));
  // With a frequency order present, the new entry's index is appended at its end, not placed by
  // its frequency. rank_orders_ is cleared because it no longer covers every entry.
  if (!freq_nums_.empty()) freq_nums_.push_back(static_cast<int32_t>(entries_.size() - 1));
  rank_orders_.clear();
  alpha_sorted_ = false;
}

void TOVWordList::AddRow(const TWordListRow& row) {
  TWordlist_entry_rec rec;
  rec.word = row.word;
  rec.freq = row.freq;
  rec.n_texts = row.n_texts;
  rec.dispersion = row.dispersion;
  Add(std::make_unique<TWordlistEntry>(std::move(rec)));
}

void TOVWordList::AddRow(TWordListRow&& row) {
  TWordlist_entry_rec rec;
  rec.word = std::move(row.word);
  rec.freq = row.freq;
  rec.n_texts = row.n_texts;
  rec.dispersion = row.dispersion;
  Add(std::make_unique<TWordlistEntry>(std::move(rec)));
}

void TOVWordList::AddRows(std::span<const TWordListRow> rows) {
  entries_.reserve(entries_.size() + rows.size());
  for (const auto& r : rows) AddRow(r);
}

void TOVWordList::AddRows(std::vector<TWordListRow>&& rows) {
  entries_.reserve(entries_.size() + rows.size());
  for (auto& r : rows) {
    TWordlist_entry_rec rec;
    rec.word = std::move(r.word);
    rec.freq = r.freq;
    rec.n_texts = r.n_texts;
    rec.dispersion = r.dispersion;
    // Same as AddRow, but the words are moved out, and the clearing that Add repeats per row is
    // done once after the loop.
    entries_.push_back(std::make_unique<TWordlistEntry>(std::move(rec)));
    if (!freq_nums_.empty()) freq_nums_.push_back(static_cast<int32_t>(entries_.size() - 1));
  }
  // The rows' words have been moved out, so the rows are emptied.
  rows.clear();
  rank_orders_.clear();
  alpha_sorted_ = false;
}

void TOVWordList::Clear() {
  entries_.clear();
  // Totals and undo go with the entries, and the frequency order is dropped rather than rebuilt,
  // since there is nothing left to order.
  sum_of_entries_ = running_words_ = 0;
  ClearUndo();
  DropFrequencyOrder();
  alpha_sorted_ = false;
}

void TOVWordList::Remove(size_t index) {
  if (index >= entries_.size()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  // Indices after the removed entry shift down by one, so any frequency order is rebuilt.
  RefreshFrequencyOrder();
  modified = true;
  ClearUndo();
}

void TOVWordList::Join(size_t head, size_t form) {
  if (head >= entries_.size() || form >= entries_.size() || head == form) return;
  std::unique_ptr<TWordlistEntry> moved = std::move(entries_[form]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(form));
  // Removing `form` first shifts a later head down. With head 5 and form 2, the head ends up at 4.
  size_t h = form < head ? head - 1 : head;
  entries_[h]->Join(std::move(moved));
  ClearUndo();
  RefreshFrequencyOrder();
  lemmatised = true;
  modified = true;
}

void TOVWordList::DropFrequencyOrder() {
  freq_nums_.clear();
  rank_orders_.clear();
}

void TOVWordList::RefreshFrequencyOrder() {
  // Only a frequency order that existed before is rebuilt; lists without one stay without.
  bool had = !freq_nums_.empty();
  DropFrequencyOrder();
  if (had) DoAnyFreqSorting();
}

// --- language and width ---

void TOVWordList::SetLanguage(uint32_t lcid, bool case_sensitive) {
  if (lcid == lcid_ && case_sensitive == case_sensitive_) return;
  lcid_ = lcid;
  case_sensitive_ = case_sensitive;
  settings.case_sensitive = case_sensitive;
  // Sort keys depend on language and case, so the collator and every cached key are dropped and
  // made again on next use.
  collator_.reset();
  for (auto& e : entries_) e->DropSortKey();
  alpha_sorted_ = false;
}

void TOVWordList::SetUnicode() {
  if (IsUnicode()) return;
  // Entries are converted with the current codepage before the text format changes.
  for (auto& e : entries_) e->ConvertEntryToUnicode(codepage_);
  SetTextFormat(kUtf16TextFormat);
}

const Collator& TOVWordList::TheCollator() const {
  // The collator is made on first use, including from const methods, and reused after that.
  if (!collator_) collator_ = std::make_unique<Collator>(lcid_, case_sensitive_);
  return *collator_;
}

std::u16string TOVWordList::DisplayWord(const TWordlistEntry& e) const {
  std::u16string w = e.WordPlusAffixes();
  // 8-bit words hold bytes in the list's codepage and are decoded before any case change.
  if (!IsUnicode()) w = DecodeUnits8(w, codepage_);
  switch (display_case) {
    case DisplayCase::listed: return w;
    case DisplayCase::lower: return LowerCased(w, lcid_);
    case DisplayCase::upper: return UpperCased(w, lcid_);
  }
  return w;
}

void TOVWordList::AppendWordUtf8(size_t row, bool by_frequency, std::string& out) const {
  size_t i = EntryForRow(row, by_frequency);
  if (i >= entries_.size()) return;
  const TWordlistEntry& e = *entries_[i];
  // A Unicode word with no affixes, shown as listed, is appended as UTF-8 directly, without
  // building a display string.
  if (IsUnicode() && display_case == DisplayCase::listed && e.data().prefix.empty() && e.data().suffix.empty())
    AppendUtf8(e.data().word, out);
  else out += ToUtf8(DisplayWord(e));
}

void TOVWordList::PrefetchRow(size_t row, bool by_frequency, int step) const {
  const size_t i = EntryForRow(row, by_frequency);
  if (i >= entries_.size()) return;
  // Step 0 touches the pointer slot, step 2 the word's characters, and any other step the entry's
  // first 128 bytes.
  if (step == 0) {
    __builtin_prefetch(&entries_[i]);
    return;
  }
  const TWordlistEntry* e = entries_[i].get();
  if (step == 2) {
    __builtin_prefetch(e->data().word.data());
  } else {
    __builtin_prefetch(e);
    __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
  }
}

std::string TOVWordList::KeyOfText(std::u16string_view text) const { return KeyOfText(TheCollator(), text); }

std::string TOVWordList::KeyOfText(const Collator& collator, std::u16string_view text) const {
  // An empty text gets an empty key, which sorts before every other key.
  if (text.empty()) return {};
  if (IsUnicode()) return collator.SortKey(text);
  return collator.SortKey(DecodeUnits8(text, codepage_));
}

void TOVWordList::WordKeys(size_t lo, size_t hi, std::vector<std::string_view>& keys,
                           std::array<std::string, 2>& store) const {
  // Keys made here are not cached in the entries: a string per entry would cost more (to make
  // and to free) than the key itself. Each key is placed at offset, length in its thread's store.
  constexpr size_t kCached = SIZE_MAX;
  // Each entry's key is recorded as an (offset, length) pair in its thread's store. Views are made
  // only at the end, because the store may reallocate while it grows.
  std::vector<std::pair<size_t, size_t>> placed(hi - lo);
  keys.assign(hi - lo, {});
  const Collator& mine = TheCollator();
  // A large range makes the keys of its plain words from a table (the same bytes, much faster);
  // a small one is not worth checking the table for.
  constexpr size_t kPlainKeysFrom = 16384;
  std::optional<PlainSortKeys> plain;
  // The table is only tried for Unicode lists of at least kPlainKeysFrom entries. Words it cannot
  // make keys for fall back to the collator below.
  if (IsUnicode() && hi - lo >= kPlainKeysFrom) plain.emplace(mine);
  auto fill = [&](const Collator& collator, size_t from, size_t to, std::string& bytes) {
    bytes.reserve(bytes.size() + (to - from) * 20);  // about what a word's key takes
    for (size_t i = from; i < to; ++i) {
      const TWordlistEntry& e = *entries_[i];
      if (e.HasSortKey()) {
        keys[i - lo] = e.CachedSortKey();
        placed[i - lo] = {0, kCached};
        continue;
      }
      const size_t at = bytes.size();
      // A failed Append leaves bytes as it was, so the collator branches can append at the same
      // offset.
      if (plain && plain->Append(e.data().word, bytes)) {
        // made from the table
      } else if (IsUnicode() && !e.data().word.empty()) {
        collator.AppendSortKey(e.data().word, bytes);
      } else {
        bytes += KeyOfText(collator, e.data().word);
      }
      placed[i - lo] = {at, bytes.size() - at};
    }
  };
  // A large range shares the keys out with a second thread, which needs a collator of its own (a
  // collator is not safe to use from two threads at once); each thread writes only its own half.
  constexpr size_t kTwoThreadsFrom = 16384;
  size_t mid = hi;
  if (hi - lo < kTwoThreadsFrom) {
    fill(mine, lo, hi, store[0]);
  } else {
    // For example, lo 0 and hi 20000 give mid 10000: this thread does [0, 10000) into store[0] and
    // the other does [10000, 20000) into store[1].
    mid = lo + (hi - lo) / 2;
    RunBoth([&] { fill(mine, lo, mid, store[0]); },
            [&] {
              Collator own(lcid_, case_sensitive_);
              fill(own, mid, hi, store[1]);
            });
  }
  // Views are made after both threads have finished, when neither store can move again. Entries
  // that had a cached key already point into the entry.
  for (size_t i = lo; i < hi; ++i) {
    const auto [offset, length] = placed[i - lo];
    if (length == kCached) continue;
    const std::string& bytes = store[i < mid ? 0 : 1];
    keys[i - lo] = std::string_view(bytes).substr(offset, length);
  }
}

const std::string& TOVWordList::KeyOf(const TWordlistEntry& e) const {
  // The key is made once per entry and kept on it. Later Find_Word calls reuse it until
  // SetLanguage drops it.
  if (!e.HasSortKey()) e.SetSortKey(KeyOfText(e.data().word));
  return e.CachedSortKey();
}

// --- sort kinds ---

TWordSortKind TOVWordList::HeaderColumnToSortNeeded(int index, int true_col) const {
  // The second and third stages only sort by category, joined forms or word.
  if (index > 0) {
    if (true_col == wl_col::kSet) return TWordSortKind::Category;
    if (true_col == wl_col::kLemmas) return TWordSortKind::JoinedForms;
    return TWordSortKind::Word;
  }
  switch (true_col) {
    case wl_col::kWord:
      switch (alpha_sort_variant) {
        case 1: return TWordSortKind::Reversed;
        // Variant 2 sorts by word count when the list holds multi-word units, and by length
        // otherwise.
        case 2: return holds_multi_word_units ? TWordSortKind::WordsInEntry : TWordSortKind::Length;
        case 3: return TWordSortKind::CapitalFirst;
        case 4: return TWordSortKind::Prefix;
        case 5: return TWordSortKind::Suffix;
        default: return TWordSortKind::Word;
      }
    case wl_col::kFreq:
    case wl_col::kFreqPercent: return TWordSortKind::Frequency;
    case wl_col::kTexts:
    case wl_col::kTextsPercent: return TWordSortKind::NTexts;
    case wl_col::kDispersion: return TWordSortKind::Dispersion;
    case wl_col::kLemmas: return TWordSortKind::JoinedForms;
    case wl_col::kSet: return TWordSortKind::Category;
    default:
      return true_col == RelativeEntropyColumn() ? TWordSortKind::RelativeEntropy : TWordSortKind::ExtraNumeric;
  }
}

void TOVWordList::Set1Sort(int index, int column, bool toggle) {
  if (index < 0 || index > 2) return;
  TSortStage& s = stages_[static_cast<size_t>(index)];
  // same: the stage was already set, on this column.
  bool same = s.kind >= 0 && s.column == column;
  s.kind = static_cast<int>(HeaderColumnToSortNeeded(index, column));
  s.column = column;
  // Toggling the same column flips the direction. Choosing it again without toggling keeps the
  // direction, and a new column gets the default direction below.
  if (toggle && same) {
    s.ascending = !s.ascending;
  } else if (!same) {
    // Counts read best from the largest down; texts from A.
    s.ascending = s.kind != static_cast<int>(TWordSortKind::Frequency) &&
                  s.kind != static_cast<int>(TWordSortKind::NTexts);
  }
}

void TOVWordList::SetSortSettingsToDefault(bool clearing) {
  TOVBaseDataClass::SetSortSettingsToDefault(clearing);
  stages_[0] = TSortStage{static_cast<int>(TWordSortKind::Word), wl_col::kWord, true};
}

void TOVWordList::SetSortAlphAscending() {
  // Resetting the stages empties stages 1 and 2, leaving a single ascending word stage.
  stages_ = {};
  stages_[0] = TSortStage{static_cast<int>(TWordSortKind::Word), wl_col::kWord, true};
}

void TOVWordList::SortBy(TWordSortKind kind, bool ascending) {
  stages_ = {};
  stages_[0] = TSortStage{static_cast<int>(kind), wl_col::kWord, ascending};
  DoASort();
}

void TOVWordList::SortByColumn(int column, bool ascending) {
  stages_ = {};
  Set1Sort(0, column, false);
  stages_[0].ascending = ascending;
  DoASort();
}

// Per-stage keys, computed once per entry before sorting.
struct TOVWordList::SortItem {
  uint64_t head = 0;  // first 8 bytes of the main string key
  uint32_t pos = 0;   // position in the sorted range
  double num = 0;     // the main number key, when the main key is a number
  uint64_t tie = 0;   // the word's first four code units, for ties without reaching the entry
};

namespace {

struct StageKeys {
  int kind = -1;
  bool ascending = true;
  bool is_string = false;
  bool invert_word = false;
  std::vector<std::string_view> strs;  // views into entry caches or `owned`
  std::vector<std::string> owned;
  std::unique_ptr<std::array<std::string, 2>> word_store;  // word keys made for this sort; stays put
  std::vector<std::string_view> prefix_keys, suffix_keys;  // kind 0 with affixes
  std::vector<std::string> prefix_owned, suffix_owned;
  std::vector<double> nums;
};

}  // namespace

void TOVWordList::DoASort(std::optional<size_t> start, std::optional<size_t> finish) {
  // The range is clamped to the list, and finish is inclusive. A range of one entry or less needs
  // no sort.
  if (entries_.empty()) return;
  size_t lo = start.value_or(0);
  size_t hi = std::min(finish.value_or(entries_.size() - 1), entries_.size() - 1);
  if (lo >= hi) return;
  size_t n = hi - lo + 1;
  auto entry = [&](size_t p) -> const TWordlistEntry& { return *entries_[lo + p]; };

  std::vector<StageKeys> keys;
  for (const TSortStage& st : stages_) {
    if (st.kind < 0) continue;
    StageKeys k;
    k.kind = st.kind;
    k.ascending = st.ascending;
    auto kind = static_cast<TWordSortKind>(st.kind);
    switch (kind) {
      case TWordSortKind::Word: {
        k.is_string = true;
        // With reverse_flag and a descending first stage, the word comparison is negated twice, so
        // word keys end up compared in ascending order.
        k.invert_word = reverse_flag && !stages_[0].ascending;
        // The keys live on the heap so that the views in strs stay valid when k is moved into
        // keys.
        k.word_store = std::make_unique<std::array<std::string, 2>>();
        WordKeys(lo, lo + n, k.strs, *k.word_store);
        bool any_prefix = false, any_suffix = false;
        for (size_t p = 0; p < n; ++p) {
          any_prefix |= !entry(p).data().prefix.empty();
          any_suffix |= !entry(p).data().suffix.empty();
        }
        // Prefix keys are made only when prefixes are compared and at least one entry in the range
        // has a prefix.
        if (compare_prefixes && any_prefix) {
          k.prefix_owned.resize(n);
          for (size_t p = 0; p < n; ++p) k.prefix_owned[p] = KeyOfText(entry(p).data().prefix);
          k.prefix_keys.assign(k.prefix_owned.begin(), k.prefix_owned.end());
        }
        if (compare_suffixes && any_suffix) {
          k.suffix_owned.resize(n);
          for (size_t p = 0; p < n; ++p) k.suffix_owned[p] = KeyOfText(entry(p).data().suffix);
          k.suffix_keys.assign(k.suffix_owned.begin(), k.suffix_owned.end());
        }
        break;
      }
      case TWordSortKind::Reversed:
      case TWordSortKind::Prefix:
      case TWordSortKind::Suffix:
      case TWordSortKind::Category: {
        k.is_string = true;
        k.owned.resize(n);
        for (size_t p = 0; p < n; ++p) {
          const auto& d = entry(p).data();
          if (kind == TWordSortKind::Reversed) {
            // Reversed sort: the key of the word spelled backwards, so words group by their
            // endings.
            std::u16string r(d.word.rbegin(), d.word.rend());
            k.owned[p] = KeyOfText(r);
          } else if (kind == TWordSortKind::Prefix) {
            k.owned[p] = KeyOfText(d.prefix);
          } else if (kind == TWordSortKind::Suffix) {
            k.owned[p] = KeyOfText(d.suffix);
          } else {
            // Categories are compared by code units, not by the collator.
            k.owned[p] = CodeUnitKey(entry(p).category);
          }
        }
        k.strs.assign(k.owned.begin(), k.owned.end());
        break;
      }
      default: {
        k.nums.resize(n);
        // The extra column the stage was made from; a blank value sorts below every number.
        const auto extra = static_cast<size_t>(std::max(0, st.column - wl_col::kCount));
        // With -infinity, blank values come first in ascending order and last in descending order.
        constexpr double kBlank = -std::numeric_limits<double>::infinity();
        for (size_t p = 0; p < n; ++p) {
          const TWordlistEntry& e = entry(p);
          double v = 0;
          switch (kind) {
            case TWordSortKind::CapitalFirst: v = FirstIsCapital(e.data().word) ? 1 : 0; break;
            case TWordSortKind::Length: v = static_cast<double>(e.MainWordLength()); break;
            case TWordSortKind::NTexts: v = e.data().n_texts; break;
            case TWordSortKind::Dispersion: v = e.data().dispersion; break;
            case TWordSortKind::JoinedForms: v = static_cast<double>(e.JoinedCount()); break;
            case TWordSortKind::Frequency: v = e.data().freq; break;
            case TWordSortKind::WordsInEntry: v = WordsInEntry(e.data().word); break;
            case TWordSortKind::ExtraNumeric: {
              const auto values = e.Extra();
              v = extra < values.size() && !std::isnan(values[extra]) ? values[extra] : kBlank;
              break;
            }
            case TWordSortKind::RelativeEntropy: {
              const double h = RelativeEntropy(e);
              v = h == kNoValue ? kBlank : h;
              break;
            }
            default: v = 0; break;
          }
          k.nums[p] = v;
        }
        break;
      }
    }
    keys.push_back(std::move(k));
  }

  std::vector<SortItem> items(n);
  // Only the first stage gets a fast path: its 8-byte head for a string key, or its number kept in
  // the item.
  const bool head_fast = !keys.empty() && keys[0].is_string;
  const bool num_fast = !keys.empty() && !keys[0].is_string;
  for (size_t p = 0; p < n; ++p) {
    items[p].pos = static_cast<uint32_t>(p);
    if (head_fast) items[p].head = KeyHead(keys[0].strs[p]);
    if (num_fast) items[p].num = keys[0].nums[p];
    // Words hold no NUL, so zero padding keeps a shorter word first, as the full comparison does.
    const std::u16string& w = entry(p).data().word;
    // The first four units are packed, 16 bits each: "ab" gives 0x0061006200000000.
    for (size_t i = 0; i < 4; ++i) items[p].tie = items[p].tie << 16 | (i < w.size() ? w[i] : 0);
  }

  auto stage_cmp = [&](const StageKeys& k, uint32_t a, uint32_t b) -> int {
    int r;
    if (k.is_string) {
      r = CompareBytes(k.strs[a], k.strs[b]);
      if (r == 0 && !k.prefix_keys.empty()) r = CompareBytes(k.prefix_keys[a], k.prefix_keys[b]);
      if (r == 0 && !k.suffix_keys.empty()) r = CompareBytes(k.suffix_keys[a], k.suffix_keys[b]);
      if (k.invert_word) r = -r;
    } else {
      // A NaN on either side compares as equal and falls through to the next stage.
      r = k.nums[a] < k.nums[b] ? -1 : (k.nums[a] > k.nums[b] ? 1 : 0);
    }
    return k.ascending ? r : -r;
  };

  auto less = [&](const SortItem& x, const SortItem& y) {
    size_t first = 0;
    // The head decides only when the heads differ, with the same invert and direction flips that
    // stage_cmp applies.
    if (head_fast && x.head != y.head) {
      const StageKeys& k = keys[0];
      bool lt = x.head < y.head;
      if (k.invert_word) lt = !lt;
      return k.ascending ? lt : !lt;
    }
    // A number main key is compared in the item itself; an unordered pair (NaN) counts as equal,
    // as in stage_cmp.
    if (num_fast) {
      if (x.num < y.num || y.num < x.num) return keys[0].ascending ? x.num < y.num : y.num < x.num;
      // Equal or unordered numbers: stage 0 would also give 0, so the stage loop starts at 1.
      first = 1;
    }
    for (size_t s = first; s < keys.size(); ++s) {
      int r = stage_cmp(keys[s], x.pos, y.pos);
      if (r != 0) return r < 0;
    }
    // Ties: word, prefix, suffix in code-unit order, so every run gives the same order. Most are
    // settled by the words' first units, kept in the items.
    if (x.tie != y.tie) return x.tie < y.tie;
    const auto& a = entry(x.pos).data();
    const auto& b = entry(y.pos).data();
    int r = CompareUnits(a.word, b.word);
    if (r == 0) r = CompareUnits(a.prefix, b.prefix);
    if (r == 0) r = CompareUnits(a.suffix, b.suffix);
    if (r != 0) return r < 0;
    // The position breaks the last ties, so no two items compare equal.
    return x.pos < y.pos;
  };
  // The order is total (ties end on the position), so sorting a long list in two halves at once
  // and merging them gives the same order as one sort.
  SortInHalves(items.begin(), items.end(), less);

  // The entries are moved out through a temporary vector. Moving directly in place would overwrite
  // entries that are still to be read.
  std::vector<std::unique_ptr<TWordlistEntry>> sorted(n);
  for (size_t p = 0; p < n; ++p) sorted[p] = std::move(entries_[lo + items[p].pos]);
  for (size_t p = 0; p < n; ++p) entries_[lo + p] = std::move(sorted[p]);

  // The flag is set only after a full-range sort whose single stage is an ascending stage of kind
  // 0. That is the order Find_Word's search by halving relies on.
  alpha_sorted_ = lo == 0 && hi == entries_.size() - 1 && stages_[0].kind == 0 && stages_[0].ascending &&
                  stages_[1].kind < 0 && stages_[2].kind < 0;
  // Entry indices changed: a frequency order that was there is made again for the new indices.
  RefreshFrequencyOrder();
}

// --- frequency order ---

int64_t TOVWordList::CorrectFreq(size_t entry, bool full_lemma_processing) const {
  // at() throws for an index outside the list.
  const TWordlistEntry& e = *entries_.at(entry);
  int64_t f = e.data().freq;
  if (full_lemma_processing) f += e.JoinedTotal();
  return f;
}

void TOVWordList::DoAnyFreqSorting() {
  size_t n = entries_.size();
  // The order: descending by (sum, index), the most frequent first.
  freq_nums_.resize(n);
  std::vector<int64_t> sums(n);
  bool fit = true;  // every sum in [0, 2^31): (sum, index) packs into one integer
  for (size_t i = 0; i < n; ++i) {
    // Clusters joined under a phrase frame (or under another cluster) hold the same token
    // sequences again: their total is no frequency, so a cluster list goes by its own counts.
    sums[i] = CorrectFreq(i, !headword_frequency_only && !based_on_clusters);
    // fit: every sum is in [0, INT32_MAX], so the radix path can be used.
    fit &= sums[i] >= 0 && sums[i] <= INT32_MAX;
  }
  if (fit) {
    // A stable radix sort on (largest sum - sum), 16 bits a pass (one or two passes), of the
    // entries laid in from the last: the most frequent first and, among equal sums, the later
    // entry first. Each item carries its key in its top 32 bits.
    int64_t top = 0;
    for (int64_t v : sums) top = std::max(top, v);
    std::vector<uint64_t> items(n), spare(n);
    for (size_t k = 0; k < n; ++k) {
      const size_t i = n - 1 - k;
      // Items are laid in from the last entry, with key top - sum. Sums [5, 9, 5] give top 9 and
      // items (4,#2), (0,#1), (4,#0). The stable sort then gives the order 1, 2, 0.
      items[k] = static_cast<uint64_t>(top - sums[i]) << 32 | i;
    }
    std::vector<uint32_t> starts(65536);
    // Passes run on the key's low 16 bits, then its high 16 bits only if top needs them. Top 70000
    // takes two passes. Top 0 takes none and keeps the order last entry first.
    for (unsigned shift = 32; shift < 64 && (static_cast<uint64_t>(top) >> (shift - 32)) != 0; shift += 16) {
      std::fill(starts.begin(), starts.end(), 0);
      for (uint64_t v : items) ++starts[(v >> shift) & 0xFFFF];
      uint32_t at = 0;
      // Turns the counts into start offsets (an exclusive prefix sum): counts 2, 0, 3 become 0, 2,
      // 2.
      for (uint32_t& c : starts) at += std::exchange(c, at);
      for (uint64_t v : items) spare[starts[(v >> shift) & 0xFFFF]++] = v;
      items.swap(spare);
    }
    for (size_t k = 0; k < n; ++k) freq_nums_[k] = static_cast<int32_t>(items[k] & 0xFFFFFFFFu);
  } else {
    std::vector<std::pair<int64_t, int32_t>> pairs(n);
    for (size_t i = 0; i < n; ++i) pairs[i] = {sums[i], static_cast<int32_t>(i)};
    // std::greater on (sum, index) pairs gives the same order as the radix path: the largest sum
    // first, and the later index first among equal sums.
    std::sort(pairs.begin(), pairs.end(), std::greater<>());
    for (size_t k = 0; k < n; ++k) freq_nums_[k] = pairs[k].second;
  }
  // Ranks belong to the previous order and are made again on demand.
  rank_orders_.clear();
}

void TOVWordList::ComputedRankOrdersOfWords() {
  // Entries missing from the frequency order keep rank -1.
  rank_orders_.assign(entries_.size(), -1);
  for (size_t k = 0; k < freq_nums_.size(); ++k) {
    auto e = static_cast<size_t>(freq_nums_[k]);
    if (e < rank_orders_.size()) rank_orders_[e] = static_cast<int32_t>(k);
  }
}

int64_t TOVWordList::Converted_Freq_Overall(int64_t row, int window_type) const {
  // Outside the frequency window, with no frequency order, or with a row out of range, the row is
  // returned unchanged.
  if (window_type != kFrequencyWindow || freq_nums_.empty()) return row;
  if (row < 0 || static_cast<size_t>(row) >= freq_nums_.size()) return row;
  return freq_nums_[static_cast<size_t>(row)];
}

int64_t TOVWordList::ConvertedToFrequency(int64_t row, int window_type) const {
  if (window_type != kFrequencyWindow || freq_nums_.empty()) return row;
  if (row < 0 || static_cast<size_t>(row) >= freq_nums_.size()) return row;
  // The inverse table is used only when it covers every entry; otherwise the rank is found by a
  // linear search.
  if (rank_orders_.size() == entries_.size()) return rank_orders_[static_cast<size_t>(row)];
  auto it = std::find(freq_nums_.begin(), freq_nums_.end(), static_cast<int32_t>(row));
  return it == freq_nums_.end() ? row : it - freq_nums_.begin();
}

size_t TOVWordList::EntryForRow(size_t row, bool by_frequency) const {
  if (by_frequency) {
    return static_cast<size_t>(Converted_Freq_Overall(static_cast<int64_t>(row), kFrequencyWindow));
  }
  return row;
}

TWordlist_entry_rec TOVWordList::WordlistData(bool by_frequency, size_t row) const {
  size_t e = EntryForRow(row, by_frequency);
  // A row beyond the list gives an empty record.
  if (e >= entries_.size()) return {};
  return entries_[e]->data();
}

// --- searches ---

int64_t TOVWordList::Find_Word(std::u16string_view w, std::u16string_view prefix,
                               std::u16string_view suffix) const {
  if (entries_.empty()) return -1;
  auto exact = [&](const TWordlistEntry& e) {
    return e.data().word == w && (!compare_prefixes || e.data().prefix == prefix) &&
           (!compare_suffixes || e.data().suffix == suffix);
  };
  std::string wk = KeyOfText(w);
  std::string pk = compare_prefixes ? KeyOfText(prefix) : std::string();
  std::string sk = compare_suffixes ? KeyOfText(suffix) : std::string();
  // <0: entry before the target in alphabetical order; 0: equal by the list's comparison.
  auto cmp = [&](const TWordlistEntry& e) {
    int r = CompareBytes(KeyOf(e), wk);
    if (r == 0 && compare_prefixes) r = CompareBytes(KeyOfText(e.data().prefix), pk);
    if (r == 0 && compare_suffixes) r = CompareBytes(KeyOfText(e.data().suffix), sk);
    return r;
  };
  // Unsorted list: a linear scan returns the first exact match, otherwise the first entry equal by
  // collation, otherwise -1.
  if (!alpha_sorted_) {
    int64_t equal = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (exact(*entries_[i])) return static_cast<int64_t>(i);
      if (equal < 0 && cmp(*entries_[i]) == 0) equal = static_cast<int64_t>(i);
    }
    return equal;
  }
  // Search by halving for the first entry not before the target, which is valid only because
  // alpha_sorted_ guarantees that order.
  auto it = std::partition_point(entries_.begin(), entries_.end(), [&](const auto& e) { return cmp(*e) < 0; });
  if (it == entries_.end() || cmp(**it) != 0) return -1;
  // Words equal by the comparison (another case in a case-blind list): prefer the exact one.
  for (auto j = it; j != entries_.end() && cmp(**j) == 0; ++j) {
    if (exact(**j)) return j - entries_.begin();
  }
  return it - entries_.begin();
}

int64_t TOVWordList::Find_PosWord(std::u16string_view w, bool case_sensitively, bool at_start, bool at_end,
                                  bool is_number, size_t from_row) const {
  if (is_number) {
    int32_t row = 0;
    TWordlistEntry probe;
    // A number search treats the text as a 1-based row: "3" gives row 2. Text that does not parse,
    // or a row outside the list, gives -1.
    if (!probe.SetFrequencyFromText(w)) return -1;
    row = probe.data().freq;
    if (row < 1 || static_cast<size_t>(row) > entries_.size()) return -1;
    return row - 1;
  }
  if (w.empty()) return -1;
  // A case-blind search upper-cases both the target and each displayed word.
  std::u16string target = case_sensitively ? std::u16string(w) : UpperCased(w, lcid_);
  for (size_t i = from_row; i < entries_.size(); ++i) {
    std::u16string word = DisplayWord(*entries_[i]);
    if (!case_sensitively) word = UpperCased(word, lcid_);
    std::u16string_view v = word;
    bool hit;
    if (at_start && at_end) hit = v == target;
    else if (at_start) hit = v.starts_with(target);
    else if (at_end) hit = v.ends_with(target);
    else hit = v.find(target) != std::u16string_view::npos;
    if (hit) return static_cast<int64_t>(i);
  }
  return -1;
}

// --- totals and display ---

int64_t TOVWordList::ComputedCurrentTokens() const {
  int64_t t = 0;
  // The token count includes the frequencies of joined entries.
  for (const auto& e : entries_) t += e->data().freq + e->JoinedTotal();
  return t;
}

std::string TOVWordList::CheckedPPMFormatHeading() const {
  // "Per million" is used only when a token total exists and per-million display is chosen.
  if (TokenTotal() > 0 && display_per_million) return "Per million";
  return "Freq. %";
}

int TOVWordList::RelativeEntropyColumn() const {
  // The relative-entropy column follows the extra columns: with 2 extra columns it is kCount + 2.
  return relative_entropy_column ? wl_col::kCount + static_cast<int>(extra_columns.size()) : -1;
}

double TOVWordList::RelativeEntropy(const TOVBaseListObject& e) {
  if (e.JoinedCount() == 0) return kNoValue;
  // Negative frequencies count as 0 in the entropy.
  std::vector<double> counts{static_cast<double>(std::max(0, e.MainWordFrequency()))};
  for (const auto& f : e.Joined()) counts.push_back(static_cast<double>(std::max(0, f->MainWordFrequency())));
  double total = 0;
  for (double c : counts) total += c;
  if (total <= 0) return kNoValue;
  double h = 0;
  for (double c : counts) {
    if (c > 0) h -= c / total * std::log2(c / total);
  }
  // The entropy is divided by its maximum, log2 of the number of counts. Counts [3, 1] give h =
  // 0.311 + 0.5 = 0.811, divided by log2(2) = 1, so 0.811.
  return h / std::log2(static_cast<double>(counts.size()));
}

std::vector<TWordListColumn> TOVWordList::Columns() const {
  std::vector<TWordListColumn> cols{
      {wl_col::kRow, "N", true},
      {wl_col::kWord, "Word", false},
      {wl_col::kFreq, "Freq.", true},
      {wl_col::kFreqPercent, CheckedPPMFormatHeading(), true},
      {wl_col::kTexts, "Texts", true},
      {wl_col::kTextsPercent, "Texts %", true},
      {wl_col::kDispersion, "Dispersion", true},
      {wl_col::kLemmas, based_on_clusters ? "Joined clusters" : "Lemmas", false},
      {wl_col::kSet, "Set", false},
  };
  for (size_t k = 0; k < extra_columns.size(); ++k) {
    cols.push_back({wl_col::kCount + static_cast<int>(k), ToUtf8(extra_columns[k]), true});
  }
  if (relative_entropy_column) cols.push_back({RelativeEntropyColumn(), "Rel. entropy", true});
  return cols;
}

double TOVWordList::NumericalData(int true_col, size_t row, bool by_frequency) const {
  size_t i = EntryForRow(row, by_frequency);
  if (i >= entries_.size()) return kNoValue;
  const TWordlistEntry& e = *entries_[i];
  // After lemmatising, text counts are shown only once n_texts_checked is set.
  const bool texts_known = !(lemmatised && !n_texts_checked);
  switch (true_col) {
    case wl_col::kRow: return static_cast<double>(row + 1);
    case wl_col::kFreq: return e.data().freq;
    case wl_col::kFreqPercent:
      if (TokenTotal() <= 0) return e.data().freq;
      // Freq 50 out of 1000 tokens gives 5.0 as a percentage, or 50000 per million.
      return e.data().freq * (display_per_million ? 1e6 : 100.0) / static_cast<double>(TokenTotal());
    case wl_col::kTexts: return texts_known ? e.data().n_texts : kNoValue;
    case wl_col::kTextsPercent:
      if (!texts_known || text_total_ <= 0) return kNoValue;
      return e.data().n_texts * 100.0 / text_total_;
    case wl_col::kDispersion: return has_dispersion_data ? e.data().dispersion : kNoValue;
    case wl_col::kLemmas:
      if (e.JoinedCount() == 0) return kNoValue;
      // Joined clusters are counted, not added up (they overlap).
      if (based_on_clusters) return static_cast<double>(e.JoinedCount());
      // A lemma's total includes its forms unless only headword frequencies are counted.
      return static_cast<double>(CorrectFreq(i, !headword_frequency_only));
    default: {
      if (true_col == RelativeEntropyColumn()) return RelativeEntropy(e);
      const auto extra = e.Extra();
      const auto k = static_cast<size_t>(true_col - wl_col::kCount);
      // Columns below the extra range, columns past this entry's values, and NaN values are blank.
      if (true_col < wl_col::kCount || k >= extra.size() || std::isnan(extra[k])) return kNoValue;
      return extra[k];
    }
  }
}

std::string TOVWordList::Cell(size_t row, int true_col, bool by_frequency) const {
  size_t i = EntryForRow(row, by_frequency);
  if (i >= entries_.size()) return {};
  const TWordlistEntry& e = *entries_[i];
  switch (true_col) {
    case wl_col::kWord: return ToUtf8(DisplayWord(e));
    case wl_col::kLemmas: {
      // The head and its forms, each with its own frequency; the lemma total that the frequency
      // order sorts by has a column of its own.
      if (e.JoinedCount() == 0) return {};
      // Format: "head[freq] form[freq] …", each form with its own frequency.
      std::string s = ToUtf8(DisplayWord(e)) + fmt::format("[{}]", e.data().freq);
      for (const auto& f : e.Joined()) {
        std::u16string w(f->MainWordPrefix());
        w += f->MainWordOnly();
        w += f->MainWordSuffix();
        if (!IsUnicode()) w = DecodeUnits8(w, codepage_);
        s += " " + ToUtf8(w) + fmt::format("[{}]", f->MainWordFrequency());
      }
      return s;
    }
    case wl_col::kSet: return ToUtf8(e.category);
    default: {
      // Without a token total column 3 holds the bare frequency.
      int shown_as = true_col == wl_col::kFreqPercent && TokenTotal() <= 0 ? wl_col::kFreq : true_col;
      return FormatNumber(NumericalData(true_col, row, by_frequency), shown_as);
    }
  }
}

std::vector<std::string> TOVWordList::DetailsOfCurrentSettings() const {
  return {
      fmt::format("Minimum frequency: {}", settings.min_frequency),
      fmt::format("Maximum frequency: {}", settings.max_frequency),
      fmt::format("Minimum texts: {}", settings.min_texts),
      fmt::format("Maximum texts: {}", max_texts),
      fmt::format("Minimum word length: {}", settings.min_word_length),
      fmt::format("Maximum word length: {}", settings.max_word_length),
      fmt::format("Case sensitive: {}", settings.case_sensitive ? "yes" : "no"),
  };
}

}  // namespace orvel
