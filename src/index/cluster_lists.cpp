/*
 * Turns the clusters an index yields into word lists, optionally with phrase frames whose clusters
 * are joined under them. ComputeClusters sets up a cluster computer and the state its callback
 * ClusterAddToWordlist writes to: one temporary list per text in batch mode, one list in memory,
 * or a streamed list whose entries go to disk, plus a numbered spool of clusters when phrase
 * frames are wanted. Once the clusters are in, frames are counted from the recorded clusters, and
 * each passing frame gets its linked clusters joined under it. This happens in memory in
 * ClustersDoneFindPhrases or through spill sorters in StreamFrames. Finished copies the index
 * statistics and notes into the holder, and SaveTempClusterWordlists writes the batch lists as one
 * file per text.
 */
#include "index/cluster_lists.h"

#include <algorithm>
#include <new>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "index/index_handler.h"
#include "ovm/batch.h"
#include "platform/errors.h"
#include "platform/runtime.h"
#include "platform/spill_records.h"
#include "shell/progress.h"
#include "wordlist/streamed_word_list.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// The index's statistics copied into another statistics list.
void CopyStats(const TOVStatsList& from, TOVStatsList& to) {
  // Cleared first so that no earlier entries survive next to the copied ones.
  to.Clear();
  for (size_t k = 0; k < from.Count(); ++k) to.AddFormatted(from.Entry(k).Data());
  to.SetOverall(from.Overall());
}

// Only the upper bound is checked; the error names what overflowed and its value.
int32_t Fit32Count(int64_t v, const char* what) {
  if (v > INT32_MAX) throw Error(fmt::format("a cluster's {} ({}) does not fit a word-list entry", what, v));
  return static_cast<int32_t>(v);
}

}  // namespace

// The cluster settings are read from the index settings once, at construction.
TClusterListMaker::TClusterListMaker(TIndexHandler& index, TClusterRequest request)
    : index_(index),
      request_(std::move(request)),
      settings_(TClusterSettings::FromIndexSettings(index.IndexSettings())) {}

// Each list carries the index's locale, UTF-16 text and the cluster flags; the per-text columns
// are added only when text dispersion is wanted.
std::unique_ptr<TOVWordList> TClusterListMaker::NewList() const {
  auto l = std::make_unique<TOVWordList>(list_type::kWordList, index_.TextSettings().lcid, false);
  l->SetTextFormat(kUtf16TextFormat);
  l->holds_multi_word_units = true;
  l->based_on_clusters = true;
  l->has_dispersion_data = settings_.dispersion;
  if (TextDispersionWanted()) l->extra_columns = TextDispersionHeadings();
  return l;
}

// One list per text has nothing to spread over.
bool TClusterListMaker::TextDispersionWanted() const {
  return request_.text_dispersion && settings_.dispersion && !settings_.batch;
}

// Built lazily on first use: from the computer's tokens per text while computer_ is set, otherwise
// zeros for each text. ComputeClusters resets it for every run.
const TTextShares& TClusterListMaker::Shares() {
  if (!shares_) {
    const size_t texts = index_.Stats().Count();
    shares_ = std::make_unique<TTextShares>(computer_ != nullptr ? computer_->TokensPerText(texts)
                                                                 : std::vector<int64_t>(texts, 0));
  }
  return *shares_;
}

namespace {

// Occurrences per text from the hits (in token order, so each text's hits lie together).
std::vector<std::pair<int32_t, int64_t>> TextCountsOf(const TNeighbourRec& c) {
  // Hits from texts 2, 2, 5 give {(2, 2), (5, 1)}; this relies on the hits of one text lying
  // together, since a split text would get two pairs.
  std::vector<std::pair<int32_t, int64_t>> out;
  for (const auto& [text, pos] : c.hits_info) {
    if (out.empty() || out.back().first != text) out.emplace_back(text, 0);
    ++out.back().second;
  }
  return out;
}

}  // namespace

