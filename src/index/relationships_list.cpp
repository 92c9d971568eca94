// The relationships list: names of the statistics, columns and cells, sorting, the list-file
// block (with the older forms), merging, and the holder's main list of type 28.
#include "index/relationships_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/string_io.h"
#include "text/check_signature.h"
#include "wordlist/list_file.h"
#include "wordlist/list_file_blocks.h"
#include "wordlist/list_kinds.h"
#include "index/relationships_stats.h"

namespace orvel {

namespace {

// Names indexed by the numeric value of TRelationshipStats, so the order here is the enum's order.
// The columns use a different order, which kColumnStats maps. RelationshipStatFromName matches
// against these strings after squeezing them.
constexpr const char* kStatNames[kRelationshipStatCount] = {
    "Dice", "Mutual info", "MI3", "Z score", "Log likelihood", "T score", "Log Ratio", "CProbA", "CProbB",
    "DeltaPA", "DeltaPB"};

// Columns 8 to 18 in statistic order.
constexpr TRelationshipStats kColumnStats[] = {
    TRelationshipStats::MutualInfo, TRelationshipStats::ZScore, TRelationshipStats::MI3,
    TRelationshipStats::LogLikelihood, TRelationshipStats::TScore, TRelationshipStats::Dice,
    TRelationshipStats::LogRatio, TRelationshipStats::CProbA, TRelationshipStats::CProbB,
    TRelationshipStats::DeltaPA, TRelationshipStats::DeltaPB};

// Drops spaces, underscores and hyphens and lowercases the rest, so "Log-Likelihood", "log
// likelihood" and "LOG_LIKELIHOOD" all become "loglikelihood" and name the same statistic.
std::string Squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '_' && c != '-') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// The sort key of a column (a stored sort stage's kind).
int SortKeyOfColumn(int column) {
  // The row number and word 1 share key 0. Statistic columns from kMI to kLogRatio are keyed one
  // below their column number. Any column not handled here keeps its own number as its key.
  switch (column) {
    case rel_col::kRow:
    case rel_col::kWord1: return 0;
    case rel_col::kFreq1: return 1;
    case rel_col::kWord2: return 2;
    case rel_col::kFreq2: return 3;
    case rel_col::kTexts: return 4;
    case rel_col::kGap: return 5;
    case rel_col::kJoint: return 6;
    case rel_col::kSet: return 14;
    default: return column >= rel_col::kMI && column <= rel_col::kLogRatio ? column - 1 : column;
  }
}

// In-memory counts are 64-bit, but the stored record holds them in 32 bits. A value outside the
// int32 range throws, naming the field, the value and both words, so nothing is written truncated.
int32_t Fit(int64_t v, const TMutualInfo_recFeb2016& d, const char* field) {
  if (v < INT32_MIN || v > INT32_MAX) {
    throw Error(fmt::format("the {} {} of \"{}\" and \"{}\" does not fit the 32-bit field of a list file", field, v,
                            ToUtf8(d.word1), ToUtf8(d.word2)));
  }
  return static_cast<int32_t>(v);
}

// Writes the newest record layout: five 32-bit counts, the statistics as floats in enum order, the
// corpus size, the window, then zeros up to kStoredSize. The field order must match the version >=
// 17 branch of ReadRecord.
void WriteRecord(ByteWriter& w, const TMutualInfo_recFeb2016& d) {
  w.Put<int32_t>(Fit(d.pair_texts, d, "number of texts"));
  w.Put<int32_t>(Fit(d.freq1, d, "frequency of word 1"));
  w.Put<int32_t>(Fit(d.freq2, d, "frequency of word 2"));
  w.Put<int32_t>(Fit(d.joint_freq, d, "joint frequency"));
  w.Put<int32_t>(d.main_gap);
  for (float f : d.stats) w.Put<float>(f);
  w.Put<int64_t>(d.total_tokens);
  w.Put<int32_t>(d.window);
  w.PutZeros(TMutualInfo_recFeb2016::kStoredSize - TMutualInfo_recFeb2016::kReservedAt);
}

// The record of a stored entry by the list's version (docs/file-formats.md).
TMutualInfo_recFeb2016 ReadRecord(ByteReader& r, int32_t version) {
  // Starts from a default record, so fields that an older version does not store keep their
  // defaults.
  TMutualInfo_recFeb2016 d;
  const size_t at = r.pos();
  // Gives a reference to one statistic's slot by enum value. It is used only for the oldest
  // layout, which stores mutual information alone.
  auto stat = [&](TRelationshipStats k) -> float& { return d.stats[static_cast<size_t>(k)]; };
  if (version >= 4) {
    d.pair_texts = r.Get<int32_t>();
    d.freq1 = r.Get<int32_t>();
    d.freq2 = r.Get<int32_t>();
    d.joint_freq = r.Get<int32_t>();
    d.main_gap = r.Get<int32_t>();
    // Versions 4 to 15 store nine floats. That is 5 x 4 + 9 x 4 = 56 bytes, matching RecordSize,
    // so nothing further is skipped for them.
    const int n = version >= 16 ? kRelationshipStatCount : 9;  // the older record has no Delta P
    for (int i = 0; i < n; ++i) d.stats[static_cast<size_t>(i)] = r.Get<float>();
    if (version >= 17) {
      d.total_tokens = r.Get<int64_t>();
      d.window = r.Get<int32_t>();
      r.Skip(TMutualInfo_recFeb2016::kStoredSize - TMutualInfo_recFeb2016::kReservedAt);
    } else if (version == 16) {
      // After the five counts and eleven floats, 20 + 44 = 64 bytes have been read. The rest of a
      // version-16 record is skipped.
      r.Skip(TMutualInfo_recFeb2016::kStoredSize - 64);  // reserved then: no corpus size or window
    }
  } else {
    // Versions below 4 store only word 1's frequency, the joint frequency and mutual information:
    // 12 bytes.
    d.freq1 = r.Get<int32_t>();
    d.joint_freq = r.Get<int32_t>();
    stat(TRelationshipStats::MutualInfo) = r.Get<float>();
  }
  // A negative value can only come from a damaged or foreign file. It throws, giving the record's
  // starting offset and every count.
  if (d.pair_texts < 0 || d.freq1 < 0 || d.freq2 < 0 || d.joint_freq < 0 || d.main_gap < 0 || d.total_tokens < 0 ||
      d.window < 0) {
    throw FileError(r.what(), fmt::format("impossible relationship counts at offset {}: texts {}, frequencies {} and "
                                          "{}, joint {}, gap {}, corpus size {}, window {}",
                                          at, d.pair_texts, d.freq1, d.freq2, d.joint_freq, d.main_gap,
                                          d.total_tokens, d.window));
  }
  return d;
}

// Bytes of one stored record by list version. ReadFromStream uses it to work out the smallest size
// an entry can take.
size_t RecordSize(int32_t version) { return version >= 16 ? 84 : version >= 4 ? 56 : 12; }

// Headers of the contingency columns, in the same order as rel_col::kO11 to kE22 and as the cells
// array in ContingencyCell.
constexpr const char* kCellNames[] = {"O11", "O12", "O21", "O22", "E11", "E12", "E21", "E22"};

// Cell `column` (rel_col::kO11 to kE22) of a pair's contingency table, or kNoValue when the list
// does not know the corpus size and window the pair's statistics were computed with.
double ContingencyCell(const TMutualInfo_recFeb2016& d, int column) {
  // Without a positive corpus size and window, no table can be built, so every cell is blank.
  if (d.total_tokens <= 0 || d.window <= 0) return kNoValue;
  const auto t = RelationshipContingency({d.joint_freq, d.freq1, d.freq2, d.total_tokens, d.window});
  if (!t) return kNoValue;
  const double cells[] = {t->o11, t->o12, t->o21, t->o22, t->e11, t->e12, t->e21, t->e22};
  // The offset from kO11 picks the cell. The first cell column gives O11, the last gives E22.
  return cells[column - rel_col::kO11];
}

// Conditional probabilities, Delta P and Dice get four decimals; the other statistics get three.
// kNoValue becomes an empty cell.
std::string FormatStat(double v, int column) {
  if (v == kNoValue) return {};
  const int stat = RelationshipColumnStat(column);
  const bool small = stat == static_cast<int>(TRelationshipStats::CProbA) ||
                     stat == static_cast<int>(TRelationshipStats::CProbB) ||
                     stat == static_cast<int>(TRelationshipStats::DeltaPA) ||
                     stat == static_cast<int>(TRelationshipStats::DeltaPB) ||
                     stat == static_cast<int>(TRelationshipStats::Dice);
  return small ? fmt::format("{:.4f}", v) : fmt::format("{:.3f}", v);
}

}  // namespace

