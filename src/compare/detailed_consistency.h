#pragma once
// Detailed consistency: many saved word lists compared word by word. Each row is a word with
// its value (frequency or number of texts) in every list; the relations list gives, for each
// pair of lists, the word types they share and their Dice coefficient. Byte forms in
// docs/file-formats.md ("Detailed consistency block").
#include <array>
#include <cstdint>
#include <span>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovm/export.h"
#include "ovm/lemma_match_stop_list.h"
#include "platform/binary_stream.h"
#include "platform/settings.h"
#include "wordlist/holder.h"

namespace orvel {

// Versions written (older ones are read).
inline constexpr int32_t kConsistencyListVersion = 23;
inline constexpr int32_t kConsistencyRelationsVersion = 10;
// The most lists one comparison takes: the per-list arrays of every row are sized by it.
inline constexpr size_t kMaxConsistencyLists = 10000;

// 2 x matches / (total1 + total2); 0 when both totals are 0.
double Dice_Coefficient(int64_t matches, int64_t total1, int64_t total2);

struct TDetailedConsistency_rec_Jan2020 {
  int16_t most_frequent_column = -1;  // list (0-based) where the word is relatively most frequent
  uint8_t is_current_grid_row = 0;
  uint32_t lemma_count = 0;           // summed values of lemma forms joined under the word
  uint32_t n_wlist_files = 0;         // lists in which the value is above 0
  uint32_t row_total = 0;             // sum of the values over all lists
  std::vector<int32_t> freqs;         // one value per list
  std::u16string word;
};

class TDetailedConsistencyEntry : public TOVBaseListObject {
 public:
  explicit TDetailedConsistencyEntry(TDetailedConsistency_rec_Jan2020 d) : data(std::move(d)) {}
  std::u16string_view MainWordOnly() const override { return data.word; }
  int32_t MainWordFrequency() const override;
  void ZeroTheDataRec() override;
  TDetailedConsistency_rec_Jan2020 data;
};

struct TInterFileRelation {
  float relation = 0;  // the Dice coefficient
  int32_t word_type_matches = 0;
  int32_t file1_Total = 0;
  int32_t file2_total = 0;
  std::u16string file1_name;
  std::u16string file2_name;
};

class TDetailedConsistencyRelationsEntry : public TOVBaseListObject {
 public:
  explicit TDetailedConsistencyRelationsEntry(TInterFileRelation d) : data(std::move(d)) {}
  std::u16string_view MainWordOnly() const override { return data.file1_name; }
  int32_t MainWordFrequency() const override { return data.word_type_matches; }
  void ZeroTheDataRec() override { data = {}; }
  TInterFileRelation data;
};

// Relations list columns.
namespace dcr_col {
inline constexpr int kRow = 0, kFile1 = 1, kTotal1 = 2, kFile2 = 3, kTotal2 = 4, kMatches = 5, kRelation = 6;
}

class TDetailedConsistencyRelationsList : public TOVBaseDataClass {
 public:
  TDetailedConsistencyRelationsList();
  size_t Count() const { return entries_.size(); }
  TDetailedConsistencyRelationsEntry& Entry(size_t i) { return *entries_.at(i); }
  const TDetailedConsistencyRelationsEntry& Entry(size_t i) const { return *entries_.at(i); }
  void Clear() { entries_.clear(); }
  void Add(std::unique_ptr<TDetailedConsistencyRelationsEntry> e) { entries_.push_back(std::move(e)); }
  // Index of the entry of lists i < j among n lists (entries in pair order 0-1, 0-2, ..., 1-2, ...).
  static size_t PairIndex(size_t i, size_t j, size_t n);
  // Sorts by a column (1, 3 names; 2, 4, 5 integers; 6 and others the coefficient).
  void SortByColumn(int column, bool ascending);
  void SaveToStream(ByteWriter& w);
  void ReadFromStream(ByteReader& r);
  int32_t square_n = 0;

