#pragma once
// The index handler: owns one index (the ".tokens", ".types", ".stats" and ".markup" files of one
// base name). While a run reads texts it numbers the word types, appends token records and keeps
// the chains of each type; it saves and reopens the index and answers lookups (word to number,
// every position of a word or phrase) and exports summaries.
//
// Token records are written in large blocks to a temporary file beside the index; the chains of
// `next_known_token` are made in one backward pass at save, so nothing seeks per token, and the
// files replace the old ones only when all are complete. Reading maps the token file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_files.h"
#include "shell/run_context.h"
#include "ovm/stats_list.h"
#include "platform/settings.h"
#include "wordlist/index_link.h"

namespace orvel {

// One occurrence: the token's place in the token file and its record.
struct TTokenAndPlaceRec {
  int64_t index_place = 0;
  TTokensFileRec rec;
};

// Where a context is: 0-based text number, byte position in the text, token place.
struct TJumpTo {
  int32_t text = 0;
  int64_t byte_position = 0;
  int64_t token_place = 0;
  bool operator==(const TJumpTo&) const = default;
};

// Longest phrase AllContextsOf takes.
inline constexpr size_t kMaxPhraseWords = 102;

// A setting that decides how the words of texts are cut or folded, where a run would use another
// value than the index was built with.
struct TWordCuttingDifference {
  std::string name;      // as --set names it: "text.lcid", "wordlist.case_sensitive", ...
  std::string in_index;  // the index's value
  std::string wanted;    // the run's value
  bool given = false;    // the run's value is not the default: a settings file, --set or an option asked for it
};

class TIndexHandler : public TIndexBuilderLink {
 public:
  // `name` may end in ".tokens", ".types" or nothing: all name the same index. `store` gives the
  // current settings (text settings, minimum frequencies) and may be null for defaults.
  // `run`: where its long operations (and those computed from it: clusters, relationships,
  // moving windows) report and what stops them; none: a quiet context of its own.
  TIndexHandler(const std::filesystem::path& name, TIndexFileOpeningMode mode, const SettingsStore* store = nullptr,
                RunContext* run = nullptr);
  RunContext& Run() const { return run_; }
  ~TIndexHandler() override;
  TIndexHandler(const TIndexHandler&) = delete;
  TIndexHandler& operator=(const TIndexHandler&) = delete;

  // --- names ---
  void SetFileNameOfIndex(const std::filesystem::path& name);
  bool FilenameChanged() const { return fFilename_changed; }
  const std::filesystem::path& Base() const { return fFilename; }
  const std::filesystem::path& TypeOrderFilename() const { return TypeOrderFilename_; }
  const std::filesystem::path& TokenOrderFilename() const { return TokenOrderFilename_; }
  const std::filesystem::path& StatsFilename() const { return StatsFilename_; }
  const std::filesystem::path& MarkupSectionsFilename() const { return MarkupSectionsFilename_; }
  // BASE.manifest: written last at every save; an index without one is older and still opens.
  const std::filesystem::path& ManifestFilename() const { return ManifestFilename_; }
  // The identity the four files share (id 0: an index saved before files carried one).
  const TIndexStamp& Stamp() const { return stamp_; }
  // The steps of a save, in order: every new file complete on disk; the manifest naming them put
  // in place (from here opening the index finishes the save); one new file renamed over its old
  // self (four times when building, three otherwise); the save finished. Tests stop a save at
  // each step to see that the index is then wholly the old one or wholly the new one.
  enum class SaveStep { written, committed, renamed, finished };
  void SetSaveHook(std::function<void(SaveStep)> hook) { save_hook_ = std::move(hook); }
  TIndexFileOpeningMode Mode() const { return fIndexMode; }

  // Opens the index in the handler's mode. An existing index given mode create is opened for
  // adding. True when the index is ready (a new one in create/add mode; an existing one read).
  // False, with a warning, when only one of ".types" and ".tokens" is there or sound; false in
  // read mode when there is no index. A damaged file throws FileError naming it and the block; so
  // does a missing ".stats" or ".markup", a file that is not a regular file, and a file that
  // belongs to another index (its identity or its counts differ from the others'). A save that
  // was cut short after its manifest was put in place is finished first.
  bool LoadedTheFiles();
  // Build a new index even when one exists at the name (it is replaced only when saved).
  void StartAfresh() { afresh_ = true; }

