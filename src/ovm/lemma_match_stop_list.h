#pragma once
// The base of every list that lemma, stop and match lists apply to
// (TOVBaseLemmaMatchCapableList): joining variants under their head words, removing stop words
// with the counts the statistics need, and marking, deleting, keeping or copying matches; plus
// its undo list. A derived list supplies its entries through a few operations.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovm/base_list.h"
#include "ovm/lemma_match_stop.h"
#include "ovm/stats_rec.h"
#include "shell/run_context.h"

namespace orvel {

class TOVStatsList;

// What a match does to the entries it finds.
enum class TMatchAction : int { Mark = 0, Delete = 1, Keep = 2, CopyToSet = 3, UnmarkAll = 4 };
// Action tags 0-4 are the actions above; any other tag marks.
TMatchAction TagToMatchAction(int tag);
// "mark", "delete", "keep", "copy" or "unmark"; nothing for another name.
std::optional<TMatchAction> MatchActionFromName(std::string_view name);

// The current match settings: where the words come from and the words the user typed.
struct TMatchListSettings {
  uint8_t word_source = 0;      // 0: the match list; 1: the words typed by the user
  std::u16string typed_words;   // at most kTypedUnits units are kept; words separated by "," or ";"
  uint16_t extra = 0;
  static constexpr size_t kTypedUnits = kMatchWordsUnits;
};

// One item for the word-search engine: a word (with "*" at either end as in a list pattern)
// and its option bits.
struct TSearchItem {
  std::u16string word;
  uint8_t options = 0;
  static constexpr uint8_t kCaseSensitive = 1;
};
// The items of the typed words (split at "," and ";", blanks trimmed).
std::vector<TSearchItem> SearchItemsFromTyped(std::u16string_view typed, bool case_sensitive);

// Stages at which a lemma list is applied; the first byte of the lemma settings names the stage
// wanted (0, the default, when a list is made), and stage kAlways applies whatever the settings
// say (imports, `orvel apply`).
namespace lemma_stage {
inline constexpr int kMakingAList = 0;
inline constexpr int kOpeningAList = 1;
inline constexpr int kAlways = 3;
}  // namespace lemma_stage

// What the last stop run removed.
struct TStopResults {
  int64_t types = 0;
  int64_t tokens = 0;
  std::array<int64_t, kMaxCountedWordLength + 1> lengths{};  // tokens by word length 0..50
};

// A head word missing from the list, with the entries to join under it.
struct TTempLemmaAdd {
  std::u16string head;
  std::vector<TOVBaseListObject*> variants;
};

class TOVBaseLemmaMatchCapableList : public TOVBaseDataClass {
 public:
  using TOVBaseDataClass::TOVBaseDataClass;

  // --- what a derived list supplies ---
  virtual size_t ItemCount() const = 0;
  virtual TOVBaseListObject& Item(size_t i) = 0;
  virtual const TOVBaseListObject& Item(size_t i) const = 0;
  // The language of the list's words (case folding).
  virtual uint32_t ListLcid() const = 0;
  virtual void DoAlphabeticalAscendingSort() = 0;
  // An entry's (or a joined form's) text as UTF-16 (an 8-bit list's bytes decoded): the word
  // only, or with its prefix and suffix.
  virtual std::u16string ObjectText(const TOVBaseListObject& entry, bool word_only) const = 0;
  std::u16string ItemText(size_t i, bool word_only) const { return ObjectText(Item(i), word_only); }
  // Sets an entry's frequency; a value that does not fit the entry is an Error.
  virtual void SetItemFrequency(size_t i, int64_t frequency) = 0;
  // The text of a column of a row for the word search (the word column by default, the set
  // column for its own number).
  virtual std::u16string ColumnText(size_t row, int column) const;
  // Appends an entry for a missing head word (frequency 0) and returns it.
  virtual TOVBaseListObject& AddABlankEntryWithMainWord(std::u16string_view word) = 0;
  // Puts each form under its head, in the order given; a form that is not a top entry of the
  // list any more is left where it is. Top entries moved under a head leave the list.
  virtual void JoinPairs(std::span<const std::pair<TOVBaseListObject*, TOVBaseListObject*>> head_form) = 0;
  // Removes every entry marked deleted; returns how many.
  virtual size_t Zap() = 0;
  // Copies the entry's word into its set column.
  virtual void MainWordCopiedToSetColumn(size_t i);
  // Called after lemmas were checked with frequencies adjusted (derived lists add what they
  // keep apart, such as totals).
  virtual void AfterListChecks() {}

