#pragma once
// A word list too long to hold as entries: each entry is kept as its saved bytes in a spill
// sorter under its place in the list's alphabetical order, and the list block is written as the
// sorted entries stream out: the same bytes TOVWordList::SaveToStream writes for the same entries
// sorted alphabetically with their frequency order. Also a compact form of an entry (its counts,
// word, category and extra values) for spooling entries before they are placed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/binary_stream.h"
#include "platform/locale.h"
#include "platform/spill_sort.h"
#include "wordlist/word_list.h"
#include "wordlist/wordlist_entry.h"

namespace orvel {

class TStreamedWordList {
 public:
  // `shape`: an empty list with the language, text format, flags, sort settings and extra
  // columns the entries are made for (Unicode only). The list's sorters share `budget` bytes (a
  // third each) before they write runs into a private temporary folder made in `where` (removed
  // with the list).
  TStreamedWordList(std::unique_ptr<TOVWordList> shape, const std::filesystem::path& where, uint64_t budget);
  ~TStreamedWordList();
  TStreamedWordList(const TStreamedWordList&) = delete;
  TStreamedWordList& operator=(const TStreamedWordList&) = delete;

  TOVWordList& Shape() { return *shape_; }
  const TOVWordList& Shape() const { return *shape_; }
  // Adds an entry with its joined entries (no prefix or suffix). Entries that sort equal keep
  // the order they were added in, as the list's sort keeps it.
  void Add(const TWordlistEntry& e);
  // Ends adding: the entries are put in order, numbered, and their frequency order made.
  void Finish();
  // After Finish: entries, and their frequencies with those of their joined entries.
  size_t Count() const { return count_; }
  int64_t SumOfEntries() const { return sum_; }
  // The word-list block (after Finish; once: the entries are read as they are written). A write
  // that fails throws.
  void SaveToStream(ByteWriter& w);

 private:
  std::unique_ptr<TOVWordList> shape_;
  Collator collator_;
  SpillFolder folder_;
  std::unique_ptr<SpillSorter> alphabetical_, numbered_, by_frequency_;
  std::string key_, payload_;
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
  int64_t sum_ = 0;
  bool has_words_ = false;
  bool finished_ = false, saved_ = false;
};

// The compact form: frequency, texts, dispersion, category, extra values and word (no affixes,
// tags or joined entries).
void EncodeCompactEntry(std::string& out, const TWordlistEntry& e);
std::unique_ptr<TWordlistEntry> DecodeCompactEntry(std::string_view bytes);

}  // namespace orvel
