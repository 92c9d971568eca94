#pragma once
// The relationships list (list type 28): one entry per word pair found near each other in an
// indexed corpus, with the pair's counts and eleven association statistics, computed by
// src/index/relationships.h. The holder saves and reads it as the main list of a data set
// through THolderMainList; the list registers its kind in wordlist/list_kinds.h. Byte forms in
// docs/file-formats.md ("Relationships files").
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovm/base_list.h"
#include "ovm/export.h"
#include "platform/binary_stream.h"
#include "wordlist/holder.h"

namespace orvel {

class Collator;

// The statistics, in the order of a record's `stats`.
enum class TRelationshipStats : int {
  Dice = 0, MutualInfo = 1, MI3 = 2, ZScore = 3, LogLikelihood = 4, TScore = 5, LogRatio = 6, CProbA = 7,
  CProbB = 8, DeltaPA = 9, DeltaPB = 10,
};
inline constexpr int kRelationshipStatCount = 11;
// "Dice", "Mutual info", "MI3", "Z score", "Log likelihood", "T score", "Log Ratio", "CProbA",
// "CProbB", "DeltaPA", "DeltaPB".
const char* RelationshipStatName(TRelationshipStats stat);
// The statistic a name gives (the names above, case and spaces ignored; also "MI"), or -1.
int RelationshipStatFromName(std::string_view name);

// One relationship. The first 84 bytes of a stored entry are the counts, the statistics, the
// corpus size and window they were computed with, and 8 reserved bytes; counts are 64-bit in
// memory and must fit 32 bits when saved (the corpus size is stored in 64).
struct TMutualInfo_recFeb2016 {
  int64_t pair_texts = 0;  // texts in which word 2 occurred within the span of word 1
  int64_t freq1 = 0;
  int64_t freq2 = 0;
  int64_t joint_freq = 0;  // over the span
  int32_t main_gap = 0;    // distance with the highest joint count (smallest on ties); 0 none
  std::array<float, kRelationshipStatCount> stats{};
  // N and w of the statistics (relationships_stats.h); 0 when not known (lists before version
  // 17), and then the pair's contingency table is not known either.
  int64_t total_tokens = 0;
  int32_t window = 0;
  uint32_t type1 = 0;
  uint32_t type2 = 0;
  std::u16string word1;
  std::u16string word2;

  static constexpr size_t kStoredSize = 84;
  static constexpr size_t kReservedAt = 76;
  bool operator==(const TMutualInfo_recFeb2016&) const = default;
};

class TRelationshipEntry : public TOVBaseListObject {
 public:
  explicit TRelationshipEntry(TMutualInfo_recFeb2016 d) : data(std::move(d)) {}
  std::u16string_view MainWordOnly() const override { return data.word1; }
  int32_t MainWordFrequency() const override;
  int32_t MainNTexts() const override;
  void ZeroTheDataRec() override;
  TMutualInfo_recFeb2016 data;
};

// Grid columns.
namespace rel_col {
inline constexpr int kRow = 0, kWord1 = 1, kFreq1 = 2, kWord2 = 3, kFreq2 = 4, kTexts = 5, kGap = 6, kJoint = 7,
                     kMI = 8, kZ = 9, kMI3 = 10, kLogLikelihood = 11, kT = 12, kDice = 13, kLogRatio = 14,
                     kCProbA = 15, kCProbB = 16, kDeltaPA = 17, kDeltaPB = 18, kSet = 19,
                     // The pair's contingency table: observed and expected cells (blank when the
                     // list does not know its corpus size and window).
                     kO11 = 20, kO12 = 21, kO21 = 22, kO22 = 23, kE11 = 24, kE12 = 25, kE21 = 26, kE22 = 27,
                     kCount = 28;
}
// The statistic a column shows, or -1 for the other columns.
int RelationshipColumnStat(int column);

// Versions: 17 is written. Older lists are read: 16 has no corpus size and window (reserved
// bytes), 4 to 15 have a 56-byte record (no Delta P), below 4 a 12-byte one; type numbers are
// stored from 14 on.
inline constexpr int32_t kRelationshipsListVersion = 17;
inline constexpr uint32_t kRelationshipsMarker = 0xABCDFEDC;

class TRelationshipsList : public TOVBaseDataClass {
 public:
  TRelationshipsList();
  ~TRelationshipsList() override;

  size_t Count() const { return entries_.size(); }
  TRelationshipEntry& Entry(size_t i) { return *entries_.at(i); }
  const TRelationshipEntry& Entry(size_t i) const { return *entries_.at(i); }
  const TMutualInfo_recFeb2016& MIData(size_t i) const { return entries_.at(i)->data; }
  void Add(std::unique_ptr<TRelationshipEntry> e) { entries_.push_back(std::move(e)); }
  void Clear() { entries_.clear(); }
  void Remove(size_t i);
  void Reserve(size_t n) { entries_.reserve(n); }

