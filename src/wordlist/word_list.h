#pragma once
// The word list: an owning list of entries, one per word type, with its frequency order, its
// columns and sort kinds, searches and the way cells are shown.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovm/base_list.h"
#include "ovm/lemma_match_stop_list.h"
#include "platform/binary_stream.h"
#include "platform/locale.h"
#include "platform/settings.h"
#include "wordlist/wordlist_entry.h"

namespace orvel {

// Sort kinds (a column is turned into one of these).
enum class TWordSortKind : int {
  Word = 0,
  CapitalFirst = 1,
  Reversed = 2,
  Length = 3,
  Prefix = 4,
  Suffix = 5,
  NTexts = 6,
  Dispersion = 7,
  Category = 8,
  JoinedForms = 9,
  ExtraNumeric = 10,
  Frequency = 11,
  RelativeEntropy = 12,
  WordsInEntry = 13,
};

// True column numbers.
namespace wl_col {
inline constexpr int kRow = 0;
inline constexpr int kWord = 1;
inline constexpr int kFreq = 2;
inline constexpr int kFreqPercent = 3;
inline constexpr int kTexts = 4;
inline constexpr int kTextsPercent = 5;
inline constexpr int kDispersion = 6;
inline constexpr int kLemmas = 7;
inline constexpr int kSet = 8;
inline constexpr int kCount = 9;
}  // namespace wl_col

// The window type of the frequency view: rows go through the frequency order.
inline constexpr int kFrequencyWindow = 7;

struct TWordListColumn {
  int number;
  std::string name;  // heading as shown
  bool numeric;      // number (right-aligned, unformatted in TSV) or text
};

// Row for building a list directly.
struct TWordListRow {
  std::u16string word;
  int32_t freq = 0;
  int32_t n_texts = 0;
  float dispersion = 0;
};

class TOVWordList : public TOVBaseLemmaMatchCapableList {
 public:
  // `list_type` 0 (word list, carries dispersion data) or 23 (word list of an index).
  explicit TOVWordList(uint8_t list_type = list_type::kWordList, uint32_t lcid = 0x0809,
                       bool case_sensitive = false);
  ~TOVWordList() override;

  // --- entries ---
  size_t Count() const { return entries_.size(); }
  TWordlistEntry& Entry(size_t i) { return *entries_.at(i); }
  const TWordlistEntry& Entry(size_t i) const { return *entries_.at(i); }
  // Appends an entry the list then owns; the frequency order grows by its index.
  void Add(std::unique_ptr<TWordlistEntry> e);
  void AddRow(const TWordListRow& row);
  // The same, taking the row's word instead of copying it.
  void AddRow(TWordListRow&& row);
  // Room for `n` entries in all, so that adding them one by one never moves the list.
  void Reserve(size_t n) { entries_.reserve(n); }
  void AddRows(std::span<const TWordListRow> rows);
  // The same, taking the rows' words instead of copying them.
  void AddRows(std::vector<TWordListRow>&& rows);
  void Clear();
  // Frees entry `index` and removes it (a frequency order present is made again).
  void Remove(size_t index);
  // Puts entry `form` under entry `head` as a joined form (a lemma). Indices shift after.
  void Join(size_t head, size_t form);

  // --- language and width ---
  uint32_t Lcid() const { return lcid_; }
  bool CaseSensitive() const { return case_sensitive_; }
  // Changing the language or case rule drops every cached sort key.
  void SetLanguage(uint32_t lcid, bool case_sensitive);
  // The code page of an 8-bit list's bytes (for display and conversion).
  uint16_t CodePage() const { return codepage_; }
  void SetCodePage(uint16_t cp) { codepage_ = cp; }
  // Converts an 8-bit list to UTF-16 (each entry decoded from the list's code page).
  void SetUnicode();

  // --- sorting ---
  // The alphabetical-sort variant of column 1 (0 word, 1 reversed, 2 length, 3 capital
  // first, 4 prefix, 5 suffix).
  int alpha_sort_variant = 0;
  bool holds_multi_word_units = false;
  bool reverse_flag = false;
  bool compare_prefixes = true;
  bool compare_suffixes = true;

  TWordSortKind HeaderColumnToSortNeeded(int index, int true_col) const;
  // Binds the kind of `column` to sort stage `index` (0 main, 1 and 2 secondary). `toggle`
  // flips the sense when the stage already has this column.
  void Set1Sort(int index, int column, bool toggle);
  void SetSortSettingsToDefault(bool clearing) override;
  void SetSortAlphAscending();
  // Sorts the rows [start, finish] (whole list by default) by the installed stages; ties are
  // ordered by word, prefix and suffix in code-unit order. A frequency order present is made
  // again for the new entry indices.
  void DoASort(std::optional<size_t> start = std::nullopt, std::optional<size_t> finish = std::nullopt);
  // Sort in one call: main kind and sense.
  void SortBy(TWordSortKind kind, bool ascending);
  // Sort in one call by a column (its kind as the main stage turns it into, an extra column's
  // own values).
  void SortByColumn(int column, bool ascending);
  bool SortedAlphabetically() const { return alpha_sorted_; }

