#include "index/clusters.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "index/index_handler.h"
#include "ovm/stats_list.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "text/chosen_files.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {

TClusterSettings TClusterSettings::FromIndexSettings(const TWordlist_index_settings_rec& s) {
  TClusterSettings c;
  c.min_size = std::clamp(s.I32(s.kMinClusterSize), 1, kMaxClusterWords);
  c.max_size = std::clamp(s.I32(s.kMaxClusterSize), c.min_size, kMaxClusterWords);
  c.min_freq = std::max(1, s.I32(s.kMinClusterFreq));
  c.min_texts = std::max(1, s.I32(s.kClusterMinTexts));
  c.max_seconds = std::max(0, s.I32(s.kMaxSeconds));
  c.stop_at = s.U8(s.kStopAt);
  c.dispersion = s.U8(s.kStorePositions) != 0;
  c.batch = s.U8(s.kBatchClusters) != 0;
  return c;
}

void ApplyClusterSettings(const TClusterStoreSettings& c, TWordlist_index_settings_rec& s) {
  s.SetI32(s.kMinClusterSize, c.min_size);
  s.SetI32(s.kMaxClusterSize, std::max(c.min_size, c.max_size));
  s.SetI32(s.kMinClusterFreq, c.min_freq);
  s.SetI32(s.kClusterMinTexts, c.min_texts);
  s.SetF32(s.kMaxFreqPercent, static_cast<float>(c.max_percent_x100) / 100.0f);
  s.SetU8(s.kStopAt, c.stop_at);
  s.SetU8(s.kOmitHash, c.omit_hash ? 1 : 0);
  s.SetI32(s.kMaxSeconds, c.max_seconds);
  s.SetU8(s.kOmitPhraseFrames, c.phrase_frames ? 0 : 1);
  s.SetU8(s.kStorePositions, c.dispersion ? 1 : 0);
  s.SetU8(s.kUseStopList, c.use_stop_list ? 1 : 0);
  s.SetU8(s.kDropStopClusters, c.drop_stop_clusters ? 1 : 0);
  s.SetU8(s.kBatchClusters, c.batch ? 1 : 0);
}

bool BoundaryFollows(uint8_t feature, uint8_t stop_at) {
  if (feature & text_feature::kEndOfText) return true;
  if (feature == 0) return false;
  switch (stop_at) {
    case 1:
      return true;
    case 2:
      return (feature & (text_feature::kSentenceEnd | text_feature::kParagraphEnd)) != 0;
    case 3:
    case 4:
    case 5:
      return (feature & text_feature::kParagraphEnd) != 0;
    default:
      return false;
  }
}

namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

uint64_t HashOf(uint32_t tree, const uint32_t* w, size_t n) {
  uint64_t h = Mix(0x12345, tree);
  for (size_t i = 0; i < n; ++i) h = Mix(h, w[i]);
  return h ^ (h >> 29);
}