const char* RelationshipStatName(TRelationshipStats stat) {
  const int i = static_cast<int>(stat);
  // Out-of-range values give an empty name rather than reading past the table.
  return i >= 0 && i < kRelationshipStatCount ? kStatNames[i] : "";
}

int RelationshipStatFromName(std::string_view name) {
  // Both sides are squeezed, so spacing, case, underscores and hyphens do not matter. "MI" is also
  // accepted for mutual information. An unknown name gives -1.
  const std::string want = Squeezed(name);
  if (want == "mi") return static_cast<int>(TRelationshipStats::MutualInfo);
  for (int i = 0; i < kRelationshipStatCount; ++i) {
    if (Squeezed(kStatNames[i]) == want) return i;
  }
  return -1;
}

int RelationshipColumnStat(int column) {
  // Only the statistic columns map to a statistic. Every other column gives -1, which callers use
  // to tell statistics from counts.
  if (column < rel_col::kMI || column > rel_col::kDeltaPB) return -1;
  return static_cast<int>(kColumnStats[column - rel_col::kMI]);
}

// --- entries ---

int32_t TRelationshipEntry::MainWordFrequency() const {
  // The stored frequency is 64-bit. This accessor clamps it into 0 .. INT32_MAX instead of
  // wrapping.
  return static_cast<int32_t>(std::clamp<int64_t>(data.freq1, 0, INT32_MAX));
}
int32_t TRelationshipEntry::MainNTexts() const {
  return static_cast<int32_t>(std::clamp<int64_t>(data.pair_texts, 0, INT32_MAX));
}
void TRelationshipEntry::ZeroTheDataRec() {
  // The words are moved out before the record is reset and moved back after. The counts and
  // statistics are cleared while both words survive.
  std::u16string w1 = std::move(data.word1), w2 = std::move(data.word2);
  data = {};
  data.word1 = std::move(w1);
  data.word2 = std::move(w2);
}

