#pragma once
// The word list of an index (list type 23) and the word-list operations that read an index.
#include <filesystem>
#include <memory>
#include <optional>

#include "index/index_handler.h"
#include "platform/settings.h"
#include "wordlist/word_list.h"

namespace orvel {

// Fills `list` with every loaded type of the index: the word, its frequency and number of
// texts, no affixes. Always true.
bool LoadedIndexData(TOVWordList& list, const TIndexHandler& index);

struct TOpenedIndex {
  std::unique_ptr<TIndexHandler> handler;
  std::unique_ptr<TOVWordList> words;  // list type 23, alphabetical, lemma and stop lists applied
};
// Opens the index at `name` for reading and loads its words; nothing when there is no index
// there. A damaged index throws FileError naming the file.
std::optional<TOpenedIndex> OpenAnIndexAndLoadWords(const std::filesystem::path& name, const SettingsStore& store,
                                                    RunContext& run);

// For each entry with joined forms: its number of texts becomes the number of distinct texts in
// which the head word or any joined form occurs in the index, its dispersion its absolute value;
// the list then has dispersion data. False (nothing changed) when the index cannot be opened.
bool CheckLemmasForConsistency(TOVWordList& list, const std::filesystem::path& index_name, const SettingsStore* store);

}  // namespace orvel
