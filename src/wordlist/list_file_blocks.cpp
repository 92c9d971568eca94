// The list blocks of a list file: the common list block (base header, sort settings, width,
// entries with their private objects and joined entries), the word-list block and the
// statistics block.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/runtime.h"
#include "platform/string_io.h"
#include "wordlist/list_file.h"
#include "wordlist/list_file_blocks.h"
#include "wordlist/word_list.h"

namespace orvel {

// Shared with the other list blocks (list_file_blocks.h).
namespace list_block {

// --- strings of entries: the block form (0x03) holding the list's code units ---

void PutUnits(ByteWriter& w, std::u16string_view s, bool utf16) {
  const uint64_t bytes = utf16 ? uint64_t{s.size()} * 2 : s.size();
  if (bytes > UINT32_MAX) throw Error("a word is too long to save");
  w.Put<uint8_t>(string_form::kBlock);
  w.Put<uint32_t>(static_cast<uint32_t>(bytes));
  if (utf16) {
    for (char16_t c : s) w.Put<uint16_t>(c);
  } else {
    for (char16_t c : s) w.Put<uint8_t>(static_cast<uint8_t>(c));
  }
}

std::u16string GetUnits(ByteReader& r, bool utf16) {
  const size_t at = r.pos();
  const auto form = r.Get<uint8_t>();
  if (form != string_form::kBlock) {
    throw FileError(r.what(), fmt::format("unexpected string form {} at offset {}", form, at));
  }
  const uint32_t n = r.Get<uint32_t>();
  auto bytes = r.GetBytes(n);  // checked against the bytes left before anything is allocated
  std::u16string s;
  if (utf16) {
    if (n % 2 != 0) throw FileError(r.what(), fmt::format("odd length {} of a UTF-16 word at offset {}", n, at));
    s = Utf16FromBytes(bytes, false);
  } else {
    s.assign(bytes.begin(), bytes.end());
  }
  return s;
}

// --- private object of an entry: form byte 1, flags, category; form 2 adds the kept tag's colour
// and number ---

bool HasTag(const TOVBaseListObject& e) { return e.tag_number != 0 || e.colour != -1; }
bool HasPrivate(const TOVBaseListObject& e) { return e.deleted || e.matched || !e.category.empty() || HasTag(e); }

void WritePrivate(ByteWriter& w, const TOVBaseListObject& e) {
  if (!HasPrivate(e)) {
    w.Put<uint8_t>(0);
    return;
  }
  w.Put<uint8_t>(1);
  w.Put<uint8_t>(HasTag(e) ? 2 : 1);  // form
  w.Put<uint8_t>(static_cast<uint8_t>((e.deleted ? 1 : 0) | (e.matched ? 2 : 0)));
  WriteAString(w, e.category, true);
  if (HasTag(e)) {
    w.Put<int32_t>(e.colour);
    w.Put<uint16_t>(e.tag_number);
  }
}

void ReadPrivate(ByteReader& r, TOVBaseListObject& e) {
  const auto has = r.Get<uint8_t>();
  if (has == 0) return;
  if (has != 1) throw FileError(r.what(), fmt::format("bad private-object mark {} at offset {}", has, r.pos() - 1));
  const auto form = r.Get<uint8_t>();
  if (form != 1 && form != 2) throw FileError(r.what(), fmt::format("unknown private-object form {}", form));
  const auto flags = r.Get<uint8_t>();
  e.deleted = flags & 1;
  e.matched = flags & 2;
  e.category = ReadAString(r, true);
  if (form == 2) {
    e.colour = r.Get<int32_t>();
    e.tag_number = r.Get<uint16_t>();
  }
}

// --- common list block ---

TStoredListInfo InfoOf(const TOVBaseDataClass& list, size_t count, size_t not_saved) {
  if (count > static_cast<size_t>(INT32_MAX)) {
    throw Error(fmt::format("a list of {} entries is too long for a list file", count));
  }
  TStoredListInfo h;
  h.version = list.version;
  h.list_type = list.ListType();
  h.entries = static_cast<int32_t>(count);
  h.not_saved = static_cast<int32_t>(not_saved);
  h.has_dispersion_data = list.has_dispersion_data;
  h.has_words = list.has_words;
  h.has_affixes = list.has_affixes;
  h.based_on_clusters = list.based_on_clusters;
  h.n_texts_checked = list.n_texts_checked;
  h.lemmatised = list.lemmatised;
  return h;
}

// `save(i)` writes entry i (its data, private object and joined entries) and returns true, or
// returns false without writing when the entry is not for saving.
template <typename Save>
void SaveCommonListBlock(ByteWriter& w, const TOVBaseDataClass& list, size_t count, size_t not_saved,
                         int32_t sort_variant, Save save, std::span<const std::u16string> extra_columns) {
  const size_t header_at = w.size();
  InfoOf(list, count, not_saved).Write(w);
  WriteSortSettings(w, list, sort_variant);
  w.PutBool(list.IsUnicode());
  if (extra_columns.size() > kMaxExtraColumns) throw Error("a list holds at most 32 extra columns");
  w.Put<uint8_t>(static_cast<uint8_t>(extra_columns.size()));
  for (const auto& h : extra_columns) PutUnits(w, h, true);
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    if (save(i)) ++written;
  }
  // The header says how many entries follow: entries minus not-saved must equal what was written.
  if (written + not_saved != count || not_saved != 0) {
    PatchInt32(w, header_at + 6, static_cast<int32_t>(written));
    PatchInt32(w, header_at + 10, 0);
  }
}

// Reads the header, sort bytes, width and reserved byte; returns the header. The list takes the
// stored sort settings (its defaults when they are unset), width and flags.
std::vector<std::u16string> ReadExtraColumnHeadings(ByteReader& r, uint8_t n) {
  if (n > kMaxExtraColumns) throw FileError(r.what(), fmt::format("{} extra columns, more than a list holds", n));
  std::vector<std::u16string> out;
  for (uint8_t k = 0; k < n; ++k) out.push_back(GetUnits(r, true));
  return out;
}

TStoredListInfo ReadCommonListHead(ByteReader& r, TOVBaseDataClass& list, int32_t& sort_variant,
                                   uint8_t* extra_columns) {
  TStoredListInfo h = TStoredListInfo::Read(r);
  std::array<TSortStage, 3> stages{};
  if (ReadSortSettings(r, stages, sort_variant)) list.SetSortStages(stages);
  else list.SetSortSettingsToDefault(true);
  const auto width = r.Get<uint8_t>();
  if (width > 1) throw FileError(r.what(), fmt::format("bad width byte {}", width));
  list.SetTextFormat(width == 1 ? kUtf16TextFormat : 1);
  const auto extra = r.Get<uint8_t>();
  if (extra_columns != nullptr) *extra_columns = extra;
  list.version = h.version;
  list.has_dispersion_data = h.has_dispersion_data;
  list.has_words = h.has_words;
  list.has_affixes = h.has_affixes;
  list.based_on_clusters = h.based_on_clusters;
  list.n_texts_checked = h.n_texts_checked;
  list.lemmatised = h.lemmatised;
  return h;
}

// The number of entries that follow, checked against the bytes left (each takes at least
// `min_bytes`) before anything is sized from it.
size_t EntriesToRead(ByteReader& r, const TStoredListInfo& h, size_t min_bytes) {
  const auto n = static_cast<uint64_t>(h.entries - h.not_saved);
  if (n * min_bytes > r.left()) {
    throw FileError(r.what(), fmt::format("impossible entry count {}: only {} bytes left", n, r.left()));
  }
  return static_cast<size_t>(n);
}

void CheckCancel(size_t i, const ByteReader& r) {
  if ((i & 1023) != 1023) return;
  if (r.StopRequested()) throw FileError(r.what(), "reading was stopped");
}

// --- word-list entries ---

void WriteEntryData(ByteWriter& w, const TWordlistEntry& e, bool utf16) {
  const auto& d = e.data();
  w.Put<int32_t>(d.n_texts);
  w.Put<int32_t>(d.freq);
  w.Put<float>(d.dispersion);
  PutUnits(w, d.word, utf16);
  PutUnits(w, d.prefix, utf16);
  PutUnits(w, d.suffix, utf16);
}

std::unique_ptr<TWordlistEntry> ReadEntryData(ByteReader& r, bool utf16, int32_t version) {
  TWordlist_entry_rec rec;
  const size_t at = r.pos();
  rec.n_texts = r.Get<int32_t>();
  rec.freq = r.Get<int32_t>();
  if (version > 21) rec.dispersion = r.Get<float>();
  // Values no list can hold are damage, refused like a bad length: counts are never negative
  // and a dispersion lies between 0 and 1.
  if (rec.freq < 0 || rec.n_texts < 0) {
    throw FileError(r.what(), fmt::format("impossible entry counts at offset {}: frequency {}, texts {}", at,
                                          rec.freq, rec.n_texts));
  }
  if (!(rec.dispersion >= 0.0f && rec.dispersion <= 1.0f)) {
    throw FileError(r.what(), fmt::format("impossible dispersion {} at offset {}", rec.dispersion, at + 8));
  }
  rec.word = GetUnits(r, utf16);
  if (version > 10) {
    rec.prefix = GetUnits(r, utf16);
    rec.suffix = GetUnits(r, utf16);
  }
  return std::make_unique<TWordlistEntry>(std::move(rec));
}

size_t MinEntryBytes(int32_t version) {
  const size_t strings = version > 10 ? 15 : 5;
  return (version > 21 ? 12 : 8) + strings + 2;
}

template void SaveCommonListBlock(ByteWriter&, const TOVBaseDataClass&, size_t, size_t, int32_t,
                                  std::function<bool(size_t)>, std::span<const std::u16string>);

void WriteWordListEntry(ByteWriter& w, const TWordlistEntry& e, bool utf16, size_t extras) {
  // Each entry's extra values, NaN for those it lacks (a joined form has none of its own).
  const auto write_extra = [&](const TWordlistEntry& x) {
    const auto v = x.Extra();
    for (size_t k = 0; k < extras; ++k) w.Put<float>(k < v.size() ? v[k] : std::numeric_limits<float>::quiet_NaN());
  };
  WriteEntryData(w, e, utf16);
  write_extra(e);
  WritePrivate(w, e);
  WriteJoinedEntries<TWordlistEntry>(w, e, "a joined form of a word-list entry is not a word-list entry",
                                     [&](const TWordlistEntry& fe) {
                                       WriteEntryData(w, fe, utf16);
                                       write_extra(fe);
                                     });
}

}  // namespace list_block
using namespace list_block;