// --- the list ---

TRelationshipsList::TRelationshipsList() : TOVBaseDataClass(list_type::kRelationships) {
  // New lists take the current version, so a save writes the newest record layout.
  version = kRelationshipsListVersion;
  SetSortSettingsToDefault(true);
}

TRelationshipsList::~TRelationshipsList() = default;

void TRelationshipsList::Remove(size_t i) {
  // An index past the end is ignored.
  if (i < entries_.size()) entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
}

std::vector<ExportColumn> TRelationshipsList::Columns() const {
  // The fixed leading columns come first, then one per statistic, named through
  // RelationshipColumnStat. After them come Set and the eight contingency cells.
  std::vector<ExportColumn> c{{"N", rel_col::kRow, ExportCellKind::Integer},
                              {"Word 1", rel_col::kWord1, ExportCellKind::Text},
                              {"Freq. 1", rel_col::kFreq1, ExportCellKind::Integer},
                              {"Word 2", rel_col::kWord2, ExportCellKind::Text},
                              {"Freq. 2", rel_col::kFreq2, ExportCellKind::Integer},
                              {"Texts", rel_col::kTexts, ExportCellKind::Integer},
                              {"Gap", rel_col::kGap, ExportCellKind::Integer},
                              {"Joint", rel_col::kJoint, ExportCellKind::Integer}};
  for (int col = rel_col::kMI; col <= rel_col::kDeltaPB; ++col) {
    c.push_back({RelationshipStatName(static_cast<TRelationshipStats>(RelationshipColumnStat(col))), col,
                 ExportCellKind::Decimal});
  }
  c.push_back({"Set", rel_col::kSet, ExportCellKind::Text});
  // O22 and the expected values are fractions: the table has M = N / w trials.
  for (int col = rel_col::kO11; col <= rel_col::kE22; ++col) {
    c.push_back({kCellNames[col - rel_col::kO11], col, col < rel_col::kO22 ? ExportCellKind::Integer : ExportCellKind::Decimal});
  }
  return c;
}