  // --- frequency order ---
  void DoAnyFreqSorting();
  const std::vector<int32_t>& FreqNums() const { return freq_nums_; }
  // Installs a frequency order read from a file; false (and the order made again) unless it is
  // a permutation of the entry indices.
  bool SetFreqNums(std::vector<int32_t> order);
  const std::vector<int32_t>& RankOrders() const { return rank_orders_; }
  void ComputedRankOrdersOfWords();
  // Frequency rank -> entry index (frequency window with an order present), else unchanged.
  int64_t Converted_Freq_Overall(int64_t row, int window_type) const;
  // Entry index -> frequency rank, else unchanged.
  int64_t ConvertedToFrequency(int64_t row, int window_type) const;
  TWordlist_entry_rec WordlistData(bool by_frequency, size_t row) const;
  // Frequency, plus the joined forms' total when asked.
  int64_t CorrectFreq(size_t entry, bool full_lemma_processing) const;

  // --- searches (expect the list sorted alphabetically; fall back to a scan otherwise) ---
  int64_t Find_Word(std::u16string_view w) const { return Find_Word(w, {}, {}); }
  int64_t Find_Word(std::u16string_view w, std::u16string_view prefix, std::u16string_view suffix) const;
  // Searches from `from_row` for a word matching `w` by position: at_start and at_end both =
  // the whole word, at_start = begins with, at_end = ends with, neither = contains. With
  // `is_number`, `w` is a 1-based row number.
  int64_t Find_PosWord(std::u16string_view w, bool case_sensitively, bool at_start, bool at_end,
                       bool is_number, size_t from_row) const;

  // --- totals and display ---
  // The tokens the list holds: every entry's frequency plus its joined forms' (each token once,
  // so joining lemmas does not change it).
  int64_t ComputedCurrentTokens() const;
  // Stores that sum (SumOfEntries); call after every edit of the entries.
  void RecomputeTokens() { sum_of_entries_ = ComputedCurrentTokens(); }
  int64_t SumOfEntries() const { return sum_of_entries_; }
  // The running words of the texts (the statistics' words counted into the list): the one
  // denominator of the percentage column. 0: not known, the sum of entries stands in.
  void SetTokenTotal(int64_t running_words) { running_words_ = running_words; }
  int64_t TokenTotal() const { return running_words_ > 0 ? running_words_ : sum_of_entries_; }
  // Number of texts of the statistics list (for column 5).
  void SetTextTotal(int32_t n) { text_total_ = n; }
  int32_t TextTotal() const { return text_total_; }
  bool display_per_million = false;
  // Words shown as the list holds them, or in lower or upper case by the list language's rules.
  enum class DisplayCase : uint8_t { listed, lower, upper };
  DisplayCase display_case = DisplayCase::listed;
  bool headword_frequency_only = false;
  // Headings of the extra columns (true columns from wl_col::kCount on) whose values each entry
  // holds (TWordlistEntry::Extra): the dispersion over texts when the run made it.
  std::vector<std::u16string> extra_columns;
  // The extra columns are the dispersion over texts, made from each word's counts per text, which
  // the list does not keep. An entry whose counts change (a lemma's frequencies added up, two
  // entries made one) has its values blanked, never kept wrong; a merge drops the columns. What
  // was blanked or dropped is said by ExtraColumnsChangedNote.
  void BlankExtraValues(size_t i);
  // True when there were extra columns to drop.
  bool DropExtraColumns();
  size_t ExtraValuesBlanked() const { return extra_blanked_; }
  // "" when nothing was blanked or dropped since the list was made or read.
  std::string ExtraColumnsChangedNote() const;

  // Shows the relative entropy of each lemma group as a column after the extra columns (display
  // only: it is worked out from the joined forms whenever it is shown or sorted on).
  bool relative_entropy_column = false;
  // The true column of the relative entropy, or -1 when it is not shown.
  int RelativeEntropyColumn() const;
  // How evenly a lemma group's tokens spread over its forms (the head and each joined form):
  // the entropy of their shares, -sum p log2 p, over its largest value log2(forms), from 0 (all
  // in one form) to 1 (every form equally frequent). kNoValue for an entry without joined forms
  // or without tokens.
  static double RelativeEntropy(const TOVBaseListObject& e);