  std::u16string fSourceIndexFilename;  // the index base name
  uint32_t lcid = 0x0809;
  uint16_t codepage = 1252;              // of the words of an 8-bit list
  bool incompatible_with_reference_index = false;
  // Settings lines of the computation that made the list (shown with the notes).
  std::vector<std::string> settings_details;

  // --- grid ---
  std::vector<ExportColumn> Columns() const;
  // kNoValue for a text column.
  double NumericalData(int column, size_t row) const;
  std::string Cell(size_t row, int column) const;
  // "WORD1 (freq1), WORD2, (freq2), Joint = n. (texts)": the status-bar text of a row.
  std::string GetStatusbarDataAsString(size_t row) const;
  // A word of the list as UTF-8 (8-bit words decoded with the list's code page).
  std::string WordText(std::u16string_view w) const;

  // --- sorting: up to three stages by column; ties by word 1, then word 2 ---
  // Stage 0 to 2 sorts by `column` (0 and 1 word 1, 3 word 2, 19 set, any other a number).
  void Set1Sort(int stage, int column, bool ascending);
  void DoASort();
  void SortByColumn(int column, bool ascending);
  // Word 1, mutual information, texts.
  void SetSortSettingsToDefault(bool clearing) override;
  // The entry whose word 1 (or word 2 when `key` is 2) equals `word`, in the current order; -1.
  int64_t Find_Word(std::u16string_view word, int key = 1) const;

  // --- list-file block ---
  void SaveToStream(ByteWriter& w);
  // The same block with `count` entries that are not held here: `entry(i)` gives entry i, asked
  // for once each in order 0 to count - 1 (the reference need last only until the next call).
  // The list gives the name, text format, flags and sort settings.
  void SaveEntriesToStream(ByteWriter& w, size_t count,
                           const std::function<const TRelationshipEntry&(size_t)>& entry);
  // Throws FileError naming the reader's file and block.
  void ReadFromStream(ByteReader& r);

  // Adds the rows of `other` (another relationships list of the same width). A row whose two
  // words and record equal a row already here is not added twice. Throws Error saying why, with
  // nothing changed, when the lists cannot be merged.
  void MergeWith(const TRelationshipsList& other);

 private:
  const Collator& TheCollator() const;
  std::vector<std::unique_ptr<TRelationshipEntry>> entries_;
  mutable std::unique_ptr<Collator> collator_;
  mutable uint32_t collator_lcid_ = 0;
};

// The holder's main list of type 28: saved without a statistics block, the index's name put in
// the holder block.
class TRelationshipsHolderList : public THolderMainList {
 public:
  TRelationshipsHolderList() : list(std::make_unique<TRelationshipsList>()) {}
  uint8_t ListType() const override { return list_type::kRelationships; }
  size_t MainListCount() const override { return list->Count(); }
  void SaveToStream(ByteWriter& w) override { list->SaveToStream(w); }
  void ReadFromStream(ByteReader& r) override { list->ReadFromStream(r); }
  bool HasStatisticsBlock() const override { return false; }
  std::u16string ParentFilename() const override { return list->fSourceIndexFilename; }
  void MergeWith(THolderMainList& other) override;
  std::unique_ptr<TRelationshipsList> list;
};

// The holder's relationships list (nullptr when it holds none).
TRelationshipsList* RelationshipsListOf(T_WholeWordlistHolder& holder);
// Lets a holder read relationships files: gives it an empty relationships list.
void PrepareForRelationshipsFiles(T_WholeWordlistHolder& holder);

// The list as printers and exporters see it: every column, rows in list order.
class RelationshipsExportSource : public ExportSource {
 public:
  // `notes`, when given, are the data set's notes (what made the list), written with the
  // provenance; they must outlive the source.
  explicit RelationshipsExportSource(const TRelationshipsList& list, const std::vector<std::string>* notes = nullptr)
      : list_(list), notes_(notes), columns_(list.Columns()) {}
  std::string ListTypeName() const override { return "relationships"; }
  std::vector<ExportColumn> Columns() const override { return columns_; }
  size_t RowCount() const override { return list_.Count(); }
  ExportCell Cell(size_t row, size_t column_index) const override;
  // The program, the index, the corpus size and window, the settings of the computation.
  ProvenanceItems Provenance() const override;

 private:
  const TRelationshipsList& list_;
  const std::vector<std::string>* notes_;
  std::vector<ExportColumn> columns_;
};

}  // namespace orvel