// Shorter sequences first, then element by element as numbers.
bool PatternLess(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// The counts of one node word: an open-addressing table of sequences (with the tree they belong
// to), their words back to back in one array and their positions in a chained array.
struct TClusterComputer::Table {
  struct Entry {
    uint64_t hash;
    uint32_t key_off;
    uint32_t len;
    uint32_t tree;
    int32_t file;
    int64_t freq;
    int64_t n_files;
    int64_t first_hit, last_hit;
  };
  struct Hit {
    int32_t text;
    int32_t pos;
    int64_t next;
  };
  std::vector<uint32_t> slots;  // 1 + entry index; 0 empty
  size_t mask = 0;
  std::vector<Entry> entries;
  std::vector<uint32_t> keys;
  std::vector<Hit> hits;

  void Reset(size_t expected) {
    size_t size = 1024;
    while (size < expected * 2) size *= 2;
    // A table much larger than needed is given back, so one frequent word does not leave the
    // memory of its table behind.
    if (slots.size() < size || slots.size() > size * 8) {
      std::vector<uint32_t>(size, 0).swap(slots);
    } else {
      std::fill(slots.begin(), slots.end(), 0);
    }
    mask = slots.size() - 1;
    entries.clear();
    keys.clear();
    hits.clear();
    if (entries.capacity() > expected * 8 + 4096) {
      std::vector<Entry>().swap(entries);
      std::vector<uint32_t>().swap(keys);
      std::vector<Hit>().swap(hits);
    }
  }
  void Grow() {
    std::vector<uint32_t>(slots.size() * 2, 0).swap(slots);
    mask = slots.size() - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      size_t at = entries[i].hash & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = static_cast<uint32_t>(i + 1);
    }
  }
  void Add(uint32_t tree, const uint32_t* w, uint32_t n, int32_t file, int32_t pos, bool with_hits) {
    const uint64_t h = HashOf(tree, w, n);
    size_t at = h & mask;
    Entry* e = nullptr;
    while (slots[at] != 0) {
      Entry& c = entries[slots[at] - 1];
      if (c.hash == h && c.len == n && c.tree == tree && std::memcmp(keys.data() + c.key_off, w, n * 4) == 0) {
        e = &c;
        break;
      }
      at = (at + 1) & mask;
    }
    if (e != nullptr) {
      ++e->freq;
      if (e->file != file) {
        ++e->n_files;
        e->file = file;
      }
    } else {
      if (entries.size() >= UINT32_MAX - 1 || keys.size() + n >= UINT32_MAX) {
        throw Error("clusters: too many sequences for one node word");
      }
      entries.push_back(Entry{h, static_cast<uint32_t>(keys.size()), n, tree, file, 1, 1, -1, -1});
      keys.insert(keys.end(), w, w + n);
      slots[at] = static_cast<uint32_t>(entries.size());
      e = &entries.back();
      if (entries.size() * 2 > slots.size()) {
        Grow();
        e = &entries.back();
      }
    }
    if (with_hits) {
      const auto k = static_cast<int64_t>(hits.size());
      hits.push_back(Hit{file, pos, -1});
      if (e->last_hit >= 0) {
        hits[static_cast<size_t>(e->last_hit)].next = k;
      } else {
        e->first_hit = k;
      }
      e->last_hit = k;
    }
  }
};

TClusterComputer::TClusterComputer(TIndexHandler& index, TClusterSettings settings, TNodeWordSelection selection)
    : index_(index), settings_(settings), selection_(std::move(selection)), table_(std::make_unique<Table>()) {
  settings_.min_size = std::clamp(settings_.min_size, 1, kMaxClusterWords);
  settings_.max_size = std::clamp(settings_.max_size, settings_.min_size, kMaxClusterWords);
}

TClusterComputer::~TClusterComputer() = default;

TClusterRun TClusterComputer::Compute(const OnCluster& on_cluster) {
  TClusterRun run;
    index_.Run().progress().ClearBarsOnly();
  total_ = index_.TotalTokensInIndex();
  trees_ = settings_.batch ? std::max<size_t>(1, index_.Stats().Count()) : 1;
  index_.Run().progress().ProgressLongMessage(std::string_view("Computing clusters"));
  const TNodeWords nodes = SelectNodeWords(index_, selection_);
  run.hash_number = nodes.hash_number;
  if (nodes.cancelled) {
    run.cancelled = true;
    return run;
  }
  run.node_words = static_cast<int64_t>(nodes.types.size());
  ReadTokens(nodes.types);
  for (size_t k = 0; k < nodes.types.size(); ++k) {
    if (index_.Run().PanicState() > 0) {
      run.cancelled = true;
      break;
    }
    const auto& t = index_.AllTypes()[nodes.types[k]];
    index_.Run().progress().ProgressShortMessageOutOf(t.w, static_cast<int64_t>(k + 1), static_cast<int64_t>(nodes.types.size()));
    index_.Run().progress().OverallPercent(static_cast<int32_t>(k * 100 / nodes.types.size()));
    WalkNodeWord(nodes.types[k], on_cluster, run);
  }
  table_ = std::make_unique<Table>();  // give the memory back
  std::vector<uint32_t>().swap(occurrences_);
  if (!keep_tokens_) ReleaseTokens();
  index_.Run().progress().ClearBarsOnly();
  run.ok = !run.cancelled;
  return run;
}