// ---------------------------------------------------------------------------------------------
// TOVWordList

bool TOVWordList::SetFreqNums(std::vector<int32_t> order) {
  std::vector<uint8_t> seen(entries_.size(), 0);
  bool ok = order.size() == entries_.size();
  for (size_t k = 0; ok && k < order.size(); ++k) {
    const int32_t i = order[k];
    if (i < 0 || static_cast<size_t>(i) >= entries_.size() || seen[static_cast<size_t>(i)]) ok = false;
    else seen[static_cast<size_t>(i)] = 1;
  }
  if (!ok) {
    DoAnyFreqSorting();
    return false;
  }
  freq_nums_ = std::move(order);
  rank_orders_.clear();
  return true;
}

void TOVWordList::MarkNotForSaving(bool save_no_clusters, bool save_no_phrase_frames) {
  if (!save_no_clusters && !save_no_phrase_frames) return;
  for (auto& e : entries_) {
    const auto& w = e->data().word;
    e->not_for_saving = false;
    if (w.find(u' ') == std::u16string::npos) continue;
    const bool frame = w.find(u'*') != std::u16string::npos;
    if ((save_no_clusters && !frame) || (save_no_phrase_frames && frame)) e->not_for_saving = true;
  }
}

void TOVWordList::SaveToStream(ByteWriter& w, uint8_t flag_byte) {
  w.Put<uint8_t>(flag_byte);
  version = std::max(version, list_file::kWordListVersion);
  // Extra columns need a reader that knows them: only such a list is written as version 25.
  if (!extra_columns.empty()) version = std::max(version, list_file::kWordListExtraColumnsVersion);
  // The stored flags say what the entries hold, so readers need not walk them.
  has_words = has_affixes = false;
  for (const auto& e : entries_) {
    if (e->not_for_saving) continue;
    const auto& d = e->data();
    has_words = has_words || !d.word.empty();
    has_affixes = has_affixes || !d.prefix.empty() || !d.suffix.empty();
    if (has_words && has_affixes) break;
  }
  size_t not_saved = 0;
  for (const auto& e : entries_) not_saved += e->not_for_saving ? 1 : 0;
  if (freq_nums_.size() != entries_.size()) DoAnyFreqSorting();

  // The frequency order of the entries written, in their new numbering.
  std::vector<int32_t> order;
  if (not_saved == 0) {
    order = freq_nums_;
  } else {
    std::vector<int32_t> renumber(entries_.size(), -1);
    int32_t next = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i]->not_for_saving) renumber[i] = next++;
    }
    for (int32_t i : freq_nums_) {
      if (renumber[static_cast<size_t>(i)] >= 0) order.push_back(renumber[static_cast<size_t>(i)]);
    }
  }
  w.Put<int32_t>(static_cast<int32_t>(order.size()));
  for (int32_t i : order) w.Put<int32_t>(i);

  const bool utf16 = IsUnicode();
  const size_t extras = extra_columns.size();
  SaveCommonListBlock(
      w, *this, entries_.size(), not_saved, alpha_sort_variant,
      [&](size_t i) {
        const TWordlistEntry& e = *entries_[i];
        if (e.not_for_saving) return false;
        WriteWordListEntry(w, e, utf16, extras);
        return true;
      },
      std::span<const std::u16string>(extra_columns));
}

