/*
 * Counts the word sequences (clusters) that run through each selected node word in the index's
 * mapped token records, and the gapped phrase frames built from them. Compute maps and checks the
 * tokens once, recording where each text's run starts. It then follows each node word's occurrence
 * chain and counts every sequence through it in a hash table, which spills to a sorted temporary
 * file when over its budget. The sequences that pass the minimum frequency and texts go to a
 * callback, sorted by tree, length and words. TPhraseFramesList merges equal gapped combinations
 * of reported clusters into frames, and CountFrames recounts chosen frames over all tokens using
 * the same text runs.
 */
#include "index/clusters.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "index/index_handler.h"
#include "ovm/stats_list.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/mapped_share.h"
#include "platform/runtime.h"
#include "platform/spill_records.h"
#include "shell/progress.h"
#include "text/chosen_files.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {

// Reads the cluster settings from the stored record and forces them into range. Sizes go between 1
// and kMaxClusterWords, with the longest at least the shortest (a stored 5..3 gives 5..5).
// Frequency and texts become at least 1, and a negative time limit becomes 0, which WalkNodeWord
// treats as no limit.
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

// Writes the settings the other way. The stored maximum size is raised to the minimum when lower,
// the percentage kept times 100 becomes a float (250 is stored as 2.5), and phrase frames are
// stored as an omit flag, so that bool is inverted.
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

// Whether the feature bits after a token end a cluster under the stop_at choice. An end-of-text
// bit always does, and a token with no bits never does. Otherwise 1 stops at any bit, 2 at a
// sentence or paragraph end, 3 to 5 at a paragraph end, and any other value only at the end of
// text.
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

// Mixes one number into a running 64-bit hash. It only spreads keys over the open-addressing
// tables: both tables compare the words themselves before taking a match.
uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

// The tree is hashed in first, so the same words in two texts' trees (batch mode) get different
// keys. The final shift folds high bits into the low ones the table masks use.
uint64_t HashOf(uint32_t tree, const uint32_t* w, size_t n) {
  uint64_t h = Mix(0x12345, tree);
  for (size_t i = 0; i < n; ++i) h = Mix(h, w[i]);
  return h ^ (h >> 29);
}

// Shorter sequences first, then element by element as numbers.
bool PatternLess(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  // The order clusters are handed over in; FrameKey and the spill keys encode the same order as
  // bytes.
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// The counts of one node word: an open-addressing table of sequences (with the tree they belong
// to), their words back to back in one array and their positions in a chained array.
struct TClusterComputer::Table {
  // One distinct sequence. Its words are keys[key_off .. key_off + len), and first_hit and
  // last_hit are the ends of its chain in hits (-1 while it has none).
  struct Entry {
    uint64_t hash;
    uint32_t key_off;
    uint32_t len;
    uint32_t tree;
    int32_t file;        // text of the last occurrence
    int32_t first_file;  // text of the first
    int32_t n_files;     // texts (one more each time the text changes)
    int64_t freq;
    int64_t first_hit, last_hit;
  };
  // One occurrence: its text, the position PositionAt read for the window's first token, and the
  // index of the same sequence's next hit (-1 at the end).
  struct Hit {
    int32_t text;
    int32_t pos;
    int64_t next;
  };
  std::vector<uint32_t> slots;  // 1 + entry index; 0 empty
  // slots.size() - 1; slot counts are powers of two, so hash & mask picks a slot.
  size_t mask = 0;
  std::vector<Entry> entries;
  std::vector<uint32_t> keys;
  std::vector<Hit> hits;

  // Bytes the table's contents take (what it holds, not the room it keeps after a spill: that
  // room would count as full forever and make every later step spill again).
  uint64_t Bytes() const {
    return slots.size() * sizeof(uint32_t) + entries.size() * sizeof(Entry) + keys.size() * sizeof(uint32_t) +
           hits.size() * sizeof(Hit);
  }
  // Emptied after a spill, keeping the memory it has for the rest of the word.
  void Clear() {
    std::fill(slots.begin(), slots.end(), 0);
    entries.clear();
    keys.clear();
    hits.clear();
  }
  void Reset(size_t expected) {
    // Slots are the smallest power of two from 1024 that holds twice the expected sequences: 3000
    // expected rules out 1024, 2048 and 4096, so 8192 is used.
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
    // The arrays are given back too when their room exceeds expected * 8 + 4096 entries.
    if (entries.capacity() > expected * 8 + 4096) {
      std::vector<Entry>().swap(entries);
      std::vector<uint32_t>().swap(keys);
      std::vector<Hit>().swap(hits);
    }
  }
  // Doubles the slots and puts each entry back by linear probing from its stored hash, so no key
  // is hashed again. Entry numbers, and with them every key_off and hit chain, stay as they are.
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
    // Linear probing: a slot whose entry has the same hash, length, tree and words is this
    // sequence. An empty slot ends the search and is where a new sequence goes.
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
      // n_files grows each time the text differs from the last occurrence's, so it equals the
      // number of texts only when each text's occurrences arrive together.
      if (e->file != file) {
        ++e->n_files;
        e->file = file;
      }
    } else {
      // Slots hold 1 + entry index in 32 bits and key offsets are 32-bit, so both are kept below
      // UINT32_MAX.
      if (entries.size() >= UINT32_MAX - 1 || keys.size() + n >= UINT32_MAX) {
        throw Error("clusters: too many sequences for one node word");
      }
      // A new sequence starts at frequency 1 in one text (first and last text the same), with no
      // hits yet.
      entries.push_back(Entry{h, static_cast<uint32_t>(keys.size()), n, tree, file, file, 1, 1, -1, -1});
      static_assert(sizeof(Entry) == 56, "a table entry stays 56 bytes");
      keys.insert(keys.end(), w, w + n);
      slots[at] = static_cast<uint32_t>(entries.size());
      e = &entries.back();
      // The table is kept at most half full, so probes stay short and an empty slot always exists
      // to end them.
      if (entries.size() * 2 > slots.size()) {
        Grow();
        e = &entries.back();
      }
    }
    // Hits go into one shared array and are linked per sequence, so each chain keeps the order the
    // hits were added.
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
  // Clamped again here, so settings not made by FromIndexSettings keep the same ranges.
  settings_.min_size = std::clamp(settings_.min_size, 1, kMaxClusterWords);
  settings_.max_size = std::clamp(settings_.max_size, settings_.min_size, kMaxClusterWords);
}

