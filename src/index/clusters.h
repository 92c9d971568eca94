#pragma once
// Clusters from an index: for each node word, every occurrence is followed through its chain in
// the token file and each word sequence of the chosen lengths that starts there, stays inside
// one text and crosses no boundary of the chosen strength is counted. A node word's counts live
// in one hash table while that word is walked; those that reach the minimum frequency and number
// of texts are handed over in order (shorter sequences first, then by type numbers), then the
// table is emptied for the next word. A table that grows past its share of the run's memory is
// sorted and written out as a run of a spill sorter and emptied; the word's runs are then merged,
// equal sequences folded, and the minimum frequency and texts applied to the folded counts, so
// the clusters handed over are the same whatever the memory allowed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/index_files.h"
#include "index/node_words.h"
#include "platform/errors.h"
#include "platform/spill_sort.h"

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

// A phrase frame counted over the token stream: every sequence of its length that matches it
// (any word at the gap) inside one text and across no boundary counts once.
struct TFrameCount {
  std::vector<uint32_t> pattern;  // type numbers, kGapType at the gap
  int64_t freq = 0;
  int64_t n_texts = 0;
  std::vector<int32_t> divisions;  // occurrences per byte division (with dispersion on)
  // (text number, occurrences), in text order; kept only when asked for (text dispersion)
  std::vector<std::pair<int32_t, int64_t>> text_counts;
  int32_t last_text = -1;  // the text of the latest occurrence
};

class TClusterDispersion;
class MappedShare;

class TClusterComputer {
 public:
  using OnCluster = std::function<void(const TClusterReport&)>;
  TClusterComputer(TIndexHandler& index, TClusterSettings settings, TNodeWordSelection selection);
  ~TClusterComputer();
  // Chooses the node words and walks each; `on_cluster` receives every cluster that passes. A
  // chain that loops or leaves the token file throws FileError naming it; a text number beyond
  // the texts in batch mode throws Error ("AddNGram cluster problem").
  TClusterRun Compute(const OnCluster& on_cluster);
  // The token records are read through the index's map, never copied: `keep` is kept for
  // callers that say CountFrames follows.
  void KeepTokens(bool keep) { keep_tokens_ = keep; }
  // Tokens of each text of the index (index 0 is text 1), once Compute has read the tokens.
  std::vector<int64_t> TokensPerText(size_t texts) const;
  // The pages of the map this run read leave the process's memory (the system keeps them cached).
  void ReleaseTokens();
  // Bytes a node word's table may hold before it is spilled (its vectors may keep as much again
  // as room) and its spill sorter's buffer may take; 0 (the default): an eighth of the run's
  // memory setting each. The shares of one cluster run add up to the setting: the token map
  // three eighths, the table a quarter with its room, its sorter an eighth, the phrase-frame
  // combinations an eighth, the list being written an eighth.
  void SetTableBudget(uint64_t bytes) { table_budget_ = bytes; }
  // The folder the private temporary folder goes into (default: the index's folder).
  void SetTempFolder(std::filesystem::path where) { temp_where_ = std::move(where); }
  // Tables written out as runs so far in this run.
  int64_t Spills() const { return spills_; }
  // Counts each frame over the whole token stream in one pass (frames of 3 to 12 words; the
  // same boundaries as clusters). With `dispersion`, the occurrences are also counted in its
  // byte divisions.
  void CountFrames(std::vector<TFrameCount>& frames, const TClusterDispersion* dispersion, bool by_text);