bool TOVWordList::ReadFromStream(ByteReader& r) {
  Clear();
  has_dispersion_data = false;
  r.Skip(1);  // flag byte
  const int32_t n = r.Get<int32_t>();
  if (n < 0 || uint64_t{static_cast<uint32_t>(n)} * 4 > r.left()) {
    throw FileError(r.what(), fmt::format("impossible frequency-order length {}", n));
  }
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (auto& i : order) i = r.Get<int32_t>();

  int32_t variant = 0;
  uint8_t extras = 0;
  const TStoredListInfo h = ReadCommonListHead(r, *this, variant, &extras);
  alpha_sort_variant = variant;
  const bool utf16 = IsUnicode();
  // Before version 25 the byte was reserved and always 0.
  if (h.version < list_file::kWordListExtraColumnsVersion) extras = 0;
  extra_columns = ReadExtraColumnHeadings(r, extras);
  const size_t entry_bytes = MinEntryBytes(h.version) + 4u * extras;
  std::vector<float> extra_values(extras);
  const auto read_extra = [&](TWordlistEntry& e) {
    if (extras == 0) return;
    for (auto& v : extra_values) v = r.Get<float>();
    e.SetExtra(extra_values);
  };
  const size_t count = EntriesToRead(r, h, entry_bytes);
  entries_.reserve(count);
  bool any_dispersion = false;
  int32_t lowest = INT32_MAX, highest = 0;
  for (size_t i = 0; i < count; ++i) {
    CheckCancel(i, r);
    auto e = ReadEntryData(r, utf16, h.version);
    read_extra(*e);
    any_dispersion = any_dispersion || e->data().dispersion != 0;
    lowest = std::min(lowest, e->data().freq);
    highest = std::max(highest, e->data().freq);
    ReadPrivate(r, *e);
    const auto has_joined = r.Get<uint8_t>();
    if (has_joined == 1) {
      const int32_t j = r.Get<int32_t>();
      if (j < 0 || uint64_t{static_cast<uint32_t>(j)} * entry_bytes > r.left()) {
        throw FileError(r.what(), fmt::format("impossible joined-entry count {}", j));
      }
      for (int32_t k = 0; k < j; ++k) {
        auto f = ReadEntryData(r, utf16, h.version);
        read_extra(*f);
        e->Join(std::move(f));
      }
    } else if (has_joined != 0) {
      throw FileError(r.what(), fmt::format("bad joined-entries mark {} at offset {}", has_joined, r.pos() - 1));
    }
    entries_.push_back(std::move(e));
  }
  // A list keeps the flag it was saved with; a dispersion read sets it for a word list.
  has_dispersion_data = ListType() == list_type::kWordList && (h.has_dispersion_data || any_dispersion);

  if (h.version < 24 || (!has_words && !has_affixes)) {
    for (const auto& e : entries_) {
      const auto& d = e->data();
      if (d.word.find(u' ') != std::u16string::npos) based_on_clusters = true;
      if (!d.word.empty()) has_words = true;
      if (!d.prefix.empty() || !d.suffix.empty()) has_affixes = true;
      if (has_words && has_affixes) break;
    }
  }

  const bool order_fits = static_cast<size_t>(n) == entries_.size() && SetFreqNums(std::move(order));
  // Entries are kept alphabetically ascending whatever sort the list was shown in, so that
  // searches work; the stored sort settings stay the list's own.
  const auto stages = SortStages();
  SetSortAlphAscending();
  DoASort();
  SetSortStages(stages);
  if (!order_fits) DoAnyFreqSorting();
  RecomputeTokens();
  (void)lowest;
  (void)highest;
  return any_dispersion || entries_.empty();
}

