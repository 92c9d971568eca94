#include "index/relationships.h"

#include <algorithm>

#include <fmt/format.h>

#include "index/concordance.h"
#include "index/node_words.h"
#include "index/relationships_spool.h"
#include "index/relationships_stats.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/mapped_share.h"
#include "platform/runtime.h"
#include "shell/progress.h"

namespace orvel {

// ---------------------------------------------------------------------------------------------
// The collocates of one node

TIndexCollocatesPairedTree::TIndexCollocatesPairedTree(int32_t span)
    : width_(std::max(span, 1) + 1), table_(1024, 0) {}

void TIndexCollocatesPairedTree::Reset(uint32_t base, int64_t freq) {
  // Only the slots in use are cleared: most node words have few collocates.
  for (const Rec& r : recs_) table_[r.slot] = 0;
  recs_.clear();
  counts_.clear();
  base_word_type_number = base;
  word1_freq = freq;
}

void TIndexCollocatesPairedTree::Grow() {
  std::vector<uint32_t> bigger(table_.size() * 2, 0);
  table_.swap(bigger);
  const size_t mask = table_.size() - 1;
  for (size_t i = 0; i < recs_.size(); ++i) {
    size_t s = (recs_[i].type * 0x9E3779B1u) & mask;
    while (table_[s] != 0) s = (s + 1) & mask;
    table_[s] = static_cast<uint32_t>(i + 1);
    recs_[i].slot = s;
  }
}

void TIndexCollocatesPairedTree::Add(uint32_t type, int32_t file_number, int32_t d, int64_t pos, int64_t occurrence,
                                     int64_t node_pos) {
  if (d < 1 || d >= width_) return;
  const bool same = type == base_word_type_number;
  // The node's own word before it: when near, that occurrence was walked first and paired with
  // the next one near it, so there is nothing to take here.
  if (same && pos < node_pos) return;
  const size_t mask = table_.size() - 1;
  size_t s = (type * 0x9E3779B1u) & mask;
  for (;;) {
    const uint32_t v = table_[s];
    if (v == 0) break;
    Rec& r = recs_[v - 1];
    if (r.type == type) {
      // This occurrence has its partner of this type, or the token was taken by an earlier one
      // (tokens come in text order, so every taken token lies at or before the last one taken).
      if (r.occurrence == occurrence || pos <= r.last_pos) return;
      if (same && r.last_pos == node_pos) return;  // the node itself is an earlier one's partner
      r.occurrence = occurrence;
      r.last_pos = pos;
      if (r.file_number != file_number) {
        ++r.n_files;
        r.file_number = file_number;
      }
      ++counts_[(v - 1) * static_cast<size_t>(width_) + static_cast<size_t>(d)];
      return;
    }
    s = (s + 1) & mask;
  }
  recs_.push_back({type, file_number, 1, s, pos, occurrence});
  counts_.resize(counts_.size() + static_cast<size_t>(width_), 0);
  counts_[(recs_.size() - 1) * static_cast<size_t>(width_) + static_cast<size_t>(d)] = 1;
  table_[s] = static_cast<uint32_t>(recs_.size());
  if (recs_.size() * 2 > table_.size()) Grow();
}

void TIndexCollocatesPairedTree::DoInOrder(int64_t min_joint_freq,
                                           const std::function<void(const TIndexCollocatesPairedRec&)>& found) {
  std::vector<std::pair<uint32_t, size_t>> passing;
  std::vector<int64_t> joint(recs_.size(), 0);
  for (size_t i = 0; i < recs_.size(); ++i) {
    const int64_t* c = counts_.data() + i * static_cast<size_t>(width_);
    int64_t sum = 0;
    for (int32_t d = 1; d < width_; ++d) sum += c[d];
    joint[i] = sum;
    if (sum >= min_joint_freq) passing.emplace_back(recs_[i].type, i);
  }
  std::sort(passing.begin(), passing.end());
  for (const auto& [type, i] : passing) {
    TIndexCollocatesPairedRec r;
    r.word_type_number = type;
    r.file_number = recs_[i].file_number;
    r.n_files = recs_[i].n_files;
    r.joint_freq_over_span = joint[i];
    r.joint_freqs = std::span<const int64_t>(counts_.data() + i * static_cast<size_t>(width_),
                                             static_cast<size_t>(width_));
    found(r);
  }
}

// ---------------------------------------------------------------------------------------------
// Boundaries and settings lines

float RelationMaxPercent(const TWordlist_index_settings_rec& ix) {
  const int32_t v = TRelation_settings32::FromBytes(std::span<const uint8_t>(ix.bytes).subspan(
                                                       TWordlist_index_settings_rec::kRelation, TRelation_settings32::kSize),
                                                   "relationship settings")
                      .max_percent_x100;
  return v > 0 && v <= 10000 ? static_cast<float>(v) / 100.0f : 0.0f;
}

bool RelationshipBoundary(uint8_t feature, uint8_t stop_at) {
  if (feature & text_feature::kEndOfText) return true;
  switch (stop_at) {
    case 1: return feature != 0;
    case 2: return (feature & (text_feature::kSentenceEnd | text_feature::kParagraphEnd)) != 0;
    case 3:
    case 4:
    case 5: return (feature & text_feature::kParagraphEnd) != 0;
    default: return false;
  }
}

std::vector<std::string> RelationshipDetailsOfCurrentSettings(const TRelation_settings32& s, float max_percent) {
  static const char* const kStopAt[] = {"none", "any boundary", "sentence", "paragraph", "heading", "section"};
  static const char* const kFilter[] = {"ignore stoplist", "stoplist filters word 1", "stoplist filters word 2",
                                        "stoplist filters both"};
  std::vector<std::string> v;
  v.push_back(std::string("Numbers removed: ") + (s.omit_hash ? "yes" : "no"));
  v.push_back(fmt::format("Minimum joint frequency: {}", s.min_joint_freq));
  v.push_back(fmt::format("Minimum texts: {}", s.min_texts));
  v.push_back(fmt::format("Minimum word 2 frequency: {}", s.min_word2_freq));
  v.push_back(fmt::format("Maximum working percentage: {:.2f}", max_percent));
  if (s.omit_same_word) v.push_back("Omit if word1 = word2");
  v.push_back(s.left_and_right ? fmt::format("Span: {} to left and right", s.span)
                               : fmt::format("Span: {} to the right only", s.span));
  v.push_back(std::string("Numbers included: ") + (s.omit_hash ? "no" : "yes"));
  if (s.both_ways) v.push_back("Show pairs both ways");
  v.push_back(fmt::format("Stop at: {}", s.stop_at <= 5 ? kStopAt[s.stop_at] : "none"));
  v.push_back(fmt::format("Stop list: {}", s.stoplist_filter <= 3 ? kFilter[s.stoplist_filter] : kFilter[0]));
  v.push_back(s.any_threshold ? "OK if ANY of the minimum thresholds is reached"
                              : "Require ALL of the minimum thresholds");
  for (int i = 0; i < kRelationshipStatCount; ++i) {
    v.push_back(fmt::format("{}: minimum {}", RelationshipStatName(static_cast<TRelationshipStats>(i)),
                            s.min_thresholds[static_cast<size_t>(i)]));
  }
  if (s.recompute_tokens) v.push_back("Total tokens recomputed from the loaded words");
  return v;
}

// ---------------------------------------------------------------------------------------------
// The computation

namespace {

// The token records are read through the index's map. The chains jump all over the file, so the
// pages a walk has touched would stay in the process until they held the whole file (14 GB at
// 900 M tokens): they are held to three eighths of the memory budget (as much again goes to the
// spool's sort buffer, the rest to the index's words and a node word's collocates).
class MappedPages {
 public:
  MappedPages(std::span<const uint8_t> records, uint64_t budget)
      : share_(records, std::max<uint64_t>(budget / 8 * 3, SpillSettings::kLeastMemory / 4)) {}
  // One window read: every few dozen the pages held are measured.
  void Window() {
    if ((++windows_ & 0x3F) == 0) share_.Check();
  }
  void Drop() { share_.LetGo(); }