double TRelationshipsList::NumericalData(int column, size_t row) const {
  if (row >= entries_.size()) return kNoValue;
  const TMutualInfo_recFeb2016& d = entries_[row]->data;
  switch (column) {
    // Row numbers shown to the user count from 1.
    case rel_col::kRow: return static_cast<double>(row + 1);
    case rel_col::kFreq1: return static_cast<double>(d.freq1);
    case rel_col::kFreq2: return static_cast<double>(d.freq2);
    case rel_col::kTexts: return static_cast<double>(d.pair_texts);
    case rel_col::kGap: return d.main_gap;
    case rel_col::kJoint: return static_cast<double>(d.joint_freq);
    default: {
      // The contingency cells are derived on demand from the stored counts, corpus size and
      // window. They are never stored.
      if (column >= rel_col::kO11 && column <= rel_col::kE22) return ContingencyCell(d, column);
      const int stat = RelationshipColumnStat(column);
      // Columns that are neither a cell nor a statistic, such as the word columns, give kNoValue.
      return stat < 0 ? kNoValue : static_cast<double>(d.stats[static_cast<size_t>(stat)]);
    }
  }
}

std::string TRelationshipsList::WordText(std::u16string_view w) const {
  // 8-bit lists keep each byte as one unit. These are decoded through the list's code page before
  // conversion to UTF-8.
  return IsUnicode() ? ToUtf8(w) : ToUtf8(DecodeUnits8(w, codepage));
}

std::string TRelationshipsList::Cell(size_t row, int column) const {
  if (row >= entries_.size()) return {};
  const TRelationshipEntry& e = *entries_[row];
  switch (column) {
    case rel_col::kWord1: return WordText(e.data.word1);
    case rel_col::kWord2: return WordText(e.data.word2);
    case rel_col::kSet: return ToUtf8(e.category);
    default: {
      // Text columns are handled above. Every other column goes through NumericalData, so a blank
      // number gives a blank cell.
      const double v = NumericalData(column, row);
      if (v == kNoValue) return {};
      if (RelationshipColumnStat(column) >= 0) return FormatStat(v, column);
      if (column >= rel_col::kO22 && column <= rel_col::kE22) return fmt::format("{:.2f}", v);
      // The remaining columns are counts and are printed without decimals.
      return fmt::format("{}", static_cast<int64_t>(v));
    }
  }
}

std::string TRelationshipsList::GetStatusbarDataAsString(size_t row) const {
  if (row >= entries_.size()) return {};
  const TMutualInfo_recFeb2016& d = entries_[row]->data;
  // Example: "house (120), big, (45), Joint = 12. (9 texts)".
  return fmt::format("{} ({}), {}, ({}), Joint = {}. ({} texts)", WordText(d.word1), d.freq1, WordText(d.word2),
                     d.freq2, d.joint_freq, d.pair_texts);
}

// --- sorting ---

const Collator& TRelationshipsList::TheCollator() const {
  // The collator is built lazily and rebuilt only when the list's locale has changed since the
  // last call.
  if (!collator_ || collator_lcid_ != lcid) {
    collator_ = std::make_unique<Collator>(lcid, false);
    collator_lcid_ = lcid;
  }
  return *collator_;
}

void TRelationshipsList::SetSortSettingsToDefault(bool /*clearing*/) {
  // By default, rows are sorted by word 1 ascending, then by mutual information descending, then
  // by number of texts descending.
  stages_ = {};
  Set1Sort(0, rel_col::kWord1, true);
  Set1Sort(1, rel_col::kMI, false);
  Set1Sort(2, rel_col::kTexts, false);
}

