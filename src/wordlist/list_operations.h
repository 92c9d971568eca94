#pragma once
// Operations on a finished word list: merging entries with equal words, deleting or keeping
// tagged words, making a word unique, finding compound words, and reading a plain-text word list
// for import. Merging lists and data sets: TOVWordList::MergeWith and the holder's MergeWith.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wordlist/word_list.h"

namespace orvel {

// Two entries with the same word: the one to drop and the one that keeps both counts.
struct TEqualStringsPair {
  size_t drop = 0;
  size_t keep = 0;
  std::u16string drop_word;
  std::u16string keep_word;
};

// Sorts the list alphabetically and pairs each entry with the one before it when their words
// (affixes left aside) are the same units: the lower frequency is dropped, on equal frequencies
// the earlier entry.
std::vector<TEqualStringsPair> CheckForEqualStrings(TOVWordList& list);
// Marks the dropped entry deleted and adds its frequency to the kept one (its number of texts
// and dispersion stay). A pair either of whose entries is marked deleted already is left alone
// (the pairs of one pass may chain: a later pass joins what is left). A sum that does not fit an
// entry is an Error.
void MergeEqualWords(TOVWordList& list, const TEqualStringsPair& pair);

// Entries whose prefix + word + suffix holds both "<" and ">" get the deleted mark
// `deleting_marked_words`, all others the opposite: true deletes tagged words, false keeps only
// them.
void DeleteAllTaggedWords(TOVWordList& list, bool deleting_marked_words);

// Appends U+200B (zero-width space) to the word of entry n so that it no longer equals another
// word. An 8-bit list is converted to UTF-16 first, since the mark has no 8-bit form.
void AddASpaceToWordNumber(TOVWordList& list, size_t n);

// Words that split into two listed words. Writes a text file (UTF-8), or a spreadsheet when
// `out` ends in ".xls" or ".xlsx", safely (the old file stays when writing fails). Exclusion
// files that do not exist count as empty. Returns the number of compound words; an empty list
// writes nothing and returns 0.
int64_t ExportedCompounds(const TOVWordList& list, const std::filesystem::path& out,
                          const std::filesystem::path& prefix_exclusions,
                          const std::filesystem::path& suffix_exclusions, int32_t min_freq, int32_t min_len,
                          RunContext* run = nullptr);

// One word and its frequency for an import.
struct TImportItem {
  std::u16string word;
  int64_t frequency = 0;
};
// Lines "word<TAB>frequency" (a line holding only a word counts 1); blank lines are skipped. A
// frequency that is not a whole number of 0 or more is reported with its line number and the
// line skipped.
std::vector<TImportItem> ParseImportLines(const std::vector<std::u16string>& lines, const std::string& source,
                                          std::vector<std::string>& problems);

// The list's lemma list text as UTF-8 lines ("head -> form, form").
std::vector<std::string> LemmaListLines(const TOVWordList& list);

}  // namespace orvel
