#pragma once
// The loaded lemma, match and stop lists (TLemMatchStopRelHolder) and the plain-text files they
// come from. File forms: docs/lists.md. A lemma list pairs head words with their variant forms;
// stop and match lists hold one word or pattern each.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/settings.h"

namespace orvel {

// The kinds the holder is asked about (GetWordCount, GetLemmaMatchRelationStoplistCheckAffixes).
namespace lms_kind {
inline constexpr int kLemma = 0;
inline constexpr int kMatch = 1;
inline constexpr int kStop = 2;
}  // namespace lms_kind

// Reads a text file of list lines in any encoding the text reader recognises (UTF-8, UTF-16 of
// either order with or without a byte-order mark, 8-bit in `codepage`). Line ends CR, LF or
// CRLF; each line is returned without its end and without surrounding blanks. Throws FileError
// naming the file when it cannot be read.
std::vector<std::u16string> ReadListFileLines(const std::filesystem::path& path, uint16_t codepage);

// One head word with one of its variants.
struct TLemmaPair {
  std::u16string head;
  std::u16string variant;
  size_t line = 0;  // 1-based line of the list file it came from; 0 when set in memory
};

class TLemMatchStopRelHolder {
 public:
  // Each loader replaces its list with what the file holds and returns the problems met, one
  // message each, naming the file (and the line): a missing or empty file leaves that list
  // empty; a lemma line without "->" or without a head word is skipped. `codepage` decodes
  // 8-bit files.
  std::vector<std::string> LoadLemmaFile(const std::filesystem::path& path, uint16_t codepage);
  std::vector<std::string> LoadStopFile(const std::filesystem::path& path, uint16_t codepage);
  std::vector<std::string> LoadMatchFile(const std::filesystem::path& path, uint16_t codepage);
  // Loads the files the settings name (store.lemma_list_file and friends) and copies the list
  // settings; returns the problems met.
  std::vector<std::string> LoadFromSettings(const SettingsStore& store);

  // The same from lines already read (`source` names them in messages).
  std::vector<std::string> SetLemmaLines(const std::vector<std::u16string>& lines, const std::string& source);
  void SetStopWords(std::vector<std::u16string> words) { stop_words_ = std::move(words); }
  void SetMatchWords(std::vector<std::u16string> words) { match_words_ = std::move(words); }
  void AddLemma(std::u16string_view head, const std::vector<std::u16string>& variants, size_t line = 0);

  size_t GetLemmaVariantCount() const { return lemma_pairs_.size(); }
  const TLemmaPair& GetLemmalistVariantWithHeadword(size_t i) const { return lemma_pairs_.at(i); }
  // kind 1: match list, 2: stop list (anything else: 0).
  size_t GetWordCount(int kind) const;
  const std::u16string& GetMatchlistWord(size_t i) const { return match_words_.at(i); }
  const std::u16string& GetStoplistWord(size_t i) const { return stop_words_.at(i); }
  // Whether words of that list are compared by their word part only, affixes left aside.
  bool GetLemmaMatchRelationStoplistCheckAffixes(int kind) const;
  void SetCheckAffixes(int kind, bool word_part_only);

  bool LemmaListInUse() const { return !lemma_pairs_.empty(); }
  bool StopListInUse() const { return !stop_words_.empty(); }
  bool MatchListInUse() const { return !match_words_.empty(); }

  // Where the lemma pairs came from, for messages (the file, or what the caller named).
  const std::string& LemmaSource() const { return lemma_source_; }

  // The files the lists came from (for notes); empty when set in memory.
  std::string lemma_file, stop_file, match_file;
  // Copies of the settings the checks read: byte 0 of the lemma settings is the lemma stage,
  // byte 1 the lemma case flag; byte 3 of the stop settings is the stop case flag.
  uint32_t lemma_list_settings = 0;
  uint32_t stop_list_settings = 0;

 private:
  std::vector<TLemmaPair> lemma_pairs_;
  std::string lemma_source_;
  std::vector<std::u16string> stop_words_;
  std::vector<std::u16string> match_words_;
  bool check_affixes_[3] = {false, false, false};
};

// Byte `n` (0 lowest) of a 32-bit settings value.
inline uint8_t SettingsByte(uint32_t value, int n) { return static_cast<uint8_t>(value >> (8 * n)); }

}  // namespace orvel