void TClusterListMaker::SetupTempWordlists() {
  fClusterPhraseFramesList.Clear();
  temp_cluster_wordlists_.clear();
  // Batch mode makes one list per text, and at least one even when there are no texts; otherwise a
  // single list is made.
  const size_t n = settings_.batch ? std::max<size_t>(1, index_.Stats().Count()) : 1;
  for (size_t k = 0; k < n; ++k) temp_cluster_wordlists_.push_back(NewList());
}

void TClusterListMaker::ClusterAddToWordlist(const TClusterReport& r) {
  const TNeighbourRec& c = *r.cluster;
  bool ok = true;
  // A failed or empty conversion drops the cluster and counts it in dropped_.
  std::u16string text = index_.TypeRecArrayToString(c.neighbours, ok);
  if (!ok || text.empty()) {
    ++dropped_;
    return;
  }
  // The filter only runs when requested and the stop list is non-empty; one stop word among the
  // neighbours drops the whole cluster.
  if (request_.drop_stop_clusters && !request_.stop_words.Empty()) {
    for (uint32_t t : c.neighbours) {
      const auto w = index_.WordFromWordType(t);
      if (w && request_.stop_words.Holds(*w)) {
        ++dropped_;
        return;
      }
    }
  }
  if (request_.omit_hash && text.find(u'#') != std::u16string::npos) {
    ++dropped_;
    return;
  }
  TWordlist_entry_rec rec;
  rec.word = std::move(text);
  rec.freq = Fit32Count(c.freq, "frequency");
  rec.n_texts = Fit32Count(c.neighbour_n_files, "number of texts");
  // The dispersion object is made on the first cluster that needs it and is reused by
  // CountedFrames.
  if (settings_.dispersion) {
    if (!dispersion_) dispersion_ = std::make_unique<TClusterDispersion>(index_.Stats(), request_.dispersion_divisions);
    rec.dispersion = static_cast<float>(dispersion_->Of(c));
  }
  auto e = std::make_unique<TWordlistEntry>(std::move(rec));
  // The category is the cluster's word count as text, for example "3".
  e->category = FromUtf8(std::to_string(c.neighbours.size()));
  if (TextDispersionWanted()) e->SetExtra(TextDispersionValues(Shares().Of(TextCountsOf(c))));
  if (streamed_) {
    // Numbered in the order taken, as the list held as entries numbers them.
    const size_t k = taken_++;
    // With phrase frames, the entry is encoded into the spool under its number k, so StreamFrames
    // can later place it either on its own or under a frame; without frames it goes straight into
    // the streamed list.
    if (request_.phrase_frames) {
      fClusterPhraseFramesList.AddANeighbourRec(k, c);
      std::string key, bytes;
      spill::PutKey(key, k);
      EncodeCompactEntry(bytes, *e);
      spool_->Add(key, bytes);
    } else {
      streamed_->Add(*e);
    }
    return;
  }
  // With fewer than two trees every cluster goes to list 0; otherwise tree_index picks the list,
  // and at() throws when it is out of range.
  const size_t target = r.tree_count < 2 ? 0 : r.tree_index;
  TOVWordList& list = *temp_cluster_wordlists_.at(target);
  // Clusters are recorded for frames only for a single in-memory list, numbered by the place the
  // entry is about to take (the count before Add).
  if (request_.phrase_frames && target == 0 && temp_cluster_wordlists_.size() == 1) {
    fClusterPhraseFramesList.AddANeighbourRec(list.Count(), c);
  }
  list.Add(std::move(e));
}

std::vector<TFrameCount> TClusterListMaker::CountedFrames(
    TClusterComputer& computer, const std::function<void(size_t, std::vector<size_t>&&)>& links) {
  index_.Run().progress().ProgressLongMessage(std::string_view("Phrase frames"));
  // Each candidate counted over the texts: a token sequence that several of its clusters hold
  // counts once, and the texts and dispersion are the frame's own.
  std::vector<TFrameCount> counts;
  // For each frame the callback is given the frame's number (counts.size() before the emplace) and
  // the numbers of its linked clusters.
  fClusterPhraseFramesList.PhraseFrames(&index_.Run(), [&](TPhraseFramesList::Frame&& f) {
    links(counts.size(), std::move(f.linked));
    counts.emplace_back().pattern = std::move(f.pattern);
  });
  // The recorded clusters are freed once the frames are formed.
  fClusterPhraseFramesList.Clear();
  if (settings_.dispersion && !dispersion_) {
    dispersion_ = std::make_unique<TClusterDispersion>(index_.Stats(), request_.dispersion_divisions);
  }
  // Counting fills each frame's frequency, texts and divisions; the kept tokens are released
  // afterwards.
  computer.CountFrames(counts, settings_.dispersion ? dispersion_.get() : nullptr, TextDispersionWanted());
  computer.ReleaseTokens();
  return counts;
}

