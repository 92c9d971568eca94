/*
 * Keeps one statistics record per text plus an overall record, and stores each text's folder once
 * in a shared folders_ table; an entry holds only its bare name and an index into that table.
 * AddFormatted splits a full path into that form, and FullName joins them again. MergeWith takes
 * in another list's new texts and combines the overall figures. Cell serves grid values, with an
 * optional overall row in front of the entries, and SortByKeys reorders the entries. The upkeep
 * routines rename, redate and check texts on disk. SaveTailToStream and ReadTailFromStream write
 * and read, in the same order, the overall record, the folder table and the overall label. An STTR
 * basis of 0 read from a stream is replaced by the current basis.
 */
#include "ovm/stats_list.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "ovm/lemma_match_stop.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/plain_text.h"
#include "platform/string_io.h"
#include "text/chosen_files.h"

namespace orvel {

namespace {

constexpr char16_t kPathDelimiter = u'/';
constexpr std::u16string_view kZipMark = u"::";

// Folds case per UTF-16 unit with towupper, leaving surrogate units as they are. Each unit maps to
// one unit, so the length never changes, which DoAFilenameSearchAndReplace relies on.
std::u16string FoldCase(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) {
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
  }
  return r;
}

double D(int64_t v) { return static_cast<double>(v); }

// Percentage (or per million) of `part` in `total`; no value when total is 0.
double Ratio(double part, double total, bool per_million) {
  // For example, part 50 and total 200 give 25 as a percentage, or 250000 per million.
  if (total == 0) return kNoValue;
  return part * (per_million ? 1e6 : 100.0) / total;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOVBaseStatsEntry

int32_t TOVBaseStatsEntry::MainWordFrequency() const {
  // The count is clamped into the int32 range, so negatives give 0 and very large counts give
  // INT32_MAX.
  return static_cast<int32_t>(std::clamp<int64_t>(rec_.tokens_in_text, 0, INT32_MAX));
}

void TOVBaseStatsEntry::ZeroTheDataRec() { rec_ = TOne_text_stats_rec{}; }

void TOVBaseStatsEntry::SaveToStream(ByteWriter& w) const {
  // The record image comes first and the name second; ReadFromStream reads them back in that
  // order.
  rec_.WriteImage(w);
  WriteAString(w, rec_.file_name, true);
}

std::unique_ptr<TOVBaseStatsEntry> TOVBaseStatsEntry::ReadFromStream(ByteReader& r, int32_t current_basis) {
  auto rec = TOne_text_stats_rec::ReadImage(r);
  // A basis of 0 in the stream is taken to mean the basis now in use.
  if (rec.sttr_basis == 0) rec.sttr_basis = current_basis;
  rec.file_name = ReadAString(r, true);
  return std::make_unique<TOVBaseStatsEntry>(rec);
}

// ---------------------------------------------------------------------------------------------
// TOVStatsList: entries and folders

TOVStatsList::TOVStatsList() : TOVBaseDataClass(list_type::kStatistics) {
  overall_.file_name = std::u16string(kOverallLabel);
  version = kMinVersion;
}

// The search is linear and uses exact, case-sensitive comparison. A new folder is appended, so
// indices already held by entries stay valid.
int32_t TOVStatsList::FolderIndex(std::u16string_view folder) {
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (folders_[i] == folder) return static_cast<int32_t>(i);
  }
  folders_.emplace_back(folder);
  return static_cast<int32_t>(folders_.size() - 1);
}

void TOVStatsList::ClearFolders() { folders_.clear(); }

TOVBaseStatsEntry& TOVStatsList::AddFormatted(const TOne_text_stats_rec& rec_with_full_path) {
  TOne_text_stats_rec rec = rec_with_full_path;
  const std::u16string& full = rec_with_full_path.file_name;
  // The folder ends at the last delimiter before any zip entry mark, so an entry name keeps its
  // own sub-folders.
  size_t limit = full.find(kZipMark);
  // With "/a/b/c.zip::d/e.txt", the search for '/' begins at the "::", so the folder is "/a/b" and
  // the name is "c.zip::d/e.txt".
  const size_t cut = full.rfind(kPathDelimiter, limit == std::u16string::npos ? std::u16string::npos : limit);
  if (cut != std::u16string::npos) {
    std::u16string folder = full.substr(0, cut);
    // For "/x.txt" the cut is at 0, and the folder is stored as "/".
    if (folder.empty()) folder.push_back(kPathDelimiter);  // a text in the root folder
    rec.folder_index = FolderIndex(folder);
    rec.file_name = full.substr(cut + 1);
  } else {
    // A path without any delimiter keeps its whole text as the name, with no folder.
    rec.folder_index = -1;
  }
  // A date of 0 counts as unset and is replaced by the current time.
  if (rec.text_date == 0) rec.text_date = JulianNow();
  entries_.push_back(std::make_unique<TOVBaseStatsEntry>(rec));
  modified = true;
  return *entries_.back();
}

void TOVStatsList::Add(std::unique_ptr<TOVBaseStatsEntry> e) {
  entries_.push_back(std::move(e));
  modified = true;
}

void TOVStatsList::Remove(size_t i) {
  // An index out of range is ignored.
  if (i < entries_.size()) entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
}

void TOVStatsList::Clear() {
  entries_.clear();
  folders_.clear();
  // The STTR basis is kept across the reset, and the overall label is restored.
  const int32_t basis = overall_.sttr_basis;
  overall_ = TOne_text_stats_rec{};
  overall_.sttr_basis = basis;
  overall_.file_name = std::u16string(kOverallLabel);
}

std::u16string TOVStatsList::FullName(size_t i) const {
  if (i >= entries_.size()) return {};
  const auto& rec = entries_[i]->Data();
  if (rec.folder_index >= 0 && static_cast<size_t>(rec.folder_index) < folders_.size()) {
    const auto& folder = folders_[static_cast<size_t>(rec.folder_index)];
    std::u16string full;
    full.reserve(folder.size() + 1 + rec.file_name.size());
    // The root folder "/" is not added again, so "/x.txt" does not become "//x.txt".
    if (folder != u"/") full.append(folder);
    full.push_back(kPathDelimiter);
    full.append(rec.file_name);
    return full;
  }
  // With no valid folder index the bare name is the whole name.
  return rec.file_name;
}

TOne_text_stats_rec TOVStatsList::DataFormatted(size_t i) const {
  if (i >= entries_.size()) return {};
  TOne_text_stats_rec rec = entries_[i]->Data();
  rec.file_name = FullName(i);
  return rec;
}

std::vector<std::u16string> TOVStatsList::AllFilenamesASList() const {
  std::vector<std::u16string> r;
  r.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) r.push_back(FullName(i));
  return r;
}