TClusterComputer::~TClusterComputer() = default;

TClusterRun TClusterComputer::Compute(const OnCluster& on_cluster) {
  TClusterRun run;
    index_.Run().progress().ClearBarsOnly();
  total_ = index_.TotalTokensInIndex();
  // In batch mode each text has its own tree (text k is tree k - 1, see CountAt); otherwise
  // everything counts in tree 0.
  trees_ = settings_.batch ? std::max<size_t>(1, index_.Stats().Count()) : 1;
  index_.Run().progress().ProgressLongMessage(std::string_view("Computing clusters"));
  const TNodeWords nodes = SelectNodeWords(index_, selection_);
  run.hash_number = nodes.hash_number;
  // A cancelled selection returns before any token is read, with only cancelled and hash_number
  // set.
  if (nodes.cancelled) {
    run.cancelled = true;
    return run;
  }
  run.node_words = static_cast<int64_t>(nodes.types.size());
  // ScanTokens must come first: it maps the records, cuts total_ to them and builds the text runs
  // that CountAt and TextOf rely on.
  ScanTokens();
  for (size_t k = 0; k < nodes.types.size(); ++k) {
    // Checked before each node word, so a panic stops between words; WalkNodeWord also checks
    // every 4096 occurrences.
    if (index_.Run().PanicState() > 0) {
      run.cancelled = true;
      break;
    }
    const auto& t = index_.AllTypes()[nodes.types[k]];
    index_.Run().progress().ProgressShortMessageOutOf(t.w, static_cast<int64_t>(k + 1), static_cast<int64_t>(nodes.types.size()));
    index_.Run().progress().OverallPercent(static_cast<int32_t>(k * 100 / nodes.types.size()));
    WalkNodeWord(nodes.types[k], on_cluster, run);
  }
  // The table, the occurrence list and the mapped pages are given up after the last word, but map_
  // itself stays, so CountFrames and TokensPerText can still read it.
  table_ = std::make_unique<Table>();  // give the memory back
  std::vector<uint32_t>().swap(occ_);
  ReleaseTokens();
  index_.Run().progress().ClearBarsOnly();
  run.ok = !run.cancelled;
  return run;
}

std::vector<int64_t> TClusterComputer::TokensPerText(size_t texts) const {
  // Adds each text run's length to its text. For example, runs (0, text 1) and (100, text 2) over
  // 250 tokens give 100 and 150. A text split over several runs is summed, and text numbers
  // outside 1..texts are skipped.
  std::vector<int64_t> out(texts, 0);
  for (size_t k = 0; k < text_runs_.size(); ++k) {
    const int32_t text = text_runs_[k].second;
    const int64_t end = k + 1 < text_runs_.size() ? text_runs_[k + 1].first : total_;
    if (text >= 1 && static_cast<size_t>(text) <= texts) out[static_cast<size_t>(text - 1)] += end - text_runs_[k].first;
  }
  return out;
}

namespace {



}  // namespace

