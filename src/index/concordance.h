#pragma once
// Key-word-in-context lines of a word or phrase from an index: the hits come from the index, the
// text around each hit from the text itself (read in small windows, never whole), and the sort
// keys (the words left and right of the node) from the index's token records. Every front end
// (the command line, the web viewer) shows the same lines.
//
// A line is built from the hit's own byte position: the bytes there must decode to the word
// (case folded), else the text has changed since indexing and the line is left out and counted;
// it is never filled with the context of another occurrence.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/index_handler.h"
#include "index/query.h"
#include "platform/spill_sort.h"

namespace orvel {

// The sort keys of a line: the first to third word left of the node and right of it.
enum class TConcordSortKey : int { L3 = 0, L2 = 1, L1 = 2, R1 = 3, R2 = 4, R3 = 5 };
// "L3".."R3" (case ignored), or nothing.
std::optional<TConcordSortKey> ConcordSortKeyFromName(std::string_view name);

struct TConcordanceLine {
  int32_t text = 0;       // 0-based text number
  int64_t position = 0;   // byte position of the hit in its text
  int64_t token = 0;      // token place in the index
  int64_t line = 0;       // 1-based line of the hit in its text
  int64_t column = 0;     // 1-based character of the hit in its line
  std::u16string left, node, right;
};

// How much of the text around a hit: its sentence or paragraph (as the index marks their ends),
// or a number of characters each side.
enum class TContextUnit { characters, sentence, paragraph };

// A stretch of a text around a hit, for reading the hit where it stands.
struct TConcordContext {
  int32_t text = 0;
  int64_t from = 0, to = 0;            // the bytes shown, [from, to)
  std::u16string body;                 // their text, line ends kept
  size_t hit_start = 0, hit_end = 0;   // the hit in `body` (UTF-16 units)
  std::vector<std::pair<size_t, size_t>> others;  // the query's other hits inside `body`
  int64_t line = 0, column = 0;        // of the hit
};

// The name of text `file_number` (1-based) of an index, as its statistics hold it (the full path).
std::string IndexTextName(const TIndexHandler& index, int32_t file_number);

class TEntityRecList;

// A hit of a query and the tokens it spans.
struct TQueryHit {
  TJumpTo at;
  int64_t tokens = 1;
};
// Every hit of `query` (as TConcordance takes it), in token order. Throws as TConcordance does.
std::vector<TQueryHit> QueryHits(TIndexHandler& index, std::u16string_view query, const TQueryOptions& options = {});

// Every line of a query, as a listing asks for them: in index order (texts in turn) or sorted by
// the words around the node, the first `limit` hits or all, a random sample or every hit.
struct TConcordListing {
  std::vector<TConcordSortKey> keys;  // none: index order
  size_t limit = 0;                   // 0: every hit
  size_t sample = 0;                  // 0: every hit; else that many chosen at random
  uint64_t seed = 1;
  TContextUnit unit = TContextUnit::characters;
  size_t width = 40;  // characters each side, with TContextUnit::characters
};

// What a listing went through.
struct TConcordListed {
  size_t shown = 0;    // lines given
  size_t kept = 0;     // hits after the sample
  size_t listed = 0;   // hits the listing went through (kept, or the first `limit` of them)
  bool stopped = false;
};

// Whether a concordance holds its hits (for paging and sorting them in memory) or only walks
// them from the index when asked (a listing of any number of hits in bounded memory).
enum class TConcordHits { held, walked };

class TConcordance {
 public:
  // Looks the query up (index/query.h): a phrase of words, each as typed, else upper-cased
  // (lists that ignore case store words so), or a pattern matched against the index's words; or
  // a query of the query language. A word of a script written without spaces that the index
  // does not hold is cut into words as the texts were. Throws SettingError when the query holds
  // no word, QueryError when it cannot be read. When the index counts by lemma
  // (TIndexHandler::CountByLemma), each word finds every form of its lemma group.
  // With TConcordHits::walked nothing is gathered: Count and Hit know no hits, and List walks
  // them from the index.
  TConcordance(TIndexHandler& index, std::u16string_view query, TConcordHits hits = TConcordHits::held,
               const TQueryOptions& options = {});
  ~TConcordance();
  TConcordance(const TConcordance&) = delete;
  TConcordance& operator=(const TConcordance&) = delete;

  // The phrase as looked up (TQuery::Phrase).
  const std::u16string& Phrase() const { return query_->Phrase(); }
  // One line for each word or condition that no word of the index meets.
  const std::vector<std::string>& Unmatched() const { return query_->Unmatched(); }
  size_t Count() const { return order_.size(); }
  // Hits found before any thinning.
  size_t Found() const { return found_; }
  // Hit `i` in the current order.
  const TJumpTo& Hit(size_t i) const { return hits_[order_[i]]; }
  // The tokens hit `i` (current order) spans.
  int64_t HitTokens(size_t i) const { return spans_[order_[i]]; }
  // Every hit kept, in index order (texts in turn, positions ascending).
  const std::vector<TJumpTo>& Hits() const { return hits_; }
  // Hits kept in each text (index: 0-based text number).
  std::vector<int64_t> HitsPerText() const;