std::unique_ptr<TWordlistEntry> TClusterListMaker::FrameEntryOf(const TFrameCount& c) {
  // A frame under the minimum frequency or minimum texts gives no entry, and callers skip it.
  if (c.freq < settings_.min_freq || c.n_texts < settings_.min_texts) return nullptr;
  bool ok = true;
  std::u16string text = index_.TypeRecArrayToString(c.pattern, ok);
  if (!ok || text.empty()) return nullptr;
  TWordlist_entry_rec rec;
  rec.word = std::move(text);
  rec.freq = Fit32Count(c.freq, "frequency");
  rec.n_texts = Fit32Count(c.n_texts, "number of texts");
  // A frame's dispersion is Juilland's D over the division counts filled in by CountFrames.
  if (settings_.dispersion) rec.dispersion = static_cast<float>(JuillandD(c.divisions));
  auto e = std::make_unique<TWordlistEntry>(std::move(rec));
  if (TextDispersionWanted()) e->SetExtra(TextDispersionValues(Shares().Of(c.text_counts)));
  e->category = FromUtf8(std::to_string(c.pattern.size()));
  return e;
}

std::vector<TClusterListMaker::FrameEntry> TClusterListMaker::PassingFrames(TClusterComputer& computer) {
  std::vector<std::vector<size_t>> linked;
  const auto counts =
      CountedFrames(computer, [&linked](size_t, std::vector<size_t>&& l) { linked.push_back(std::move(l)); });
  std::vector<FrameEntry> out;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (auto e = FrameEntryOf(counts[i])) out.push_back(FrameEntry{std::move(e), std::move(linked[i])});
  }
  frames_added_ = static_cast<int64_t>(out.size());
  return out;
}

void TClusterListMaker::ClustersDoneFindPhrases(TClusterComputer& computer) {
  // Only a single in-memory list takes frames; batch lists are left as they are.
  if (!request_.phrase_frames || temp_cluster_wordlists_.size() != 1) return;
  TOVWordList& list = *temp_cluster_wordlists_[0];
  auto frames = PassingFrames(computer);
  // Pointers to the clusters before any frame is added (entries never move in memory).
  std::vector<TOVBaseListObject*> clusters(list.Count());
  for (size_t i = 0; i < list.Count(); ++i) clusters[i] = &list.Entry(i);
  std::vector<std::pair<TOVBaseListObject*, TOVBaseListObject*>> pairs;
  for (auto& f : frames) {
    TOVBaseListObject* head = f.entry.get();
    list.Add(std::move(f.entry));
    // Cluster numbers past the clusters recorded before the frames are ignored.
    for (size_t k : f.linked)
      if (k < clusters.size()) pairs.emplace_back(head, clusters[k]);
  }
  // Each cluster goes under the first frame that has it, in frame order.
  list.JoinPairs(pairs);
}