// ---------------------------------------------------------------------------------------------
// Statistics block

void SaveStatsBlock(ByteWriter& w, const TOVStatsList& stats) {
  SaveCommonListBlock(w, stats, stats.Count(), 0, 0, [&](size_t i) {
    const auto& e = stats.Entry(i);
    if (e.not_for_saving) return false;
    e.SaveToStream(w);
    WritePrivate(w, e);
    w.Put<uint8_t>(0);  // statistics entries have no joined entries
    return true;
  });
  stats.SaveTailToStream(w);
}

void ReadStatsBlock(ByteReader& r, TOVStatsList& stats, int32_t current_sttr_basis) {
  stats.Clear();
  int32_t variant = 0;
  const TStoredListInfo h = ReadCommonListHead(r, stats, variant);
  stats.SetTextFormat(kUtf16TextFormat);
  if (h.version <= 21) {
    throw FileError(r.what(), fmt::format("statistics list version {} is an older layout we do not read yet",
                                          h.version));
  }
  const size_t count = EntriesToRead(r, h, TOne_text_stats_rec::kImageSize + 5 + 2);
  for (size_t i = 0; i < count; ++i) {
    CheckCancel(i, r);
    auto e = TOVBaseStatsEntry::ReadFromStream(r, current_sttr_basis);
    ReadPrivate(r, *e);
    if (r.Get<uint8_t>() != 0) throw FileError(r.what(), "a statistics entry claims joined entries");
    stats.Add(std::move(e));
  }
  stats.ReadTailFromStream(r, current_sttr_basis);
  stats.version = std::max(h.version, TOVStatsList::kMinVersion);
}

}  // namespace orvel
