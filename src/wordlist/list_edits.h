#pragma once
// Edits of a saved data set, as `orvel edit` and the viewer make them: on the word list (merge
// entries with equal words, delete or keep tagged words, delete or keep the words given or those
// a pattern finds, make words unique, sort) and on the statistics list (search and replace in the
// texts' names, their dates from disk or from a list, their order). Each edit adds a line to the
// data set's notes saying what it did; the totals of the statistics follow the word list.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovm/base_list.h"
#include "ovm/stats_list.h"

namespace orvel {

class T_WholeWordlistHolder;

// Sort stages of a word list from "KEY[,KEY[,KEY]]": each KEY one of word (or alpha), reversed,
// length, capitals, prefix, suffix, freq, texts, dispersion, lemmas, set, words (words in an
// entry); "+KEY" ascending, "-KEY" descending, a bare KEY in its usual sense (counts from the
// largest, words from A). Throws SettingError naming the keys there are.
std::array<TSortStage, 3> WordSortStagesFromText(std::string_view keys);
// The keys WordSortStagesFromText takes, for messages and help texts.
std::string WordSortKeyNames();

// Sort keys of the texts from "KEY[,KEY[,KEY]]": name, date, or a column of the statistics by its
// number or heading (case, blanks and dots aside); "+KEY" ascending, "-KEY" descending, a bare
// KEY ascending. Throws SettingError for more than three keys or an unknown one.
std::vector<TStatsSortKey> StatsSortKeysFromText(std::string_view keys);

class TListEditor {
 public:
  // Edits the data set `holder` holds (a word list: anything else is refused with an Error).
  explicit TListEditor(T_WholeWordlistHolder& holder);

  // --- the word list ---
  // Entries with equal words become one (the lower frequency is added to the higher; see
  // MergeEqualWords); the forms joined under an entry merged away move to the one it joins.
  // Returns the number of entries merged away.
  int64_t MergeEqualWords();
  // Deletes the entries whose word with its affixes holds a tag ("<" and ">"), or with
  // `deleting_tagged` false every other entry. Returns the number deleted.
  int64_t DeleteTagged(bool deleting_tagged);
  // Deletes the entries (word only, affixes aside, compared as the list compares words) a list
  // pattern finds: "word", "word*", "*word", "*part*", "#" (a number) or "#*"; with `keep` every
  // other entry instead. Throws SettingError for a pattern the rules give no meaning ("", "*", a
  // "*" inside a word), and Error naming the list when a plain word (no "*" or "#") is not in it;
  // nothing is changed then. Returns the number deleted.
  int64_t DeleteMatching(std::span<const std::u16string> patterns, bool keep);
  // The same for words taken as they are (a "*" or "#" is part of the word).
  int64_t DeleteWords(std::span<const std::u16string> words, bool keep);
  // Each entry holding one of the words gets zero-width spaces added (the first of a word one,
  // a second entry of the same word two, ...), so that it equals no other word any more. Throws
  // Error naming the list, with nothing changed, when a word is not in it. Returns the number of
  // entries changed.
  int64_t MakeUnique(std::span<const std::u16string> words);
  // Sorts the entries on up to three keys (WordSortStagesFromText).
  void Sort(std::string_view keys);

  // --- the statistics list ---
  // Replaces `from` by `to` (first occurrence, case aside) in each text's file name, or with
  // `in_folders` in each folder path. Returns the number of names changed.
  int64_t RenameTexts(std::u16string_view from, std::u16string_view to, bool in_folders);
  // Re-reads each text's date from its file; returns the full names (UTF-8) of the texts whose
  // files are missing, whose dates stay.
  std::vector<std::string> RereadDates();
  // Dates from a file of lines "file<TAB>date"; returns what was dated and the names not found.
  TDatesApplied DatesFrom(const std::filesystem::path& file);
  // Sorts the texts on up to three keys (StatsSortKeysFromText).
  void SortTexts(std::string_view keys);

  // What the edits so far changed, as one phrase ("3 entries deleted, 2 merged"; "nothing
  // changed" when nothing did).
  std::string Summary() const;

 private:
  // Entries `mark` marks deleted are removed; marks entries carried before are kept on those that
  // stay. Returns the number removed.
  int64_t RemoveMarked(const std::function<void()>& mark);
  // The entries of the list whose word (affixes aside) is `word`, as the list compares words.
  std::vector<size_t> EntriesOf(std::u16string_view word) const;
  std::u16string Folded(std::u16string_view word) const;
  // After the word list changed: its totals into the statistics.
  void AfterWordEdit();
  void Note(const std::string& what);
  std::string ListName() const;

  T_WholeWordlistHolder& holder_;
  int64_t deleted_ = 0, merged_ = 0, made_unique_ = 0, renamed_ = 0, dated_ = 0;
  bool sorted_ = false, texts_sorted_ = false;
};

}  // namespace orvel
