#pragma once
// Clusters from an index: for each node word, every occurrence is followed through its chain in
// the token file and each word sequence of the chosen lengths that starts there, stays inside
// one text and crosses no boundary of the chosen strength is counted. A node word's counts live
// in one hash table while that word is walked; those that reach the minimum frequency and number
// of texts are handed over in order (shorter sequences first, then by type numbers), then the
// table is emptied for the next word.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/index_files.h"
#include "index/node_words.h"

namespace orvel {

class TIndexHandler;
class TOVStatsList;

// One cluster as counted.
struct TNeighbourRec {
  int64_t neighbour_n_files = 0;  // texts it occurs in
  int32_t file_number = 0;        // text of its last occurrence, 1-based
  int64_t freq = 0;
  // With dispersion on: each occurrence's text number and the byte position of its first word.
  std::vector<std::pair<int32_t, int64_t>> hits_info;
  std::vector<uint32_t> neighbours;  // type numbers, low 28 bits
};

// The cluster settings (the 40-byte record at 3244 of the index settings) and the stop-at level.
struct TClusterSettings {
  int32_t min_size = 3, max_size = 3;
  int64_t min_freq = 3;
  int64_t min_texts = 1;
  int32_t max_seconds = 0;  // per node word; 0 unlimited
  uint8_t stop_at = 2;      // 0 none, 1 any boundary, 2 sentence, 3-5 paragraph, heading, section
  bool dispersion = false;  // keep the positions of each occurrence
  bool batch = false;       // one set of clusters per text
  static TClusterSettings FromIndexSettings(const TWordlist_index_settings_rec& s);
};

// Copies the store's cluster settings into an index's settings block (the cluster record, the
// stop-at level and the "#" flag).
void ApplyClusterSettings(const TClusterStoreSettings& c, TWordlist_index_settings_rec& s);

// Longest cluster the settings may ask for.
inline constexpr int32_t kMaxClusterWords = 12;

// Whether a boundary follows a token with these feature bits (the top four bits of its type
// number) at a stop-at level. The end of a text is always one.
bool BoundaryFollows(uint8_t feature, uint8_t stop_at);

struct TClusterReport {
  const TIndexTypeRec* node = nullptr;
  size_t tree_count = 1;  // texts in batch mode, else 1
  size_t tree_index = 0;  // 0-based text number in batch mode, else 0
  const TNeighbourRec* cluster = nullptr;
};

struct TClusterRun {
  bool ok = false;          // false: cancelled or nothing to walk
  bool cancelled = false;
  int64_t node_words = 0;
  int64_t clusters = 0;     // handed over
  int64_t most_frequent_cluster = 0;
  int64_t hash_number = -1;
  int64_t words_cut_short = 0;  // node words stopped by the time limit
};

class TClusterComputer {
 public:
  using OnCluster = std::function<void(const TClusterReport&)>;
  TClusterComputer(TIndexHandler& index, TClusterSettings settings, TNodeWordSelection selection);
  ~TClusterComputer();
  // Chooses the node words and walks each; `on_cluster` receives every cluster that passes. A
  // chain that loops or leaves the token file throws FileError naming it; a text number beyond
  // the texts in batch mode throws Error ("AddNGram cluster problem").
  TClusterRun Compute(const OnCluster& on_cluster);

 private:
  struct Table;
  void ReadTokens(const std::vector<uint32_t>& node_types);
  void WalkNodeWord(uint32_t type, const OnCluster& on_cluster, TClusterRun& run);
  void CountAt(int64_t start, int64_t occurrence, uint32_t node_type);
  int32_t TextOf(int64_t token) const;
  TIndexHandler& index_;
  TClusterSettings settings_;
  TNodeWordSelection selection_;
  int64_t total_ = 0;
  // The token records as the walk needs them, read once in token order: type numbers with their
  // feature bits, byte positions (with dispersion on), where each text starts, and the places of
  // every node word (a node word's places run from occ_start_[k] to occ_start_[k + 1]).
  std::vector<uint32_t> words_;
  std::vector<int32_t> positions_;
  std::vector<std::pair<int64_t, int32_t>> text_runs_;  // first token, text number
  std::vector<uint32_t> occurrences_;
  std::vector<int64_t> occ_start_;
  std::vector<int32_t> node_slot_;  // type -> k, or -1
  mutable int64_t next_text_start_ = 0;  // set by TextOf: the first token of the next text
  size_t trees_ = 1;
  std::unique_ptr<Table> table_;
};

// The dispersion of a cluster over `divisions` equal byte ranges of the whole corpus (the
// texts' sizes from the statistics list, concatenated in text order), by the measure word lists
// use; 0 without positions. Made once per run: the divisions and text starts are kept.
class TClusterDispersion {
 public:
  TClusterDispersion(const TOVStatsList& stats, int32_t divisions);
  double Of(const TNeighbourRec& rec) const;

 private:
  std::vector<int64_t> ends_;    // end of each division
  std::vector<int64_t> starts_;  // where each text starts in the texts put end to end
  mutable std::vector<int32_t> counts_;
};
double ClusterDispersion(const TOVStatsList& stats, const TNeighbourRec& rec, int32_t divisions);

// The gap of a phrase frame.
inline constexpr uint32_t kGapType = index_file::kTypeMask;

// Gapped combinations of a pattern: for each window length w from the pattern's length down to
// 3, each gap position g from 1 to w - 1 and each start s, the window at s with its g-th word
// replaced by the gap. Patterns shorter than 3 give none.
class TGappedComb {
 public:
  void Generate(std::span<const uint32_t> pattern);
  std::vector<std::vector<uint32_t>> combis;
};

// Phrase frames: clusters collected as they become entries, then every gapped combination of
// each, counted over all clusters. A frame is reported when at least two different clusters
// give it and their frequencies together reach the minimum.
class TPhraseFramesList {
 public:
  struct Frame {
    std::vector<uint32_t> pattern;
    int64_t frequency = 0;
    std::vector<size_t> linked;  // the `entry` values given to AddANeighbourRec
  };
  void Clear();
  size_t Count() const { return entries_.size(); }
  void AddANeighbourRec(size_t entry, const TNeighbourRec& rec);
  // The frames that pass, in pattern order (shorter first, then by type numbers, the gap last).
  std::vector<Frame> PhraseFrames(int64_t min_freq) const;

 private:
  std::vector<uint32_t> words_;  // patterns back to back
  struct Stored {
    size_t entry, offset;
    uint32_t length;
    int64_t freq;
  };
  std::vector<Stored> entries_;
};

}  // namespace orvel
