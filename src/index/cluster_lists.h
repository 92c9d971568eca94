#pragma once
// The holder's side of a cluster run: one temporary word list (or one per text in batch mode)
// receives an entry for every cluster the index reports, phrase frames become entries with
// their clusters joined under them, and the finished list becomes the data set's word list or
// is saved per text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "index/clusters.h"
#include "index/node_words.h"
#include "wordlist/dispersion.h"
#include "wordlist/holder.h"
#include "wordlist/streamed_word_list.h"
#include "wordlist/word_list.h"

namespace orvel {

class TIndexHandler;

// What the cluster run asks for beyond the index's cluster settings.
struct TClusterRequest {
  TNodeWordSelection selection;  // stop words, selection; frequency and share from the settings
  TStopWordSet stop_words;       // the stop list (empty: none)
  bool stop_node_words = false;  // stop-list words start no cluster
  bool drop_stop_clusters = false;
  bool omit_hash = false;
  bool phrase_frames = true;
  int32_t dispersion_divisions = 8;
  // Range, DP, DPnorm and Juilland's D over the texts as extra columns (needs the positions the
  // index settings' dispersion keeps).
  bool text_dispersion = false;
  // Where temporary files go (the output's folder or --temp-dir; empty: the index's folder) and
  // the bytes a node word's table may take before it is spilled (0: a share of the run's memory).
  std::filesystem::path temp_where;
  uint64_t table_budget = 0;
  // One list (not a batch) kept for writing as it streams, its entries never all in memory (the
  // holder saves it: StreamedWordList); false: the list is made as entries in memory. The same
  // bytes are saved either way.
  bool stream = false;
};

class TClusterListMaker {
 public:
  // The index's settings (IndexSettings) say the sizes, frequencies, boundaries, dispersion and
  // batch mode.
  TClusterListMaker(TIndexHandler& index, TClusterRequest request);

  // Runs the whole computation. True when the index has texts and a list with at least one
  // entry came out. In batch mode with more than one text the lists stay here, one per text,
  // for SaveTempClusterWordlists; otherwise the first list goes to `holder` as its word list,
  // with the index's statistics and the notes.
  bool ComputeClusters(T_WholeWordlistHolder& holder);
  // Entries of the streamed list (after ComputeClusters), or of the list held.
  size_t EntriesMade(const T_WholeWordlistHolder& holder) const;

  bool BatchResults() const { return batch_results_; }
  std::vector<std::unique_ptr<TOVWordList>>& TempLists() { return temp_cluster_wordlists_; }
  const TClusterRun& Run() const { return run_; }
  int64_t PhraseFramesAdded() const { return frames_added_; }

  // Saves each non-empty per-text list into `folder` as "<text name> clusters.lst" with that
  // text's statistics and the notes; with `zip`, the files go into "<folder name> cluster
  // lists.zip" in `folder` instead. Returns the files written.
  std::vector<std::filesystem::path> SaveTempClusterWordlists(SettingsStore& store, const std::filesystem::path& folder,
                                                              bool zip);

 private:
  void SetupTempWordlists();
  void ClusterAddToWordlist(const TClusterReport& r);
  // The candidate frames counted over the texts, in their order; each candidate's clusters
  // (their numbers, ascending) handed to `links` with the candidate's number, not kept.
  std::vector<TFrameCount> CountedFrames(TClusterComputer& computer,
                                         const std::function<void(size_t, std::vector<size_t>&&)>& links);
  // A counted frame's entry, or none when it does not pass the minimum frequency and texts.
  std::unique_ptr<TWordlistEntry> FrameEntryOf(const TFrameCount& c);
  // The frames that pass as entries with the clusters (their numbers) that give them.
  struct FrameEntry {
    std::unique_ptr<TWordlistEntry> entry;
    std::vector<size_t> linked;
  };
  std::vector<FrameEntry> PassingFrames(TClusterComputer& computer);
  void ClustersDoneFindPhrases(TClusterComputer& computer);
  // The spooled clusters and the frames into the streamed list, each cluster under the first
  // frame that has it.
  void StreamFrames(TClusterComputer& computer);
  // The statistics and notes of a finished list; whether it is worth saving.
  bool Finished(T_WholeWordlistHolder& holder, bool any);
  uint64_t SpoolBudget() const;
  std::unique_ptr<TOVWordList> NewList() const;
  bool TextDispersionWanted() const;

  TIndexHandler& index_;
  TClusterRequest request_;
  TClusterSettings settings_;
  std::vector<std::unique_ptr<TOVWordList>> temp_cluster_wordlists_;
  TPhraseFramesList fClusterPhraseFramesList;
  std::unique_ptr<TClusterDispersion> dispersion_;
  TClusterComputer* computer_ = nullptr;  // during ComputeClusters
  std::unique_ptr<TTextShares> shares_;   // made at the first cluster, from the tokens read
  const TTextShares& Shares();
  TClusterRun run_;
  bool batch_results_ = false;
  int64_t frames_added_ = 0;
  int64_t dropped_ = 0;
  // The streamed list: its temporary folder, the clusters in the order taken (when phrase frames
  // follow) and how many were taken.
  std::unique_ptr<SpillFolder> temp_;
  std::unique_ptr<TStreamedWordList> streamed_;
  std::unique_ptr<SpillSorter> spool_;
  size_t taken_ = 0;
};

}  // namespace orvel