int64_t TOVStatsList::Find_Word(std::u16string_view name) const {
  const std::u16string want = FoldCase(name);
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Both the bare and the full name are compared case-insensitively. The first matching index is
    // returned, or -1 when none matches.
    if (FoldCase(entries_[i]->Data().file_name) == want || FoldCase(FullName(i)) == want) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Overall record

void TOVStatsList::SetOverall(const TOne_text_stats_rec& rec) {
  overall_ = rec;
  // Whatever name the copied record carried, the overall row keeps its label.
  overall_.file_name = std::u16string(kOverallLabel);
}

void TOVStatsList::ComputeTotalWordStats() {
  int64_t sum = 0;
  // Only the overall tokens_used is replaced; the entries are not changed.
  for (const auto& e : entries_) sum += e->Data().tokens_used;
  overall_.tokens_used = sum;
}

void TOVStatsList::SetStopListInfo(int64_t types, int64_t tokens,
                                   const std::array<int64_t, kMaxCountedWordLength + 1>& lengths) {
  // The stop-list counts are taken out of the overall types, tokens and length counts and recorded
  // apart. Each call subtracts again from the current overall figures.
  overall_.types -= types;
  overall_.tokens_used -= tokens;
  for (size_t i = 0; i < lengths.size(); ++i) overall_.word_lengths[i] -= lengths[i];
  overall_.stop_tokens = tokens;
  overall_.stop_types = types;
}

void TOVStatsList::MergeWith(const TOVStatsList& another, int64_t entries_count, int32_t anothers_basis,
                             int32_t own_basis) {
  // Texts are matched by case-folded full name, so a text already present, or repeated within
  // another, is added only once.
  std::set<std::u16string> present;
  for (size_t i = 0; i < entries_.size(); ++i) present.insert(FoldCase(FullName(i)));
  for (size_t i = 0; i < another.Count(); ++i) {
    const auto rec = another.DataFormatted(i);
    // AddFormatted splits the full path again, so another's folders are entered in this list's own
    // table.
    if (present.insert(FoldCase(rec.file_name)).second) AddFormatted(rec);
  }
  auto& o = overall_;
  const auto& a = another.Overall();
  // STTR figures are merged only when both lists used the same basis; otherwise the mean is set to
  // 0.
  if (anothers_basis == own_basis) {
    o.sttr = MergedTextStats(o.sttr, a.sttr);
  } else {
    o.sttr.mean = 0;
  }
  o.file_size += a.file_size;
  // Types is taken from the caller's count and is not summed.
  o.types = entries_count;
  o.tokens_in_text += a.tokens_in_text;
  o.stop_tokens += a.stop_tokens;
  o.stop_types += a.stop_types;
  o.numbers_removed += a.numbers_removed;
  // tokens_used with the word-length mean and deviation form a triple of their own.
  TStatsTriple mine{o.tokens_used, o.word_length_mean, o.word_length_deviation, 0};
  TStatsTriple theirs{a.tokens_used, a.word_length_mean, a.word_length_deviation, 0};
  // The record keeps only the mean and the deviation, so the spread is rebuilt as deviation² ×
  // (count − 1): count 5 and deviation 2 give 16. A count of 1 or less gives 0.
  mine.m2 = mine.count > 1 ? mine.deviation * mine.deviation * D(mine.count - 1) : 0;
  theirs.m2 = theirs.count > 1 ? theirs.deviation * theirs.deviation * D(theirs.count - 1) : 0;
  const auto merged = MergedTextStats(mine, theirs);
  o.tokens_used = merged.count;
  o.word_length_mean = merged.mean;
  o.word_length_deviation = merged.deviation;
  for (auto s : {Segment::Sentences, Segment::Paragraphs, Segment::Headings, Segment::Sections}) {
    o.SegmentTriple(s) = MergedTextStats(o.SegmentTriple(s), a.SegmentTriple(s));
  }
  // The word-length counts are added bin by bin.
  for (size_t i = 0; i < o.word_lengths.size(); ++i) o.word_lengths[i] += a.word_lengths[i];
  modified = true;
}

int64_t TOVStatsList::FilesStillExisting(bool /*check_network*/) {
  std::set<std::u16string> wanting;  // folders already found wanting
  int64_t found = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto& e = *entries_[i];
    // The flag is reset for every entry, including those skipped below.
    e.found = 0;
    const auto& rec = e.Data();
    std::u16string folder;
    if (rec.folder_index >= 0 && static_cast<size_t>(rec.folder_index) < folders_.size()) {
      folder = folders_[static_cast<size_t>(rec.folder_index)];
    }
    // Once one text in a folder is missing, later texts in that folder are not checked and keep
    // found = 0.
    if (wanting.count(folder)) continue;
    std::u16string full = FullName(i);
    // A zip entry exists when its archive does.
    if (const size_t z = full.find(kZipMark); z != std::u16string::npos) full.resize(z);
    std::error_code ec;
    // The error_code overload does not throw, so an error is counted as the file being absent.
    if (std::filesystem::exists(std::filesystem::path(ToUtf8(full)), ec)) {
      e.found = 1;
      ++found;
    } else {
      wanting.insert(folder);
    }
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// Grid

std::vector<TStatsColumn> TOVStatsList::Columns(StatsLayout layout) {
  // The file-names layout has four columns: row, name, words and date.
  if (layout == StatsLayout::FileNames) {
    return {{0, "N", true, false}, {1, "File", false, false}, {2, "Words", true, false}, {3, "Date", false, false}};
  }
  // Columns 0 to 12 sit at fixed positions, and StatisticsCell reads them by the stats_col
  // numbers.
  std::vector<TStatsColumn> c = {
      {0, "N", true, false},
      {1, "Text file", false, false},
      {2, "File size", true, false},
      {3, "Tokens in text", true, false},
      {4, "Tokens used for word list", true, false},
      {5, "Sum of entries", true, false},
      {6, "Types", true, false},
      {7, "Type/token ratio", true, true},
      {8, "Standardised TTR", true, true},
      {9, "STTR std. dev.", true, true},
      {10, "STTR basis", true, false},
      {11, "Mean word length", true, true},
      {12, "Word length std. dev.", true, true},
  };
  const char* segs[] = {"Sentences", "Paragraphs", "Headings", "Sections"};
  const char* singular[] = {"sentence", "paragraph", "heading", "section"};
  // Each segment takes three columns starting at kSentences (count, mean, deviation), in the order
  // sentences, paragraphs, headings, sections. StatisticsCell undoes this with (column −
  // kSentences) / 3 + 1.
  int n = stats_col::kSentences;
  for (int s = 0; s < 4; ++s) {
    c.push_back({n++, segs[s], true, false});
    c.push_back({n++, fmt::format("Mean {} length (words)", singular[s]), true, true});
    c.push_back({n++, fmt::format("{} std. dev.", segs[s]), true, true});
  }
  c.push_back({stats_col::kNumbersRemoved, "Numbers removed", true, false});
  c.push_back({stats_col::kStopTokens, "Stop-list tokens", true, false});
  c.push_back({stats_col::kStopTypes, "Stop-list types", true, false});
  // Column kFirstLength + len − 1 shows word_lengths[len], for len from 1 to
  // kMaxCountedWordLength.
  for (int len = 1; len <= kMaxCountedWordLength; ++len) {
    c.push_back({stats_col::kFirstLength + len - 1, fmt::format("{}-letter words", len), true, false});
  }
  return c;
}

const TOne_text_stats_rec& TOVStatsList::RowRecord(size_t row, bool& overall) const {
  overall = false;
  // With the overall row shown, row 0 is the overall record and entry i is row i + 1; at() throws
  // when the row is out of range.
  if (ShowsOverallRow()) {
    if (row == 0) {
      overall = true;
      return overall_;
    }
    --row;
  }
  return entries_.at(row)->Data();
}

TStatsCell TOVStatsList::Cell(size_t row, int column) const {
  // Any row beyond RowCount gives an empty cell.
  if (row >= RowCount()) return {};
  return layout_ == StatsLayout::FileNames ? FileNamesCell(row, column) : StatisticsCell(row, column);
}

TStatsCell TOVStatsList::StatisticsCell(size_t row, int column) const {
  bool overall = false;
  const auto& r = RowRecord(row, overall);
  TStatsCell c;
  auto triple = [&](const TStatsTriple& t, int member) {
    c.value = member == 0 ? D(t.count) : member == 1 ? t.mean : t.deviation;
  };
  switch (column) {
    case stats_col::kRow:
      // Row 0 gets no number, so with the overall row shown the first entry is numbered 1.
      if (row > 0) c.value = static_cast<double>(row);
      break;
    case stats_col::kName:
      c.text = ToUtf8(overall ? std::u16string(kOverallLabel) : r.file_name);
      break;
    case stats_col::kFileSize: c.value = static_cast<double>(r.file_size); break;
    case stats_col::kTokensInText: c.value = D(r.tokens_in_text); break;
    case stats_col::kTokensUsed: c.value = D(r.tokens_used); break;
    case stats_col::kSumOfEntries:
      // A whole-list figure: the overall row's, also shown in the only row of a one-text list.
      if (overall) c.value = D(r.sum_of_entries);
      else c.value = entries_.size() == 1 ? D(overall_.sum_of_entries) : kNoValue;
      break;
    case stats_col::kTypes: c.value = D(r.types); break;
    // For example, 500 types and 2000 tokens give 25, or 250000 per million; 0 tokens give no
    // value.
    case stats_col::kTTR: c.value = Ratio(D(r.types), D(r.tokens_used), per_million_); break;
    case stats_col::kSTTR:
      // The mean STTR is taken relative to the basis, e.g. mean 420 on basis 1000 gives 42.
      c.value = r.sttr_basis > 0 ? Ratio(r.sttr.mean, r.sttr_basis, per_million_) : kNoValue;
      break;
    case stats_col::kSTTRDeviation:
      // The deviation is always a percentage of the basis, even when per-million figures are
      // shown.
      c.value = r.sttr_basis > 0 ? r.sttr.deviation * 100.0 / r.sttr_basis : kNoValue;
      break;
    case stats_col::kSTTRBasis: c.value = r.sttr_basis; break;
    case stats_col::kMeanWordLength:
    case stats_col::kWordLengthDeviation: {
      double mean = 0, dev = 0;
      r.WordLengthMeanAndDeviation(mean, dev);
      c.value = column == stats_col::kMeanWordLength ? mean : dev;
      break;
    }
    case stats_col::kNumbersRemoved: c.value = D(r.numbers_removed); break;
    case stats_col::kStopTokens: c.value = D(r.stop_tokens); break;
    case stats_col::kStopTypes: c.value = D(r.stop_types); break;
    default:
      if (column >= stats_col::kSentences && column < stats_col::kNumbersRemoved) {
        // For example, column kSentences + 4 gives k = 4 / 3 + 1 = 2 and member 4 % 3 = 1, which
        // is the mean of segment 2.
        const int k = (column - stats_col::kSentences) / 3 + 1;
        triple(r.SegmentTriple(static_cast<Segment>(k)), (column - stats_col::kSentences) % 3);
      } else if (column >= stats_col::kFirstLength && column < stats_col::kCount) {
        // Column kFirstLength shows word_lengths[1]; index 0 is never shown.
        c.value = D(r.word_lengths[static_cast<size_t>(column - stats_col::kFirstLength + 1)]);
      }
      break;
  }
  return c;
}

TStatsCell TOVStatsList::FileNamesCell(size_t row, int column) const {
  const auto& r = entries_.at(row)->Data();
  TStatsCell c;
  switch (column) {
    // Rows here number from 1 and count only entries.
    case 0: c.value = static_cast<double>(row + 1); break;
    case 1: c.text = ToUtf8(FullName(row)); break;
    case 2: c.value = D(r.tokens_in_text); break;
    case 3: c.text = JulianDateText(r.text_date); break;
    default: break;
  }
  return c;
}

void TOVStatsList::SortByColumn(int column, bool ascending) {
  const TStatsSortKey key{column, ascending};
  SortByKeys(std::span(&key, 1));
}

void TOVStatsList::SortByKeys(std::span<const TStatsSortKey> keys) {
  // Every key is checked before anything moves, so a bad key throws and leaves the order as it
  // was.
  if (keys.size() > kMaxStatsSortKeys) {
    throw SettingError(fmt::format("the texts are sorted on at most {} keys, not {}", kMaxStatsSortKeys, keys.size()));
  }
  const int columns = layout_ == StatsLayout::FileNames ? 4 : stats_col::kCount;
  for (const auto& k : keys) {
    // kDateKey is allowed even though it lies outside the column range.
    if (k.column != stats_col::kDateKey && (k.column < 0 || k.column >= columns)) {
      throw SettingError(fmt::format("the texts have no column {} to sort on", k.column));
    }
  }
  // Keys computed once per entry, then a stable sort.
  struct Key {
    double number = 0;
    std::u16string text;
  };
  // These columns compare the case-folded full names as text instead of numbers: the name, the
  // STTR basis in the statistics layout, and column 0 in the file-names layout.
  auto by_name = [&](int column) {
    return column == stats_col::kName || (layout_ == StatsLayout::Statistics && column == stats_col::kSTTRBasis) ||
           (layout_ == StatsLayout::FileNames && column == 0);
  };
  const size_t n = entries_.size();
  // table[k][i] holds entry i's value for key k, so the comparator never builds cells again.
  std::vector<std::vector<Key>> table(keys.size(), std::vector<Key>(n));
  for (size_t k = 0; k < keys.size(); ++k) {
    const int column = keys[k].column;
    for (size_t i = 0; i < n; ++i) {
      const auto& r = entries_[i]->Data();
      Key& key = table[k][i];
      if (by_name(column)) {
        key.text = FoldCase(FullName(i));
      } else if (column == stats_col::kDateKey) {
        key.number = r.text_date;
      } else if (layout_ == StatsLayout::FileNames) {
        // In this layout column 2 sorts by words and every other column by date.
        key.number = column == 2 ? D(r.tokens_in_text) : r.text_date;
      } else if (column == stats_col::kRow) {
        // Sorting on the row number uses the current position, so ascending keeps the order and
        // descending reverses it.
        key.number = static_cast<double>(i);
      } else {
        // The cell's own value; a blank cell sorts first.
        const auto cell = StatisticsCell(i + (ShowsOverallRow() ? 1 : 0), column);
        // Blank cells become minus infinity, so they come first ascending and last descending.
        key.number = cell.HasValue() ? cell.value : -HUGE_VAL;
      }
    }
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      // Descending swaps the operands instead of negating the result, which keeps the ordering
      // strict. Ties fall through to the next key, and then the stable sort keeps the earlier
      // order.
      const Key& x = table[k][keys[k].ascending ? a : b];
      const Key& y = table[k][keys[k].ascending ? b : a];
      if (by_name(keys[k].column)) {
        if (x.text != y.text) return x.text < y.text;
      } else if (x.number != y.number) {
        return x.number < y.number;
      }
    }
    return false;
  });
  std::vector<std::unique_ptr<TOVBaseStatsEntry>> sorted;
  sorted.reserve(n);
  for (size_t i : order) sorted.push_back(std::move(entries_[i]));
  entries_ = std::move(sorted);
  modified = true;
}