  // --- building (the run calls these through TIndexBuilderLink) ---
  bool ReadyToStartComputing() override;
  void SetRunningWordsAtFileStart(int64_t n) override;
  void HandleToken(const TreeToken& token, int32_t file_number) override;
  void EndOfText(int32_t file_number, std::vector<TSectionStart> sections) override;
  int64_t ThisFilesIndexEntries() const override { return this_files_index_entries; }
  int64_t OverallIndexTypes() const override { return static_cast<int64_t>(types_.size()); }
  // One accepted token. `overall_running_words` counts the run's words up to this one,
  // `file_number` is the text's 1-based number in this run.
  void HandleAWord(std::u16string_view word, uint8_t feature, int64_t overall_running_words, int64_t byte_position,
                   int32_t file_number);
  // Replaces the feature bits of the last token record by the end-of-text bit.
  bool MakeLastEntryEOT();
  // The statistics of the texts just read (entries in text order) join the index's; notes are
  // added; then the index is saved.
  void ProcessAfterWordHandling(const std::vector<std::string>& notes_to_add, const TOVStatsList& run_stats,
                                const TTextsett_rec32& text_settings);
  // Saves all four files (read mode: only the headings and notes, statistics and section starts).
  // Throws FileError naming the index when something cannot be written; the old files stay.
  void Save(const std::vector<std::string>& notes, const std::vector<std::string>& headings);

  // --- word cutting ---
  // The settings of `store` that cut or fold words otherwise than this index's texts were: the
  // language, case sensitivity, the characters allowed in words, hyphens, numbers, tags to
  // ignore, the 8-bit code page and segmentation. An index saved before it kept its case
  // sensitivity and segmentation counts as built with the defaults.
  std::vector<TWordCuttingDifference> WordCuttingDifferences(const SettingsStore& store) const;
  // Gives `store` the index's own values of those settings, so that added texts are cut and
  // folded as the index's own were.
  void ApplyWordCutting(SettingsStore& store) const;
  // The settings it was opened with (none: the defaults).
  const SettingsStore* Store() const { return store_; }

