#pragma once
// Merging data sets that carry key words (study lists saved with their key words against one
// reference). Key words cannot be added up: a word key in neither part may be key in the whole,
// and the reference's count of a word that was key in neither part is not kept. So the study
// lists merge as any word lists do (T_WholeWordlistHolder::MergeWith) and the key words are made
// again from the merged study list against the reference, under the settings the parts were
// made with: the key words of all the study texts together, as one run over them gives.
#include <string>
#include <vector>

#include "keywords/keywords_holder.h"

namespace orvel {

// Throws Error, in one sentence naming both, when the key words of `b` were made against another
// reference than those of `a` (another name, running words or texts) or under other settings
// (each the settings record of a key-words list, TKeyWordList::KWSettings).
void CheckKeyWordsMergeable(const TKWSettingsRec& a, const std::string& a_name, const TKWSettingsRec& b,
                            const std::string& b_name);

// Throws Error when `reference` is not the reference the key words of `kw_name` (made with the
// settings record `kw`) were made against: its running words or texts differ.
void CheckKeyWordsReference(const TKWSettingsRec& kw, const std::string& kw_name,
                            const T_WholeWordlistHolder& reference, const std::string& reference_name);

// Makes the key words of `merged` (the merged study lists, named `study_name`) again against
// `reference`, under `made_with` (the settings record of a part's key words: its outputs are
// made afresh). Throws Error as CompareWordlists does; returns the warnings.
std::vector<std::string> RemakeMergedKeyWords(T_WholeWordlistHolder& merged, const std::u16string& study_name,
                                              const T_WholeWordlistHolder& reference,
                                              const std::u16string& reference_name, const TKWSettingsRec& made_with,
                                              SettingsStore& store);

}  // namespace orvel