// ---------------------------------------------------------------------------------------------
// Upkeep of names and dates

int64_t TOVStatsList::DoAFilenameSearchAndReplace(std::u16string_view search, std::u16string_view replace,
                                                  bool within_path_only) {
  if (search.empty()) throw SettingError("the text to replace in the texts' names is empty");
  const std::u16string want = FoldCase(search);
  // The replacement of one name, or nothing when the name does not hold the text.
  auto replaced = [&](const std::u16string& name) -> std::optional<std::u16string> {
    // The match is found in the folded name but replaced at the same position in the original, and
    // only the first match is replaced. For example, "Report.TXT" with "txt" → "doc" gives
    // "Report.doc".
    const size_t at = FoldCase(name).find(want);
    if (at == std::u16string::npos) return std::nullopt;
    std::u16string out = name;
    out.replace(at, search.size(), replace);
    return out;
  };
  std::vector<std::u16string>* names = nullptr;
  std::vector<std::u16string> file_names;
  // With within_path_only, the folder table itself is edited, so every text in a matching folder
  // is renamed. Otherwise copies of the bare names are tested.
  if (within_path_only) {
    names = &folders_;
  } else {
    for (const auto& e : entries_) file_names.push_back(e->Data().file_name);
    names = &file_names;
  }
  // Every new name is checked before any is changed.
  std::vector<std::pair<size_t, std::u16string>> changes;
  for (size_t i = 0; i < names->size(); ++i) {
    auto r = replaced((*names)[i]);
    if (!r) continue;
    // A new text name must stay non-empty and must not contain '/'.
    if (!within_path_only && (r->empty() || r->find(kPathDelimiter) != std::u16string::npos)) {
      throw SettingError(fmt::format("replacing \"{}\" by \"{}\" would turn the text name \"{}\" into \"{}\", which "
                                     "is not a file name; no name was changed",
                                     ToUtf8(search), ToUtf8(replace), ToUtf8((*names)[i]), ToUtf8(*r)));
    }
    if (within_path_only && r->empty()) {
      throw SettingError(fmt::format("replacing \"{}\" by \"{}\" would leave the folder \"{}\" without a name; no "
                                     "name was changed",
                                     ToUtf8(search), ToUtf8(replace), ToUtf8((*names)[i])));
    }
    changes.emplace_back(i, std::move(*r));
  }
  // Changes are applied only after every name has passed, so any exception leaves all names as
  // they were.
  for (auto& [i, name] : changes) {
    if (within_path_only) folders_[i] = std::move(name);
    else entries_[i]->Data().file_name = std::move(name);
  }
  if (!changes.empty()) modified = true;
  // Returns the number of folders or text names changed.
  return static_cast<int64_t>(changes.size());
}