void TClusterComputer::ReleaseTokens() {
  if (!map_.empty()) LetPagesGo(map_.data(), map_.data() + map_.size());
}

uint32_t TClusterComputer::WordAt(int64_t i) const {
  // The record's first 32 bits hold the type under kTypeMask and feature bits above it, which
  // callers read as word >> 28. Only the type part is replaced.
  const uint32_t w = LoadLE<uint32_t>(map_.data() + static_cast<size_t>(i) * index_file::kTokenRecSize);
  // By lemma every form stands as its head word, so clusters count the forms together.
  return (w & ~index_file::kTypeMask) | index_.HeadOf(w & index_file::kTypeMask);
}

int32_t TClusterComputer::PositionAt(int64_t i) const {
  // The position is 12 bytes into the record; TClusterDispersion adds it to the text's byte start.
  return LoadLE<int32_t>(map_.data() + static_cast<size_t>(i) * index_file::kTokenRecSize + 12);
}

void TClusterComputer::ScanTokens() {
  map_ = index_.MappedTokenRecords();
  // total_ is cut to the whole records the mapping holds, so a short file is never read past its
  // end.
  total_ = std::min<int64_t>(total_, static_cast<int64_t>(map_.size() / index_file::kTokenRecSize));
  const size_t n = static_cast<size_t>(std::max<int64_t>(total_, 0));
  const size_t types = index_.AllTypes().size();
  text_runs_.clear();
  const std::string path = index_.TokenOrderFilename().string();
  // The map's pages are held to its share of the memory: the passes and walks over it let go of
  // what lies behind them.
  share_ = std::make_unique<MappedShare>(map_, MapShare());
  for (size_t i = 0; i < n; ++i) {
    const TTokensFileRec r = TTokensFileRec::FromBytes(map_.data() + i * index_file::kTokenRecSize);
    // A new run starts wherever the text number changes, so runs are sorted by first token, as
    // TextOf's binary search needs.
    if (text_runs_.empty() || text_runs_.back().second != r.file_number) text_runs_.emplace_back(i, r.file_number);
    // A type beyond the type list would index past AllTypes later, so the file is rejected here.
    if (r.Type() >= types) throw FileError(path, fmt::format("token {} has type {}, beyond the {} types", i, r.Type(), types));
    // Every 1,048,576 tokens the run may yield, and the share is told how far the walk has passed.
    if ((i & 0xFFFFF) == 0) {
      index_.Run().Yield();
      share_->Passed(map_.data() + i * index_file::kTokenRecSize);
    }
  }
  share_->EndWalk();
}

// Collects a node word's token numbers by following the index's per-type chains
// (first_token_place, then each record's next_known_token). By lemma, every form headed by the
// node word adds its chain. A chain must climb strictly within the file and stay on its own type,
// or the file is reported as damaged instead of being walked forever.
void TClusterComputer::NodeOccurrences(uint32_t type) {
  occ_.clear();
  const auto& all = index_.AllTypes();
  const std::string path = index_.TokenOrderFilename().string();
  std::vector<uint32_t> group{type};
  if (index_.ByLemma()) group = index_.LemmaGroupOf(type);
  size_t chains = 0;
  for (uint32_t g : group) {
    // Forms outside the type list or headed by another word are skipped.
    if (g >= all.size() || index_.HeadOf(g) != type) continue;
    ++chains;
    int64_t prev = -1;
    int64_t read = 0;
    for (int64_t p = all[g].first_token_place; p >= 0;) {
      if (p >= total_ || p <= prev) {
        throw FileError(path, fmt::format("the chain of \"{}\" (type {}) {} at token {}", ToUtf8(all[g].w), g,
                                          p <= prev ? "loops back" : "leaves the file", p));
      }
      const TTokensFileRec r = TTokensFileRec::FromBytes(map_.data() + static_cast<size_t>(p) * index_file::kTokenRecSize);
      if (r.Type() != g) {
        throw FileError(path, fmt::format("the chain of \"{}\" (type {}) reaches token {} of type {}", ToUtf8(all[g].w),
                                          g, p, r.Type()));
      }
      occ_.push_back(static_cast<uint32_t>(p));
      prev = p;
      p = r.next_known_token;
      // Every 64 records read, the share may let pages go.
      if ((++read & 0x3F) == 0) share_->Check();
    }
  }
  // The forms of a group, each in token order, merged into one order.
  if (chains > 1) std::sort(occ_.begin(), occ_.end());
}

