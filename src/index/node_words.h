#pragma once
// Node words: the types of an index from which clusters and relationships are walked. A type is
// passed over when it is a stop word, when it holds "#" and such words are omitted, when words
// are limited to a chosen selection that does not hold it, when it is rarer than the minimum
// frequency, or when its share of all tokens is above the maximum percentage (a very frequent
// word starts nothing but may still sit inside a cluster started by another). A word named in
// the selection is a node word whatever its share: the share only keeps words nobody asked for
// from being walked, and the words it keeps out are reported.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "index/index_files.h"
#include "ovm/base_list.h"

namespace orvel {

class TIndexHandler;
class TLemMatchStopRelHolder;

// The words of a stop list in the form they are compared: upper-cased in the index's language
// unless the stop list is case sensitive. Patterns find what they find when the stop list is
// applied to a word list ("*" at either end, a leading "#" for digits; "*" alone finds nothing).
class TStopWordSet {
 public:
  TStopWordSet() = default;
  TStopWordSet(const TLemMatchStopRelHolder& holder, uint32_t lcid);
  TStopWordSet(const std::vector<std::u16string>& words, bool case_sensitive, uint32_t lcid);
  bool Empty() const { return exact_.empty() && patterns_.empty(); }
  bool Holds(std::u16string_view word) const;

 private:
  void Add(std::u16string_view w);
  std::u16string Folded(std::u16string_view w) const;
  struct Pattern {
    TListPatternParts parts;  // its body views the line as read: use `body`
    std::u16string body;      // folded
  };
  std::unordered_set<std::u16string> exact_;
  std::vector<Pattern> patterns_;
  bool case_sensitive_ = false;
  uint32_t lcid_ = 0;
};

// What decides which types become node words.
struct TNodeWordSelection {
  const TStopWordSet* stop_words = nullptr;  // null or empty: no stop list
  bool omit_hash = false;                    // pass over words holding "#"
  // 0 all words; any other value limits the walk to `items_to_process` (exact match).
  int process_selection = 0;
  std::vector<std::u16string> items_to_process;
  int64_t min_freq = 1;
  float max_percent = 1.5f;  // of all tokens

  // The minimum cluster frequency, maximum percentage (1.5 for a stored 0) and "#" flag of an
  // index's settings; stop words and selection stay as given.
  static TNodeWordSelection FromIndexSettings(const TWordlist_index_settings_rec& s);
};

// A word kept from being a node word by the maximum share.
struct TFrequentWord {
  uint32_t type = 0;
  std::u16string word;
  int64_t freq = 0;
  double percent = 0;  // of all tokens
};

struct TNodeWords {
  std::vector<uint32_t> types;  // node words in the locale's alphabetical order of their words
  int64_t hash_number = -1;     // type number of the last word holding "#" met (type order)
  bool cancelled = false;       // the cancel state was raised while choosing
  // Words that passed every other test but were above the maximum share, most frequent first.
  std::vector<TFrequentWord> left_out_by_share;
};

// Chooses the node words among the loaded types of `index` (looked at in type-number order).
TNodeWords SelectNodeWords(TIndexHandler& index, const TNodeWordSelection& sel);

// Whether a type of frequency `freq` among `total_tokens` is above `max_percent` of them (the
// share is taken as a 32-bit float, as the setting is stored).
bool AboveMaxPercent(int64_t freq, int64_t total_tokens, float max_percent);

// A word as the index holds it: exactly, else upper-cased in the index's language (the word as
// given when neither is there).
std::u16string WordAsIndexed(TIndexHandler& index, std::u16string_view word);

// One line naming the words left out by the share (at most `at_most` of them, then how many
// more), for notes and messages; empty when there are none.
std::string LeftOutByShareText(const std::vector<TFrequentWord>& words, float max_percent, size_t at_most = 20);

}  // namespace orvel
