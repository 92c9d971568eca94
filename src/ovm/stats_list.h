#pragma once
// The per-text statistics list: one entry per text plus an overall record, a pool of folders the
// entries point into, the columns of the statistics layout and of the file-names layout, merging
// and file checks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovm/base_list.h"
#include "ovm/stats_rec.h"
#include "platform/binary_stream.h"

namespace orvel {

class TOVStatsList;

class TOVBaseStatsEntry : public TOVBaseListObject {
 public:
  explicit TOVBaseStatsEntry(const TOne_text_stats_rec& rec) : rec_(rec) {}

  const TOne_text_stats_rec& Data() const { return rec_; }
  TOne_text_stats_rec& Data() { return rec_; }

  std::u16string_view MainWordOnly() const override { return rec_.file_name; }
  int32_t MainWordFrequency() const override;
  void ZeroTheDataRec() override;

  // 1 when FilesStillExisting found the file.
  uint8_t found = 0;

  // The 360-byte image, then the file name (WriteAString, UTF-16).
  void SaveToStream(ByteWriter& w) const;
  // Reads what SaveToStream wrote; a record whose sttr_basis is 0 takes `current_basis`.
  static std::unique_ptr<TOVBaseStatsEntry> ReadFromStream(ByteReader& r, int32_t current_basis);

 private:
  TOne_text_stats_rec rec_;
};

enum class StatsLayout { Statistics, FileNames };

struct TStatsColumn {
  int number;
  std::string name;
  bool numeric;   // a number (right-aligned, unformatted in TSV) or text
  bool decimals;  // shown with decimals (ratios, means, deviations)
};

// One cell as shown: numbers carry `value` (kNoValue: blank); text cells carry `text`.
struct TStatsCell {
  double value = kNoValue;
  std::string text;  // UTF-8
  bool HasValue() const { return value != kNoValue; }
};

// Column numbers of the statistics layout.
namespace stats_col {
inline constexpr int kRow = 0, kName = 1, kFileSize = 2, kTokensInText = 3, kTokensUsed = 4,
                     kSumOfEntries = 5, kTypes = 6, kTTR = 7, kSTTR = 8, kSTTRDeviation = 9,
                     kSTTRBasis = 10, kMeanWordLength = 11, kWordLengthDeviation = 12,
                     kSentences = 13, kParagraphs = 16, kHeadings = 19, kSections = 22,
                     kNumbersRemoved = 25, kStopTokens = 26, kStopTypes = 27, kFirstLength = 28,
                     kCount = 78;
// Not a column: a sort key on the texts' dates (which the statistics layout does not show).
inline constexpr int kDateKey = -2;
}  // namespace stats_col

// One key of a sort of the texts: a column of the list's layout (or stats_col::kDateKey) and its
// sense.
struct TStatsSortKey {
  int column = stats_col::kName;
  bool ascending = true;
};
inline constexpr size_t kMaxStatsSortKeys = 3;

// What a list of dates did: texts dated, and the names it gave that no text of the list has.
struct TDatesApplied {
  int64_t dated = 0;
  std::vector<std::string> unknown;  // UTF-8, as the list wrote them
};

class TOVStatsList : public TOVBaseDataClass {
 public:
  TOVStatsList();

  // --- entries ---
  size_t Count() const { return entries_.size(); }
  TOVBaseStatsEntry& Entry(size_t i) { return *entries_.at(i); }
  const TOVBaseStatsEntry& Entry(size_t i) const { return *entries_.at(i); }
  // Adds a text whose record names it by its full path (DataFormatted written): the folder goes
  // into the pool, the record keeps the bare name; a date of 0 becomes now.
  TOVBaseStatsEntry& AddFormatted(const TOne_text_stats_rec& rec_with_full_path);
  // Appends an entry as it stands (as read from a file).
  void Add(std::unique_ptr<TOVBaseStatsEntry> e);
  void Remove(size_t i);
  void Clear();  // entries and folders; the overall record is reset to its label
  // The record of entry i with its full path (DataFormatted read).
  TOne_text_stats_rec DataFormatted(size_t i) const;
  std::u16string FullName(size_t i) const;
  std::vector<std::u16string> AllFilenamesASList() const;
  // Index of the entry whose name (bare or full) equals `name` case-insensitively, or -1.
  int64_t Find_Word(std::u16string_view name) const;

  // --- folders ---
  const std::vector<std::u16string>& Folders() const { return folders_; }
  void ClearFolders();
  int32_t FolderIndex(std::u16string_view folder);  // adds when absent

