// The detailed consistency block of a list file: the number of lists, the rows as a common list
// block, the settings, each list's running words, then the relations as a common list block.
#include <functional>
#include <algorithm>

#include <fmt/format.h>

#include "compare/detailed_consistency.h"
#include "platform/errors.h"
#include "platform/string_io.h"
#include "wordlist/list_file.h"
#include "wordlist/list_file_blocks.h"

namespace orvel {

namespace {

// Writes and reads the detailed consistency block: the list count, then each row as a 16-byte
// head, one 32-bit value per list and the word, with any joined rows after it in the same layout,
// then the settings, each list's running words and the relations list. The count must come first,
// because ReadFromStream sizes every row by it. Reading branches on the stored version, so older
// blocks load with defaults for what they lack. After reading, the headings are rebuilt from the
// relations, the column totals are cleared and FinalUpdate recomputes every row.
constexpr size_t kRowHead = 16;       // the fixed part of a row
constexpr size_t kRelationHead = 16;  // the fixed part of a relations row

// Always writes exactly n values, padding with 0 when freqs is shorter and dropping any beyond n,
// so every row matches the width the reader expects.
void WriteRow(ByteWriter& w, const TDetailedConsistency_rec_Jan2020& d, size_t n) {
  w.Put<int16_t>(d.most_frequent_column);
  w.Put<uint8_t>(d.is_current_grid_row);
  w.Put<uint8_t>(0);
  w.Put<uint32_t>(d.lemma_count);
  w.Put<uint32_t>(d.n_wlist_files);
  w.Put<uint32_t>(d.row_total);
  for (size_t k = 0; k < n; ++k) w.Put<int32_t>(k < d.freqs.size() ? d.freqs[k] : 0);
  list_block::PutUnits(w, d.word, true);
}

// Each value read widens the list's smallest and largest values, so the range is rebuilt as the
// rows load.
std::unique_ptr<TDetailedConsistencyEntry> ReadRow(ByteReader& r, size_t n, bool utf16, int32_t version,
                                                   TDetailedConsistencyList& list) {
  TDetailedConsistency_rec_Jan2020 d;
  d.most_frequent_column = r.Get<int16_t>();
  if (version >= 23) {
    d.is_current_grid_row = r.Get<uint8_t>();
    r.Skip(1);
  } else {
    // Blocks older than version 23 have no grid-row flag, so it stays 0.
    r.Skip(2);  // padding of the older record
  }
  d.lemma_count = r.Get<uint32_t>();
  d.n_wlist_files = r.Get<uint32_t>();
  d.row_total = r.Get<uint32_t>();
  d.freqs.resize(n);
  for (auto& f : d.freqs) {
    f = r.Get<int32_t>();
    list.WidenValues(f);
  }
  d.word = list_block::GetUnits(r, utf16);
  return std::make_unique<TDetailedConsistencyEntry>(std::move(d));
}

}  // namespace

void TDetailedConsistencyList::SaveToStream(ByteWriter& w) {
  const size_t n = NLists();
  if (n > kMaxConsistencyLists) throw Error(fmt::format("{} lists are too many for a consistency list", n));
  w.Put<int32_t>(static_cast<int32_t>(n));
  // The version is never lowered below the current one, so the block is always written in the
  // current layout whatever version was read.
  version = std::max(version, kConsistencyListVersion);
  SetTextFormat(kUtf16TextFormat);
  list_block::SaveCommonListBlock(w, *this, entries_.size(), 0, 0, std::function<bool(size_t)>([&](size_t i) {
    const TDetailedConsistencyEntry& e = *entries_[i];
    // Returning false leaves the entry out of the block.
    if (e.not_for_saving) return false;
    WriteRow(w, e.data, n);
    list_block::WritePrivate(w, e);
    list_block::WriteJoinedEntries<TDetailedConsistencyEntry>(
        w, e, "a joined form of a consistency row is not a consistency row",
        [&](const TDetailedConsistencyEntry& fe) { WriteRow(w, fe.data, n); });
    return true;
  }));
  TDetConsistSettings s = settings;
  // The stored count is the real number of lists, whatever the settings held before.
  s.n_lists = static_cast<int32_t>(n);
  w.PutBytes(s.ToBytes());
  for (size_t k = 0; k < n; ++k) w.Put<int32_t>(list_running_words[k]);
  relations.square_n = static_cast<int32_t>(n);
  relations.SaveToStream(w);
}

void TDetailedConsistencyList::ReadFromStream(ByteReader& r) {
  Clear();
  const int32_t stored_n = r.Get<int32_t>();
  if (stored_n < 0 || static_cast<size_t>(stored_n) > kMaxConsistencyLists) {
    throw FileError(r.what(), fmt::format("impossible number of lists {}", stored_n));
  }
  const size_t n = static_cast<size_t>(stored_n);
  int32_t variant = 0;
  const TStoredListInfo h = list_block::ReadCommonListHead(r, *this, variant);
  const bool utf16 = IsUnicode();
  // The smallest size a row can take, used to check counts against the bytes left; with n = 3 it
  // is 16 + 12 + 5 = 33 bytes.
  const size_t min_row = kRowHead + 4 * n + 5;
  const size_t count = list_block::EntriesToRead(r, h, min_row + 2);
  entries_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    list_block::CheckCancel(i, r);
    auto e = ReadRow(r, n, utf16, h.version, *this);
    list_block::ReadPrivate(r, *e);
    const auto has_joined = r.Get<uint8_t>();
    if (has_joined == 1) {
      const int32_t j = r.Get<int32_t>();
      // Each joined row needs at least min_row bytes, so j = 100 with n = 3 needs 3300 bytes; the
      // 64-bit product cannot overflow.
      if (j < 0 || uint64_t{static_cast<uint32_t>(j)} * min_row > r.left()) {
        throw FileError(r.what(), fmt::format("impossible joined-row count {}", j));
      }
      for (int32_t k = 0; k < j; ++k) e->Join(ReadRow(r, n, utf16, h.version, *this));
    } else if (has_joined != 0) {
      throw FileError(r.what(), fmt::format("bad joined-rows mark {} at offset {}", has_joined, r.pos() - 1));
    }
    entries_.push_back(std::move(e));
  }
  // Blocks older than version 11 carry no settings, so these keep what they held; n_lists is set
  // from the stored count either way.
  if (h.version >= 11) settings = TDetConsistSettings::FromBytes(r.GetBytes(TDetConsistSettings::kSize), r.what());
  settings.n_lists = stored_n;
  list_running_words.assign(n, 0);
  // Before version 22 no running words were stored, so they stay 0.
  if (h.version >= 22) {
    r.Need(uint64_t{4} * n);
    for (auto& v : list_running_words) v = r.Get<int32_t>();
  }
  // Before version 10 there are no relations, so no headings can be rebuilt below.
  if (h.version >= 10) relations.ReadFromStream(r);
  relations.square_n = stored_n;
  version = h.version;