// Recounts candidate frames over the whole token file. Each token that starts some candidate gives
// windows of 3 words up to the longest candidate. Each gap index used at that length is blanked in
// turn and looked up. Frequency, texts, per-text counts (with by_text) and divisions (when
// positions are kept and a dispersion is given) are reset first.
void TClusterComputer::CountFrames(std::vector<TFrameCount>& frames, const TClusterDispersion* dispersion,
                                   bool by_text) {
  if (frames.empty() || total_ <= 0 || map_.empty()) return;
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
    // Patterns under 3 or over kMaxClusterWords words are neither put in the table nor reset.
    if (p.size() < 3 || p.size() > static_cast<size_t>(kMaxClusterWords)) continue;
    hashes[i] = HashOf(0, p.data(), p.size());
    size_t at = hashes[i] & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(i + 1);
    // The gap's index in the pattern. Each length keeps its distinct gap indexes, so a window is
    // probed only with gaps some candidate has.
    const auto g = static_cast<uint32_t>(std::find(p.begin(), p.end(), kGapType) - p.begin());
    if (std::find(gaps[p.size()].begin(), gaps[p.size()].end(), g) == gaps[p.size()].end()) gaps[p.size()].push_back(g);
    // starts marks candidates' first words, so most tokens are passed over with one lookup.
    if (p[0] < starts.size()) starts[p[0]] = true;
    longest = std::max(longest, p.size());
    frames[i].freq = frames[i].n_texts = 0;
    frames[i].text_counts.clear();
    frames[i].last_text = -1;
    frames[i].divisions.assign(dispersion ? dispersion->Divisions() : 0, 0);
  }
  const bool by_division = dispersion != nullptr && settings_.dispersion;
  if (!share_) share_ = std::make_unique<MappedShare>(map_, MapShare());
  size_t run = 0;  // the text run of the current start
  uint32_t key[kMaxClusterWords];
  for (int64_t start = 0; start < total_; ++start) {
    if ((start & 0xFFFFF) == 0) {
      index_.Run().Yield();
      if (index_.Run().PanicState() > 0) return;
      index_.Run().progress().ThisPercent(static_cast<int32_t>(start * 100 / total_));
      share_->Passed(map_.data() + static_cast<size_t>(start) * index_file::kTokenRecSize);
    }
    const uint32_t first = WordAt(start) & index_file::kTypeMask;
    if (first >= starts.size() || !starts[first]) continue;
    while (run + 1 < text_runs_.size() && text_runs_[run + 1].first <= start) ++run;
    const int32_t text = text_runs_.empty() ? 0 : text_runs_[run].second;
    const int64_t next_text = run + 1 < text_runs_.size() ? text_runs_[run + 1].first : total_;
    // A window stops at the end of its text and at the longest candidate.
    const int64_t avail = std::min<int64_t>(static_cast<int64_t>(longest), next_text - start);
    uint32_t word[kMaxClusterWords];
    for (int64_t k = 0; k < avail; ++k) {
      word[k] = WordAt(start + k);
      key[k] = word[k] & index_file::kTypeMask;
    }
    for (int64_t n = 2; n <= avail; ++n) {
      // A frame may end at a boundary but not cross one, as a cluster.
      if (BoundaryFollows(static_cast<uint8_t>(word[n - 2] >> 28), settings_.stop_at)) break;
      if (n < 3) continue;
      for (uint32_t g : gaps[static_cast<size_t>(n)]) {
        // The gap word is swapped in and put back after the probe, so key holds the real words for
        // the next gap index.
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
            // A new text is counted, and with by_text a new per-text count is opened, whenever the
            // text differs from this frame's last.
            if (f.last_text != text) {
              f.last_text = text;
              ++f.n_texts;
              if (by_text) f.text_counts.emplace_back(text, 0);
            }
            if (by_text) ++f.text_counts.back().second;
            if (by_division) {
              // Division of the window's first token; indexes beyond the frame's divisions are
              // dropped.
              const size_t d = dispersion->DivisionOf(text, PositionAt(start));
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
  // With a process selection, every window of up to max_size tokens that ends at the occurrence is
  // counted; otherwise only sequences starting at it are.
  const bool windows = selection_.process_selection != 0;
  const int64_t sizes = settings_.max_size - settings_.min_size + 1;
  // The slots of a table made for the word's frequency take at most an eighth of its budget.
  const int64_t fits = static_cast<int64_t>(TableBudget() / (8 * 2 * sizeof(uint32_t)));
  // Expected sequences are the word's frequency times the number of sizes (times max_size with
  // windows). That is capped at 2^24 and at what the budget fits, never under 512. For example,
  // frequency 1000 with sizes 2 to 4 and no windows expects 3000.
  table_->Reset(static_cast<size_t>(std::min<int64_t>(
      {index_.FreqOf(type) * sizes * (windows ? settings_.max_size : 1), int64_t{1} << 24, std::max<int64_t>(fits, 512)})));
  // Each word starts unspilled; the previous word's spill was handed over and dropped.
  spilled_.reset();
  const auto started = std::chrono::steady_clock::now();
  NodeOccurrences(type);
  const uint32_t* occ = occ_.data();
  const auto n_occ = static_cast<int64_t>(occ_.size());
  int32_t last_percent = -1;
  constexpr int64_t kAhead = 16;  // places fetched ahead, so their cache misses overlap
  for (int64_t done = 0; done < n_occ; ++done) {
    if (done + kAhead < n_occ) {
      __builtin_prefetch(map_.data() + size_t{occ[done + kAhead]} * index_file::kTokenRecSize);
    }
    const int64_t p = occ[done];
    if (windows) {
      for (int64_t s = std::max<int64_t>(0, p - settings_.max_size + 1); s <= p; ++s) CountAt(s, p, type);
    } else {
      CountAt(p, p, type);
    }
    // Once the counts pass the budget they are spilled and the table emptied, and counting goes
    // on; the parts are merged at hand-over.
    if (table_->Bytes() > TableBudget()) SpillTable();
    if ((done & 0x3F) == 0x3F) share_->Check();
    if ((done & 0xFFF) == 0xFFF) {
      index_.Run().Yield();
      if (index_.Run().PanicState() > 0) break;
      // Progress is shown only for words with more than 300 occurrences.
      if (t.freq > 300) {
        const auto percent = static_cast<int32_t>(done * 100 / n_occ);
        if (percent != last_percent) index_.Run().progress().ThisPercent(last_percent = percent);
      }
    }
    // The clock is read only every 256 occurrences. A word over its time stops early, but what it
    // counted is still handed over, and words_cut_short records it.
    if (settings_.max_seconds > 0 && (done & 0xFF) == 0xFF &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(settings_.max_seconds)) {
      ++run.words_cut_short;
      break;
    }
  }
  index_.Run().progress().ThisPercent(0);
  // After a spill, everything comes back merged from the sorted file; otherwise the table is
  // sorted in memory. Both paths hand clusters over in the same order.
  if (spilled_) {
    HandOverSpilled(t, on_cluster, run);
  } else {
    HandOverTable(t, on_cluster, run);
  }
}

// The mapped token pages may hold three table budgets, but never less than 64 MiB.
uint64_t TClusterComputer::MapShare() const { return std::max<uint64_t>(3 * TableBudget(), uint64_t{64} << 20); }

uint64_t TClusterComputer::TableBudget() const {
  // Without an explicit budget, a table may take an eighth of the run's spill memory.
  return table_budget_ > 0 ? table_budget_ : index_.Run().spill().memory_bytes / 8;
}

namespace {

// A spilled sequence: its key (the tree and the length as big-endian numbers, then the type
// numbers big-endian, so bytes compare as tree, length, then words) and its payload
// (frequency, texts, first and last text, then text and position of each occurrence).
constexpr size_t kSpillHead = 8 + 8 + 4 + 4;  // frequency, texts, first and last text

}  // namespace

// Writes every table entry to the sorter with its byte key and payload, then empties the table.
// The folder is made once and kept for later words; the sorter is made at a word's first spill.
void TClusterComputer::SpillTable() {
  Table& tb = *table_;
  if (!spilled_) {
    if (!temp_) temp_ = std::make_unique<SpillFolder>(temp_where_.empty() ? index_.Run().spill().FolderFor(index_.Base())
                                                                       : temp_where_);
    spilled_ = std::make_unique<SpillSorter>(*temp_, TableBudget(), "clusters");
  }
  std::string key, payload;
  for (const auto& e : tb.entries) {
    key.clear();
    spill::PutKey(key, e.tree, 4);
    // The length takes one byte between the tree and the words.
    key.push_back(static_cast<char>(e.len));
    for (uint32_t k = 0; k < e.len; ++k) spill::PutKey(key, tb.keys[e.key_off + k], 4);
    payload.clear();
    spill::PutRaw<int64_t>(payload, e.freq);
    spill::PutRaw<int64_t>(payload, int64_t{e.n_files});
    spill::PutRaw<int32_t>(payload, e.first_file);
    spill::PutRaw<int32_t>(payload, e.file);
    // Hits follow in chain order, as pairs of 32-bit text and position.
    for (int64_t h = e.first_hit; h >= 0; h = tb.hits[static_cast<size_t>(h)].next) {
      spill::PutRaw<int32_t>(payload, tb.hits[static_cast<size_t>(h)].text);
      spill::PutRaw<int32_t>(payload, tb.hits[static_cast<size_t>(h)].pos);
    }
    spilled_->Add(key, payload);
  }
  tb.Clear();
  ++spills_;
}

// Spills what is left, merges the sorted parts and adds up the parts of each sequence (equal keys
// arrive together). Only then are the minimum frequency and texts applied, so a sequence split
// across spills is judged by its total.
void TClusterComputer::HandOverSpilled(const TIndexTypeRec& t, const OnCluster& on_cluster, TClusterRun& run) {
  SpillTable();
  // Reset(0) shrinks the slots to 1024 when they exceed 8192, and frees the arrays when their room
  // exceeds 4096 entries.
  table_->Reset(0);
  spilled_->Finish();
  TNeighbourRec rec;
  uint32_t tree = 0;
  std::string current;
  bool have = false;
  const auto hand_over = [&] {
    run.most_frequent_cluster = std::max(run.most_frequent_cluster, rec.freq);
    if (rec.freq < settings_.min_freq || rec.neighbour_n_files < settings_.min_texts) return;
    ++run.clusters;
    on_cluster(TClusterReport{&t, trees_, tree, &rec});
  };
  std::string_view key, payload;
  int64_t merged = 0;
  while (spilled_->Next(key, payload)) {
    if ((++merged & 0xFFFF) == 0) index_.Run().Yield();
    // A key needs at least the 4-byte tree and the length byte; a payload needs the 24-byte head.
    if (key.size() < 5 || payload.size() < kSpillHead) throw Error("clusters: a spilled record is damaged");
    const auto freq = spill::GetRaw<int64_t>(payload.data());
    const auto n_files = spill::GetRaw<int64_t>(payload.data() + 8);
    const auto first = spill::GetRaw<int32_t>(payload.data() + 16);
    const auto last = spill::GetRaw<int32_t>(payload.data() + 20);
    // A new key hands over the sequence before it and starts the record from this part.
    if (!have || key != current) {
      if (have) hand_over();
      have = true;
      current.assign(key);
      // The tree is the first 4 bytes; the words start after the length byte.
      tree = static_cast<uint32_t>(spill::GetKey(key.data(), 4));
      rec.neighbours.clear();
      for (size_t k = 5; k + 4 <= key.size(); k += 4) {
        rec.neighbours.push_back(static_cast<uint32_t>(spill::GetKey(key.data() + k, 4)));
      }
      rec.freq = freq;
      rec.neighbour_n_files = n_files;
      rec.hits_info.clear();
    } else {
      // Counted as one table would: the first text of this part is no new text when the part
      // before ended in it.
      rec.freq += freq;
      rec.neighbour_n_files += n_files - (rec.file_number == first ? 1 : 0);
    }
    // file_number keeps the last text of the parts so far, for the next part's test. For example,
    // a part in 3 texts ending in text 3 plus a part in 3 texts starting in text 3 make 5 texts.
    rec.file_number = last;
    // Each part's hits are appended in sorter order; positions are read back as unsigned, as
    // HandOverTable does.
    for (size_t at = kSpillHead; at + 8 <= payload.size(); at += 8) {
      rec.hits_info.emplace_back(spill::GetRaw<int32_t>(payload.data() + at),
                                 static_cast<int64_t>(spill::GetRaw<uint32_t>(payload.data() + at + 4)));
    }
  }
  if (have) hand_over();
  // The sorter is dropped so the next word starts unspilled.
  spilled_.reset();
}

void TClusterComputer::HandOverTable(const TIndexTypeRec& t, const OnCluster& on_cluster, TClusterRun& run) {
  // The passing sequences, in order.
  Table& tb = *table_;
  std::vector<uint32_t> pass;
  for (size_t i = 0; i < tb.entries.size(); ++i) {
    const auto& e = tb.entries[i];
    // The most frequent cluster is taken over every sequence, including those that fail the
    // thresholds.
    run.most_frequent_cluster = std::max(run.most_frequent_cluster, e.freq);
    if (e.freq >= settings_.min_freq && e.n_files >= settings_.min_texts) pass.push_back(static_cast<uint32_t>(i));
  }
  auto words = [&](const Table::Entry& e) { return std::span<const uint32_t>(tb.keys.data() + e.key_off, e.len); };
  // Sorted by tree, then shorter first, then by word numbers, which is the order the spill keys
  // give, so the callback sees one order either way.
  std::sort(pass.begin(), pass.end(), [&](uint32_t a, uint32_t b) {
    const auto& x = tb.entries[a];
    const auto& y = tb.entries[b];
    if (x.tree != y.tree) return x.tree < y.tree;
    return PatternLess(words(x), words(y));
  });
  // One record is reused for every cluster, so what the callback is pointed at changes with the
  // next cluster.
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

// Finds the run holding the token by binary search over run starts and stores where the next run
// starts (or total_) in next_text_start_ for CountAt. With no runs the text is 0.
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

// Adds every sequence of min_size to max_size words that starts at `start`, holds the node word's
// occurrence and stays within its text and boundaries.
void TClusterComputer::CountAt(int64_t start, int64_t occurrence, uint32_t node_type) {
  // The records from `start`: as many as there are, up to the longest size; a window that runs
  // past the last token holds fewer (the last token ends its text, so nothing is lost).
  const int64_t avail = std::min<int64_t>(settings_.max_size, total_ - start);
  if (avail <= 0) return;
  uint32_t w[kMaxClusterWords];
  bool boundary[kMaxClusterWords];
  for (int64_t k = 0; k < avail; ++k) {
    const uint32_t word = WordAt(start + k);
    w[k] = word & index_file::kTypeMask;
    boundary[k] = BoundaryFollows(static_cast<uint8_t>(word >> 28), settings_.stop_at);
  }
  // In a window, the sequence is counted from the node word's first place in it only, so a
  // sequence holding the node word twice is not counted twice.
  const int64_t at = occurrence - start;
  // For example, with at = 2, a node word at offset 0 or 1 means this window is skipped: it is
  // counted when that earlier place is the occurrence.
  for (int64_t k = 0; k < at; ++k)
    if (w[k] == node_type) return;
  const int32_t text = TextOf(start);
  uint32_t tree = 0;
  if (settings_.batch) {
    // Text k counts in tree k - 1; a token outside texts 1..trees_ throws, as the index and its
    // statistics disagree.
    if (text < 1 || static_cast<size_t>(text) > trees_) {
      throw Error(fmt::format("AddNGram cluster problem: token {} belongs to text {} of {}", start, text, trees_));
    }
    tree = static_cast<uint32_t>(text - 1);
  }
  int32_t first_pos = 0;
  // The window's first position stands for every length counted from it.
  if (settings_.dispersion) first_pos = PositionAt(start);
  bool crossed = false;
  for (int64_t n = 1; n <= avail && n <= settings_.max_size; ++n) {
    // A cluster may end at a boundary but not cross one.
    if (n >= 2 && boundary[n - 2]) crossed = true;
    if (crossed) break;
    // A text ends with its end-of-text mark, so a sequence that reached another text has
    // crossed a boundary above; a damaged index without the mark is held to its texts here.
    if (n >= 2 && start + n - 1 >= next_text_start_) break;
    // For example, with at = 2, min_size 2 and max_size 4, lengths 1 and 2 end before the node
    // word and are skipped, while 3 and 4 are added.
    if (n < settings_.min_size || n - 1 < at) continue;
    table_->Add(tree, w, static_cast<uint32_t>(n), text, first_pos, settings_.dispersion);
  }
}

// starts_[k] is the byte offset where text k + 1 begins when the texts' sizes are laid end to end.
// ends_ splits the overall size into the divisions asked for (at least 1).
TClusterDispersion::TClusterDispersion(const TOVStatsList& stats, int32_t divisions)
    : ends_(ByteDivisionEnds(static_cast<int64_t>(stats.Overall().file_size), std::max(1, divisions))),
      starts_(stats.Count() + 1, 0),
      counts_(ends_.size(), 0) {
  for (size_t k = 0; k < stats.Count(); ++k)
    starts_[k + 1] = starts_[k] + static_cast<int64_t>(stats.Entry(k).Data().file_size);
}

size_t TClusterDispersion::DivisionOf(int32_t text, int64_t pos) const {
  // An unknown text gets ends_.size(), one past the last division.
  if (text < 1 || static_cast<size_t>(text) >= starts_.size()) return ends_.size();
  const int64_t at = starts_[static_cast<size_t>(text - 1)] + pos;
  // upper_bound picks the first division whose end lies beyond the offset, so an offset equal to
  // an end falls in the next division.
  return static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), at) - ends_.begin());
}

double TClusterDispersion::Of(const TNeighbourRec& rec) const {
  if (rec.hits_info.empty() || ends_.empty()) return 0;
  // counts_ is reused across calls and cleared first.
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
  // Builds the divisions afresh at each call.
  return TClusterDispersion(stats, divisions).Of(rec);
}

// ---------------------------------------------------------------------------------------------
// Phrase frames

void TGappedComb::Generate(std::span<const uint32_t> pattern) {
  // Every gapped combination of a cluster: for each width from the full length down to 3, each gap
  // index 1..width-1 and each start, a copy of that stretch with the gap word at the index. For "a
  // b c d", width 4 gives 3 combinations and width 3 gives 4 ("a * c", "b * d", "a b *", "b c *"),
  // 7 in all.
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
  // Each width has (w - 1) gap places times (length - w + 1) starts, matching what Generate makes:
  // 3 + 4 = 7 for length 4.
  for (size_t w = 3; w <= length; ++w) n += static_cast<int64_t>((w - 1) * (length - w + 1));
  return n;
}

TPhraseFramesList::TPhraseFramesList() = default;
TPhraseFramesList::~TPhraseFramesList() = default;

void TPhraseFramesList::UseSpill(std::filesystem::path where, uint64_t budget) {
  // Must be set before the first AddANeighbourRec, which makes the sorter with this folder and
  // budget; an empty folder means the system's temporary folder.
  where_ = std::move(where);
  budget_ = budget;
}

void TPhraseFramesList::Clear() {
  // Drops the sorter and its folder, so frames collected so far are gone.
  sorter_.reset();
  folder_.reset();
  combinations_ = 0;
  clusters_ = 0;
}

size_t TPhraseFramesList::Runs() const { return sorter_ ? sorter_->Runs() : 0; }

namespace {

// A gapped combination as a sorter key: its length, then its type numbers big-endian, so bytes
// compare as PatternLess orders patterns.
void FrameKey(std::string& key, std::span<const uint32_t> pattern) {
  key.clear();
  key.push_back(static_cast<char>(pattern.size()));
  for (uint32_t t : pattern) spill::PutKey(key, t, 4);
}

}  // namespace

void TPhraseFramesList::AddANeighbourRec(size_t entry, const TNeighbourRec& rec) {
  // Each combination of a cluster of 3 or more words becomes one sorter record: the frame's key,
  // plus a payload of the cluster's entry number and frequency. combinations_ drives the progress
  // of PhraseFrames.
  if (rec.neighbours.size() < 3) return;
  if (!sorter_) {
    folder_ = std::make_unique<SpillFolder>(where_.empty() ? std::filesystem::temp_directory_path() : where_);
    sorter_ = std::make_unique<SpillSorter>(*folder_, budget_, "phrase frames");
  }
  comb_.Generate(rec.neighbours);
  std::string key;
  std::string payload;
  spill::PutRaw<uint64_t>(payload, entry);
  spill::PutRaw<int64_t>(payload, rec.freq);
  for (const auto& c : comb_.combis) {
    FrameKey(key, c);
    sorter_->Add(key, payload);
  }
  combinations_ += static_cast<int64_t>(comb_.combis.size());
  ++clusters_;
}

std::vector<TPhraseFramesList::Frame> TPhraseFramesList::PhraseFrames(RunContext* run) {
  std::vector<Frame> out;
  PhraseFrames(run, [&out](Frame&& f) { out.push_back(std::move(f)); });
  return out;
}

void TPhraseFramesList::PhraseFrames(RunContext* run, const std::function<void(Frame&&)>& each) {
  // Reads the sorted records once and groups equal keys into one frame, whose frequency sums its
  // clusters' frequencies. Only frames linked to at least two clusters are handed over. The list
  // is cleared afterwards, so a second call gives nothing until clusters are added again.
  if (!sorter_) return;
  sorter_->Finish();
  // Equal combinations come together, each cluster's in the order added: a cluster that gives
  // the same frame twice ("a b a b": "a * a" at two starts) follows itself and counts once.
  Frame f;
  std::string current;
  bool have = false;
  const auto close = [&] {
    if (have && f.linked.size() >= 2) each(std::move(f));
    f = Frame{};
  };
  std::string_view key, payload;
  int64_t done = 0;
  int32_t last_percent = -1;
  while (sorter_->Next(key, payload)) {
    if ((++done & 0xFFFF) == 0 && run != nullptr) {
      run->Yield();
      // Only a panic state above 1 stops the reading; frames grouped so far, including the open
      // one, are still handed over.
      if (run->PanicState() > 1) break;
      const auto percent = static_cast<int32_t>(done * 100 / std::max<int64_t>(1, combinations_));
      if (percent != last_percent) run->progress().ThisPercent(last_percent = percent);
    }
    // The payload is exactly the 8-byte entry number and the 8-byte frequency.
    if (key.empty() || payload.size() != 16) throw Error("phrase frames: a spilled record is damaged");
    if (!have || key != current) {
      close();
      have = true;
      current.assign(key);
      for (size_t k = 1; k + 4 <= key.size(); k += 4) {
        f.pattern.push_back(static_cast<uint32_t>(spill::GetKey(key.data() + k, 4)));
      }
    }
    const auto entry = static_cast<size_t>(spill::GetRaw<uint64_t>(payload.data()));
    // A cluster that gives this frame again follows itself, so it is linked and counted once.
    if (!f.linked.empty() && f.linked.back() == entry) continue;
    f.linked.push_back(entry);
    f.frequency += spill::GetRaw<int64_t>(payload.data() + 8);
  }
  close();
  Clear();
  if (run != nullptr) run->progress().ThisPercent(0);
}

}  // namespace orvel
