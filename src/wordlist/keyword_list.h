#pragma once
// The key-words list of a data set (list type 1): one entry per key word with its counts in the
// study and reference lists and its keyness statistics, the key-words settings record (2,664
// bytes) and the texts of the study list. Computing the list is the key-words subsystem's
// (src/keywords/); the list lives here because the holder owns, saves and reads it with the
// rest of its data set. Byte forms in docs/file-formats.md ("Key-words block").
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovm/export.h"
#include "ovm/lemma_match_stop_list.h"
#include "ovm/stats_list.h"
#include "platform/binary_stream.h"

namespace orvel {

class Collator;

// The data of one key word. Fields 1-11 are the 44-byte block of a list file.
struct TKeyword_entry_rec {
  int32_t kw_freq = 0;       // frequency in the study list
  int32_t kw_ref_freq = 0;   // frequency in the reference list (0 when absent)
  float keyness = 0;         // signed: negative for a negative key word
  int32_t kw_texts = 0;      // texts of the word in the list walked
  float bic = 0;
  float log10_p = 0;         // log10 of the p value (p itself underflows for strong words)
  float log_ratio = 0;
  bool negative = false;     // 4 bytes in files, the flag in the first
  int32_t kw_ref_texts = 0;  // texts of the word in the other list
  float expected_study = 0;      // expected frequencies of the two cells
  float expected_reference = 0;
  static constexpr size_t kBlockSize = 44;
};

class TKeyWordEntry : public TOVBaseListObject {
 public:
  TKeyWordEntry() = default;
  TKeyWordEntry(const TKeyword_entry_rec& rec, std::u16string word, std::u16string prefix = {},
                std::u16string suffix = {})
      : rec(rec), word(std::move(word)), prefix(std::move(prefix)), suffix(std::move(suffix)) {}

  std::u16string_view MainWordOnly() const override { return word; }
  std::u16string_view MainWordPrefix() const override { return prefix; }
  std::u16string_view MainWordSuffix() const override { return suffix; }
  int32_t MainWordFrequency() const override { return rec.kw_freq; }
  int32_t MainNTexts() const override { return rec.kw_texts; }
  void ZeroTheDataRec() override { rec = {}; }

  TKeyword_entry_rec rec;
  std::vector<float> extra;  // values of the list's extra columns (the study word's dispersion over texts)
  std::vector<std::u16string> kw_details;
  std::u16string word, prefix, suffix;
};

// The key-words settings record (2,664 bytes in list files; offsets in docs/file-formats.md).
struct TKWSettingsRec {
  static constexpr size_t kSize = 2664;
  static constexpr int32_t kVersion = 7;
  static constexpr size_t kNameUnits = 261;

  int32_t version = kVersion;
  uint8_t procedure = 0;             // 0 compare frequencies, 1 compare numbers of texts
  uint8_t exclude_negative = 0;
  uint8_t two_pass = 0;
  uint8_t full_lemma_processing = 0;
  uint8_t statistic = 0;             // 0 log-likelihood, 1 chi-square with Yates
  float max_p = 0.000001f;
  int32_t min_freq = 3;
  int32_t max_wanted = 500;          // stored negated
  float min_texts_share = 5;         // percent
  float min_log_ratio = 0;
  float min_bic = 0;
  // Filled from the lists (study, reference); 64-bit counts beside the 32-bit fields, which
  // saturate at INT32_MAX.
  int32_t study_running_words = 0, ref_running_words = 0;
  int32_t study_texts = 0, ref_texts = 0;
  int64_t study_running_words64 = 0, ref_running_words64 = 0;
  // Outputs.
  int32_t percent_found = 0;
  uint8_t lemma_incomplete = 0;
  uint8_t several_texts = 0;
  std::u16string reference_corpus;   // at most 260 units kept
  std::u16string study_name;
  // What the list found, kept with it: key words before the cut, the words of each list
  // considered and the Dice coefficient of the two.
  int64_t n_actually_obtained = 0;
  int64_t wds_considered_for_Dice = 0, wds_considered_second = 0;
  float dice_coefficient = 0;

  std::array<uint8_t, kSize> ToBytes() const;
  // Throws FileError naming `what` for a record that cannot be ours (a version below 1).
  static TKWSettingsRec FromBytes(std::span<const uint8_t> bytes, const std::string& what);
  // Sets the running words (64 and saturated 32 bit) and texts of one side.
  void SetStudy(int64_t words, int32_t texts);
  void SetReference(int64_t words, int32_t texts);
};

// Columns of the key-words list.
namespace kw_col {
inline constexpr int kRow = 0, kWord = 1, kFreq = 2, kFreqPercent = 3, kTexts = 4, kRefFreq = 5,
                     kRefFreqPercent = 6, kBIC = 7, kKeyness = 8, kLogRatio = 9, kP = 10, kLemmas = 11,
                     kSet = 12,
                     // Effect sizes, computed from the counts and totals the list keeps.
                     kPctDiff = 13, kOddsRatio = 14, kLogRatioLow = 15, kLogRatioHigh = 16,
                     // The 2x2 table: observed cells, then expected (exports; tables leave them out).
                     kO11 = 17, kO12 = 18, kO21 = 19, kO22 = 20, kE11 = 21, kE12 = 22, kE21 = 23, kE22 = 24,
                     kCount = 25;
}

// Sort kinds of the key-words list.
enum class TKWSortKind : int {
  Word = 0, Freq = 1, Texts = 2, RefFreq = 3, BIC = 4, Keyness = 5, LogRatio = 6, Lemmas = 7,
  Category = 8, Positive = 9,
};

class TKeyWordList : public TOVBaseLemmaMatchCapableList {
 public:
  explicit TKeyWordList(uint32_t lcid = 0x0809);
  ~TKeyWordList() override;