std::vector<std::u16string> TOVStatsList::ReReadFileDates() {
  std::vector<std::u16string> missing;
  for (size_t i = 0; i < entries_.size(); ++i) {
    std::u16string full = FullName(i);
    // A zip entry's date is its archive's.
    if (const size_t z = full.find(kZipMark); z != std::u16string::npos) full.resize(z);
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, and the text is then listed as
    // missing.
    const auto when = std::filesystem::last_write_time(std::filesystem::path(ToUtf8(full)), ec);
    if (ec) {
      // The text is reported by its full name, including any zip entry part.
      missing.push_back(FullName(i));
      continue;
    }
    entries_[i]->Data().text_date = DateTimeToJulian(FileTimeToDateTime(when));
    modified = true;
  }
  return missing;
}

TDatesApplied TOVStatsList::DateAllFromFileList(const std::filesystem::path& list_file, uint16_t codepage) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(list_file, ec)) {
    throw FileError(list_file.string(), "the list of dates does not exist or is not a file");
  }
  const std::vector<std::u16string> lines = ReadListFileLines(list_file, codepage);
  // Each text by its full name and by its bare name.
  std::unordered_map<std::u16string, std::vector<size_t>> by_name;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Each text is listed under its full name and, when that differs, under its bare name. A bare
    // name shared by several texts therefore dates all of them.
    by_name[FoldCase(FullName(i))].push_back(i);
    const std::u16string bare = FoldCase(entries_[i]->Data().file_name);
    if (bare != FoldCase(FullName(i))) by_name[bare].push_back(i);
  }
  TDatesApplied applied;
  std::vector<std::pair<size_t, double>> dates;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::u16string& line = lines[n];
    // Blank lines and lines starting with ';' are skipped.
    if (line.empty() || line.front() == u';') continue;
    // The split is at the last tab, so a name may itself contain tabs; the name is then trimmed of
    // blanks.
    const size_t tab = line.rfind(u'\t');
    if (tab == std::u16string::npos) {
      throw FileError(list_file.string(), fmt::format("line {}: \"{}\" is not a file name, a tab and a date; no date "
                                                      "was changed",
                                                      n + 1, ToUtf8(line)));
    }
    const std::u16string name(TrimmedBlanks(std::u16string_view(line).substr(0, tab)));
    const std::string date_text = ToUtf8(line.substr(tab + 1));
    const std::optional<double> julian = JulianFromDateText(date_text);
    if (!julian) {
      throw FileError(list_file.string(), fmt::format("line {}: \"{}\" is not a date (YYYY-MM-DD, optionally with "
                                                      "HH:MM or HH:MM:SS); no date was changed",
                                                      n + 1, date_text));
    }
    auto it = by_name.find(FoldCase(name));
    if (it == by_name.end()) {
      applied.unknown.push_back(ToUtf8(name));
      continue;
    }
    // Dates are only collected here, so a bad later line throws before any date is applied.
    for (size_t i : it->second) dates.emplace_back(i, *julian);
  }
  std::set<size_t> dated;
  // When several lines name the same text, the last one wins.
  for (const auto& [i, julian] : dates) {
    entries_[i]->Data().text_date = julian;
    dated.insert(i);
  }
  // Counts distinct texts, not lines.
  applied.dated = static_cast<int64_t>(dated.size());
  if (!dated.empty()) modified = true;
  return applied;
}