 private:
  std::vector<std::unique_ptr<TDetailedConsistencyRelationsEntry>> entries_;
};

// Consistency list columns; the list of list k is column kFirstList + k.
namespace dc_col {
inline constexpr int kRow = 0, kWord = 1, kTotal = 2, kLists = 3, kLemmas = 4, kSet = 5, kFirstList = 6;
}

// What a cell of a list column shows.
struct TConsistencyCell {
  double value = kNoValue;      // blank when kNoValue
  bool percent = false;         // a percentage (or per million) rather than the value itself
  bool column_total = false;    // percentage of the column total
  bool most_frequent = false;   // the row's most frequent column
};

class TDetailedConsistencyList : public TOVBaseLemmaMatchCapableList {
 public:
  TDetailedConsistencyList();
  ~TDetailedConsistencyList() override;

  size_t Count() const { return entries_.size(); }
  size_t NLists() const { return list_running_words.size(); }
  TDetailedConsistencyEntry& Entry(size_t i) { return *entries_.at(i); }
  const TDetailedConsistencyEntry& Entry(size_t i) const { return *entries_.at(i); }
  void Add(std::unique_ptr<TDetailedConsistencyEntry> e) { entries_.push_back(std::move(e)); }
  void Reserve(size_t n) { entries_.reserve(n); }
  void Clear();
  TDetailedConsistency_rec_Jan2020 DetailedConsistencyData(size_t row) const { return entries_.at(row)->data; }

  TDetConsistSettings settings;
  std::vector<int32_t> list_running_words;   // tokens_in_text of each list's statistics
  std::vector<int32_t> column_totals;        // 0 until computed
  bool has_column_totals = false;
  std::vector<std::u16string> headings;      // each list's file name without folder and extension
  int32_t smallest_value = INT32_MAX;
  int32_t largest_value = 0;
  std::array<int, 3> sort_list_columns{};    // the list a key slot compares, when it holds a list column
  bool percentages = false;                  // show list cells as percentages
  bool per_million = false;                  // ... per million instead of per hundred
  TDetailedConsistencyRelationsList relations;

  // Most frequent column and row total of every row, judged on the share of each column total
  // once those exist.
  void FinalUpdate(size_t n);
  // Sets the column totals (the sum of each list column over the rows) and runs FinalUpdate.
  void ComputeColumnTotals();
  void WidenValues(int32_t v);

  // --- grid ---
  std::vector<ExportColumn> Columns() const;
  // Column 3 has a value only when the list is not lemmatised or the texts were checked apart.
  bool ShowsListCount() const { return !lemmatised || n_texts_checked; }
  TConsistencyCell ListCell(size_t row, size_t k) const;
  // Sort by a column: 0 and 1 the word (code units), 2 total, 3 lists, 4 lemma forms, 5 set,
  // 6 + k list k. Ties keep the word order.
  void SortByColumn(int column, bool ascending);
  std::vector<std::string> DetailsOfCurrentSettings() const;

  // Merges another comparison into this one: its lists become columns after these, its words
  // rows (a word of both gets the values of both); the pairs of lists within either keep their
  // relations, and those of a list here with a list there are counted from the rows. Only
  // comparisons that kept every word they met merge (at least 1 word list and a total of 1 a
  // word, no lemma forms joined), with the same value kind and the same lowest frequency taken
  // in: the result is then the comparison of all their lists at once. `texts_apart`: no text is
  // in lists of both. Throws Error saying why, with nothing changed.
  void MergeWith(const TDetailedConsistencyList& other, bool texts_apart);
  // The file name and entry count of each list, as the relations keep them; throws Error when
  // the relations of its lists are not all there (a list made by an older version).
  std::vector<std::pair<std::u16string, int32_t>> ListsCompared() const;

  // --- list-file block ---
  void SaveToStream(ByteWriter& w);
  void ReadFromStream(ByteReader& r);

  // --- base list operations ---
  size_t ItemCount() const override { return entries_.size(); }
  TOVBaseListObject& Item(size_t i) override { return *entries_.at(i); }
  const TOVBaseListObject& Item(size_t i) const override { return *entries_.at(i); }
  uint32_t ListLcid() const override { return lcid; }
  void DoAlphabeticalAscendingSort() override { SortByColumn(dc_col::kWord, true); }
  std::u16string ObjectText(const TOVBaseListObject& entry, bool word_only) const override;
  void SetItemFrequency(size_t i, int64_t frequency) override;
  TOVBaseListObject& AddABlankEntryWithMainWord(std::u16string_view word) override;
  void JoinPairs(std::span<const std::pair<TOVBaseListObject*, TOVBaseListObject*>> head_form) override;
  size_t Zap() override;