  // --- what was read ---
  int64_t TotalTokensInIndex() const { return total_tokens_; }
  int64_t Types() const { return static_cast<int64_t>(types_.size()); }
  bool Unicode() const { return unicode_; }
  const std::vector<TIndexTypeRec>& AllTypes() const { return types_; }
  // Types at or above the minimum load frequency (read mode), by type number.
  bool Loaded(uint32_t type) const;
  int64_t LeastFrequentEntryShowing() const { return least_frequent_entry_showing; }
  const TOVStatsList& Stats() const { return *fStats; }
  TOVStatsList& Stats() { return *fStats; }
  const std::vector<TIndexSectionStart>& SectionStarts() const { return section_starts_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  std::vector<std::string>& MutableNotes() { return notes_; }
  const std::vector<std::string>& Headings() const { return headings_; }
  TWordlist_index_settings_rec& IndexSettings() { return IndexSettings_; }
  const TWordlist_index_settings_rec& IndexSettings() const { return IndexSettings_; }
  const TTextsett_rec32& TextSettings() const { return text_settings_; }

  // --- lookups ---
  // Loaded types sorted by word (locale order of the index's language).
  const std::vector<uint32_t>& SortedWords();
  // The type number of `word` (exactly as stored), or -1.
  int64_t WordNumberFromWord(std::u16string_view word);
  const TIndexTypeRec* PointerFromWordType(uint32_t n) const;
  std::optional<std::u16string> WordFromWordType(uint32_t n) const;
  // Token record i; throws FileError when i is outside the file.
  TTokensFileRec IndexTokenRecFromN(int64_t i) const;
  // Every occurrence of `word` in token order (empty when unknown). A chain that loops, leaves
  // the file or reaches another type throws FileError naming the token file.
  std::vector<TTokenAndPlaceRec> ListOfAllContextsToAWord(std::u16string_view word);
  // Every position of a phrase (words split at spaces). More than kMaxPhraseWords words throws
  // Error saying so.
  std::vector<TJumpTo> AllContextsOf(std::u16string_view phrase);
  // The words of a phrase: the runs between spaces.
  static std::vector<std::u16string> PhraseWords(std::u16string_view phrase);
  // Words of type numbers joined by spaces; 0x0FFFFFFF is "*". `ok` false when one is unknown.
  std::u16string TypeRecArrayToString(std::span<const uint32_t> numbers, bool& ok) const;

  // --- lemmas ---
  // Groups of word forms under a head word, kept in the type records' spare bytes (see
  // TIndexTypeRec::LemmaHead). Number of groups.
  size_t LemmaGroups() const { return lemma_groups_; }
  // From now on HeadOf gives each form's head word and FreqOf a head's lemma frequency, so that
  // clusters, relationships and concordances count the forms of a group as its head. Throws
  // Error naming the index when it holds no lemma groups.
  void CountByLemma(bool on);
  bool ByLemma() const { return by_lemma_; }
  uint32_t HeadOf(uint32_t type) const {
    type &= index_file::kTypeMask;
    return by_lemma_ && type < head_of_.size() ? head_of_[type] : type;
  }
  // The type's frequency; counting by lemma, a head word's counts its forms too.
  int64_t FreqOf(uint32_t type) const;
  // The head of `type`'s group first, then its forms in type order; `type` alone without a group.
  std::vector<uint32_t> LemmaGroupOf(uint32_t type) const;
  // Every occurrence of the group of `type` (its head's and each form's), in token order.
  std::vector<TTokenAndPlaceRec> ListOfAllContextsToALemma(uint32_t type);
  // The extras: lemma groups to be written at the next Save, replacing the index's own. Clear
  // first, then for each group its head word (with the group's frequency) and its forms. A head
  // word the index does not hold gives -1 and its forms are not taken; a form gives -1 when the
  // index does not hold it, when no head was taken before it, or when it is already in a group.
  // Otherwise the type number.
  void ClearLemmaExtras();
  int64_t AddHeadWordToExtras(std::u16string_view head, int64_t lemma_freq);
  int64_t AddVariantToExtras(std::u16string_view form);

  // --- reporting ---
  std::vector<std::string> DetailsOfCurrentSettings(bool for_clusters) const;
  // Writes the token-count summary (and the positions of `word` when given) as UTF-16 text.
  bool ExportData(const std::filesystem::path& file, bool with_sentence_lengths, std::u16string_view word);
  // The minimum load frequency, relationship and cluster settings from the settings store.
  void ResetTheSettingsFromTextbuf();

  // The standard column headings of an index's word list.
  static std::vector<std::string> StandardHeadings();

  // --- clusters ---
  // The token records as mapped, in token order, in the file's form (compact or wide); empty when
  // nothing is mapped. Valid while the handler is open and the index is not rebuilt.
  TTokenRecords TokenRecords() const;
  // The same bytes for readers of the compact form only (16 bytes a record): an index whose token
  // file is wide throws Error saying so rather than be misread.
  std::span<const uint8_t> MappedTokenRecords() const;
  // Whether the token file read is in the wide form.
  bool WideTokens() const;

 private:
  struct TokenWriter;
  struct TokenMap;
  void ReadSettingsBlock(std::span<const uint8_t> block);
  // The statistics an older index keeps behind its settings block, read when it has no ".stats".
  void ReadStatsBehindSettings(std::span<const uint8_t> bytes);
  void ReadAllData(std::span<const uint8_t> types_bytes);
  void StartNewTokenFile(bool copy_existing);
  void AppendToken(const TTokensFileRec& rec);
  void LinkChainsAndFinish();
  // Turns the token file being written into the wide form (every record so far rewritten).
  void WidenTokenFile();
  void StartNewTokenFileAfterSave();
  // Whether the running-words counts of the settings block need the wide token file.
  bool CountsNeedWideSettings() const;
  std::vector<uint8_t> SettingsBlockBytes(bool wide);
  void MapTokens();
  const uint8_t* TokenBytes(int64_t i) const;
  void SaveSideFiles(std::vector<std::pair<std::filesystem::path, std::vector<uint8_t>>>& out);
  std::array<std::string, TIndexManifest::kFiles> FinalNames() const;
  void FinishInterruptedSave();
  void CheckIdentity(const TIndexStamp& tokens, std::span<const uint8_t> types, std::span<const uint8_t> stats,
                     std::span<const uint8_t> markup) const;
  void CheckCounts() const;
  TIndexManifest ManifestOf() const;
  int64_t FindWord(std::u16string_view word);

  const SettingsStore* store_;
  std::unique_ptr<RunContext> own_run_;
  RunContext& run_;
  std::filesystem::path fFilename;
  std::filesystem::path TypeOrderFilename_, TokenOrderFilename_, StatsFilename_, MarkupSectionsFilename_;
  std::filesystem::path ManifestFilename_;
  TIndexStamp stamp_;
  bool has_manifest_ = false;
  TIndexManifest manifest_;
  std::function<void(SaveStep)> save_hook_;
  bool fFilename_changed = false;
  TIndexFileOpeningMode fIndexMode;
  bool fOk = true;
  bool opened_ = false;
  bool afresh_ = false;
  bool unicode_ = true;

  TWordlist_index_settings_rec IndexSettings_;
  TTextsett_rec32 text_settings_;
  std::unique_ptr<TOVStatsList> fStats;
  std::vector<TIndexSectionStart> section_starts_;
  std::vector<std::string> notes_;
  std::vector<std::string> headings_;

  // Types by number; the word table maps a word to its number.
  std::vector<TIndexTypeRec> types_;
  // Open addressing: each slot holds the upper half of the word's hash and 1 + the type number
  // (0: empty), so a probe touches the table alone until the hash matches.
  std::vector<uint64_t> word_table_;
  size_t word_table_used_ = 0;
  bool word_table_ready_ = false;
  void PrepareWordTable();
  // The type of `word` with hash `h`, or -1; with `add`, a missing word gets number `add_as`.
  int64_t TableFind(std::u16string_view word, uint64_t h) const;
  void TableInsert(uint64_t h, uint32_t type);
  std::vector<uint32_t> sorted_words_;
  bool sorted_ready_ = false;
  std::vector<bool> loaded_;  // read mode: at or above the minimum load frequency
  // Lemma groups as the records' marks say: each type's head (itself without a group) and the
  // summed frequency of each group's head.
  void MakeLemmaGroups();
  std::vector<uint32_t> head_of_;
  std::vector<int64_t> group_freq_;
  size_t lemma_groups_ = 0;
  bool by_lemma_ = false;
  bool marks_changed_ = false;     // the extras replaced the marks: .types is written at Save
  // Each group's members (head first, then its forms by type number): those of head h run from
  // member_start_[h] to member_start_[h + 1]. Made when first asked for after a change.
  mutable std::vector<uint32_t> member_start_, members_;
  mutable bool members_ready_ = false;
  int64_t extras_head_ = -1;       // the head the next form joins

  int64_t total_tokens_ = 0;
  int64_t old_tokens_ = 0;       // tokens of the index before this run (add mode)
  int32_t old_texts_ = 0;        // texts of the index before this run
  int64_t running_words_base_ = 0;
  int64_t last_text_start_ = 0;  // running words at the start of the last text
  int64_t run_ws_atFileStart = 0;
  int64_t this_files_index_entries = 0;
  int64_t least_frequent_entry_showing = INT64_MAX;
  int64_t stats_total_running_words = INT64_MAX;
  int32_t texts_ended_ = 0;      // texts of this run finished
  int64_t tokens_in_this_text_ = 0;

  // Tokens of the run wait a few places before they are handled, so that their slots of the word
  // table (and then their type records) are fetched from memory in the meantime.
  struct PendingToken {
    std::u16string word;
    uint64_t hash = 0;
    uint8_t feature = 0;
    int64_t running = 0, position = 0;
    int32_t file = 0;
  };
  static constexpr size_t kPending = 32;
  std::array<PendingToken, kPending> pending_;
  size_t pending_head_ = 0, pending_count_ = 0;
  void HandlePending(PendingToken& p);
  void FlushPending();
  void AddWord(std::u16string_view word, uint64_t h, uint8_t feature, int64_t overall_running_words,
               int64_t byte_position, int32_t file_number);
  std::unique_ptr<TokenWriter> writer_;
  std::unique_ptr<TokenMap> map_;
  static constexpr int64_t kCacheRecords = 256;  // one 4 KiB block of token records
  mutable std::vector<uint8_t> cache_;
  mutable int64_t cache_block_ = -1;
};

}  // namespace orvel