// ---------------------------------------------------------------------------------------------
// Stream tail

void TOVStatsList::SaveTailToStream(ByteWriter& w) const {
  // This order must match ReadTailFromStream: overall record, folder count, folders, label.
  overall_.WriteImage(w);
  if (folders_.size() > static_cast<size_t>(INT32_MAX)) throw Error("statistics list: too many folders to save");
  // The folder count is written as int32, which the check above keeps in range.
  w.Put<int32_t>(static_cast<int32_t>(folders_.size()));
  for (const auto& f : folders_) WriteAString(w, f, true);
  WriteAString(w, overall_.file_name, true);
}

void TOVStatsList::ReadTailFromStream(ByteReader& r, int32_t current_basis) {
  overall_ = TOne_text_stats_rec::ReadImage(r);
  if (overall_.sttr_basis == 0) overall_.sttr_basis = current_basis;
  const int32_t n = r.Get<int32_t>();
  if (n < 0) throw FileError(r.what(), fmt::format("statistics block: negative folder count {}", n));
  // Every folder name takes at least its 5-byte header, so a count the bytes cannot hold is refused
  // before anything is allocated.
  r.Need(static_cast<uint64_t>(n) * 5);
  folders_.clear();
  folders_.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) folders_.push_back(ReadAString(r, true));
  // The label read last replaces the one in the overall record's image.
  overall_.file_name = ReadAString(r, true);
}

}  // namespace orvel