std::vector<int64_t> TClusterComputer::TokensPerText(size_t texts) const {
  std::vector<int64_t> out(texts, 0);
  for (size_t k = 0; k < text_runs_.size(); ++k) {
    const int32_t text = text_runs_[k].second;
    const int64_t end = k + 1 < text_runs_.size() ? text_runs_[k + 1].first : total_;
    if (text >= 1 && static_cast<size_t>(text) <= texts) out[static_cast<size_t>(text - 1)] += end - text_runs_[k].first;
  }
  return out;
}

void TClusterComputer::ReleaseTokens() {
  std::vector<uint32_t>().swap(words_);
  std::vector<int32_t>().swap(positions_);
}

void TClusterComputer::CountFrames(std::vector<TFrameCount>& frames, const TClusterDispersion* dispersion) {
  if (frames.empty() || words_.empty()) return;
  // The frames in an open-addressing table sized by what is kept: only the candidates.
  size_t size = 1024;
  while (size < frames.size() * 2) size *= 2;
  std::vector<uint32_t> slots(size, 0);
  const size_t mask = size - 1;
  std::vector<uint64_t> hashes(frames.size());
  // Which gap positions occur for each length, and which words start a frame.
  std::array<std::vector<uint32_t>, kMaxClusterWords + 1> gaps;
  std::vector<bool> starts(index_.AllTypes().size(), false);
  size_t longest = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& p = frames[i].pattern;
    if (p.size() < 3 || p.size() > static_cast<size_t>(kMaxClusterWords)) continue;
    hashes[i] = HashOf(0, p.data(), p.size());
    size_t at = hashes[i] & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(i + 1);
    const auto g = static_cast<uint32_t>(std::find(p.begin(), p.end(), kGapType) - p.begin());
    if (std::find(gaps[p.size()].begin(), gaps[p.size()].end(), g) == gaps[p.size()].end()) gaps[p.size()].push_back(g);
    if (p[0] < starts.size()) starts[p[0]] = true;
    longest = std::max(longest, p.size());
    frames[i].freq = frames[i].n_texts = 0;
    frames[i].text_counts.clear();
    frames[i].divisions.assign(dispersion ? dispersion->Divisions() : 0, 0);
  }
  const bool by_division = dispersion != nullptr && !positions_.empty();
  size_t run = 0;  // the text run of the current start
  uint32_t key[kMaxClusterWords];
  for (int64_t start = 0; start < total_; ++start) {
    if ((start & 0xFFFFF) == 0) {
      index_.Run().Yield();
      if (index_.Run().PanicState() > 0) return;
      index_.Run().progress().ThisPercent(static_cast<int32_t>(start * 100 / total_));
    }
    const uint32_t first = words_[static_cast<size_t>(start)] & index_file::kTypeMask;
    if (first >= starts.size() || !starts[first]) continue;
    while (run + 1 < text_runs_.size() && text_runs_[run + 1].first <= start) ++run;
    const int32_t text = text_runs_.empty() ? 0 : text_runs_[run].second;
    const int64_t next_text = run + 1 < text_runs_.size() ? text_runs_[run + 1].first : total_;
    const int64_t avail = std::min<int64_t>(static_cast<int64_t>(longest), next_text - start);
    for (int64_t k = 0; k < avail; ++k) key[k] = words_[static_cast<size_t>(start + k)] & index_file::kTypeMask;
    for (int64_t n = 2; n <= avail; ++n) {
      // A frame may end at a boundary but not cross one, as a cluster.
      if (BoundaryFollows(static_cast<uint8_t>(words_[static_cast<size_t>(start + n - 2)] >> 28), settings_.stop_at)) break;
      if (n < 3) continue;
      for (uint32_t g : gaps[static_cast<size_t>(n)]) {
        const uint32_t kept = key[g];
        key[g] = kGapType;
        const uint64_t h = HashOf(0, key, static_cast<size_t>(n));
        size_t at = h & mask;
        while (slots[at] != 0) {
          const size_t i = slots[at] - 1;
          const auto& p = frames[i].pattern;
          if (hashes[i] == h && p.size() == static_cast<size_t>(n) && std::equal(p.begin(), p.end(), key)) {
            TFrameCount& f = frames[i];
            ++f.freq;
            if (f.text_counts.empty() || f.text_counts.back().first != text) {
              f.text_counts.emplace_back(text, 0);
              ++f.n_texts;
            }
            ++f.text_counts.back().second;
            if (by_division) {
              const size_t d = dispersion->DivisionOf(text, positions_[static_cast<size_t>(start)]);
              if (d < f.divisions.size()) ++f.divisions[d];
            }
            break;
          }
          at = (at + 1) & mask;
        }
        key[g] = kept;
      }
    }
  }
  index_.Run().progress().ThisPercent(0);
}

