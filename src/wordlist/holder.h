#pragma once
// The word-list tool's data holder: owns the word list and the statistics list of a data set and
// drives a whole run over the chosen texts (read each text into one counting tree, collect each
// text's statistics, then walk the tree into the sorted word list).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ovm/stats_list.h"
#include "platform/settings.h"
#include "text/buffer_processor.h"
#include "text/chosen_files.h"
#include "text/tag_handler.h"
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

class T_WholeWordlistHolder {
 public:
  explicit T_WholeWordlistHolder(SettingsStore& store);
  ~T_WholeWordlistHolder();
  T_WholeWordlistHolder(const T_WholeWordlistHolder&) = delete;
  T_WholeWordlistHolder& operator=(const T_WholeWordlistHolder&) = delete;

  // Reads every chosen text into one list. `batch_mode` 0 only for now; `converted` counts texts
  // converted to UTF-16 on disk on the way. Returns true when the run produced a list (also when
  // some texts could not be read: they are reported, counted and skipped).
  bool MakeWordlist(TSharedChosenFilesClass& chosen, int batch_mode, int32_t& converted,
                    uint8_t type_of_list = list_kind::kWordList);

  // Re-reads the settings the holder copies (tag 233: settings changed).
  void UpdateSettingsFromTextbuf(int tag);

  TOVWordList& WordList() { return *fWLWords; }
  const TOVWordList& WordList() const { return *fWLWords; }
  TOVStatsList& Stats() { return *fStats; }
  const TOVStatsList& Stats() const { return *fStats; }
  const TTextsett_rec32& TextSettings() const { return ftextsettings; }
  const TWordlist_settings_rec& WordlistSettings() const { return WordlistSettings_; }
  uint8_t ListType() const { return list_type_; }

  // Texts that could not be read in the last run, with the cause.
  struct DudText {
    std::string name;
  };
  const std::vector<DudText>& UnreadableTexts() const { return duds_; }
  const std::string& ErrorFilename() const { return error_filename_; }
  const std::string& FailureMessage() const { return failure_message_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  const RunTimings& Timings() const { return timings_; }
  int64_t WordlistCounts() const { return WordlistCounts_; }
  uint64_t OverallFileBytesDone() const { return overall_file_bytes_done_; }

  // Called with the full name of each text that could not be read.
  std::function<void(const std::string&)> OnDudFile;
  // Called after each text with its number and the statistics list's count (the window's cue to
  // show the new row).
  std::function<void(int32_t text_number, size_t stats_count)> OnTextDone;

 private:
  bool MadeOneFileWordlist(TSharedChosenFilesClass& chosen, size_t i, TWordlistTree& tree,
                           bool requiring_precomposed, int32_t& converted, uint8_t type_of_list);
  void StartOneText(TWordlistTree& tree, int32_t file_number);
  void EndOneText(TWordlistTree& tree, const TChosenFileDetailsFullRec& details, int32_t file_number);
  void FinishTheList(TWordlistTree& tree, uint8_t type_of_list);
  void WriteFirstWordsToLog() const;
  void WriteSettingsToLog(bool result, std::string_view procedure) const;
  void AddRunNotes(size_t based_on);

  SettingsStore& store_;
  TTextsett_rec32 ftextsettings;
  TWordlist_settings_rec WordlistSettings_;
  std::unique_ptr<TOVStatsList> fStats;
  std::unique_ptr<TOVWordList> fWLWords;
  std::unique_ptr<TTextTagHandler> tag_handler_;
  BufferHolder buffer_holder_;
  uint8_t list_type_ = list_kind::kWordList;
  uint64_t overall_file_bytes_done_ = 0;
  int64_t WordlistCounts_ = 0;
  int64_t type_counts_[2] = {0, 0};
  std::vector<DudText> duds_;
  std::string error_filename_;
  std::string failure_message_;
  std::vector<std::string> notes_;
  RunTimings timings_;
};

}  // namespace orvel
