#pragma once
// Relationships from an index: for every node word, each occurrence is walked through the token
// file and the words within the span on the right (and, when asked, on the left) that no
// boundary separates from it are counted by distance; every pair that reaches the minimum joint
// frequency and the other requirements gets its eleven statistics and an entry in the
// relationships list. Choices and formulas: docs/statistics.md ("Relationships").
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "index/index_handler.h"
#include "platform/settings.h"
#include "wordlist/relationships_list.h"

namespace orvel {

class TStopWordSet;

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
  // One occurrence of `type` at distance `d` (1 .. span) in text `file_number`.
  void Add(uint32_t type, int32_t file_number, int32_t d);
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
  int64_t pairs_counted = 0;           // pairs that reached the minimum joint frequency
  int64_t stoplist_MI_words_found = 0;
  int64_t total_tokens = 0;            // N of the statistics
  int64_t hash_number = -1;
};

// Computes the relationships of `index` into `list` (cleared first), with the relation settings
// held in the index's settings block (offset 3032) and its node-word settings. `stop` is the
// loaded stop list (null: none): it keeps node words out and, by `stoplist_filter`, pairs.
// `selection` limits the node words when not empty. A chain of the token file that loops, leaves
// the file or reaches another type throws FileError naming the token file.
TMIOutcome ComputeMIAssociation(TIndexHandler& index, TRelationshipsList& list, const TStopWordSet* stop = nullptr,
                                const std::vector<std::u16string>& selection = {});

// The boundary test of a token's feature bits at a stop-at level: end of text always; level 1
// any boundary, level 2 a sentence or paragraph end, levels 3 to 5 a paragraph end; level 0 and
// levels above 5 nothing else.
bool RelationshipBoundary(uint8_t feature, uint8_t stop_at);

// The settings lines of a relationships computation (for the notes and the list).
std::vector<std::string> RelationshipDetailsOfCurrentSettings(const TRelation_settings32& s, float max_percent);

}  // namespace orvel