void TRelationshipsList::Set1Sort(int stage, int column, bool ascending) {
  // Only the three stages 0 to 2 exist. Any other stage number is ignored.
  if (stage < 0 || stage > 2) return;
  TSortStage& s = stages_[static_cast<size_t>(stage)];
  s.kind = SortKeyOfColumn(column);
  s.column = column;
  s.ascending = ascending;
}

void TRelationshipsList::SortByColumn(int column, bool ascending) {
  // All other stages are cleared, so the chosen column becomes the only key. Ties then fall to the
  // word ranks in DoASort.
  stages_ = {};
  Set1Sort(0, column, ascending);
  DoASort();
}

void TRelationshipsList::DoASort() {
  const size_t n = entries_.size();
  // With fewer than two rows there is nothing to reorder.
  if (n < 2) return;
  // Words compare by their rank in the locale's order, each distinct word keyed once.
  std::vector<uint32_t> rank1(n), rank2(n);
  {
    // The keys are views into the entries' own words. They stay valid because entries_ is not
    // touched until the final move.
    std::unordered_map<std::u16string_view, uint32_t> ids;
    ids.reserve(1024);
    std::vector<std::u16string_view> words;
    // Gives each distinct word one id on first sight. A word that appears in many rows is
    // therefore keyed by the collator only once.
    auto id = [&](std::u16string_view w) {
      auto [it, added] = ids.try_emplace(w, static_cast<uint32_t>(words.size()));
      if (added) words.push_back(w);
      return it->second;
    };
    for (size_t i = 0; i < n; ++i) {
      rank1[i] = id(entries_[i]->data.word1);
      rank2[i] = id(entries_[i]->data.word2);
    }
    const Collator& coll = TheCollator();
    std::vector<std::string> keys(words.size());
    for (size_t k = 0; k < words.size(); ++k) {
      // 8-bit words are decoded through their code page and turned back into UTF-16, so the
      // collator sees real characters.
      keys[k] = coll.SortKey(IsUnicode() ? words[k] : FromUtf8(WordText(words[k])));
    }
    std::vector<uint32_t> order(words.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = keys[a].compare(keys[b]);
      // Words with equal collation keys are ordered by their raw units. Every distinct word then
      // gets its own rank, and the order does not depend on input order.
      return c != 0 ? c < 0 : words[a] < words[b];
    });
    std::vector<uint32_t> pos(words.size());
    // This inverts the sorted order into ranks. For example, order {2, 0, 1} gives pos[2] = 0,
    // pos[0] = 1 and pos[1] = 2.
    for (uint32_t k = 0; k < order.size(); ++k) pos[order[k]] = k;
    for (size_t i = 0; i < n; ++i) {
      rank1[i] = pos[rank1[i]];
      rank2[i] = pos[rank2[i]];
    }
  }
  // Numbers of each numeric stage, taken once.
  std::array<std::vector<double>, 3> numbers;
  for (size_t k = 0; k < stages_.size(); ++k) {
    const int c = stages_[k].column;
    // Word, row and set columns compare by rank or text, so no numbers are fetched for them.
    // Stages with a negative kind are skipped here and in the comparison below.
    if (stages_[k].kind < 0 || c == rel_col::kRow || c == rel_col::kWord1 || c == rel_col::kWord2 || c == rel_col::kSet) continue;
    numbers[k].resize(n);
    // Each numeric value, including derived contingency cells, is computed once per row. It is not
    // recomputed at every comparison.
    for (size_t i = 0; i < n; ++i) numbers[k][i] = NumericalData(c, i);
  }
  auto compare = [&](size_t a, size_t b, size_t k) -> int {
    switch (stages_[k].column) {
      case rel_col::kRow:
      // The row-number column has no value of its own to sort by, so it sorts by word 1.
      case rel_col::kWord1: return rank1[a] < rank1[b] ? -1 : rank1[a] > rank1[b];
      case rel_col::kWord2: return rank2[a] < rank2[b] ? -1 : rank2[a] > rank2[b];
      case rel_col::kSet: return entries_[a]->category.compare(entries_[b]->category);
      default: {
        const double x = numbers[k][a], y = numbers[k][b];
        // The result is -1, 0 or 1. A kNoValue entry compares as an ordinary number.
        return x < y ? -1 : x > y;
      }
    }
  };
  std::vector<size_t> idx(n);
  std::iota(idx.begin(), idx.end(), size_t{0});
  // The sort is stable. A descending stage flips the sign, and the first stage that differs
  // decides the order.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < stages_.size(); ++k) {
      if (stages_[k].kind < 0) continue;
      const int c = compare(a, b, k);
      if (c != 0) return stages_[k].ascending ? c < 0 : c > 0;
    }
    // When every stage ties, word 1 and then word 2 decide, so the result is the same each time.
    if (rank1[a] != rank1[b]) return rank1[a] < rank1[b];
    return rank2[a] < rank2[b];
  });
  std::vector<std::unique_ptr<TRelationshipEntry>> sorted;
  sorted.reserve(n);
  // Entries are moved, not copied, into their new order.
  for (size_t i : idx) sorted.push_back(std::move(entries_[i]));
  entries_ = std::move(sorted);
}