  size_t Count() const { return entries_.size(); }
  TKeyWordEntry& Entry(size_t i) { return *entries_.at(i); }
  const TKeyWordEntry& Entry(size_t i) const { return *entries_.at(i); }
  void Add(std::unique_ptr<TKeyWordEntry> e);
  // Clears the entries (not the headings or settings).
  void Clear();
  // Keeps the first `n` entries.
  void ReduceTo(size_t n);
  // Keeps the entries before `first_end` and those from `second_begin` on.
  void KeepRanges(size_t first_end, size_t second_begin);
  TKeyword_entry_rec KeywordData(size_t row) const { return Entry(row).rec; }
  // Every key word's text in list order.
  std::vector<std::u16string> Words() const;
  // Lines of `row`: its own, then each joined form as prefix + word + suffix with its frequency.
  void AddJoinedWordDataToStringlist(size_t row, std::vector<std::pair<std::u16string, int32_t>>& lines) const;

  TKWSettingsRec KWSettings;
  TOVStatsList fKWStats;  // the texts of the study list, file-names layout
  bool has_BIC_Scores = false;
  bool has_LOGR_scores = false;
  int64_t n_actually_obtained = 0;
  int64_t wds_considered_for_Dice = 0;
  int64_t wds_considered_second = 0;
  float DiceCoefficient = 0;
  std::u16string source_name;
  std::u16string reference_name;
  bool display_per_million = false;
  bool headword_frequency_only = false;
  // Headings of the extra columns (true columns from kw_col::kCount on): the study list's
  // dispersion over texts when it has one.
  std::vector<std::u16string> extra_columns;

  bool LimitReached() const { return static_cast<int64_t>(entries_.size()) >= KWSettings.max_wanted; }
  bool BasedOnOneTextFile() const { return fKWStats.Count() == 1; }
  bool Dispersion() const { return KWSettings.procedure == 1; }
  void RecomputeScoreFlags();
  // The settings record with what the list found, for saving; and the other way on reading.
  TKWSettingsRec SettingsForSaving() const;
  void TakeSavedSettings(const TKWSettingsRec& rec);

  // --- columns and cells ---
  struct Column {
    int number;
    std::string name;
    bool numeric;
  };
  std::vector<Column> Columns() const;
  double NumericalData(int true_col, size_t row) const;  // kNoValue when the cell is blank
  // The row's counts and totals as the statistics saw them: frequencies and running words, or
  // numbers of texts under the dispersion procedure (a, b, c, d in docs/statistics.md).
  struct Counts {
    int64_t a = 0, b = 0, c = 0, d = 0;
  };
  Counts CountsOf(size_t row) const;
  // The cell's value with the row's negative flag (negative key words are drawn apart).
  std::pair<double, bool> NumericalDataAndNegative(int true_col, size_t row) const;
  std::string Cell(size_t row, int true_col) const;
  std::u16string DisplayWord(const TKeyWordEntry& e) const;

  // --- sorting: up to three stages; ties by word, prefix and suffix ---
  void Set1Sort(int index, TKWSortKind kind, bool ascending);
  void SortBy(TKWSortKind kind, bool ascending);
  void DoASort();
  static TKWSortKind ColumnToSortKind(int true_col);
  void SetSortSettingsToDefault(bool clearing) override;

  std::vector<std::string> DetailsOfCurrentSettings() const;

  // --- list-file block ---
  // Records of the study texts without an STTR basis get `current_sttr_basis`, as a reader
  // gives them, so that saving again after reading gives the same bytes.
  void SaveToStream(ByteWriter& w, int32_t current_sttr_basis);
  void ReadFromStream(ByteReader& r, int32_t current_sttr_basis);

  // --- base list operations ---
  size_t ItemCount() const override { return entries_.size(); }
  TOVBaseListObject& Item(size_t i) override { return *entries_.at(i); }
  const TOVBaseListObject& Item(size_t i) const override { return *entries_.at(i); }
  uint32_t ListLcid() const override { return lcid_; }
  void SetLcid(uint32_t lcid);
  void DoAlphabeticalAscendingSort() override { SortBy(TKWSortKind::Word, true); }
  std::u16string ObjectText(const TOVBaseListObject& entry, bool word_only) const override;
  void SetItemFrequency(size_t i, int64_t frequency) override;
  TOVBaseListObject& AddABlankEntryWithMainWord(std::u16string_view word) override;
  void JoinPairs(std::span<const std::pair<TOVBaseListObject*, TOVBaseListObject*>> head_form) override;
  size_t Zap() override;
  uint16_t codepage = 1252;

 private:
  int Compare(TKWSortKind kind, const TKeyWordEntry& a, const TKeyWordEntry& b) const;
  const Collator& TheCollator() const;
  std::vector<std::unique_ptr<TKeyWordEntry>> entries_;
  uint32_t lcid_;
  mutable std::unique_ptr<Collator> collator_;
};

// The key-words list as printers and exporters see it: every column, rows in list order.
class KeyWordsExportSource : public ExportSource {
 public:
  explicit KeyWordsExportSource(const TKeyWordList& list) : list_(list) {}
  std::string ListTypeName() const override { return "key words"; }
  std::vector<ExportColumn> Columns() const override;
  size_t RowCount() const override { return list_.Count(); }
  ExportCell Cell(size_t row, size_t column_index) const override;
  // The program, both corpora with their running words and texts, the statistic and the limits.
  std::vector<std::pair<std::string, std::string>> Provenance() const override;

 private:
  const TKeyWordList& list_;
};

}  // namespace orvel