  // --- the checks ---
  // Joins the lemma list's variants under their head words (stage and case flag as above).
  // With `adjusting_frequencies_and_zapping` each entry's frequency then grows by its joined
  // forms' total and deleted entries are removed. Returns the number of variants found.
  int64_t CheckLemmas(const TLemMatchStopRelHolder& holder, int stage, bool adjusting_frequencies_and_zapping,
                      bool case_sensitive);
  // Removes the stop list's words; the results stay in StopResults() for the statistics.
  const TStopResults& CheckStops(const TLemMatchStopRelHolder& holder, bool case_sensitive);
  // Applies the match list (or the typed words) with the action of `action_tag`; returns the
  // number of entries affected (found, copied or counted).
  int64_t CheckMatches(const TLemMatchStopRelHolder& holder, bool case_sensitive, const TMatchListSettings& settings,
                       int action_tag);
  // Applies `act` to each entry the pattern finds (see docs/lists.md for the pattern rules).
  // Entries already deleted are passed over when `skip_deleted`.
  void FindPattern(std::u16string_view pattern, bool case_sensitive, bool word_part_only,
                   const std::function<void(size_t)>& act, bool skip_deleted = false);
  // Rows whose column text (followed by one space) holds one of the items.
  std::vector<size_t> ItemsWhichMatch(std::span<const TSearchItem> items, bool include_deleted, int column) const;
  std::vector<size_t> ItemsWhichMatchBreakdown(std::span<const TSearchItem> items, std::u16string_view must_match,
                                               int breakdown_column, int main_column) const;
  // The lemma list text of the list: one line per entry with joined forms,
  // "head -> form, form" (each with its affixes).
  std::vector<std::u16string> LemmaListFromThisList() const;

  // --- results of the last runs ---
  const std::vector<size_t>& ItemsMatched() const { return items_matched_; }
  const std::vector<TTempLemmaAdd>& TempLemmaAddList() const { return temp_lemma_add_; }
  int64_t LemmaVariantsFound() const { return lemma_variants_found_; }
  const TStopResults& StopResults() const { return stop_results_; }
  const TMatchListSettings& MatchSettings() const { return match_settings_; }
  TMatchAction CurrentMatchAction() const { return match_action_; }

  // --- undo ---
  // Restores the deleted, matched and set marks the last recorded change altered; false when
  // there is nothing to undo. Structural changes (joins, removals) clear the undo list.
  bool Undo();
  bool CanUndo() const { return !undo_.empty(); }
  void ClearUndo() { undo_.clear(); }

  static constexpr int kUndoMatches = 2;

  // Where long passes over the list show their progress (none: nowhere).
  void SetRun(RunContext* run) { run_ = run; }

 protected:
  // Adds the frequency of a stopped entry to the count of its length (longer than 50: none).
  void AdjustStopListWordLengths(const TOVBaseListObject& entry);

 private:
  struct Marks {
    const TOVBaseListObject* entry;
    bool deleted;
    bool matched;
    std::u16string category;
  };
  struct UndoRecord {
    int kind;
    std::vector<Marks> before;
  };
  struct TextIndex;
  void ProgressEvery(size_t i, size_t n) const;
  RunContext* run_ = nullptr;
  std::u16string Folded(std::u16string_view s, bool case_sensitive) const;
  TextIndex BuildIndex(bool case_sensitive, bool word_part_only) const;
  void FindPatternIn(const TextIndex& index, std::u16string_view pattern, const std::function<void(size_t)>& act,
                     bool skip_deleted);
  // The last head of each lemma pair's chain (a head that is itself a form of another head
  // passes its forms on); throws Error naming the lines of a cycle.
  std::vector<std::u16string> FinalHeads(const TLemMatchStopRelHolder& holder, bool case_sensitive) const;
  std::vector<Marks> SnapshotMarks() const;
  void RecordUndo(int kind, const std::vector<Marks>& before);

  std::vector<size_t> items_matched_;
  std::vector<TTempLemmaAdd> temp_lemma_add_;
  int64_t lemma_variants_found_ = 0;
  TStopResults stop_results_;
  TMatchListSettings match_settings_;
  TMatchAction match_action_ = TMatchAction::Mark;
  std::vector<UndoRecord> undo_;
};

// The run's list stage: loads the lists the settings name, joins lemmas (stage `lemma_stage`,
// lemma case flag), removes stop words and hands their counts to `stats` (when given), then
// applies the match list with store.match_action (deleting or keeping only the matches then
// removes the deleted entries). Problems with the list files are reported as messages and leave
// the list as it was. Returns true when any list was applied.
bool CheckListsFromSettings(TOVBaseLemmaMatchCapableList& list, TOVStatsList* stats, const SettingsStore& store,
                            int lemma_stage, RunContext& run);

}  // namespace orvel