int64_t TRelationshipsList::Find_Word(std::u16string_view word, int key) const {
  // This is a linear scan that returns the first match. A key of 2 searches word 2; any other key
  // searches word 1. Not found gives -1.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if ((key == 2 ? entries_[i]->data.word2 : entries_[i]->data.word1) == word) return static_cast<int64_t>(i);
  }
  return -1;
}

// --- list-file block ---

void TRelationshipsList::SaveToStream(ByteWriter& w) {
  SaveEntriesToStream(w, entries_.size(), [&](size_t i) -> const TRelationshipEntry& { return *entries_[i]; });
}

void TRelationshipsList::SaveEntriesToStream(ByteWriter& w, size_t count,
                                             const std::function<const TRelationshipEntry&(size_t)>& entry) {
  // The record written is always the newest layout. The version is therefore raised to at least
  // the current one and never lowered.
  version = std::max(version, kRelationshipsListVersion);
  w.Put<uint32_t>(kRelationshipsMarker);
  WriteAString(w, fSourceIndexFilename, true);
  const bool utf16 = IsUnicode();
  // The callback writes one entry's body. Returning false for an entry marked not for saving
  // leaves it out. The field order must match the loop in ReadFromStream.
  list_block::SaveCommonListBlock(w, *this, count, 0, 0, std::function<bool(size_t)>([&](size_t i) {
    const TRelationshipEntry& e = entry(i);
    if (e.not_for_saving) return false;
    WriteRecord(w, e.data);
    list_block::PutUnits(w, e.data.word1, utf16);
    list_block::PutUnits(w, e.data.word2, utf16);
    w.Put<uint32_t>(e.data.type1);
    w.Put<uint32_t>(e.data.type2);
    list_block::WritePrivate(w, e);
    w.Put<uint8_t>(0);  // relationships have no joined entries
    return true;
  }));
}