void TClusterListMaker::StreamFrames(TClusterComputer& computer) {
  // The shape is fetched before the early return, although it is only used at the end.
  TOVWordList& shape = streamed_->Shape();
  if (!request_.phrase_frames) return;
  // Neither the frames nor their clusters' numbers are held: the numbers wait in a sorter keyed
  // by the candidate until the candidates are counted, the passing frames' entries in another
  // keyed by their place among the frames.
  constexpr uint32_t kFree = UINT32_MAX;
  // One slot for each cluster taken; it stays kFree until a passing frame claims the cluster.
  std::vector<uint32_t> claimed_by(taken_, kFree);
  SpillSorter heads(*temp_, SpoolBudget(), "phrase frames");
  size_t passing = 0;
  {
    // The links sorter lives only in this block, so its memory is gone before the joined sorter is
    // made.
    SpillSorter links(*temp_, SpoolBudget(), "clusters of phrase frames");
    std::string key, numbers;
    auto counts = CountedFrames(computer, [&](size_t i, std::vector<size_t>&& linked) {
      key.clear();
      spill::PutKey(key, i);
      numbers.clear();
      for (size_t k : linked) spill::PutRaw<uint64_t>(numbers, k);
      links.Add(key, numbers);
    });
    links.Finish();
    std::string_view k, p;
    bool more = links.Next(k, p);
    std::string bytes;
    for (size_t i = 0; i < counts.size(); ++i) {
      // The run yields once every 65536 frames.
      if ((i & 0xFFFF) == 0) index_.Run().Yield();
      auto e = FrameEntryOf(counts[i]);
      // Each cluster goes under the first frame that has it, in frame order.
      for (; more && k.size() == 8 && spill::GetKey(k.data()) == i; more = links.Next(k, p)) {
        // The records of a rejected frame are still read through so the sorter stays in step;
        // frames come in ascending order and only kFree slots are claimed, so the lowest-numbered
        // passing frame wins.
        if (!e) continue;
        for (size_t at = 0; at + 8 <= p.size(); at += 8) {
          const auto c = static_cast<size_t>(spill::GetRaw<uint64_t>(p.data() + at));
          if (c < claimed_by.size() && claimed_by[c] == kFree) claimed_by[c] = static_cast<uint32_t>(passing);
        }
      }
      // The frame's count is reset as soon as it has been used, to free its memory.
      counts[i] = TFrameCount{};
      if (!e) continue;
      key.clear();
      // Heads are keyed by their place among the passing frames, so they come back out in that
      // order.
      spill::PutKey(key, passing++);
      bytes.clear();
      EncodeCompactEntry(bytes, *e);
      heads.Add(key, bytes);
    }
  }
  frames_added_ = static_cast<int64_t>(passing);
  // The clusters no frame has stay entries of their own, in the order taken, before the frames.
  SpillSorter joined(*temp_, SpoolBudget(), "clusters joined under phrase frames");
  spool_->Finish();
  std::string_view key, payload;
  std::string under;
  size_t k = 0;
  bool any_joined = false;
  while (spool_->Next(key, payload)) {
    if ((k & 0xFFFF) == 0) index_.Run().Yield();
    // A spool holding more clusters than taken_ means the numbering went wrong, and this throws.
    if (k >= claimed_by.size()) throw Error("clusters: the spool holds more clusters than were taken");
    if (claimed_by[k] == kFree) {
      streamed_->Add(*DecodeCompactEntry(payload));
    } else {
      under.clear();
      // The 16-byte key (frame, cluster) sorts each frame's clusters in the order taken.
      spill::PutKey(under, claimed_by[k]);
      spill::PutKey(under, k);
      joined.Add(under, payload);
      any_joined = true;
    }
    ++k;
  }
  spool_.reset();
  // Swapping with an empty vector releases claimed_by's capacity, not only its contents.
  std::vector<uint32_t>().swap(claimed_by);
  joined.Finish();
  heads.Finish();
  bool more = joined.Next(key, payload);
  std::string_view head_key, head_bytes;
  for (size_t j = 0; j < passing; ++j) {
    // The heads sorter must yield exactly as many entries as passing, or this throws.
    if (!heads.Next(head_key, head_bytes)) throw Error("clusters: the phrase frames' spool ends early");
    auto head = DecodeCompactEntry(head_bytes);
    // joined is sorted by frame and then cluster, so this consumes every record of frame j before
    // moving on.
    while (more && key.size() == 16 && spill::GetKey(key.data()) == j) {
      head->Join(DecodeCompactEntry(payload));
      more = joined.Next(key, payload);
    }
    streamed_->Add(*head);
  }
  // The streamed list is marked lemmatised only when some cluster was joined under a frame.
  if (any_joined) shape.lemmatised = true;
}

uint64_t TClusterListMaker::SpoolBudget() const {
  // The budget is the request's table budget when positive, otherwise an eighth of the spill
  // memory.
  return request_.table_budget > 0 ? request_.table_budget : index_.Run().spill().memory_bytes / 8;
}