  std::vector<TWordListColumn> Columns() const;
  std::string CheckedPPMFormatHeading() const;
  // The value of a numeric cell, kNoValue when it has none. Rows go through the frequency order
  // when `by_frequency`.
  double NumericalData(int true_col, size_t row, bool by_frequency) const;
  // The cell as shown (UTF-8): numbers formatted, blank for kNoValue.
  std::string Cell(size_t row, int true_col, bool by_frequency) const;
  // The word as UTF-16 (decoded from the code page for an 8-bit list).
  std::u16string DisplayWord(const TWordlistEntry& e) const;
  // Appends the word column of `row` (UTF-8), the same text Cell gives, without a string of its own.
  void AppendWordUtf8(size_t row, bool by_frequency, std::string& out) const;
  // Asks the processor to fetch what showing `row` will read, for code that goes through many
  // rows, in three steps each of which needs the one before to have arrived: 0 the entry's
  // place in the list, 1 the entry, 2 the word's characters.
  void PrefetchRow(size_t row, bool by_frequency, int step) const;

  // The word-list settings that made the list, for the settings lines.
  TWordlist_settings_rec settings;
  int32_t max_texts = 0x7FFFFFFF;
  std::vector<std::string> DetailsOfCurrentSettings() const;

  // --- list-file block (wordlist/list_file_blocks.cpp) ---
  // Marks clusters (words holding a space) and phrase frames (also holding "*") not for saving
  // when either flag is set; the previous marks are cleared first.
  void MarkNotForSaving(bool save_no_clusters, bool save_no_phrase_frames);
  // The word-list block: flag byte, frequency order, the common list block. The count stored is
  // the number of entries written.
  void SaveToStream(ByteWriter& w, uint8_t flag_byte = 0);
  // Reads what SaveToStream wrote (and older list versions); false when some data fields are
  // missing (no dispersion). Throws FileError naming the reader's file and block.
  bool ReadFromStream(ByteReader& r);

  // --- lemma, stop and match lists; base list operations (wordlist/list_operations_wordlist.cpp) ---
  size_t ItemCount() const override { return entries_.size(); }
  TOVBaseListObject& Item(size_t i) override { return *entries_.at(i); }
  const TOVBaseListObject& Item(size_t i) const override { return *entries_.at(i); }
  uint32_t ListLcid() const override { return lcid_; }
  void DoAlphabeticalAscendingSort() override;
  std::u16string ObjectText(const TOVBaseListObject& entry, bool word_only) const override;
  void SetItemFrequency(size_t i, int64_t frequency) override;
  // The word is upper-cased (in the list's language) when the list does not keep case.
  TOVBaseListObject& AddABlankEntryWithMainWord(std::u16string_view word) override;
  void JoinPairs(std::span<const std::pair<TOVBaseListObject*, TOVBaseListObject*>> head_form) override;
  size_t Zap() override;
  // Token total and frequency order made again.
  void AfterListChecks() override;
  // Moves the forms joined under entry `from` under entry `head`.
  void JoinFrom(size_t head, size_t from);
  // Puts joined form `k` of entry `head` (or all of them) back into the list as entries of its
  // own; the list is sorted alphabetically again.
  void UnJoin(size_t head, size_t k);
  void UnJoinAll(size_t head);
  // Keeps the first `n` entries.
  void ReduceTo(size_t n);
  // Adds another list's entries (see docs/lists.md, "Merging"): equal words are counted
  // together, the others move here. Throws Error saying why, with nothing changed, when the lists
  // differ in language or case rule; an 8-bit list is converted to UTF-16 first when the other
  // is UTF-16. A merged frequency that does not fit an entry is an Error.
  void MergeWith(TOVWordList& another);

 private:
  struct SortItem;
  const Collator& TheCollator() const;
  const std::string& KeyOf(const TWordlistEntry& e) const;
  std::string KeyOfText(std::u16string_view text) const;
  std::string KeyOfText(const Collator& collator, std::u16string_view text) const;
  // Word sort keys of entries [lo, hi) into `keys`: an entry's cached key, else one made into
  // `store` (two threads share a large range).
  void WordKeys(size_t lo, size_t hi, std::vector<std::string_view>& keys, std::array<std::string, 2>& store) const;
  int CompareEntries(const TWordlistEntry& a, const TWordlistEntry& b) const;
  void DropFrequencyOrder();
  void RefreshFrequencyOrder();
  size_t EntryForRow(size_t row, bool by_frequency) const;

  std::vector<std::unique_ptr<TWordlistEntry>> entries_;
  size_t extra_blanked_ = 0;
  std::vector<std::u16string> extra_dropped_;  // headings of the columns a merge dropped
  std::vector<int32_t> freq_nums_;
  std::vector<int32_t> rank_orders_;
  uint32_t lcid_;
  bool case_sensitive_;
  uint16_t codepage_ = 1252;
  mutable std::unique_ptr<Collator> collator_;
  bool alpha_sorted_ = false;
  int64_t sum_of_entries_ = 0;
  int64_t running_words_ = 0;
  int32_t text_total_ = 0;
};

}  // namespace orvel