  uint32_t lcid = 0x0809;

 private:
  std::vector<std::unique_ptr<TDetailedConsistencyEntry>> entries_;
};

// The holder's main list of type 4.
class TConsistencyHolderList : public THolderMainList {
 public:
  TConsistencyHolderList() : list(std::make_unique<TDetailedConsistencyList>()) {}
  uint8_t ListType() const override { return list_type::kConsistency; }
  size_t MainListCount() const override { return list->Count(); }
  void SaveToStream(ByteWriter& w) override { list->SaveToStream(w); }
  void ReadFromStream(ByteReader& r) override { list->ReadFromStream(r); }
  // Two comparisons of one case rule merge (TDetailedConsistencyList::MergeWith); the texts
  // check holds when each held and no text is in both.
  void MergeDataSets(const T_WholeWordlistHolder& mine, const T_WholeWordlistHolder& theirs,
                     THolderMainList& other) override;
  std::unique_ptr<TDetailedConsistencyList> list;
};

// How the list columns' cells are shown: each list's value, its share of that list's running
// words, or its share of the column's total (the totals then shown as a line of their own).
enum class ConsistencyCells : uint8_t { values, percent, column_totals };
// "values", "percent" or "column-totals"; SettingError naming the choices for another name.
ConsistencyCells ConsistencyCellsFromName(std::string_view name);
// Shows the list's cells as asked (per million instead of per hundred when `per_million`).
void ShowConsistencyCells(TDetailedConsistencyList& list, ConsistencyCells cells, bool per_million);
// The same from the settings: store.consistency_cells and store.display_words_per_million.
void ApplyConsistencyDisplay(TDetailedConsistencyList& list, const SettingsStore& store);

// The holder's consistency list (nullptr when it holds none).
TDetailedConsistencyList* ConsistencyListOf(T_WholeWordlistHolder& holder);
// Lets a holder read consistency files: gives it an empty consistency list.
void PrepareForConsistencyFiles(T_WholeWordlistHolder& holder);

// One input of a run that was not used, and why.
struct TConsistencySkip {
  std::string name;
  std::string why;
};

struct TConsistencyResult {
  bool made = false;
  std::vector<TConsistencySkip> skipped;       // missing or unreadable files
  std::vector<std::string> unusable;           // lists in another language
  std::filesystem::path suggested_name;
  bool texts_checked = true;                   // no text was in two lists
};

// Compares the word lists in `files` (list files, or zip archives of them) into the holder's
// consistency list, with the store's consistency and word-list settings. The holder's
// statistics and notes gather those of every list taken in.
TConsistencyResult MakeDetailedConsistencyList(T_WholeWordlistHolder& holder, SettingsStore& store,
                                               const std::vector<std::filesystem::path>& files);

// The consistency list and its relations as export sources (rows as they stand).
class ConsistencyExportSource : public ExportSource {
 public:
  explicit ConsistencyExportSource(const TDetailedConsistencyList& list) : list_(list), columns_(list.Columns()) {}
  std::string ListTypeName() const override { return "detailed consistency"; }
  std::vector<ExportColumn> Columns() const override { return columns_; }
  size_t RowCount() const override { return list_.Count(); }
  ExportCell Cell(size_t row, size_t column_index) const override;
  // With column totals shown: one line, the rows' total and each list's column total.
  std::vector<ExportTotalLine> ColumnTotalLines() const override;

 private:
  const TDetailedConsistencyList& list_;
  std::vector<ExportColumn> columns_;
};

class RelationsExportSource : public ExportSource {
 public:
  explicit RelationsExportSource(const TDetailedConsistencyRelationsList& list) : list_(list) {}
  std::string ListTypeName() const override { return "consistency relations"; }
  std::vector<ExportColumn> Columns() const override;
  size_t RowCount() const override { return list_.Count(); }
  ExportCell Cell(size_t row, size_t column_index) const override;

 private:
  const TDetailedConsistencyRelationsList& list_;
};

}  // namespace orvel
