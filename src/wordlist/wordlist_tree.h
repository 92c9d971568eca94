#pragma once
// The counting tree of a word-list run: cuts the words of each chunk from its character kinds,
// counts every word type with its texts and dispersion divisions, keeps the per-text and overall
// statistics, and at the end of the run gives the passing words in order.
//
// Word types live in a hash table (words in one arena, no string per word) and are sorted once at
// the end, so no input order can make the table fail or slow down.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ovm/stats_rec.h"
#include "platform/cancel.h"
#include "platform/large_table.h"
#include "platform/settings.h"
#include "text/chunk_buffers.h"

namespace orvel {

class UserFilter;

// One word of the end-of-run walk, ready to become a list entry.
struct TreeWordResult {
  std::u16string word;    // 8-bit lists: one unit per byte
  std::u16string prefix;  // the tag kept with the word (empty when none)
  int64_t frequency = 0;
  int32_t n_texts = 0;
  double dispersion = 0;        // Juilland's D over the byte divisions
  uint16_t tag_number = 65535;  // 1-based tag number; 0 none; 65535 tags not treated
  // With text counts on: (text number, occurrences) of each text holding the word, in text order.
  std::vector<std::pair<int32_t, int64_t>> text_counts;
};

// A token handed on instead of counted (index runs).
struct TreeToken {
  std::u16string_view word;
  std::u16string_view prefix;
  uint16_t tag_number;
  int64_t byte_position;  // in the run: bytes of earlier texts + position in this text
  bool followed_by_punctuation;
  uint8_t feature = 0;         // 1 punctuation, 2 sentence end, 4 paragraph/heading/section end follows
  int64_t text_position = 0;   // byte position in this text
  int64_t running_words = 0;   // the run's running words up to and including this token
};

// Per-text counters, zeroed at each text's start.
struct TWLTree_rec {
  uint8_t division_num = 255;  // division of the current word; 255 none
  int64_t this_files_entries = 0;            // types met for the first time in this text
  int64_t valid_type_token_ratio_types = 0;  // types in the current STTR window
  int32_t file_number = 0;                   // 1-based number of the current text
  int64_t old_run_ws_atFileStart = 0;
  int64_t run_ws_atTokenStart = 0;  // running words at the start of the current STTR window
  int64_t token_counter = 0;        // words in the current STTR window
  int64_t numbers_removed_count = 0;
  // [0] words of the text so far; [1]..[4] the value of [0] at the last sentence, paragraph,
  // heading and section mark.
  std::array<int64_t, 5> wd_contagems{};
};

struct WordlistTreeConfig {
  TTextsett_rec32 text;              // lcid, ansi_codepage, tag_treatment, numbers_included, max_texts
  TWordlist_settings_rec wordlist;   // sttr_basis, min/max frequency, min_texts, word lengths
  // Dispersion boundaries over the concatenated texts: byte_divisions[i] is the first byte after
  // division i (ascending). Empty: one division holding everything.
  std::vector<int64_t> byte_divisions;
  bool exact_word_length = false;    // keep over-long words whole
  std::string filter_library;        // user filter library; empty for none
  bool start_in_utf16 = false;       // the tree starts in UTF-16 (else 8-bit until converted)
  int64_t expected_bytes = 0;        // bytes of all the texts when known: sizes the tables up front
  bool text_counts = false;          // keep each word's count in each text (dispersion over texts)
  const CancelToken* stop = nullptr; // the run's stop requests; none: never stopped
};

// A value a text adds to one of the run's running means: group 0 the type/token windows, 1 to 4
// the segments (sentences, paragraphs, headings, sections).
struct OverallAdd {
  uint8_t group;
  double value;
};

// Adds a finished text to the run's overall record: its sizes and counts, and the values of its
// windows and segments in the order they came (the running means then come out to the same bits
// whichever thread counted the text). The overall types are left to the caller.
void AddTextToOverall(TOne_text_stats_rec& overall, const TOne_text_stats_rec& text,
                      std::span<const OverallAdd> adds);

// Juilland's D of per-division counts: 1 - V / sqrt(n - 1), V = sd / mean (population sd).
// 0 when fewer than two divisions, no occurrences, or all occurrences in one division.
double JuillandD(std::span<const int32_t> counts);

class TWordlistTree {
 public:
  // Loads the user filter when one is set: a library that cannot be loaded or lacks its function
  // throws SettingError here, before any text is read. `overall` seeds the overall record.
  explicit TWordlistTree(const WordlistTreeConfig& config, const TOne_text_stats_rec& overall = {});
  ~TWordlistTree();
  TWordlistTree(const TWordlistTree&) = delete;
  TWordlistTree& operator=(const TWordlistTree&) = delete;