 private:
  MappedShare share_;
  uint64_t windows_ = 0;
};

class MIComputation {
 public:
  MIComputation(TIndexHandler& index, TRelationshipsList& list, const TStopWordSet* stop,
                TRelationshipsSpooledList* spool = nullptr)
      : index_(index), list_(list), stop_(stop != nullptr && !stop->Empty() ? stop : nullptr), spool_(spool) {}

  TMIOutcome Run(const std::vector<std::u16string>& selection);
  TMIOutcome RunQuery(std::u16string_view query);

 private:
  // Reads the settings and prepares the list; false when nothing more is to be done.
  void Start();
  void Prepare();
  void Finish();
  void OneNode(uint32_t node);
  // The window of one node occurrence (tokens `first` to `last`, the node's own), number `n`.
  void Window(uint32_t node, int64_t first, int64_t last, int64_t n);
  void Report(uint32_t node, int64_t node_freq);
  void MIIndexCollocateInfoAddToMIList(uint32_t node, const TIndexCollocatesPairedRec& r, int64_t node_freq);
  TTokensFileRec At(int64_t i) const {
    return TTokensFileRec::FromBytes(records_.data() + static_cast<size_t>(i) * index_file::kTokenRecSize);
  }
  bool Stopped(uint32_t type);

  TIndexHandler& index_;
  TRelationshipsList& list_;  // the entries, or only the settings of a spooled list
  const TStopWordSet* stop_;
  TRelationshipsSpooledList* spool_;  // where the pairs go when not into list_
  std::unique_ptr<MappedPages> pages_;
  TRelation_settings32 s_;
  std::span<const uint8_t> records_;
  int64_t tokens_ = 0;
  int64_t window_ = 0;
  std::vector<uint8_t> hash_types_;    // omit_hash: 1 for a type whose word holds "#"
  std::vector<uint8_t> stop_types_;    // 0 unknown, 1 not stopped, 2 stopped
  std::unique_ptr<TIndexCollocatesPairedTree> tree_;
  TMIOutcome out_;
  std::u16string query_word_;  // word 1 of a query's rows
};

void MIComputation::Start() {
  const auto& ix = index_.IndexSettings();
  const std::string path = index_.TokenOrderFilename().string();
  s_ = TRelation_settings32::FromBytes(
      std::span<const uint8_t>(ix.bytes).subspan(TWordlist_index_settings_rec::kRelation, TRelation_settings32::kSize),
      path + " (relationship settings)");
    index_.Run().progress().ClearBarsOnly();
  index_.Run().progress().ProgressShortMessage(std::string_view("reading the index"));

  list_.Clear();
  list_.SetTextFormat(index_.Unicode() ? kUtf16TextFormat : 1);
  list_.lcid = index_.TextSettings().lcid;
  list_.codepage = index_.TextSettings().ansi_codepage;
  list_.fSourceIndexFilename = FromUtf8(index_.Base().string());
}

void MIComputation::Prepare() {
  tokens_ = index_.TotalTokensInIndex();
  if (s_.recompute_tokens) {
    // The tokens of the words as loaded (the index's word list), not of the whole index.
    int64_t sum = 0;
    for (uint32_t t = 0; t < index_.AllTypes().size(); ++t) {
      if (index_.Loaded(t)) sum += index_.AllTypes()[t].freq;
    }
    tokens_ = sum;
  }
  out_.total_tokens = tokens_;
  window_ = RelationshipWindow(s_.span, s_.left_and_right);
  if (s_.omit_hash) {
    hash_types_.assign(index_.AllTypes().size(), 0);
    for (size_t t = 0; t < index_.AllTypes().size(); ++t) {
      hash_types_[t] = index_.AllTypes()[t].w.find(u'#') != std::u16string::npos ? 1 : 0;
    }
  }
  if (stop_ != nullptr && s_.stoplist_filter != 0) stop_types_.assign(index_.AllTypes().size(), 0);
  records_ = index_.MappedTokenRecords();
  pages_ = std::make_unique<MappedPages>(records_, index_.Run().spill().memory_bytes);
  tree_ = std::make_unique<TIndexCollocatesPairedTree>(s_.span);
  if (spool_ != nullptr) spool_->Start(index_, query_word_);
}

void MIComputation::Finish() {
  tree_.reset();
  if (pages_) pages_->Drop();
  if ((spool_ != nullptr ? spool_->Count() : list_.Count()) > 0) {
    index_.Run().progress().ProgressShortMessage(std::string_view("sorting"));
    // By word 1, then the most frequent pairs, then the most frequent second words (a spooled
    // list sorts its records by the same keys).
    list_.SetSortSettingsToDefault(true);
    list_.Set1Sort(0, rel_col::kWord1, true);
    list_.Set1Sort(1, rel_col::kJoint, false);
    list_.Set1Sort(2, rel_col::kFreq2, false);
    if (spool_ != nullptr) spool_->Finish();
    else list_.DoASort();
    out_.RelationshipsComputed = !out_.cancelled;
  }
  index_.Run().progress().ClearBarsOnly();
}

TMIOutcome MIComputation::Run(const std::vector<std::u16string>& selection) {
  Start();
  const auto& ix = index_.IndexSettings();
  TNodeWordSelection sel = TNodeWordSelection::FromIndexSettings(ix);
  if (const float p = RelationMaxPercent(ix); p > 0) sel.max_percent = p;
  sel.stop_words = stop_;
  sel.omit_hash = s_.omit_hash;
  if (!selection.empty()) {
    sel.process_selection = 1;
    sel.items_to_process = selection;
  }
  index_.Run().progress().ProgressLongMessage(std::string_view(selection.empty() ? "computing relationships (all words)"
                                                                    : "computing relationships (a selection)"));
  TNodeWords nodes = SelectNodeWords(index_, sel);
  out_.hash_number = nodes.hash_number;
  out_.node_words = static_cast<int64_t>(nodes.types.size());
  out_.left_out_by_share = std::move(nodes.left_out_by_share);
  out_.max_percent = sel.max_percent;
  list_.settings_details = RelationshipDetailsOfCurrentSettings(s_, sel.max_percent);
  if (nodes.cancelled || index_.Run().PanicState() > 0) {
    out_.cancelled = true;
    return out_;
  }
  Prepare();

  int32_t last_percent = -1;
  for (size_t k = 0; k < nodes.types.size(); ++k) {
    index_.Run().Yield();
    if (index_.Run().PanicState() > 0) {
      out_.cancelled = true;
      break;
    }
    const uint32_t node = nodes.types[k];
    const TIndexTypeRec& t = index_.AllTypes()[node];
    const auto percent = static_cast<int32_t>(k * 100 / nodes.types.size());
    if (percent != last_percent) {
      last_percent = percent;
      index_.Run().progress().ProgressShortMessage(t.w);
      index_.Run().progress().OverallPercent(percent);
    }
    if (LoggingOn()) LogF("relationships: {} ({})", ToUtf8(t.w), t.freq);
    OneNode(node);
  }
  Finish();
  return out_;
}

TMIOutcome MIComputation::RunQuery(std::u16string_view query) {
  Start();
  const auto words = TIndexHandler::PhraseWords(query);
  if (words.empty()) throw Error("an empty query has no collocates");
  float max_percent = TNodeWordSelection::FromIndexSettings(index_.IndexSettings()).max_percent;
  if (const float p = RelationMaxPercent(index_.IndexSettings()); p > 0) max_percent = p;
  out_.max_percent = max_percent;
  list_.settings_details = RelationshipDetailsOfCurrentSettings(s_, max_percent);
  list_.settings_details.insert(list_.settings_details.begin(), "Collocates of the query: " + ToUtf8(query));
  index_.Run().progress().ProgressLongMessage(std::string_view("computing the collocates of a query"));
  std::u16string joined;
  for (const auto& w : words) joined += (joined.empty() ? u"" : u" ") + w;
  query_word_ = joined;
  Prepare();
  // One word: the word as a node word, so its rows are the same as in the whole list.
  uint32_t node = kQueryNodeType;
  if (words.size() == 1) {
    const int64_t n = index_.WordNumberFromWord(words[0]);
    if (n >= 0) node = index_.HeadOf(static_cast<uint32_t>(n));
  }
  // The hits of the words, patterns or query-language query, each with the tokens it spans.
  const auto hits = QueryHits(index_, query);
  if (index_.Run().PanicState() >= 2) out_.cancelled = true;  // the look-up was stopped
  tree_->Reset(node, 0);
  int64_t n = 0, end = -1;
  for (const TQueryHit& hit : hits) {
    const TJumpTo& h = hit.at;
    if ((n & 4095) == 4095) {
      index_.Run().Yield();
      if (index_.Run().PanicState() > 0) {
        out_.cancelled = true;
        break;
      }
    }
    const int64_t first = h.token_place, last = first + hit.tokens - 1;
    if (first <= end || last >= index_.TotalTokensInIndex()) continue;  // inside the hit before
    if (At(first).file_number != At(last).file_number) continue;       // across two texts
    end = last;
    Window(node, first, last, n);
    ++n;
  }
  out_.occurrences = n;
  out_.node_words = n > 0 ? 1 : 0;
  tree_->word1_freq = n;
  if (n > 0 && !out_.cancelled) Report(node, n);
  Finish();
  return out_;
}

void MIComputation::OneNode(uint32_t node) {
  const TIndexTypeRec& t = index_.AllTypes()[node];
  const std::string path = index_.TokenOrderFilename().string();
  if (index_.ByLemma()) {
    // The occurrences of every form of the group, in token order, all as the head word.
    const int64_t freq = index_.FreqOf(node);
    tree_->Reset(node, freq);
    const auto places = index_.ListOfAllContextsToALemma(node);
    for (size_t n = 0; n < places.size(); ++n) {
      if ((n & 4095) == 4095) {
        index_.Run().Yield();
        if (index_.Run().PanicState() > 0) {
          out_.cancelled = true;
          break;
        }
      }
      Window(node, places[n].index_place, places[n].index_place, static_cast<int64_t>(n));
    }
    Report(node, freq);
    return;
  }
  tree_->Reset(node, t.freq);
  const bool left = s_.left_and_right;
  int64_t p = t.first_token_place;
  for (int64_t n = 0; p >= 0 && n < t.freq; ++n) {
    if ((n & 4095) == 4095) {
      index_.Run().Yield();
      if (index_.Run().PanicState() > 0) {
        out_.cancelled = true;
        break;
      }
      if (t.freq > 300) index_.Run().progress().ThisPercent(static_cast<int32_t>(n * 100 / t.freq));
    }
    if (p >= index_.TotalTokensInIndex()) {
      throw FileError(path, fmt::format("the chain of \"{}\" runs past the end (token {})", ToUtf8(t.w), p));
    }
    const TTokensFileRec here = At(p);
    if (here.Type() != node) {
      throw FileError(path, fmt::format("the chain of \"{}\" reaches token {} of another type", ToUtf8(t.w), p));
    }
    const int64_t ahead = here.next_known_token;
    if (ahead > p && ahead < index_.TotalTokensInIndex()) {
      // The next occurrence lies anywhere in the file: fetch its window while this one is counted.
      const uint8_t* at = records_.data() + static_cast<size_t>(ahead) * index_file::kTokenRecSize;
      __builtin_prefetch(at);
      __builtin_prefetch(at + 64);
      if (left && ahead >= 4) __builtin_prefetch(at - 64);
    }
    Window(node, p, p, n);
    const int64_t next = here.next_known_token;
    if (next >= 0 && next <= p) {
      throw FileError(path, fmt::format("the chain of \"{}\" loops at token {}", ToUtf8(t.w), p));
    }
    p = next;
  }
  index_.Run().progress().ThisPercent(0);
  Report(node, t.freq);
}

void MIComputation::Window(uint32_t node, int64_t first, int64_t last, int64_t n) {
  pages_->Window();
  const int32_t span = s_.span;
  const int32_t text = At(first).file_number;
  const bool omit_same = s_.omit_same_word;
  auto add = [&](uint32_t type, int32_t d, int64_t q) {
    if (omit_same && type == node) return;
    if (!hash_types_.empty() && hash_types_[type]) return;
    tree_->Add(type, text, d, q, n, first);
  };
  if (s_.left_and_right) {
    // Leftwards, each token's own boundary lies between it and the node. The window's tokens are
    // found walking away from the node and handed over in text order, as the pairing needs.
    int32_t reach = 0;
    for (int32_t d = 1; d <= span && first - d >= 0; ++d) {
      const TTokensFileRec r = At(first - d);
      if (r.file_number != text || RelationshipBoundary(r.Feature(), s_.stop_at)) break;
      reach = d;
    }
    for (int32_t d = reach; d >= 1; --d) add(index_.HeadOf(At(first - d).Type()), d, first - d);
  }
  // Rightwards, the boundary after the token before (the node's own first).
  const int64_t total = index_.TotalTokensInIndex();
  uint8_t before = At(last).Feature();
  for (int32_t d = 1; d <= span && last + d < total; ++d) {
    if (RelationshipBoundary(before, s_.stop_at)) break;
    const TTokensFileRec r = At(last + d);
    if (r.file_number != text) break;
    add(index_.HeadOf(r.Type()), d, last + d);
    before = r.Feature();
  }
}

void MIComputation::Report(uint32_t node, int64_t node_freq) {
  tree_->DoInOrder(std::max<int64_t>(1, s_.min_joint_freq), [&](const TIndexCollocatesPairedRec& r) {
    ++out_.pairs_counted;
    MIIndexCollocateInfoAddToMIList(node, r, node_freq);
  });
}

bool MIComputation::Stopped(uint32_t type) {
  uint8_t& v = stop_types_[type];
  if (v == 0) v = stop_->Holds(index_.AllTypes()[type].w) ? 2 : 1;
  return v == 2;
}

void MIComputation::MIIndexCollocateInfoAddToMIList(uint32_t node, const TIndexCollocatesPairedRec& r,
                                                    int64_t node_freq) {
  const TIndexTypeRec* t2 = index_.PointerFromWordType(r.word_type_number);
  if (t2 == nullptr) return;  // not loaded: below the minimum load frequency
  const bool phrase = node == kQueryNodeType;
  TMutualInfo_recFeb2016 d;
  int64_t best = 0;
  for (size_t g = 1; g < r.gaps().size(); ++g) {
    if (r.gaps()[g] > best) {
      best = r.gaps()[g];
      d.main_gap = static_cast<int32_t>(g);
    }
  }
  d.freq1 = node_freq;
  d.freq2 = index_.FreqOf(r.word_type_number);
  d.pair_texts = r.n_files;
  if (d.pair_texts < s_.min_texts || d.freq2 < s_.min_word2_freq) return;
  d.joint_freq = r.joint_freq_over_span;
  if (!stop_types_.empty()) {
    const bool stop1 = !phrase && Stopped(node), stop2 = Stopped(r.word_type_number);
    const uint8_t f = s_.stoplist_filter;
    if ((f == 1 && stop1) || (f == 2 && stop2) || (f == 3 && (stop1 || stop2))) {
      ++out_.stoplist_MI_words_found;
      return;
    }
  }
  d.type1 = node;
  d.type2 = r.word_type_number;
  d.total_tokens = tokens_;
  d.window = static_cast<int32_t>(window_);
  const auto stats = RelationshipStatistics({d.joint_freq, d.freq1, d.freq2, tokens_, window_});
  for (size_t i = 0; i < stats.size(); ++i) d.stats[i] = static_cast<float>(stats[i]);
  bool any = false, all = true;
  for (size_t i = 0; i < stats.size(); ++i) {
    const bool reached = d.stats[i] >= s_.min_thresholds[i];
    any = any || reached;
    all = all && reached;
  }
  if (s_.any_threshold ? !any : !all) return;
  if (spool_ != nullptr) {
    // The words are looked up again when the list is written.
    spool_->Add(d);
    if (s_.both_ways) {
      TMutualInfo_recFeb2016 swapped = d;
      std::swap(swapped.freq1, swapped.freq2);
      std::swap(swapped.type1, swapped.type2);
      const auto back = RelationshipStatistics({d.joint_freq, d.freq2, d.freq1, tokens_, window_});
      for (size_t i = 0; i < back.size(); ++i) swapped.stats[i] = static_cast<float>(back[i]);
      spool_->Add(swapped);
    }
    return;
  }
  d.word1 = phrase ? query_word_ : index_.AllTypes()[node].w;
  d.word2 = t2->w;
  if (LoggingOn()) {
    LogF("WORD {}: {} {} freq = {} {} joint = {} total tokens = {}", node, ToUtf8(d.word1), ToUtf8(d.word2), d.freq1,
         d.freq2, d.joint_freq, tokens_);
  }
  if (s_.both_ways) {
    // The swapped row gets the statistics of the swapped counts: the symmetric ones are the
    // same, the two conditional probabilities and Delta Ps trade places.
    TMutualInfo_recFeb2016 swapped = d;
    std::swap(swapped.freq1, swapped.freq2);
    std::swap(swapped.type1, swapped.type2);
    std::swap(swapped.word1, swapped.word2);
    const auto back = RelationshipStatistics({d.joint_freq, d.freq2, d.freq1, tokens_, window_});
    for (size_t i = 0; i < back.size(); ++i) swapped.stats[i] = static_cast<float>(back[i]);
    list_.Add(std::make_unique<TRelationshipEntry>(std::move(d)));
    list_.Add(std::make_unique<TRelationshipEntry>(std::move(swapped)));
  } else {
    list_.Add(std::make_unique<TRelationshipEntry>(std::move(d)));
  }
}

}  // namespace

TMIOutcome ComputeMIAssociation(TIndexHandler& index, TRelationshipsList& list, const TStopWordSet* stop,
                                const std::vector<std::u16string>& selection) {
  MIComputation c(index, list, stop);
  return c.Run(selection);
}

TMIOutcome ComputeQueryCollocates(TIndexHandler& index, TRelationshipsList& list, std::u16string_view query,
                                  const TStopWordSet* stop) {
  MIComputation c(index, list, stop);
  return c.RunQuery(query);
}

TMIOutcome ComputeMIAssociation(TIndexHandler& index, TRelationshipsSpooledList& list, const TStopWordSet* stop,
                                const std::vector<std::u16string>& selection) {
  MIComputation c(index, list.Header(), stop, &list);
  return c.Run(selection);
}

TMIOutcome ComputeQueryCollocates(TIndexHandler& index, TRelationshipsSpooledList& list, std::u16string_view query,
                                  const TStopWordSet* stop) {
  MIComputation c(index, list.Header(), stop, &list);
  return c.RunQuery(query);
}

}  // namespace orvel