void TClusterComputer::WalkNodeWord(uint32_t type, const OnCluster& on_cluster, TClusterRun& run) {
  const TIndexTypeRec& t = index_.AllTypes()[type];
  const bool windows = selection_.process_selection != 0;
  const int64_t sizes = settings_.max_size - settings_.min_size + 1;
  table_->Reset(static_cast<size_t>(std::min<int64_t>(index_.FreqOf(type), 1 << 24) * sizes *
                                    (windows ? settings_.max_size : 1)));
  const auto started = std::chrono::steady_clock::now();
  const int32_t slot = node_slot_[type];
  const uint32_t* occ = occurrences_.data() + occ_start_[static_cast<size_t>(slot)];
  const int64_t n_occ = occ_start_[static_cast<size_t>(slot) + 1] - occ_start_[static_cast<size_t>(slot)];
  int32_t last_percent = -1;
  constexpr int64_t kAhead = 16;  // places fetched ahead, so their cache misses overlap
  for (int64_t done = 0; done < n_occ; ++done) {
    if (done + kAhead < n_occ) {
      const uint32_t ahead = occ[done + kAhead];
      __builtin_prefetch(words_.data() + ahead);
      if (!positions_.empty()) __builtin_prefetch(positions_.data() + ahead);
    }
    const int64_t p = occ[done];
    if (windows) {
      for (int64_t s = std::max<int64_t>(0, p - settings_.max_size + 1); s <= p; ++s) CountAt(s, p, type);
    } else {
      CountAt(p, p, type);
    }
    if ((done & 0xFFF) == 0xFFF) {
      index_.Run().Yield();
      if (index_.Run().PanicState() > 0) break;
      if (t.freq > 300) {
        const auto percent = static_cast<int32_t>(done * 100 / n_occ);
        if (percent != last_percent) index_.Run().progress().ThisPercent(last_percent = percent);
      }
    }
    if (settings_.max_seconds > 0 && (done & 0xFF) == 0xFF &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(settings_.max_seconds)) {
      ++run.words_cut_short;
      break;
    }
  }
  index_.Run().progress().ThisPercent(0);
  // The passing sequences, in order.
  Table& tb = *table_;
  std::vector<uint32_t> pass;
  for (size_t i = 0; i < tb.entries.size(); ++i) {
    const auto& e = tb.entries[i];
    run.most_frequent_cluster = std::max(run.most_frequent_cluster, e.freq);
    if (e.freq >= settings_.min_freq && e.n_files >= settings_.min_texts) pass.push_back(static_cast<uint32_t>(i));
  }
  auto words = [&](const Table::Entry& e) { return std::span<const uint32_t>(tb.keys.data() + e.key_off, e.len); };
  std::sort(pass.begin(), pass.end(), [&](uint32_t a, uint32_t b) {
    const auto& x = tb.entries[a];
    const auto& y = tb.entries[b];
    if (x.tree != y.tree) return x.tree < y.tree;
    return PatternLess(words(x), words(y));
  });
  TNeighbourRec rec;
  for (uint32_t i : pass) {
    const auto& e = tb.entries[i];
    rec.neighbour_n_files = e.n_files;
    rec.file_number = e.file;
    rec.freq = e.freq;
    const auto w = words(e);
    rec.neighbours.assign(w.begin(), w.end());
    rec.hits_info.clear();
    for (int64_t h = e.first_hit; h >= 0; h = tb.hits[static_cast<size_t>(h)].next) {
      const auto& hit = tb.hits[static_cast<size_t>(h)];
      rec.hits_info.emplace_back(hit.text, static_cast<int64_t>(static_cast<uint32_t>(hit.pos)));
    }
    ++run.clusters;
    on_cluster(TClusterReport{&t, trees_, e.tree, &rec});
  }
}