bool TClusterListMaker::ComputeClusters(T_WholeWordlistHolder& holder) {
    SetupTempWordlists();
  TNodeWordSelection sel = request_.selection;
  // The minimum frequency and largest share of the node words come from the index settings and
  // override the request's.
  const TNodeWordSelection from = TNodeWordSelection::FromIndexSettings(index_.IndexSettings());
  sel.min_freq = from.min_freq;
  sel.max_percent = from.max_percent;
  sel.omit_hash = request_.omit_hash;
  if (request_.stop_node_words && !request_.stop_words.Empty()) sel.stop_words = &request_.stop_words;
  TClusterComputer computer(index_, settings_, sel);
  computer.SetTableBudget(request_.table_budget);
  const std::filesystem::path temp_where =
      request_.temp_where.empty() ? index_.Run().spill().FolderFor(index_.Base()) : request_.temp_where;
  computer.SetTempFolder(temp_where);
  fClusterPhraseFramesList.UseSpill(temp_where, SpoolBudget());
  fClusterPhraseFramesList.Clear();
  // One list (no batch of lists) is written as it streams: its entries never held in memory.
  streamed_.reset();
  spool_.reset();
  taken_ = 0;
  // Streaming happens only when requested, not in batch mode, and when the holder saves both
  // clusters and phrase frames.
  if (request_.stream && !settings_.batch && !holder.save_no_clusters && !holder.save_no_phrase_frames) {
    temp_cluster_wordlists_.clear();
    streamed_ = std::make_unique<TStreamedWordList>(NewList(), temp_where, SpoolBudget());
    if (request_.phrase_frames) {
      temp_ = std::make_unique<SpillFolder>(temp_where);
      spool_ = std::make_unique<SpillSorter>(*temp_, SpoolBudget(), "clusters");
    }
  }
  // computer_ points at the local computer so that Shares can read tokens per text during the run.
  computer_ = &computer;
  shares_.reset();
  // Tokens are kept only when frames will be counted from them, which means no batch.
  computer.KeepTokens(request_.phrase_frames && !settings_.batch);
  // A run that would take more memory than there is stops with one sentence naming the settings
  // that make it smaller.
  const auto smaller = [&] {
    return fmt::format("with sizes {} to {} and minimum frequency {}: raise the minimum frequency "
                       "(cluster.min_freq), lower the largest size (cluster.max_size){}",
                       settings_.min_size, settings_.max_size, settings_.min_freq,
                       request_.phrase_frames ? " or leave phrase frames out (cluster.phrase_frames=false)" : "");
  };
  try {
    // Compute calls ClusterAddToWordlist once for each cluster it reports.
    run_ = computer.Compute([this](const TClusterReport& r) { ClusterAddToWordlist(r); });
    if (streamed_) {
      // Frames are streamed only after a successful run, while the streamed list is finished
      // either way.
      if (run_.ok) StreamFrames(computer);
      spool_.reset();
      temp_.reset();
      streamed_->Finish();
    } else if (run_.ok) {
      ClustersDoneFindPhrases(computer);
    }
  } catch (const std::bad_alloc&) {
    index_.Run().progress().Hide();
    throw Error(fmt::format("clusters of {}: out of memory {}", index_.Base().string(), smaller()));
  } catch (...) {
    index_.Run().progress().Hide();
    throw;
  }
  index_.Run().progress().Hide();
  computer_ = nullptr;
  // batch_results_ is set only in batch mode with more than one text.
  batch_results_ = settings_.batch && index_.Stats().Count() > 1;
  // Each in-memory list gets the text and token totals and is sorted; the streamed list below gets
  // only its shape settings.
  for (auto& l : temp_cluster_wordlists_) {
    l->SetTextTotal(static_cast<int32_t>(std::min<size_t>(index_.Stats().Count(), INT32_MAX)));
    l->SetTokenTotal(index_.TotalTokensInIndex());
    l->SetSortSettingsToDefault(true);
    l->DoASort();
    l->DoAnyFreqSorting();
    l->RecomputeTokens();
  }
  if (streamed_) {
    TOVWordList& l = streamed_->Shape();
    l.SetTextTotal(static_cast<int32_t>(std::min<size_t>(index_.Stats().Count(), INT32_MAX)));
    l.SetTokenTotal(index_.TotalTokensInIndex());
    l.SetSortSettingsToDefault(true);
    const bool any = streamed_->Count() > 0;
    holder.TakeStreamedWordList(std::move(streamed_));
    return Finished(holder, any);
  }
  // Batch lists stay in temp_cluster_wordlists_ for SaveTempClusterWordlists, and Finished is not
  // called for them.
  if (batch_results_) {
    bool any = false;
    for (const auto& l : temp_cluster_wordlists_) any = any || l->Count() > 0;
    return index_.Stats().Count() > 0 && any;
  }
  if (temp_cluster_wordlists_.empty()) throw Error("clusters went wrong");
  holder.TakeWordList(std::move(temp_cluster_wordlists_[0]));
  temp_cluster_wordlists_.clear();
  return Finished(holder, holder.WordList().Count() > 0);
}