  // Each list's heading is its file name, as the relations in pair order give it.
  headings.assign(n, {});
  // Drops everything from the last dot, so "a.b.txt" gives "a.b"; a name with no dot, or only a
  // leading one, is kept whole.
  auto stem = [](const std::u16string& name) {
    const auto dot = name.rfind(u'.');
    return dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
  };
  // Headings are taken only when every pair is present (n = 4 needs 6 relations); pair 0-j names
  // list 0 as file 1 and list j as file 2. With one list there are no pairs, so its heading stays
  // empty.
  if (relations.Count() == n * (n - (n > 0 ? 1 : 0)) / 2) {
    for (size_t j = 1; j < n; ++j) {
      const auto& d = relations.Entry(TDetailedConsistencyRelationsList::PairIndex(0, j, n)).data;
      if (j == 1) headings[0] = stem(d.file1_name);
      headings[j] = stem(d.file2_name);
    }
  }
  // The totals are cleared, so FinalUpdate judges each row on its raw values rather than on shares
  // of column totals.
  column_totals.assign(n, 0);
  has_column_totals = false;
  FinalUpdate(n);
}

void TDetailedConsistencyRelationsList::SaveToStream(ByteWriter& w) {
  version = std::max(version, kConsistencyRelationsVersion);
  list_block::SaveCommonListBlock(w, *this, entries_.size(), 0, 0, std::function<bool(size_t)>([&](size_t i) {
    const auto& d = entries_[i]->data;
    w.Put<float>(d.relation);
    w.Put<int32_t>(d.word_type_matches);
    w.Put<int32_t>(d.file1_Total);
    w.Put<int32_t>(d.file2_total);
    WriteAString(w, d.file1_name, true);
    WriteAString(w, d.file2_name, true);
    list_block::WritePrivate(w, *entries_[i]);
    // The reader rejects any nonzero byte here.
    w.Put<uint8_t>(0);  // relations rows have no joined rows
    return true;
  }));
}

void TDetailedConsistencyRelationsList::ReadFromStream(ByteReader& r) {
  entries_.clear();
  int32_t variant = 0;
  const TStoredListInfo h = list_block::ReadCommonListHead(r, *this, variant);
  // Gives the smallest size of a relations row, so the entry count can be checked against the
  // bytes left.
  const size_t count = list_block::EntriesToRead(r, h, kRelationHead + 2 + 2);
  entries_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    list_block::CheckCancel(i, r);
    TInterFileRelation d;
    d.relation = r.Get<float>();
    d.word_type_matches = r.Get<int32_t>();
    d.file1_Total = r.Get<int32_t>();
    d.file2_total = r.Get<int32_t>();
    d.file1_name = ReadAString(r, true);
    d.file2_name = ReadAString(r, true);
    auto e = std::make_unique<TDetailedConsistencyRelationsEntry>(std::move(d));
    list_block::ReadPrivate(r, *e);
    if (r.Get<uint8_t>() != 0) throw FileError(r.what(), "a relations row claims joined rows");
    entries_.push_back(std::move(e));
  }
  version = h.version;
}

}  // namespace orvel