  // --- per text ---
  // Zeroes the per-text record and counters and sets the text's 1-based number.
  void StartOneText(int32_t file_number);
  // The eight marker counters of the chunk about to be processed (index code - 14); entries
  // 1, 3, 5, 7 say the text has explicit end marks of sentences, paragraphs, headings, sections.
  void SetArrayOfTagsFound(std::span<const int32_t, 8> found);
  // Cuts and counts the words of one chunk. `kinds` has at least buf.size() + 1 entries (the
  // entry after the last character is 0). `places` says where each unit stands in the text's
  // bytes (token positions, dispersion divisions). Words are terminated in place.
  // Returns false when the cancel level stopped the chunk. A UTF-16 chunk given to an 8-bit tree
  // converts the tree first.
  bool Processed_Buffer(std::span<char16_t> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places);
  bool Processed_Buffer(std::span<char> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places);
  // Finishes the text's record: words, types, last segments, deviations, size, date; adds its
  // word lengths and counts into the overall record; the bytes go to the bytes of earlier texts.
  // Returns the finished per-text record (its file_name is left to the caller).
  const TOne_text_stats_rec& EndOneText(int32_t text_number, uint64_t file_size, double julian_date);
  // What the last text added to the running means, in order (kept until the next text starts).
  std::span<const OverallAdd> TextOverallAdds() const { return overall_adds_; }

  // --- run ---
  // The passing words (frequency, text and user-filter rules), in word, prefix, tag order.
  std::vector<TreeWordResult> Results() const;
  // The same words handed over one at a time, without a list of them all; `each` may take the
  // word and prefix strings (move them out).
  void Walk(const std::function<void(TreeWordResult&)>& each) const;
  // Adds the word types counted by another tree of the same run (other texts, same settings and
  // width): frequencies, texts and division counts are summed, so the walk gives what one tree
  // counting every text would give. The other tree's statistics records are not taken.
  void MergeFrom(const TWordlistTree& other);
  // Empties the tree (between batch results); statistics records are left alone.
  void Clear();
  // Converts every stored word from the 8-bit code page of the text settings to UTF-16.
  void ConvertToUnicode();
  bool TreeInUnicode() const { return utf16_; }

  // --- state the run reads ---
  int64_t counter() const { return static_cast<int64_t>(n_types_); }  // word types
  int64_t WordlistCounts() const { return wordlist_counts_; }
  void SetWordlistCounts(int64_t v) { wordlist_counts_ = v; }
  bool has_affixes() const { return has_affixes_; }
  bool ATextHasTags() const { return text_has_tags_; }
  const TWLTree_rec& Clearables() const { return clear_; }
  TOne_text_stats_rec& TextStats() { return text_stats_; }
  TOne_text_stats_rec& OverallStats() { return overall_; }
  const TOne_text_stats_rec& OverallStats() const { return overall_; }
  void ZeroOverall();
  uint64_t file_bytes_done() const { return file_bytes_done_; }
  void set_file_bytes_done(uint64_t v) { file_bytes_done_ = v; }