void TClusterComputer::ReadTokens(const std::vector<uint32_t>& node_types) {
  const std::span<const uint8_t> map = index_.MappedTokenRecords();
  const size_t n = static_cast<size_t>(total_);
  const size_t types = index_.AllTypes().size();
  node_slot_.assign(types, -1);
  for (size_t k = 0; k < node_types.size(); ++k) node_slot_[node_types[k]] = static_cast<int32_t>(k);
  words_.resize(n);
  if (settings_.dispersion) positions_.resize(n);
  text_runs_.clear();
  std::vector<int64_t> counts(node_types.size() + 1, 0);
  const std::string path = index_.TokenOrderFilename().string();
  for (size_t i = 0; i < n; ++i) {
    const TTokensFileRec r = TTokensFileRec::FromBytes(map.data() + i * index_file::kTokenRecSize);
    // By lemma every form stands as its head word, so clusters count the forms together.
    words_[i] = (r.word_type_number & ~index_file::kTypeMask) | index_.HeadOf(r.Type());
    if (!positions_.empty()) positions_[i] = r.file_byte_position;
    if (text_runs_.empty() || text_runs_.back().second != r.file_number) text_runs_.emplace_back(i, r.file_number);
    if (r.Type() >= types) throw FileError(path, fmt::format("token {} has type {}, beyond the {} types", i, r.Type(), types));
    const uint32_t type = words_[i] & index_file::kTypeMask;
    if (node_slot_[type] >= 0) ++counts[static_cast<size_t>(node_slot_[type]) + 1];
    if ((i & 0xFFFFF) == 0) index_.Run().Yield();
  }
  // Every node word's places in token order, in one array.
  occ_start_.assign(node_types.size() + 1, 0);
  for (size_t k = 0; k < node_types.size(); ++k) occ_start_[k + 1] = occ_start_[k] + counts[k + 1];
  occurrences_.resize(static_cast<size_t>(occ_start_.back()));
  std::vector<int64_t> fill(occ_start_.begin(), occ_start_.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = node_slot_[words_[i] & index_file::kTypeMask];
    if (k >= 0) occurrences_[static_cast<size_t>(fill[static_cast<size_t>(k)]++)] = static_cast<uint32_t>(i);
  }
  // The mapped pages are not needed any more: they leave this process's memory (the system
  // keeps them cached).
  if (!map.empty()) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<uintptr_t>(map.data()) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<uintptr_t>(map.data() + map.size())) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
}

int32_t TClusterComputer::TextOf(int64_t token) const {
  auto it = std::upper_bound(text_runs_.begin(), text_runs_.end(), token,
                             [](int64_t t, const std::pair<int64_t, int32_t>& r) { return t < r.first; });
  if (it == text_runs_.begin()) {
    next_text_start_ = text_runs_.empty() ? total_ : it->first;
    return 0;
  }
  next_text_start_ = it == text_runs_.end() ? total_ : it->first;
  return std::prev(it)->second;
}

