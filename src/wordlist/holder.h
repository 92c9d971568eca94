#pragma once
// The word-list tool's data holder: owns the word list and the statistics list of a data set and
// drives a whole run over the chosen texts (read each text into one counting tree, collect each
// text's statistics, then walk the tree into the sorted word list).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ovm/stats_list.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "text/buffer_processor.h"
#include "text/chosen_files.h"
#include "text/tag_handler.h"
#include "ovm/batch.h"
#include "wordlist/list_file.h"
#include "wordlist/list_operations.h"
#include "wordlist/streamed_word_list.h"
#include "wordlist/counting_pipeline.h"
#include "wordlist/keyword_list.h"
#include "wordlist/index_link.h"
#include "wordlist/word_list.h"
#include "wordlist/wordlist_tree.h"

namespace orvel {

namespace list_kind {
inline constexpr uint8_t kWordList = 0;
inline constexpr uint8_t kIndex = 23;
}  // namespace list_kind

// Process-time slots of a run (seconds).
struct RunTimings {
  double reading = 0;   // all texts read and counted
  double walking = 0;   // tree walked into the list
  double sorting = 0;   // list sorted
  double total = 0;
};

class T_WholeWordlistHolder;

// A main list that another part of the tool makes (the detailed consistency list, list type 4):
// the holder owns it and saves and reads its block in the data set's file, after the text
// settings and before the statistics.
class THolderMainList {
 public:
  virtual ~THolderMainList() = default;
  virtual uint8_t ListType() const = 0;
  virtual size_t MainListCount() const = 0;
  virtual void SaveToStream(ByteWriter& w) = 0;
  // Throws FileError naming the reader's file and block.
  virtual void ReadFromStream(ByteReader& r) = 0;
  // Relationships lists: no statistics block follows the list; the name of the index the list
  // came from goes into the holder block; two lists of the type merge on their own.
  virtual bool HasStatisticsBlock() const { return true; }
  virtual std::u16string ParentFilename() const { return {}; }
  // Throws Error (nothing changed) when the two cannot be merged.
  virtual void MergeWith(THolderMainList& /*other*/) { throw Error("lists of this kind cannot be merged"); }
  // Merges `other`, the main list of `theirs`, into this one, the main list of `mine`: a kind
  // whose merge depends on the data sets (their case rule, their texts) looks at them here. By
  // default the two lists merge on their own (MergeWith). Throws Error (nothing changed).
  virtual void MergeDataSets(const T_WholeWordlistHolder& /*mine*/, const T_WholeWordlistHolder& /*theirs*/,
                             THolderMainList& other) {
    MergeWith(other);
  }
};

class T_WholeWordlistHolder {
 public:
  // `run`: where the holder's long operations report and what stops them; without one the holder
  // has its own quiet context (messages kept, see Run().Messages()).
  explicit T_WholeWordlistHolder(SettingsStore& store, RunContext* run = nullptr);
  ~T_WholeWordlistHolder();
  T_WholeWordlistHolder(const T_WholeWordlistHolder&) = delete;
  T_WholeWordlistHolder& operator=(const T_WholeWordlistHolder&) = delete;
  RunContext& Run() { return run_; }

  // Reads every chosen text into one list (batch mode 0), or one list per text (1), per folder
  // of texts (2: each text's own list, zipped per folder; 3: one pooled list per folder), saved
  // into the batch folder set in `batch` (see ovm/batch.h). `converted` counts texts
  // converted to UTF-16 on disk on the way. Texts that cannot be read are reported, counted and
  // skipped (see UnreadableTexts()); a run that cannot start or cannot save its results throws
  // Error with the cause, after the progress display and the log have said so.
  void MakeWordlist(TSharedChosenFilesClass& chosen, int batch_mode, int32_t& converted,
                    uint8_t type_of_list = list_kind::kWordList);

  // The tag that says the settings changed: the word-list settings are read again as well as the
  // text settings (any other tag reads the text settings only).
  static constexpr int kSettingsChangedTag = 233;
  // Re-reads the settings the holder copies.
  void UpdateSettingsFromTextbuf(int tag);

  // The index builder of the next runs (not owned; none: 0). A run of list type 23 hands it
  // every accepted token instead of counting; a word-list run (type 0) hands them on as well as
  // counting, so one reading makes both.
  void SetIndexBuilder(TIndexBuilderLink* builder) { index_builder_ = builder; }

