#pragma once
// Key-word-in-context lines of a word or phrase from an index: the hits come from the index, the
// text around each hit from the text itself (read in small windows, never whole), and the sort
// keys (the words left and right of the node) from the index's token records. Every front end
// (the command line, the web viewer) shows the same lines.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_handler.h"

namespace orvel {

// The sort keys of a line: the first to third word left of the node and right of it.
enum class TConcordSortKey : int { L3 = 0, L2 = 1, L1 = 2, R1 = 3, R2 = 4, R3 = 5 };
// "L3".."R3" (case ignored), or nothing.
std::optional<TConcordSortKey> ConcordSortKeyFromName(std::string_view name);

struct TConcordanceLine {
  int32_t text = 0;       // 0-based text number
  int64_t position = 0;   // byte position of the hit in its text
  int64_t token = 0;      // token place in the index
  std::u16string left, node, right;
};

// The name of text `file_number` (1-based) of an index, as its statistics hold it.
std::string IndexTextName(const TIndexHandler& index, int32_t file_number);

class TConcordance {
 public:
  // Looks the query up: each word as typed, else upper-cased (lists that ignore case store
  // words so). Throws SettingError when the query holds no word.
  TConcordance(TIndexHandler& index, std::u16string_view query);
  ~TConcordance();
  TConcordance(const TConcordance&) = delete;
  TConcordance& operator=(const TConcordance&) = delete;

  // The phrase as looked up.
  const std::u16string& Phrase() const { return phrase_; }
  size_t Count() const { return order_.size(); }
  // Hit `i` in the current order.
  const TJumpTo& Hit(size_t i) const { return hits_[order_[i]]; }
  // Every hit in index order (for plots of where hits fall).
  const std::vector<TJumpTo>& Hits() const { return hits_; }

  // Orders the hits by the keys given, in turn (stable: ties keep index order; no keys: index
  // order). Each key's words are looked up once for all hits.
  void Sort(std::span<const TConcordSortKey> keys);

  // The line of hit `i` (current order) with up to `width` characters each side; nothing when the
  // hit cannot be shown (its text is gone, changed or unreadable), which is reported once for
  // each text through the message sink.
  std::optional<TConcordanceLine> Line(size_t i, size_t width);

 private:
  struct Source;
  const Source* SourceOf(int32_t text);
  void NameOnce(int32_t text, const std::string& why);
  const std::string& KeyOf(size_t hit, int key);

  TIndexHandler& index_;
  uint32_t lcid_;
  uint16_t codepage_;
  std::vector<std::u16string> words_;
  std::u16string phrase_;
  std::vector<TJumpTo> hits_;
  std::vector<size_t> order_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<bool> tried_;
  std::set<int32_t> named_;
  std::array<std::vector<std::string>, 6> keys_;  // by key, then hit (index order); filled on demand
};

}  // namespace orvel
