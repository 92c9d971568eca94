#pragma once
// Relationships from an index: for every node word, each occurrence is walked through the token
// file and the words within the span on the right (and, when asked, on the left) that no
// boundary separates from it are paired with it, each occurrence of either word in at most one
// pair; every pair of words that reaches the minimum joint frequency and the other requirements
// gets its eleven statistics and an entry in the relationships list. Choices and formulas:
// docs/statistics.md ("Relationships").
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "index/index_handler.h"
#include "index/node_words.h"
#include "platform/settings.h"
#include "index/relationships_list.h"

namespace orvel {

class TStopWordSet;
class TRelationshipsSpooledList;

// One collocate of the current node word, as the paired counter hands it over.
struct TIndexCollocatesPairedRec {
  uint32_t word_type_number = 0;
  int32_t file_number = 0;             // text of its last occurrence near the node
  int64_t n_files = 0;                 // texts it occurred in near the node
  int64_t joint_freq_over_span = 0;
  std::span<const int64_t> joint_freqs;  // by distance 0 .. span (index 0 stays 0)
  // The same counts by distance (kept apart in the stored lists of old; one array here).
  std::span<const int64_t> gaps() const { return joint_freqs; }
};

// The collocates of one node word, counted by type and distance. A hash table with a final sort
// by type number: the same order an ordered tree would give, with no depth to overflow. Reused
// from node to node without giving its memory back.
class TIndexCollocatesPairedTree {
 public:
  explicit TIndexCollocatesPairedTree(int32_t span);
  // Starts a new node word.
  void Reset(uint32_t base_word_type_number, int64_t word1_freq);
  // The token at `pos`, of `type`, at distance `d` (1 .. span) from the node occurrence number
  // `occurrence` (counted from 0, in text order) at token `node_pos`, in text `file_number`.
  // The two are paired, and the pair counted, unless the occurrence already has a partner of
  // this type or the token already has a partner. Called for the tokens of each window in text
  // order and for the occurrences in text order, taking the first free token of each type in
  // each window finds the largest number of pairs (docs/statistics.md, "The joint frequency").
  // A token of the node's own type pairs only with a later one, and not when the node
  // occurrence itself was taken as the partner of an earlier one.
  void Add(uint32_t type, int32_t file_number, int32_t d, int64_t pos, int64_t occurrence, int64_t node_pos);
  // Calls `found` for each collocate whose joint frequency reaches `min_joint_freq`, in
  // ascending type number.
  void DoInOrder(int64_t min_joint_freq, const std::function<void(const TIndexCollocatesPairedRec&)>& found);
  size_t Size() const { return recs_.size(); }
  uint32_t base_word_type_number = 0;
  int64_t word1_freq = 0;

 private:
  struct Rec {
    uint32_t type;
    int32_t file_number;
    int64_t n_files;
    size_t slot;
    int64_t last_pos;    // token of this type last paired
    int64_t occurrence;  // node occurrence last paired with this type
  };
  void Grow();
  int32_t width_;                  // span + 1
  std::vector<uint32_t> table_;    // 1 + index into recs_, 0 empty
  std::vector<Rec> recs_;
  std::vector<int64_t> counts_;    // width_ counts per rec
};

// What one computation found.
struct TMIOutcome {
  bool RelationshipsComputed = false;  // entries were made
  bool cancelled = false;
  int64_t node_words = 0;
  int64_t occurrences = 0;             // f1 of a query: its hits walked
  // Words the maximum share kept from being node words, most frequent first.
  std::vector<TFrequentWord> left_out_by_share;
  float max_percent = 0;               // the share used
  int64_t pairs_counted = 0;           // pairs that reached the minimum joint frequency
  int64_t stoplist_MI_words_found = 0;
  int64_t total_tokens = 0;            // N of the statistics
  int64_t hash_number = -1;
};

// Computes the relationships of `index` into `list` (cleared first), with the relation settings
// held in the index's settings block (offset 3032) and its node-word settings. `stop` is the
// loaded stop list (null: none): it keeps node words out and, by `stoplist_filter`, pairs.
// `selection` limits the node words when not empty; a word named there is a node word however
// frequent. The maximum share of a node word is `relation.max_percent_x100` when not 0, else the
// index's. A chain of the token file that loops, leaves the file or reaches another type throws
// FileError naming the token file.
TMIOutcome ComputeMIAssociation(TIndexHandler& index, TRelationshipsList& list, const TStopWordSet* stop = nullptr,
                                const std::vector<std::u16string>& selection = {});

// The relation settings' maximum share of a node word (`max_percent_x100`, at offset 104 of the
// record) as a percentage, 0 when not set (or out of range).
float RelationMaxPercent(const TWordlist_index_settings_rec& ix);

// Type number of word 1 in the rows of a query's collocates.
inline constexpr uint32_t kQueryNodeType = 0xFFFFFFFFu;

// The collocates of the hits of `query` (a word, or words separated by spaces, as the index
// holds them): the phrase's tokens are one node whose windows start at either end of it, f1 is
// the number of hits walked (a hit starting inside the one before is passed over), and the pairs
// get the same statistics as node words' (word 1 the phrase, type kQueryNodeType). A query of
// one word gives the rows of that word as a node word.
TMIOutcome ComputeQueryCollocates(TIndexHandler& index, TRelationshipsList& list, std::u16string_view query,
                                  const TStopWordSet* stop = nullptr);

// The same two computations into a list that is written as it streams (relationships_spool.h):
// the list's header takes the settings and the pairs go to its spool, so that no pair is held as
// an entry. The file it saves is the same to the byte as the in-memory list's.
TMIOutcome ComputeMIAssociation(TIndexHandler& index, TRelationshipsSpooledList& list,
                                const TStopWordSet* stop = nullptr, const std::vector<std::u16string>& selection = {});
TMIOutcome ComputeQueryCollocates(TIndexHandler& index, TRelationshipsSpooledList& list, std::u16string_view query,
                                  const TStopWordSet* stop = nullptr);

// The boundary test of a token's feature bits at a stop-at level: end of text always; level 1
// any boundary, level 2 a sentence or paragraph end, levels 3 to 5 a paragraph end; level 0 and
// levels above 5 nothing else.
bool RelationshipBoundary(uint8_t feature, uint8_t stop_at);

// The settings lines of a relationships computation (for the notes and the list).
std::vector<std::string> RelationshipDetailsOfCurrentSettings(const TRelation_settings32& s, float max_percent);

}  // namespace orvel