  // Keeps `sample` hits chosen at random (the same ones for the same seed and index), in index
  // order; nothing when there are no more hits than that.
  void Thin(size_t sample, uint64_t seed);
  // Orders the hits by the keys given, in turn (ties keep index order; no keys: index order).
  // With `first` > 0 only the first `first` places of the order are sorted (the rest follow in
  // no set order), which is all a limited listing needs.
  void Sort(std::span<const TConcordSortKey> keys, size_t first = 0);

  // The line of hit `i` (current order) with up to `width` characters each side; nothing when the
  // hit cannot be shown (its text is gone, changed or unreadable): such lines are counted by
  // text for LeftOutWarnings.
  std::optional<TConcordanceLine> Line(size_t i, size_t width);
  // The line of hit `i` with its sentence or paragraph (or `chars` characters each side) as the
  // left and right context; nothing as for Line.
  std::optional<TConcordanceLine> LineInContext(size_t i, TContextUnit unit, size_t chars);
  // The text around hit `i`: `bytes_before` and `bytes_after` bytes of it (cut back to whole
  // characters), the hit and the query's other hits marked; nothing as for Line.
  std::optional<TConcordContext> Around(size_t i, int64_t bytes_before, int64_t bytes_after);

  // Every line the listing asks for, given to `put` one by one as it is made (false from `put`
  // ends the listing). Hits are walked from the index, never held: in index order each line is
  // made and given at once; sorted, the lines are made in index order (each text read once, in
  // turn) and pass through a SpillSorter with `spill`'s budget, whose temporary files go to
  // `spill.temp_dir`, else the current folder, else the system's temporary folder. Lines that
  // cannot be shown are counted for LeftOutWarnings as the listing reaches them. A stop of the
  // index's run (level 2) ends it with `stopped` set. Found() is the number of hits after it.
  TConcordListed List(const TConcordListing& listing, const SpillSettings& spill,
                      const std::function<bool(const TConcordanceLine&)>& put);

  // A text's name relative to the folder the indexed texts have in common.
  const std::string& TextName(int32_t text);
  // One warning per text whose lines were left out, with the number left out and why.
  std::vector<std::string> LeftOutWarnings() const;
  size_t LeftOut() const;

 private:
  struct Source;
  struct Window;
  // The text's source, or nothing with `why` set when it cannot be shown.
  Source* SourceOf(int32_t text, std::string& why);
  void Leave(int32_t text, const std::string& why);
  // The hit's node in a decoded window: its first and last unit, or nothing when the bytes at
  // the hit's positions are not its words.
  std::optional<std::pair<size_t, size_t>> NodeIn(const Window& w, const TJumpTo& h, int64_t tokens);
  std::optional<TConcordanceLine> LineFrom(const TJumpTo& h, int64_t tokens, int64_t from, int64_t to, size_t width,
                                           std::string& why);
  // The line of a hit as `unit` and `chars` ask; nothing with `why` set when it cannot be shown.
  std::optional<TConcordanceLine> LineOf(const TJumpTo& h, int64_t tokens, TContextUnit unit, size_t chars,
                                         std::string& why);
  // Calls `each` with every hit of the query in index order, read from the chains of the index
  // (nothing gathered); false from `each` ends the walk. Returns false when a stop ended it.
  bool WalkHits(const std::function<bool(const TJumpTo&, int64_t tokens)>& each);
  std::pair<int64_t, int64_t> UnitBytes(const TJumpTo& h, int64_t tokens, TContextUnit unit) const;
  // The word of type `type` upper-cased, as the text at its tokens must read.
  const std::u16string& UpperOf(uint32_t type);
  // The letters of token `token` as its text has them (for case-sensitive conditions on an index
  // that folds case).
  std::optional<std::u16string> FormAt(int64_t token);
  const std::vector<uint32_t>& RanksOf(int key);

  TIndexHandler& index_;
  uint32_t lcid_;
  std::shared_ptr<const TEntityRecList> entities_;
  std::unique_ptr<TQuery> query_;
  uint16_t narrow_ = 1252;  // an 8-bit index's code page
  std::map<uint32_t, std::u16string> uppers_;  // by type: its word upper-cased
  std::vector<TJumpTo> hits_;
  std::vector<int64_t> spans_;  // by hit (index order): its tokens
  std::vector<size_t> order_;
  size_t found_ = 0;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<bool> tried_;
  int32_t open_text_ = -1;  // the one text whose file is kept open
  bool walking_ = false;    // a listing in index order: a text's source goes when the next is opened
  std::map<int32_t, std::pair<std::string, size_t>> left_out_;  // text -> why, how many
  std::vector<std::string> names_;
  std::array<std::vector<uint32_t>, 6> ranks_;  // by key, then hit (index order): the word's rank
};

}  // namespace orvel