// Three kinds of head are recognised from the first four bytes. Each one is re-read from the start
// once it has been identified.
void TRelationshipsList::ReadFromStream(ByteReader& r) {
  entries_.clear();
  const size_t start = r.pos();
  const auto head = r.GetBytes(4);
  // A short string's length byte and drive letter are followed by ":\" or by "\\", which is how a
  // stored path begins.
  if ((head[2] == ':' || head[2] == '\\') && head[3] == '\\') {
    // An old list that began with the index's path as a short string.
    r.Seek(start);
    fSourceIndexFilename = FromUtf8(ReadShortString(r));
  } else if (head[2] == 0 && head[3] == 0) {
    // An older list: the name without the marker.
    r.Seek(start);
    fSourceIndexFilename = ReadAString(r, true);
  } else {
    const uint32_t marker = LoadLE<uint32_t>(head.data());
    // Anything else must begin with the marker. A different value throws, reporting it in hex with
    // its offset.
    if (marker != kRelationshipsMarker) {
      throw FileError(r.what(), fmt::format("not a relationships list: marker 0x{:08X} at offset {} "
                                            "(MutualInfoList.readfromstream)",
                                            marker, start));
    }
    fSourceIndexFilename = ReadAString(r, true);
  }
  int32_t variant = 0;
  const TStoredListInfo h = list_block::ReadCommonListHead(r, *this, variant);
  // The common head must also name the relationships list type, or reading stops before any entry
  // is taken.
  if (h.list_type != list_type::kRelationships) {
    throw FileError(r.what(), fmt::format("the list block is of list type {}, not a relationships list", h.list_type));
  }
  const bool utf16 = IsUnicode();
  // The words' type numbers are stored only from version 14. Older entries keep their default type
  // numbers.
  const bool types = h.version >= 14;
  // The smallest size an entry can take, used to bound the count against the bytes left. For
  // example, version 17 gives 84 + 10 + 8 + 2 = 104 bytes.
  const size_t min_entry = RecordSize(h.version) + 10 + (types ? 8 : 0) + 2;
  const size_t count = list_block::EntriesToRead(r, h, min_entry);
  entries_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // This gives the reader a chance to cancel a long load between entries.
    list_block::CheckCancel(i, r);
    TMutualInfo_recFeb2016 d = ReadRecord(r, h.version);
    d.word1 = list_block::GetUnits(r, utf16);
    d.word2 = list_block::GetUnits(r, utf16);
    if (types) {
      d.type1 = r.Get<uint32_t>();
      d.type2 = r.Get<uint32_t>();
    }
    auto e = std::make_unique<TRelationshipEntry>(std::move(d));
    list_block::ReadPrivate(r, *e);
    // Relationships never have joined entries, so a nonzero flag here means the file is damaged.
    if (r.Get<uint8_t>() != 0) throw FileError(r.what(), "a relationship claims joined entries");
    entries_.push_back(std::move(e));
  }
  // The list takes the stored version until the next save raises it.
  version = h.version;
}

// --- merging ---

void TRelationshipsList::MergeWith(const TRelationshipsList& other) {
  auto refuse = [](const std::string& reason) { throw Error(reason); };
  // Merging refuses to mix the list with itself, UTF-16 with 8-bit words, or 8-bit words from
  // different code pages. Each case throws before anything changes.
  if (&other == this) refuse("a list cannot be merged with itself");
  if (other.IsUnicode() != IsUnicode()) refuse("one list holds UTF-16 words and the other 8-bit words");
  if (!IsUnicode() && other.codepage != codepage) {
    refuse(fmt::format("the 8-bit words are in code pages {} and {}", codepage, other.codepage));
  }
  // Rows already here, by their words: a row of the same pair with the same record is the same
  // relationship (the same index) and is kept once.
  std::unordered_map<std::u16string, std::vector<size_t>> here;
  // The NUL between the words keeps ("ab", "c") and ("a", "bc") from sharing a key.
  auto key = [](const TMutualInfo_recFeb2016& d) {
    std::u16string k = d.word1;
    k.push_back(u'\0');
    k += d.word2;
    return k;
  };
  for (size_t i = 0; i < entries_.size(); ++i) here[key(entries_[i]->data)].push_back(i);
  size_t added = 0;
  for (size_t i = 0; i < other.Count(); ++i) {
    const TRelationshipEntry& o = other.Entry(i);
    const auto it = here.find(key(o.data));
    bool same = false;
    if (it != here.end()) {
      // Only an identical record counts as the same relationship. A pair whose counts differ is
      // added as a second row.
      for (size_t k : it->second) same = same || entries_[k]->data == o.data;
    }
    if (same) continue;
    // The record and the user's marks are copied. The entry's other fields start fresh.
    auto e = std::make_unique<TRelationshipEntry>(o.data);
    e->category = o.category;
    e->deleted = o.deleted;
    e->matched = o.matched;
    e->tag_number = o.tag_number;
    e->colour = o.colour;
    entries_.push_back(std::move(e));
    ++added;
  }
  // A list from a different, named index is flagged. A nameless other list is not.
  if (fSourceIndexFilename != other.fSourceIndexFilename && !other.fSourceIndexFilename.empty()) {
    incompatible_with_reference_index = true;
  }
  settings_details.insert(settings_details.end(), other.settings_details.begin(), other.settings_details.end());
  (void)added;
  // Appended rows are re-sorted with the current stages, and the list is marked as changed.
  DoASort();
  modified = true;
}