void TClusterComputer::CountAt(int64_t start, int64_t occurrence, uint32_t node_type) {
  // The records from `start`: as many as there are, up to the longest size; a window that runs
  // past the last token holds fewer (the last token ends its text, so nothing is lost).
  const int64_t avail = std::min<int64_t>(settings_.max_size, total_ - start);
  if (avail <= 0) return;
  uint32_t w[kMaxClusterWords];
  bool boundary[kMaxClusterWords];
  const uint32_t* base = words_.data() + start;
  for (int64_t k = 0; k < avail; ++k) {
    w[k] = base[k] & index_file::kTypeMask;
    boundary[k] = BoundaryFollows(static_cast<uint8_t>(base[k] >> 28), settings_.stop_at);
  }
  // In a window, the sequence is counted from the node word's first place in it only, so a
  // sequence holding the node word twice is not counted twice.
  const int64_t at = occurrence - start;
  for (int64_t k = 0; k < at; ++k)
    if (w[k] == node_type) return;
  const int32_t text = TextOf(start);
  uint32_t tree = 0;
  if (settings_.batch) {
    if (text < 1 || static_cast<size_t>(text) > trees_) {
      throw Error(fmt::format("AddNGram cluster problem: token {} belongs to text {} of {}", start, text, trees_));
    }
    tree = static_cast<uint32_t>(text - 1);
  }
  int32_t first_pos = 0;
  if (settings_.dispersion) first_pos = positions_[static_cast<size_t>(start)];
  bool crossed = false;
  for (int64_t n = 1; n <= avail && n <= settings_.max_size; ++n) {
    // A cluster may end at a boundary but not cross one.
    if (n >= 2 && boundary[n - 2]) crossed = true;
    if (crossed) break;
    // A text ends with its end-of-text mark, so a sequence that reached another text has
    // crossed a boundary above; a damaged index without the mark is held to its texts here.
    if (n >= 2 && start + n - 1 >= next_text_start_) break;
    if (n < settings_.min_size || n - 1 < at) continue;
    table_->Add(tree, w, static_cast<uint32_t>(n), text, first_pos, settings_.dispersion);
  }
}

TClusterDispersion::TClusterDispersion(const TOVStatsList& stats, int32_t divisions)
    : ends_(ByteDivisionEnds(static_cast<int64_t>(stats.Overall().file_size), std::max(1, divisions))),
      starts_(stats.Count() + 1, 0),
      counts_(ends_.size(), 0) {
  for (size_t k = 0; k < stats.Count(); ++k)
    starts_[k + 1] = starts_[k] + static_cast<int64_t>(stats.Entry(k).Data().file_size);
}

size_t TClusterDispersion::DivisionOf(int32_t text, int64_t pos) const {
  if (text < 1 || static_cast<size_t>(text) >= starts_.size()) return ends_.size();
  const int64_t at = starts_[static_cast<size_t>(text - 1)] + pos;
  return static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), at) - ends_.begin());
}

double TClusterDispersion::Of(const TNeighbourRec& rec) const {
  if (rec.hits_info.empty() || ends_.empty()) return 0;
  std::fill(counts_.begin(), counts_.end(), 0);
  for (const auto& [text, pos] : rec.hits_info) {
    if (text < 1 || static_cast<size_t>(text) >= starts_.size()) continue;
    const int64_t at = starts_[static_cast<size_t>(text - 1)] + pos;
    const auto k = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), at) - ends_.begin());
    if (k < counts_.size()) ++counts_[k];
  }
  return JuillandD(counts_);
}

double ClusterDispersion(const TOVStatsList& stats, const TNeighbourRec& rec, int32_t divisions) {
  return TClusterDispersion(stats, divisions).Of(rec);
}

// ---------------------------------------------------------------------------------------------
// Phrase frames

void TGappedComb::Generate(std::span<const uint32_t> pattern) {
  combis.clear();
  const size_t len = pattern.size();
  if (len < 3) return;
  for (size_t w = len; w >= 3; --w) {
    for (size_t g = 1; g < w; ++g) {
      for (size_t s = 0; s + w <= len; ++s) {
        std::vector<uint32_t> c(pattern.begin() + static_cast<ptrdiff_t>(s),
                                pattern.begin() + static_cast<ptrdiff_t>(s + w));
        c[g] = kGapType;
        combis.push_back(std::move(c));
      }
    }
  }
}

int64_t GappedCombinations(size_t length) {
  int64_t n = 0;
  for (size_t w = 3; w <= length; ++w) n += static_cast<int64_t>((w - 1) * (length - w + 1));
  return n;
}

void TPhraseFramesList::Clear() {
  words_.clear();
  entries_.clear();
  combinations_ = 0;
}

void TPhraseFramesList::AddANeighbourRec(size_t entry, const TNeighbourRec& rec) {
  combinations_ += GappedCombinations(rec.neighbours.size());
  if (combinations_ > budget_) {
    throw FrameBudgetError(fmt::format(
        "phrase frames: the first {} clusters already give more than {} gapped combinations, more than "
        "memory allows",
        entries_.size() + 1, budget_));
  }
  entries_.push_back(Stored{entry, words_.size(), static_cast<uint32_t>(rec.neighbours.size()), rec.freq});
  words_.insert(words_.end(), rec.neighbours.begin(), rec.neighbours.end());
}

