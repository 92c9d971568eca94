#pragma once
// The word list of an index (list type 23) and the word-list operations that read an index.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/index_handler.h"
#include "platform/settings.h"
#include "wordlist/word_list.h"

namespace orvel {

// Fills `list` with every loaded type of the index: the word, its frequency and number of
// texts, no affixes. The index's lemma groups wait as pending joins while the entries are made,
// then each group's forms are joined under its head word's entry. Always true; a type whose
// frequency passes the list entry's 32 bits throws Error naming the word.
bool LoadedIndexData(TOVWordList& list, const TIndexHandler& index);

// What CopyLemmasToIndex took and left.
struct TLemmasCopied {
  int64_t groups = 0;  // head words marked
  int64_t forms = 0;   // forms joined under them
  // Head words the index does not hold (their forms stay apart), and forms it does not hold or
  // that are in another group already.
  std::vector<std::u16string> heads_not_in_index, forms_not_taken;
};
// The lemma groups of `list` (each entry with joined forms) become the index's, replacing those
// it had: the head word goes to the index's extras with its frequency and the joined total, then
// each joined form as its variant. They are written at the index's next Save.
TLemmasCopied CopyLemmasToIndex(const TOVWordList& list, TIndexHandler& index);

struct TOpenedIndex {
  std::unique_ptr<TIndexHandler> handler;
  std::unique_ptr<TOVWordList> words;  // list type 23, alphabetical, lemma and stop lists applied
};
// Opens the index at `name` for reading and loads its words; nothing when there is no index
// there. A damaged index throws FileError naming the file.
std::optional<TOpenedIndex> OpenAnIndexAndLoadWords(const std::filesystem::path& name, const SettingsStore& store,
                                                    RunContext& run);

// What CheckLemmasForConsistency found.
struct TLemmaTextsCheck {
  bool opened = false;  // false: no index at the name, nothing changed
  int64_t entries = 0;  // entries with joined forms
  struct Changed {
    std::u16string head;
    int32_t before = 0, after = 0;
  };
  std::vector<Changed> changed;         // entries whose number of texts changed
  std::vector<std::u16string> missing;  // head words and forms the index does not hold
};
// Saves an opened index's word list: its lemma groups are copied to the index (as
// CopyLemmasToIndex), then the index is saved with its notes and headings. Throws FileError
// naming the index when it cannot be written (the old files stay).
TLemmasCopied SaveIndexWordList(TOpenedIndex& opened);

// For each entry with joined forms: its number of texts becomes the number of distinct texts in
// which the head word or any joined form occurs in the index, its dispersion its absolute value;
// the list then has dispersion data and its numbers of texts count as checked. Nothing changes
// (opened false) when the index cannot be opened; a damaged one throws FileError naming it.
TLemmaTextsCheck CheckLemmasForConsistency(TOVWordList& list, const std::filesystem::path& index_name,
                                           const SettingsStore* store);

}  // namespace orvel