  // --- hooks ---
  // Display text of a tag number from the tag file (empty when unknown). Called once per number.
  void SetTagTextProvider(std::function<std::u16string(uint16_t)> provider);
  // When set, accepted tokens go here instead of being counted (index runs); with `count_too`
  // they are counted as well (a word list and an index in one reading).
  void SetTokenSink(std::function<void(const TreeToken&)> sink, bool count_too = false) {
    token_sink_ = std::move(sink);
    count_too_ = count_too;
  }

 private:
  // One word type, held whole in one cache line: the counters every occurrence updates and the
  // first units of the word, so that a lookup of a short word touches this line only.
  static constexpr size_t kInlineUnits = 8;
  struct alignas(64) Slot {
    uint32_t hash_hi;     // upper half of the word's hash
    uint32_t item_plus1;  // 0: empty; else 1 + the type's number (its place in the side arrays)
    int64_t f;
    int64_t run_w;        // running word count at the type's last occurrence
    int32_t file_number;  // text of the last occurrence
    int32_t n_files;
    int32_t div_run;      // occurrences in division `div` not yet added to division_counts_
    uint8_t div;          // 255: none yet
    uint8_t unused;
    uint16_t tag_number;
    uint32_t prefix_id;
    uint32_t text_len;
    char16_t units[kInlineUnits];  // the first units of the word (all of a short one)
  };
  static_assert(sizeof(Slot) == 64);
  // A word accepted by the walk, counted a few words later so that its slot can be fetched from
  // memory in the meantime.
  struct Pending {
    std::u16string_view word;
    uint64_t key0, key1;  // the first eight units, zero after the word's end
    uint64_t hash;
    uint32_t prefix_id;
    uint16_t tag_number;
    int64_t byte_pos;
    int64_t run_w;
  };
  static constexpr size_t kPendingWords = 16;
  struct WordInfo;
  template <typename CharT>
  bool Walk_Buffer(std::span<CharT> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places);
  // The phases of Walk_Buffer (see wordlist_tree.cpp).
  struct ChunkRules;
  struct WindowBits;
  enum class WindowScan : uint8_t { kDone, kSpecial, kStopped };
  template <typename CharT>
  bool WalkWindows(std::span<CharT> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places,
                   const ChunkRules& rules, size_t& i);
  template <typename CharT>
  WindowScan ScanWindow(std::span<CharT> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places,
                        const ChunkRules& rules, size_t i, const WindowBits& bits, size_t& j);
  template <typename CharT>
  bool CountWindowWord(std::span<CharT> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places,
                       const ChunkRules& rules, size_t start, size_t stop);
  template <typename CharT>
  bool WalkOneItem(std::span<CharT> buf, std::span<const uint16_t> kinds, const TChunkPlaces& places,
                   const ChunkRules& rules, size_t& i);
  template <typename CharT>
  bool CountPlain(std::span<CharT> buf, size_t start, size_t length, int64_t pos, uint16_t plain_tag);
  template <typename CharT>
  bool Do_Word(std::span<CharT> buf, std::span<const uint16_t> kinds, const WordInfo& w, int64_t byte_pos);
  // `stable`: the word stays where it is until the chunk is done; `overread`: eight units may be
  // read from its start whatever its length.
  bool CountWord(std::u16string_view word, const WordInfo& w, int64_t byte_pos, bool stable, bool overread);
  void HandleMark(int code);
  void CloseUnit(int group);
  void Queue(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number, int64_t byte_pos, bool overread);
  Pending MakePending(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number, int64_t byte_pos,
                      bool overread) const;
  // Counts the words still waiting and adds the division moves logged meanwhile.
  void FlushPending();
  void AddToTree(const Pending& p);
  // Logs every type's count in its last text and starts it again from 0, so that the log holds
  // all counts (before the types are renumbered or merged).
  void CloseTextCounts();
  // The log's counts grouped by type: the counts of type t are out[starts[t] .. starts[t + 1]),
  // the open count of its last text included.
  void TextCountsByType(std::vector<size_t>& starts, std::vector<std::pair<int32_t, int64_t>>& out) const;
  uint32_t PrefixId(std::u16string_view prefix);
  const std::u16string& TagText(uint16_t n);
  std::u16string_view SlotWord(const Slot& s) const {
    return s.text_len <= kInlineUnits ? std::u16string_view(s.units, s.text_len)
                                      : std::u16string_view(arena_.data() + text_off_[s.item_plus1 - 1], s.text_len);
  }
  static void KeyOf(std::u16string_view word, bool overread, uint64_t& key0, uint64_t& key1);
  static uint64_t Hash(std::u16string_view word, uint64_t key0, uint64_t key1, uint32_t prefix_id,
                       uint16_t tag_number);
  static uint64_t Hash(std::u16string_view word, uint32_t prefix_id, uint16_t tag_number);
  Slot* Find(const Pending& p);
  Slot* Insert(const Pending& p);
  void Rehash(size_t slots);
  // Every occupied slot in the order of the types' numbers.
  std::vector<const Slot*> SlotsInOrder() const;
  // The type's counts per division, with the occurrences not yet added.
  void DivisionCounts(const Slot& s, std::vector<int32_t>& out) const;
  int DivisionOf(int64_t byte_pos) const {
    // Positions mostly grow word by word: the division of the last one is checked first, inline.
    if (byte_pos >= division_low_ && byte_pos < division_high_) return division_found_;
    return FindDivision(byte_pos);
  }
  int FindDivision(int64_t byte_pos) const;

