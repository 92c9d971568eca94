#pragma once
// Join Clusters: the clusters of a list that hold one another go one under the other.
#include <cstddef>

#include "shell/run_context.h"
#include "wordlist/word_list.h"

namespace orvel {

// Over the entries in their present order: when one entry's words occur, whole and in a row,
// among another's ("ON THE" in "ON THE WAY", not in "UPON THE"), the shorter goes under the
// longer with `small_to_large`, else the longer under the shorter. Entries of one character are
// never the shorter side. Each entry's runs of words are looked up in a table of the entries,
// so the time grows with the entries, not their square. Returns the number of entries that went
// under another.
size_t JoinClusters(TOVWordList& list, bool small_to_large, RunContext& run);

}  // namespace orvel