// Counts the streamed list's entries when the holder has one, otherwise its in-memory list's.
size_t TClusterListMaker::EntriesMade(const T_WholeWordlistHolder& holder) const {
  return holder.StreamedWordList() != nullptr ? holder.StreamedWordList()->Count() : holder.WordList().Count();
}

bool TClusterListMaker::Finished(T_WholeWordlistHolder& holder, bool any) {
  CopyStats(index_.Stats(), holder.Stats());
  // With no texts in the statistics the result is false, and no notes are written.
  const bool result = holder.Stats().Count() > 0 && any;
  if (result) {
    holder.WriteStandardNotes(0, "clusters", ResF(Res::OVBasedOnNmanyFiles, holder.Stats().Count()));
    auto& notes = holder.MutableNotes();
    notes.push_back(std::string(ResourceString(Res::OVComputed)) + ": procedure = clusters");
    for (const auto& line : index_.DetailsOfCurrentSettings(true)) notes.push_back(line);
    notes.push_back(fmt::format("Index: {}", index_.Base().string()));
  }
  return result;
}

// Each non-empty list whose text exists becomes its own file, named after that text; the notes
// give the number of non-empty lists. The lists are moved out and then cleared, and with zip only
// the archive's path is returned.
std::vector<fs::path> TClusterListMaker::SaveTempClusterWordlists(SettingsStore& store, const fs::path& folder, bool zip) {
  std::vector<fs::path> saved;
  fs::create_directories(folder);
  std::set<std::string> taken;
  size_t lists = 0;
  for (const auto& l : temp_cluster_wordlists_) lists += l && l->Count() > 0 ? 1 : 0;
  for (size_t i = 0; i < temp_cluster_wordlists_.size(); ++i) {
    auto& l = temp_cluster_wordlists_[i];
    if (!l || l->Count() == 0 || i >= index_.Stats().Count()) continue;
    // A short-lived holder: the list of text i with that text's statistics as its only ones.
    T_WholeWordlistHolder one(store, &index_.Run());
    one.TakeWordList(std::move(l));
    const TOne_text_stats_rec& rec = index_.Stats().Entry(i).Data();
    one.Stats().AddFormatted(rec);
    one.Stats().SetOverall(rec);
    one.WriteStandardNotes(static_cast<int32_t>(i + 1), "clusters", ResF(Res::OVBasedOnNmanyFiles, lists));
    const std::string stem = fs::path(ToUtf8(index_.Stats().FullName(i))).stem().string() + " clusters";
    // The taken set keeps two texts with the same stem from getting the same file name.
    const fs::path name = UniqueFileName(folder, stem, ".lst", taken);
    taken.insert(name.filename().string());
    saved.push_back(one.SaveToFile(name));
  }
  temp_cluster_wordlists_.clear();
  if (zip && !saved.empty()) {
    const fs::path archive = folder / fmt::format("{} cluster lists.zip", folder.filename().string());
    ZipBatchResults(index_.Run(), archive, saved, std::string(kBatchZipComment), true);
    return {archive};
  }
  return saved;
}

}  // namespace orvel