  TOVWordList& WordList() { return *fWLWords; }
  const TOVWordList& WordList() const { return *fWLWords; }
  TOVStatsList& Stats() { return *fStats; }
  const TOVStatsList& Stats() const { return *fStats; }
  const TTextsett_rec32& TextSettings() const { return ftextsettings; }
  const TWordlist_settings_rec& WordlistSettings() const { return WordlistSettings_; }
  uint8_t ListType() const { return list_type_; }

  // The main list of another kind; the holder's list type becomes its type (nullptr: back to a
  // word list). A file of that type can only be read once such a list is set.
  void SetMainList(std::unique_ptr<THolderMainList> list);
  THolderMainList* MainList() { return main_list_.get(); }
  const THolderMainList* MainList() const { return main_list_.get(); }
  // Takes another text language (its name and 8-bit code page with it).
  void SetTextLanguage(uint32_t lcid);
  // The type total of the notes and the statistics (a comparison's sum of the lists' types).
  void SetTypeTotal(int64_t n) { type_counts_[0] = n; }
  int64_t TypeTotal() const { return type_counts_[0]; }

  // Texts that could not be read in the last run, with the cause.
  struct DudText {
    std::string name;
    std::string cause;  // "file: cause" as reported; empty when a stop request ended the text
  };
  const std::vector<DudText>& UnreadableTexts() const { return duds_; }
  const std::string& ErrorFilename() const { return error_filename_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  const RunTimings& Timings() const { return timings_; }
  int64_t WordlistCounts() const { return WordlistCounts_; }
  uint64_t OverallFileBytesDone() const { return overall_file_bytes_done_; }

  // --- list files (wordlist/list_file_holder.cpp) ---
  // Saves the data set of the current list type to `fname` (the type's default extension added
  // when it has none) safely: a failed save leaves the old file as it was and throws FileError
  // saying so. Returns the name saved to. A list of another type is saved only while the holder
  // holds such a main list.
  std::filesystem::path SaveToFile(const std::filesystem::path& fname, int32_t cheight = 0, int32_t pixels = 0,
                                   int32_t cwidth = 0);
  // Everything after the 57-byte header (which SaveToStream rewrites at position 0 of `w`).
  void SaveToStream(ByteWriter& w);
  // Reads a list file. Throws FileError naming the file and the block on another tool's file, a
  // wrong list signature, a truncated block or an impossible length; the opened file name is then
  // cleared. Returns whether all data fields were present (false: e.g. no dispersion stored).
  bool ReadWholeFromFile(const std::filesystem::path& fname);
  bool ReadWholeFromStream(ByteReader& r);
  const std::filesystem::path& OpenedFilename() const { return opened_filename_; }
  VUrizeVuvezeExtraStuff& HolderBlock() { return holder_block_; }
  const std::array<uint32_t, list_file::kColourCount>& Colours() const { return colours_; }
  // The key-words list of the data set (nullptr when none was made); saved and read with it.
  TKeyWordList* KeyWords() { return fKeyWords.get(); }
  const TKeyWordList* KeyWords() const { return fKeyWords.get(); }
  void TakeKeyWords(std::unique_ptr<TKeyWordList> list) { fKeyWords = std::move(list); }
  // Flags of the index settings that keep clusters and phrase frames out of saved lists.
  bool save_no_clusters = false;
  bool save_no_phrase_frames = false;

  // --- notes (ovm/notes.h) ---
  std::vector<std::string>& MutableNotes() { return notes_; }
  // The standard notes of a finished list, with the holder's settings lines.
  void WriteStandardNotes(int32_t batch_number, const std::string& procedure, const std::string& based_on);

  // --- batch ---
  TBatchProceduresRec batch;
  // Saves the current list into the batch folder (numbered subfolders beyond 512 texts); returns
  // the saved name. `source` gives the name and, when dates are kept, the file date.
  std::filesystem::path BatchSaveToTempDir(const std::filesystem::path& source, size_t n, size_t out_of,
                                           const std::u16string& name_pattern = u"");
  // Zips the saved results of `extension` into `zip_name` in the output folder; the number of
  // entries added.
  size_t BatchZipFromTempDir(const std::string& extension, const std::string& zip_name,
                             const std::vector<std::filesystem::path>& only = {});
  const std::vector<std::filesystem::path>& BatchSavedFiles() const { return batch_saved_; }

  // --- operations on the whole data set (wordlist/list_operations_holder.cpp) ---
  // Merges another data set of the same kind into this one: the word lists
  // (TOVWordList::MergeWith), or the main lists of another kind (THolderMainList::MergeDataSets);
  // then the statistics, the running-word and type counts and the notes. Key words made of a
  // word list before the merge no longer describe it: they are left out, and the notes say so
  // (keywords/keywords_merge.h makes them again). Throws Error saying why, with nothing changed,
  // when the two cannot be merged (another kind, language or case rule).
  void MergeWith(T_WholeWordlistHolder& another, const std::string& anothers_filename);
  // Makes the word list from words with frequencies (see list_operations.h). Words shorter than
  // the minimum length are skipped, longer ones cut with "+" last; the stop and lemma lists the
  // settings name are applied. Returns the total: the larger of the frequencies' sum and
  // `predefined_total`.
  int64_t ImportDataFromStringList(const std::vector<TImportItem>& items, int64_t predefined_total);
  void DeleteAllTaggedWords(bool deleting_marked_words);
  // Applies the lemma, stop and match lists the settings name to the word list (the stop
  // counts go to the statistics); `lemma_stage` as in lemma_match_stop_list.h.
  bool CheckListsFromSettings(int lemma_stage);
  // Adds the names of the lemma, stop and match lists in use to the notes.
  void AddUsedListsNotes();
  // After the word list changed: its sum of entries goes into the overall statistics and the
  // overall running words become the percentage denominator.
  void RecomputeTokens();

  // --- clusters (index/cluster_lists.cpp) ---
  // Makes `list` the word list of the data set; the old one is freed (nullptr: nothing changes).
  void TakeWordList(std::unique_ptr<TOVWordList> list) {
    if (list) fWLWords = std::move(list);
  }
  // A finished list too long to hold as entries, saved in place of the word list (whose entries
  // are then left out of the file); nullptr gives the word list back its place.
  void TakeStreamedWordList(std::unique_ptr<TStreamedWordList> list) { streamed_ = std::move(list); }
  const TStreamedWordList* StreamedWordList() const { return streamed_.get(); }

  // Called with the full name of each text that could not be read.
  std::function<void(const std::string&)> OnDudFile;
  // Called after each text with its number and the statistics list's count (the window's cue to
  // show the new row).
  std::function<void(int32_t text_number, size_t stats_count)> OnTextDone;

 private:
  // A thread counting texts into a tree of its own (or the reading thread, when there is none).
  struct CountingLane {
    TWordlistTree* tree;
    CountingPipeline* pipeline;
  };
  // A text counted by a lane, waiting to join the statistics in text order.
  struct CountedText {
    TOne_text_stats_rec rec;
    std::vector<OverallAdd> adds;
    size_t chosen_index = 0;
    T1ChosenFileAlteredFields changes;
    std::atomic<bool> ready{false};
  };
  // The phases of MakeWordlist (see holder.cpp).
  void ResetRunState(int32_t& converted);
  std::string RunRequestProblem(size_t text_count, int batch_mode, uint8_t type_of_list) const;
  bool CountAllTexts(TSharedChosenFilesClass& chosen, int batch_mode, int32_t& converted, uint8_t type_of_list,
                     const std::vector<int64_t>& byte_divisions, std::chrono::steady_clock::time_point started);
  void ClearListsForRun(uint8_t type_of_list);
  WordlistTreeConfig TreeConfigForRun(TSharedChosenFilesClass& chosen, int batch_mode, uint8_t type_of_list,
                                      const std::vector<int64_t>& byte_divisions);
  void ResetCountingState();
  void PrepareBatchFolder(int batch_mode);
  bool CountEachText(TSharedChosenFilesClass& chosen, TWordlistTree& tree, int batch_mode, int32_t& converted,
                     uint8_t type_of_list, bool requiring_precomposed);
  void StartBatchUnit(TWordlistTree& tree, const TChosenFileDetailsFullRec& details, int batch_mode,
                      std::vector<std::filesystem::path>& folder_results);
  bool SaveBatchUnit(TWordlistTree& tree, const TChosenFileDetailsFullRec& details, size_t i, size_t n,
                     int batch_mode, uint8_t type_of_list, std::vector<std::filesystem::path>& folder_results);
  bool FinishReading(TSharedChosenFilesClass& chosen, TWordlistTree& tree, int batch_mode, uint8_t type_of_list,
                     std::chrono::steady_clock::time_point started, bool ok);
  void ReportRunEnd(bool ok, int batch_mode, uint8_t type_of_list, size_t n,
                    std::chrono::steady_clock::time_point started);
  // The lane the next text goes to: the one furthest ahead.
  CountingLane& NextLane();
  bool MadeOneFileWordlist(TSharedChosenFilesClass& chosen, size_t i, CountingLane& lane,
                           bool requiring_precomposed, int32_t& converted, uint8_t type_of_list);
  void StartOneText(CountingLane& lane, int32_t file_number);
  void EndOneText(CountingLane& lane, const TChosenFileDetailsFullRec& details, int32_t file_number,
                  size_t chosen_index, const T1ChosenFileAlteredFields& changes,
                  std::vector<TSectionStart> sections);
  // Adds the counted texts to the statistics in text order, as far as they are ready.
  void PublishCountedTexts();
  // Waits until every lane has counted what it was given, then publishes the texts.
  void DrainLanes();
  void FinishTheList(TWordlistTree& tree, uint8_t type_of_list);
  void WriteFirstWordsToLog() const;
  void WriteSettingsToLog(bool result, std::string_view procedure) const;
  // The statistics, counts and notes of a data set merged into this one.
  void MergeStatisticsAndNotes(T_WholeWordlistHolder& another, const std::string& anothers_filename);
  void AddRunNotes(size_t based_on);

  // What the notes say about the texts of a run.
  struct RunTextCounts {
    std::array<int64_t, 9> by_format{};  // by text format code
    int64_t converted = 0;  // texts converted to UTF-16 on disk
    int64_t html = 0, zipped = 0, temp_copies = 0;
    int32_t header_cuts_before = 0;  // the store's count of header cuts when the run began
    std::vector<CodePageUse> code_pages;  // how the 8-bit texts' code pages were chosen
  };
  void CountTextRead(const T1ChosenFileAlteredFields& changes, bool zipped);

  SettingsStore& store_;
  std::unique_ptr<RunContext> own_run_;
  RunContext& run_;
  std::vector<CountingLane> lanes_;  // set while a run counts
  size_t next_lane_ = 0;
  std::vector<std::unique_ptr<CountedText>> counted_;  // texts posted for counting, in text order
  size_t published_ = 0;                                // of counted_, joined to the statistics
  uint64_t bytes_posted_ = 0;                           // bytes of the texts ended so far in the run
  TOne_text_stats_rec run_overall_;                     // the overall record, texts added in order
  RunTextCounts text_counts_;
  TIndexBuilderLink* index_builder_ = nullptr;
  struct TextDetails {
    size_t index;
    T1ChosenFileAlteredFields changes;
    int32_t words;
  };
  std::vector<TextDetails> text_details_;  // written back into the chosen set after counting
  std::atomic<int64_t> running_words_{0};
  TTextsett_rec32 ftextsettings;
  TWordlist_settings_rec WordlistSettings_;
  std::unique_ptr<TOVStatsList> fStats;
  std::unique_ptr<TOVWordList> fWLWords;
  std::unique_ptr<TStreamedWordList> streamed_;
  std::unique_ptr<THolderMainList> main_list_;
  std::unique_ptr<TTextTagHandler> tag_handler_;
  BufferHolder buffer_holder_;
  uint8_t list_type_ = list_kind::kWordList;
  uint64_t overall_file_bytes_done_ = 0;
  // Invalid UTF-8 sequences read as U+FFFD in the list's texts, and the texts that held them.
  int64_t invalid_utf8_replaced_ = 0, texts_with_invalid_utf8_ = 0;
  int64_t WordlistCounts_ = 0;
  int64_t type_counts_[2] = {0, 0};
  std::vector<DudText> duds_;
  std::string error_filename_;
  std::string failure_message_;
  std::vector<std::string> notes_;
  RunTimings timings_;
  std::filesystem::path opened_filename_;
  VUrizeVuvezeExtraStuff holder_block_;
  std::array<uint8_t, list_file::kKeywordsSettingsSize> keywords_settings_ = DefaultKeywordsSettings();
  std::unique_ptr<TKeyWordList> fKeyWords;
  std::array<uint32_t, list_file::kColourCount> colours_ = DefaultColours();
  std::vector<std::filesystem::path> batch_saved_;
  std::filesystem::path batch_folder_;  // where the results of the current batch go
};

}  // namespace orvel