 private:
  struct Table;
  // One pass over the token records: where each text starts, and every type number checked.
  void ScanTokens();
  void WalkNodeWord(uint32_t type, const OnCluster& on_cluster, TClusterRun& run);
  // The node word's places in token order (every form of its group when counting by lemma),
  // followed through the chains of the token file, into occ_.
  void NodeOccurrences(uint32_t type);
  // Record i's type number with its feature bits (a form as its head word by lemma), and the
  // byte position of its word in its text.
  uint32_t WordAt(int64_t i) const;
  int32_t PositionAt(int64_t i) const;
  void CountAt(int64_t start, int64_t occurrence, uint32_t node_type);
  int32_t TextOf(int64_t token) const;
  // The table written to the word's spill sorter (made at the first spill) and emptied.
  void SpillTable();
  // The sequences the table holds that pass, in order.
  void HandOverTable(const TIndexTypeRec& t, const OnCluster& on_cluster, TClusterRun& run);
  // The word's runs merged, equal sequences folded, those that pass handed over in order.
  void HandOverSpilled(const TIndexTypeRec& t, const OnCluster& on_cluster, TClusterRun& run);
  // The pages of the token map the walk may keep (half the memory): a map that fits stays whole.
  uint64_t MapShare() const;
  uint64_t TableBudget() const;
  TIndexHandler& index_;
  TClusterSettings settings_;
  TNodeWordSelection selection_;
  int64_t total_ = 0;
  // The token records (16 bytes each, in token order), where each text starts, and the current
  // node word's places.
  std::span<const uint8_t> map_;
  std::vector<std::pair<int64_t, int32_t>> text_runs_;  // first token, text number
  std::vector<uint32_t> occ_;
  std::unique_ptr<MappedShare> share_;  // the map's pages held to its share
  mutable int64_t next_text_start_ = 0;  // set by TextOf: the first token of the next text
  size_t trees_ = 1;
  bool keep_tokens_ = false;
  std::unique_ptr<Table> table_;
  uint64_t table_budget_ = 0;  // 0: a share of the run's memory setting
  std::filesystem::path temp_where_;
  std::unique_ptr<SpillFolder> temp_;         // made at the first spill, kept for the run
  std::unique_ptr<SpillSorter> spilled_;     // the current word's runs, when its table spilled
  int64_t spills_ = 0;
};

// The dispersion of a cluster over `divisions` equal byte ranges of the whole corpus (the
// texts' sizes from the statistics list, concatenated in text order), by the measure word lists
// use; 0 without positions. Made once per run: the divisions and text starts are kept.
class TClusterDispersion {
 public:
  TClusterDispersion(const TOVStatsList& stats, int32_t divisions);
  double Of(const TNeighbourRec& rec) const;
  size_t Divisions() const { return ends_.size(); }
  // The division of byte `pos` of text `text` (1-based); Divisions() when outside.
  size_t DivisionOf(int32_t text, int64_t pos) const;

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

// The gapped combinations TGappedComb gives a pattern of `length` words.
int64_t GappedCombinations(size_t length);

// Phrase frames: every gapped combination of each cluster, gathered over all clusters through a
// spill sorter (so however many there are, only the sorter's buffer is held). A frame is a
// candidate when at least two different clusters give it; the frequency of a frame is counted
// over the texts (TClusterComputer::CountFrames), never summed from its clusters, which hold the
// same token sequences more than once.
class TPhraseFramesList {
 public:
  struct Frame {
    std::vector<uint32_t> pattern;
    int64_t frequency = 0;       // the linked clusters' frequencies added up
    std::vector<size_t> linked;  // the `entry` values given to AddANeighbourRec, ascending
  };
  TPhraseFramesList();
  ~TPhraseFramesList();
  // Where the private temporary folder goes (default: the system's temporary folder) and the
  // bytes the sorter's buffer may take (default: 64 MiB). Takes effect at the next Clear.
  void UseSpill(std::filesystem::path where, uint64_t budget);
  void Clear();
  size_t Count() const { return clusters_; }
  int64_t Combinations() const { return combinations_; }
  // Runs the sorter wrote so far.
  size_t Runs() const;
  // Entries must come in ascending order of `entry`.
  void AddANeighbourRec(size_t entry, const TNeighbourRec& rec);
  // The candidates, in pattern order (shorter first, then by type numbers, the gap last): the
  // frames at least two different clusters give. Their frequencies are counted afterwards. Ends
  // the collecting (Clear starts again). `run`: progress and stop requests (none: neither).
  std::vector<Frame> PhraseFrames(RunContext* run = nullptr);
  // The same candidates handed one at a time, in the same order, none of them kept.
  void PhraseFrames(RunContext* run, const std::function<void(Frame&&)>& each);

 private:
  std::filesystem::path where_;
  uint64_t budget_ = uint64_t{64} << 20;
  std::unique_ptr<SpillFolder> folder_;
  std::unique_ptr<SpillSorter> sorter_;
  TGappedComb comb_;
  int64_t combinations_ = 0;
  size_t clusters_ = 0;
};

}  // namespace orvel
