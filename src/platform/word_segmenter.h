#pragma once
// Words in scripts written without spaces (Chinese, Japanese, Thai, Lao, Khmer, Burmese): which
// characters belong to such a run, and where a dictionary word breaker cuts a run into words.
// The locale layer over ICU's word break iterator; the text code never sees ICU.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvel {

// How a character stands to a run of an unspaced script.
enum class UnspacedClass : uint8_t {
  none = 0,   // not part of such a run
  joins = 1,  // continues a run begun by a core character (combining marks, the long-vowel mark)
  core = 2,   // Han, Hiragana, Katakana, Thai, Lao, Khmer or Myanmar
};

// The class of one code point, and of one UTF-16 unit (a table lookup; a surrogate gives none:
// use UnspacedClassOf on the pair's code point).
UnspacedClass UnspacedClassOf(char32_t c);
UnspacedClass UnspacedClassOfUnit(char16_t c);

// Every unit below this one is of class none: a chunk is passed over eight units at a time until
// a unit at or above it turns up, so that texts in other scripts pay next to nothing.
inline constexpr char16_t kFirstUnspacedUnit = 0x0E00;

// The user's own words of unspaced scripts (names, terms the dictionary does not hold): a run
// that holds one keeps it whole. Immutable once made, so threads may share one.
class UserWords {
 public:
  explicit UserWords(const std::vector<std::u16string>& words);
  bool empty() const { return by_first_.empty(); }
  size_t size() const { return count_; }
  // Mends the cuts of one run: `cuts` are positions inside `run` in increasing order. Read from
  // the start, wherever the longest listed word begins, no cut is left inside it and its two ends
  // are cuts; the search goes on after it.
  void Apply(std::u16string_view run, std::vector<uint32_t>& cuts) const;

 private:
  std::unordered_map<char16_t, std::vector<std::u16string>> by_first_;  // longest first
  size_t count_ = 0;
};

// Small kana (っ, ゃ, ァ, ...) and the long-vowel mark (ー) never begin a Japanese word: they
// belong to the sound before them. True for such a unit.
bool NeverBeginsAWord(char16_t c);

// Cuts runs into words with the dictionary word breaker of a language (the dictionaries go by
// script, so any language cuts every script; the language may refine the rules). Not shared
// between threads: each thread takes its own from SegmenterFor.
class WordSegmenter {
 public:
  explicit WordSegmenter(uint32_t lcid);
  ~WordSegmenter();
  WordSegmenter(const WordSegmenter&) = delete;
  WordSegmenter& operator=(const WordSegmenter&) = delete;

  // Appends to `cuts`, in increasing order, the positions p (0 < p < run.size(), in UTF-16
  // units) where a word begins inside `run`. A run of any length is fed to the breaker in pieces
  // of at most kPieceUnits, each next piece starting at the last boundary found in the one
  // before, so time stays linear; a piece without any inner boundary is cut at its end. A cut
  // never falls between the two units of a surrogate pair.
  // No cut is made before a unit that never begins a word (NeverBeginsAWord); with `words`, the
  // user's words are kept whole (UserWords::Apply).
  void Cuts(std::u16string_view run, std::vector<uint32_t>& cuts, const UserWords* words = nullptr);

  static constexpr size_t kPieceUnits = 2048;

 private:
  void CutsByDictionary(std::u16string_view run, std::vector<uint32_t>& cuts);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The calling thread's segmenter for the language `lcid` (made on first use, then kept).
WordSegmenter& SegmenterFor(uint32_t lcid);

}  // namespace orvel