  WordlistTreeConfig config_;
  std::unique_ptr<UserFilter> filter_;
  bool utf16_ = false;
  size_t n_divisions_ = 1;
  // The division of the last position asked for and its bounds [low, high).
  mutable int64_t division_low_ = 0, division_high_ = 0;
  mutable int division_found_ = 0;

  // Word types.
  LargeTable<Slot> slots_;                // open addressing, linear probing, at most 3/4 full
  size_t n_types_ = 0;
  std::vector<char16_t> arena_;           // words longer than kInlineUnits
  std::vector<uint32_t> text_off_;        // per type: offset of its word in arena_ (long words)
  std::vector<int32_t> division_counts_;  // n_divisions_ per type
  std::vector<std::u16string> prefixes_{std::u16string()};  // id 0: empty
  std::unordered_map<std::u16string, uint32_t> prefix_ids_;
  std::array<Pending, kPendingWords> pending_{};
  // Occurrences of a type in a division it has left, waiting to go into division_counts_
  // (FlushPending adds them).
  struct DivisionMove {
    uint32_t type;
    int32_t count;
    uint8_t division;
  };
  std::vector<DivisionMove> division_log_;
  // Text counts (config_.text_counts): when a type meets a new text, its count in the text it
  // leaves is logged; f_at_text_[type] is its frequency when its current text began.
  struct TextCount {
    uint32_t type;
    int32_t text;
    int64_t count;
  };
  std::vector<TextCount> text_log_;
  std::vector<int64_t> f_at_text_;
  size_t pending_head_ = 0, pending_count_ = 0;

  // Tags.
  std::function<std::u16string(uint16_t)> tag_provider_;
  std::unordered_map<uint16_t, std::u16string> tag_texts_;
  bool text_has_tags_ = false;
  bool has_affixes_ = false;

  // Run and text state.
  TWLTree_rec clear_;
  std::array<bool, 4> explicit_ends_{};
  bool in_heading_ = false;
  TOne_text_stats_rec text_stats_;
  std::vector<OverallAdd> overall_adds_;  // of the current text
  TOne_text_stats_rec overall_;
  int64_t wordlist_counts_ = 0;
  uint64_t file_bytes_done_ = 0;
  uint32_t since_yield_ = 0;
  std::u16string scratch_;
  std::function<void(const TreeToken&)> token_sink_;
  bool count_too_ = false;
};

}  // namespace orvel