void TRelationshipsHolderList::MergeWith(THolderMainList& other) {
  auto* o = dynamic_cast<TRelationshipsHolderList*>(&other);
  // Merging with a holder of another list kind throws instead of merging.
  if (o == nullptr) throw Error("the other list is not a relationships list");
  list->MergeWith(*o->list);
}

TRelationshipsList* RelationshipsListOf(T_WholeWordlistHolder& holder) {
  // Gives null when the holder's main list is not a relationships list.
  auto* m = dynamic_cast<TRelationshipsHolderList*>(holder.MainList());
  return m == nullptr ? nullptr : m->list.get();
}

void PrepareForRelationshipsFiles(T_WholeWordlistHolder& holder) {
  holder.SetMainList(std::make_unique<TRelationshipsHolderList>());
}

namespace {
// Registering at static initialisation lets the list-file code give a holder a relationships main
// list for list type kRelationships.
const ListKindRegistration kRelationshipsKind{{list_type::kRelationships, &PrepareForRelationshipsFiles}};
}  // namespace

// --- export ---

ExportCell RelationshipsExportSource::Cell(size_t row, size_t column_index) const {
  // at() throws for a column index past the chosen columns. Text columns get only text; the others
  // also carry their number.
  const ExportColumn& c = columns_.at(column_index);
  ExportCell cell;
  cell.text = list_.Cell(row, c.number);
  if (c.kind != ExportCellKind::Text) cell.value = list_.NumericalData(c.number, row);
  return cell;
}

ProvenanceItems RelationshipsExportSource::Provenance() const {
  ProvenanceItems out{ProgramProvenance()};
  out.emplace_back("Index", ToUtf8(list_.fSourceIndexFilename));
  // N and w are the rows' own: the same in a list of one computation, maybe not in merged lists.
  std::optional<std::pair<int64_t, int32_t>> first;
  bool same = true, unknown = false;
  for (size_t i = 0; i < list_.Count(); ++i) {
    const TMutualInfo_recFeb2016& d = list_.MIData(i);
    if (d.total_tokens <= 0 || d.window <= 0) unknown = true;
    else if (!first) first.emplace(d.total_tokens, d.window);
    else same = same && first->first == d.total_tokens && first->second == d.window;
  }
  if (first && same && !unknown) {
    out.emplace_back("Corpus size", fmt::format("{} tokens (N)", first->first));
    out.emplace_back("Window", fmt::format("{} tokens around each occurrence of word 1 (w); M = N / w = {:.2f} trials",
                                           first->second, static_cast<double>(first->first) / first->second));
  } else if (first) {
    out.emplace_back("Corpus size", "the rows' own (lists of different corpora or windows merged): each row's cells "
                                    "use its own N and w");
  }
  // This note appears whenever any row lacks N or w, even when other rows have them.
  if (unknown) {
    out.emplace_back("Corpus size unknown", "rows from a list made before corpus sizes were stored: their "
                                            "contingency cells are blank");
  }
  out.emplace_back("Cells", "O11 the pair's joint frequency, O12 word 1 without word 2, O21 word 2 without word 1, "
                            "O22 neither, in M trials; E the expected values (row total x column total / M)");
  // Settings lines are added only when the list holds some, for example appended by a merge.
  if (!list_.settings_details.empty()) out.emplace_back("Settings", SettingsProvenance(list_.settings_details));
  AppendNotesProvenance(out, notes_);
  return out;
}

}  // namespace orvel