std::vector<TPhraseFramesList::Frame> TPhraseFramesList::PhraseFrames(RunContext* run) const {
  // Every combination of every stored cluster, counted in a hash table keyed by its words.
  struct Counted {
    uint64_t hash;
    uint32_t off, len;
    int64_t freq;
    int32_t first_link, last_link;
    uint32_t links;
  };
  struct Link {
    uint32_t entry;
    int32_t next;
  };
  std::vector<Counted> counted;
  std::vector<uint32_t> keys;
  std::vector<Link> links;
  std::vector<uint32_t> slots(1024, 0);
  size_t mask = slots.size() - 1;
  auto grow = [&] {
    std::vector<uint32_t>(slots.size() * 2, 0).swap(slots);
    mask = slots.size() - 1;
    for (size_t i = 0; i < counted.size(); ++i) {
      size_t at = counted[i].hash & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = static_cast<uint32_t>(i + 1);
    }
  };
  TGappedComb comb;
  std::vector<uint32_t> seen;  // frames this cluster has already given
  int32_t last_percent = -1;
  for (size_t k = 0; k < entries_.size(); ++k) {
    const Stored& st = entries_[k];
    if ((k & 0xFFF) == 0 && run != nullptr) {
      run->Yield();
      if (run->PanicState() > 1) break;
      const auto percent = static_cast<int32_t>(k * 100 / entries_.size());
      if (percent != last_percent) run->progress().ThisPercent(last_percent = percent);
    }
    comb.Generate(std::span<const uint32_t>(words_.data() + st.offset, st.length));
    seen.clear();
    for (const auto& c : comb.combis) {
      const uint64_t h = HashOf(0, c.data(), c.size());
      size_t at = h & mask;
      uint32_t found = 0;
      while (slots[at] != 0) {
        const Counted& x = counted[slots[at] - 1];
        if (x.hash == h && x.len == c.size() && std::memcmp(keys.data() + x.off, c.data(), c.size() * 4) == 0) {
          found = slots[at];
          break;
        }
        at = (at + 1) & mask;
      }
      if (found == 0) {
        counted.push_back(Counted{h, static_cast<uint32_t>(keys.size()), static_cast<uint32_t>(c.size()), 0, -1, -1, 0});
        keys.insert(keys.end(), c.begin(), c.end());
        slots[at] = found = static_cast<uint32_t>(counted.size());
        if (counted.size() * 2 > slots.size()) grow();
      }
      // One cluster can give the same frame twice ("a b a b": "a * a" at two starts); it is
      // linked and counted once.
      if (std::find(seen.begin(), seen.end(), found) != seen.end()) continue;
      seen.push_back(found);
      Counted& x = counted[found - 1];
      x.freq += st.freq;
      ++x.links;
      if (links.size() >= INT32_MAX || st.entry > UINT32_MAX) throw Error("phrase frames: too many clusters");
      links.push_back(Link{static_cast<uint32_t>(st.entry), -1});
      const auto li = static_cast<int32_t>(links.size() - 1);
      if (x.last_link >= 0) {
        links[static_cast<size_t>(x.last_link)].next = li;
      } else {
        x.first_link = li;
      }
      x.last_link = li;
    }
  }
  std::vector<Frame> out;
  for (const auto& x : counted) {
    if (x.links < 2) continue;
    Frame f;
    f.pattern.assign(keys.begin() + x.off, keys.begin() + x.off + x.len);
    f.frequency = x.freq;
    for (int32_t l = x.first_link; l >= 0; l = links[static_cast<size_t>(l)].next)
      f.linked.push_back(links[static_cast<size_t>(l)].entry);
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(), [](const Frame& a, const Frame& b) { return PatternLess(a.pattern, b.pattern); });
  if (run != nullptr) run->progress().ThisPercent(0);
  return out;
}

}  // namespace orvel