  // --- overall record ---
  TOne_text_stats_rec& Overall() { return overall_; }
  const TOne_text_stats_rec& Overall() const { return overall_; }
  void SetOverall(const TOne_text_stats_rec& rec);  // keeps the overall label as its name
  void SetSTTRBasis(int32_t basis) { overall_.sttr_basis = basis; }
  // Overall tokens_used = the sum of the entries' tokens_used.
  void ComputeTotalWordStats();
  // Overall types = the number of entries of the word list (or the index's types).
  void SetOverallEntries(int64_t n) { overall_.types = n; }
  // Takes the stop list's share off the overall record and keeps it in stop_tokens/stop_types.
  void SetStopListInfo(int64_t types, int64_t tokens, const std::array<int64_t, kMaxCountedWordLength + 1>& lengths);
  // Adds every text of `another` not already present (by full name) and combines the overall
  // records; the sttr triples are merged only when the two bases are equal.
  void MergeWith(const TOVStatsList& another, int64_t entries_count, int32_t anothers_basis, int32_t own_basis);

  // How many texts' files exist; sets each entry's `found`. A folder found wanting once is not
  // looked in again.
  int64_t FilesStillExisting(bool check_network = false);

  // --- grid ---
  StatsLayout Layout() const { return layout_; }
  void ConvertToFilenamesList() { layout_ = StatsLayout::FileNames; }
  void ConvertToStatisticsList() { layout_ = StatsLayout::Statistics; }
  // Rows shown: entries plus the overall row in the statistics layout with two or more texts.
  bool ShowsOverallRow() const { return layout_ == StatsLayout::Statistics && entries_.size() >= 2; }
  size_t RowCount() const { return entries_.size() + (ShowsOverallRow() ? 1 : 0); }
  std::vector<TStatsColumn> Columns() const { return Columns(layout_); }
  static std::vector<TStatsColumn> Columns(StatsLayout layout);
  TStatsCell Cell(size_t row, int column) const;
  // Percentages per million instead of per hundred (the type/token ratio columns).
  void SetWordsPerMillion(bool on) { per_million_ = on; }
  // True for a column whose values are per cent (the type/token ratios, unless shown per million
  // words): a table shows them with a "%".
  bool IsPercentage(int column) const {
    return !per_million_ && (column == stats_col::kTTR || column == stats_col::kSTTR ||
                             column == stats_col::kSTTRDeviation);
  }
  // Sorts the entries by a column of the current layout (stable; ties keep their order).
  void SortByColumn(int column, bool ascending = true);
  // The same on up to three keys: the second decides where the first ties, the third where both
  // do. Throws SettingError for more keys or a column the layout does not have.
  void SortByKeys(std::span<const TStatsSortKey> keys);

  // --- upkeep of the texts' names and dates ---
  // Replaces the first occurrence of `search` (case aside) by `replace` in each text's file name,
  // or with `within_path_only` in each folder path of the pool. Returns the number of
  // replacements. Throws SettingError, with nothing changed, when `search` is empty or a file
  // name would become empty or hold a folder delimiter (a name never turns into a path).
  int64_t DoAFilenameSearchAndReplace(std::u16string_view search, std::u16string_view replace,
                                      bool within_path_only);
  // Each text whose file exists takes the file's modification time as its date (a text in a zip
  // archive, the archive's). Returns the full names of the texts whose files are missing; their
  // dates stay as they were.
  std::vector<std::u16string> ReReadFileDates();
  // Dates from a list file of lines "file<TAB>date" (blank lines and lines starting with ";"
  // aside): a file by its full name or its bare name (every text of that name), case aside; a
  // date as JulianFromDateText reads it. Throws FileError naming the file and the line, with no
  // date changed, for a line without a tab or a date that cannot be read, and when the file
  // cannot be read.
  TDatesApplied DateAllFromFileList(const std::filesystem::path& list_file, uint16_t codepage);

  // --- stream tail of the statistics block ---
  // After the common list block: the overall image, the folder count and names, the overall
  // record's name. The entries themselves go through TOVBaseStatsEntry::SaveToStream.
  void SaveTailToStream(ByteWriter& w) const;
  void ReadTailFromStream(ByteReader& r, int32_t current_basis);

  static constexpr int32_t kMinVersion = 22;

 private:
  const TOne_text_stats_rec& RowRecord(size_t row, bool& overall) const;
  TStatsCell StatisticsCell(size_t row, int column) const;
  TStatsCell FileNamesCell(size_t row, int column) const;

  std::vector<std::unique_ptr<TOVBaseStatsEntry>> entries_;
  std::vector<std::u16string> folders_;
  TOne_text_stats_rec overall_;
  StatsLayout layout_ = StatsLayout::Statistics;
  bool per_million_ = false;
};

// The label of the overall row.
inline constexpr std::u16string_view kOverallLabel = u"Overall";

}  // namespace orvel
