#pragma once
// Key words of study word lists against a reference word list: loading the lists, the passes
// over them and the finished list (T_WholeKeywordsHolder), and a word-list holder taking the
// result (ComparedWordlists). Statistics in kw_stats.h.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keywords/kw_stats.h"
#include "platform/settings.h"
#include "wordlist/holder.h"
#include "wordlist/keyword_list.h"

namespace orvel {

// Timings of the last computation (seconds).
struct KWTimings {
  double loading = 0;
  double passes = 0;
  double total = 0;
};

class T_WholeKeywordsHolder {
 public:
  // `run`: progress, stop requests and messages; none: a quiet context of its own.
  T_WholeKeywordsHolder(SettingsStore& store, const TKWSettingsRec& settings, RunContext* run = nullptr);
  RunContext& Run() { return run_; }

  // Key words of each study list file against the reference list file. Throws Error when they
  // cannot be computed: no study file, a list compared with itself, lists in different languages,
  // a mismatch the caller chose to abandon; FileError for a list that cannot be read (by cause).
  // Warnings go to Messages(). A stop request ends the run after the current study list.
  void ComputeKWs(const std::vector<std::filesystem::path>& study_files, const std::filesystem::path& reference);
  // The same for data sets already in memory (lists made from folders of texts); the names are
  // what the notes and headings show.
  void ComputeKWs(const T_WholeWordlistHolder& study, const std::u16string& study_name,
                  const T_WholeWordlistHolder& reference, const std::u16string& reference_name);

  TKeyWordList& List() { return *list_; }
  std::unique_ptr<TKeyWordList> TakeList() { return std::move(list_); }
  const std::vector<std::string>& Messages() const { return messages_; }
  const KWTimings& Timings() const { return timings_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  const TTextsett_rec32& TextSettings() const { return text_settings_; }

  // Asked when no study word is in the reference list (study list over 99 running words), with
  // the two counts; true abandons the list. Default: keep the list (the question is reported
  // in Messages()).
  std::function<bool(int64_t considered, int64_t found)> AskMismatch;

 private:
  void ComputeOne(const T_WholeWordlistHolder& study, const std::u16string& study_name);
  void OnePass(const TOVWordList& walked, const TOVWordList& other, bool second_pass, int64_t& found,
               int64_t& not_found, int64_t& considered);
  void Finish();

  SettingsStore& store_;
  std::unique_ptr<RunContext> own_run_;
  RunContext& run_;
  TKWSettingsRec settings_;
  std::unique_ptr<TKeyWordList> list_;
  const T_WholeWordlistHolder* reference_ = nullptr;
  TTextsett_rec32 text_settings_;
  std::vector<std::string> messages_;
  std::vector<std::string> notes_;
  KWTimings timings_;
  int32_t min_freq_in_force_ = 0;
  int32_t texts_threshold_ = 0;
  bool several_texts_ = false;
  std::vector<std::u16string> processed_names_;
};

// Whether two paths name one existing file or folder (links and other spellings followed).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// The refusal of a list compared with itself, naming both paths.
std::string SelfComparisonMessage(const std::filesystem::path& study, const std::filesystem::path& reference);

// The running words of a data set: the sum of its texts' running words, or its list's
// frequencies when it has no statistics.
int64_t RunningWordsOf(const T_WholeWordlistHolder& holder);

// Reads a list file for key words; throws FileError saying, in this order of checks, that the
// file was not found, could not be read, or is not a valid list file (with the reader's cause).
void LoadListForKeywords(const std::filesystem::path& file, T_WholeWordlistHolder& into);

// Makes key words of the holder's own word list (the study list, named `study_name`) against
// `reference` and gives them to the holder, which keeps its previous key words when they cannot
// be made. The holder's notes get a line with the date and the Dice coefficient of the two
// lists' words; the frequency headings name the two lists. Throws Error saying why key words
// cannot be made; returns the warnings.
std::vector<std::string> CompareWordlists(T_WholeWordlistHolder& holder, const std::u16string& study_name,
                                          const T_WholeWordlistHolder& reference, const std::u16string& reference_name,
                                          const TKWSettingsRec& settings, SettingsStore& store);

}  // namespace orvel
