// The holder's operations on its whole data set: merging two data sets, importing a word list
// from words with frequencies, deleting tagged words, and the lemma/stop/match stage.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "ovm/lemma_match_stop_list.h"
#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "wordlist/holder.h"

namespace orvel {

namespace {

std::string UserName() {
  // The first variable that is set and not empty gives the name for the import note.
  for (const char* var : {"USER", "LOGNAME", "USERNAME"}) {
    if (const char* v = std::getenv(var); v != nullptr && *v != '\0') return v;
  }
  return "unknown user";
}

}  // namespace

bool T_WholeWordlistHolder::CheckListsFromSettings(int lemma_stage) {
  // The count before the checks tells whether the checks blanked any dispersion values, so the
  // note is added only then.
  const size_t blanked = fWLWords->ExtraValuesBlanked();
  // On failure nothing is recomputed and no notes are added.
  if (!orvel::CheckListsFromSettings(*fWLWords, fStats.get(), store_, lemma_stage, run_)) return false;
  RecomputeTokens();
  AddUsedListsNotes();
  if (fWLWords->ExtraValuesBlanked() != blanked) notes_.push_back("\t" + fWLWords->ExtraColumnsChangedNote());
  return true;
}

void T_WholeWordlistHolder::RecomputeTokens() {
  fWLWords->RecomputeTokens();
  TOne_text_stats_rec& overall = fStats->Overall();
  // A streamed data set takes its sum of entries from the stream rather than from the list in
  // memory.
  overall.sum_of_entries = streamed_ ? streamed_->SumOfEntries() : fWLWords->SumOfEntries();
  // The list's token total follows overall.tokens_used, which the statistics hold after
  // recounting.
  fWLWords->SetTokenTotal(overall.tokens_used);
}

void T_WholeWordlistHolder::AddUsedListsNotes() {
  // The notes name the lists that were read.
  const StoreValues& v = store_.values();
  const std::pair<const char*, const std::string*> used[] = {
      {"Lemma list", &v.lemma_list_file}, {"Stop list", &v.stop_list_file}, {"Match list", &v.match_list_file}};
  for (const auto& [what, file] : used) {
    // Typed match words replace the match list file, so only the words are noted.
    if (file == &v.match_list_file && !v.match_words.empty()) continue;  // typed words stood in for it
    std::error_code ec;
    // Only files that exist are named; an unset or missing file leaves no note.
    if (!file->empty() && std::filesystem::exists(*file, ec)) notes_.push_back(fmt::format("\t{}: {}", what, *file));
  }
  if (!v.match_words.empty()) notes_.push_back(fmt::format("\tMatch words: {}", ToUtf8(v.match_words)));
}

void T_WholeWordlistHolder::MergeWith(T_WholeWordlistHolder& another, const std::string& anothers_filename) {
  if (&another == this) throw Error("a data set cannot be merged with itself");
  // Lists of other kinds have a main list that does the merging; both sides need one, and of the
  // same type.
  if (main_list_ || another.main_list_) {
    if (!main_list_ || !another.main_list_ || main_list_->ListType() != another.main_list_->ListType()) {
      throw Error(fmt::format("a {} and a {} cannot be merged: merge lists of one kind", ListTypeName(list_type_),
                              ListTypeName(another.list_type_)));
    }
    main_list_->MergeDataSets(*this, another, *another.main_list_);
    // A kind without a statistics block only gets the notes.
    if (main_list_->HasStatisticsBlock()) {
      MergeStatisticsAndNotes(another, anothers_filename);
    } else {
      notes_.push_back(fmt::format("Merged with {} ({})", anothers_filename, NowText()));
      for (const auto& line : another.notes_) notes_.push_back(line);
    }
    return;
  }
  // Only word lists and indexes are merged by the word list itself.
  auto word_list_type = [](uint8_t t) { return t == list_kind::kWordList || t == list_kind::kIndex; };
  if (!word_list_type(list_type_) || !word_list_type(another.list_type_)) {
    throw Error(fmt::format("merging a {} with a {} is not available", ListTypeName(list_type_),
                            ListTypeName(another.list_type_)));
  }
  fWLWords->MergeWith(*another.fWLWords);
  MergeStatisticsAndNotes(another, anothers_filename);
  // The merge leaves the list alphabetical, so the frequency order is rebuilt.
  fWLWords->DoAnyFreqSorting();
  if (const std::string changed = fWLWords->ExtraColumnsChangedNote(); !changed.empty()) notes_.push_back("\t" + changed);
  // Key words computed for one list do not describe the merged list and are dropped.
  if (fKeyWords) {
    fKeyWords.reset();
    notes_.push_back("\tThe key words of the list before the merge were left out: they do not hold for the merged list");
  }
}

// Must run after the word lists are merged: the merged type count is read from fWLWords->Count().
void T_WholeWordlistHolder::MergeStatisticsAndNotes(T_WholeWordlistHolder& another, const std::string& anothers_filename) {
  fStats->MergeWith(*another.fStats, static_cast<int64_t>(fWLWords->Count()), another.WordlistSettings_.sttr_basis,
                    WordlistSettings_.sttr_basis);
  WordlistCounts_ += another.WordlistCounts_;
  // The first count adds both sides; the second is the type count of the merged list, where shared
  // words count once.
  type_counts_[0] += another.type_counts_[0];
  type_counts_[1] = static_cast<int64_t>(fWLWords->Count());
  // The text total is capped at INT32_MAX to fit the list's 32-bit field.
  fWLWords->SetTextTotal(static_cast<int32_t>(std::min<size_t>(fStats->Count(), INT32_MAX)));
  RecomputeTokens();
  notes_.push_back(fmt::format("Merged with {} ({})", anothers_filename, NowText()));
  for (const auto& line : another.notes_) notes_.push_back(line);
}

int64_t T_WholeWordlistHolder::ImportDataFromStringList(const std::vector<TImportItem>& items,
                                                        int64_t predefined_total) {
  // Settings are refreshed first so the limits read below are current.
  UpdateSettingsFromTextbuf(kSettingsChangedTag);
  const TWordlist_settings_rec& ws = WordlistSettings_;
  const size_t min_len = ws.min_word_length;
  // At least 1, so max_len - 1 below cannot wrap around. With max_len 5, "ABCDEFG" becomes
  // "ABCD+".
  const size_t max_len = std::max<size_t>(1, ws.max_word_length);
  list_type_ = list_kind::kWordList;
  fWLWords->Clear();
  fWLWords->SetLanguage(ftextsettings.lcid, ws.case_sensitive);
  fWLWords->settings = ws;
  fWLWords->has_dispersion_data = false;
  fWLWords->SetTextTotal(0);
  fStats->Clear();
  fStats->SetSTTRBasis(ws.sttr_basis);
  TOne_text_stats_rec& overall = fStats->Overall();

  int64_t sum = 0;
  std::unordered_map<std::u16string, size_t> where;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k % 4096 == 0) {
      run_.progress().ThisPercent(static_cast<int32_t>(k * 100 / std::max<size_t>(1, items.size())));
      run_.Yield();
    }
    const TImportItem& item = items[k];
    std::u16string w = item.word;
    if (w.size() < min_len) continue;
    // Cut as a run cuts a long word, unless the run keeps long words whole.
    if (w.size() > max_len && !store_.values().exact_word_length) {
      w.resize(max_len - 1);
      w += u'+';
    }
    // Checked here because ParseImportLines accepts any non-negative 64-bit frequency.
    if (item.frequency < 0 || item.frequency > std::numeric_limits<int32_t>::max()) {
      throw Error(fmt::format("the frequency of \"{}\" ({}) does not fit a list entry", ToUtf8(item.word),
                              item.frequency));
    }
    // Only lengths within kMaxCountedWordLength are counted in the length table.
    if (w.size() <= static_cast<size_t>(kMaxCountedWordLength)) overall.word_lengths[w.size()] += item.frequency;
    sum += item.frequency;
    // A word met again (as the list compares words) adds to its entry.
    auto [at, added] = where.try_emplace(ws.case_sensitive ? w : UpperCased(w, ftextsettings.lcid),
                                         fWLWords->Count());
    if (!added) {
      TWordlistEntry& e = fWLWords->Entry(at->second);
      const int64_t f = int64_t{e.data().freq} + item.frequency;
      if (f > std::numeric_limits<int32_t>::max()) {
        throw Error(fmt::format("the frequencies of \"{}\" add up to {}, more than a list entry holds", ToUtf8(w), f));
      }
      e.SetFrequency(static_cast<int32_t>(f));
      continue;
    }
    TWordlist_entry_rec rec;
    rec.word = std::move(w);
    rec.freq = static_cast<int32_t>(item.frequency);
    fWLWords->Add(std::make_unique<TWordlistEntry>(std::move(rec)));
  }
  // The larger of the summed frequencies and the given total is used, so the caller can give a
  // larger running-word count.
  const int64_t total = std::max(sum, predefined_total);
  fWLWords->SetTokenTotal(total);
  // With nothing imported, the statistics, lists and notes below are left as they are.
  if (total == 0 || fWLWords->Count() == 0) return total;

  overall.types = static_cast<int64_t>(fWLWords->Count());
  overall.tokens_used = total;
  overall.tokens_in_text = total;
  overall.WordLengthMeanAndDeviation(overall.word_length_mean, overall.word_length_deviation);
  overall.FinaliseDeviations();
  WordlistCounts_ = total;
  type_counts_[0] = type_counts_[1] = overall.types;

  TLemMatchStopRelHolder lists;
  for (const std::string& problem : lists.LoadFromSettings(store_)) run_.Report(problem);
  if (lists.StopListInUse()) {
    const TStopResults& r = fWLWords->CheckStops(lists, SettingsByte(lists.stop_list_settings, 3) != 0);
    fStats->SetStopListInfo(r.types, r.tokens, r.lengths);
    // Tokens caught by the stop list are taken out of the token total, never below zero.
    fWLWords->SetTokenTotal(std::max<int64_t>(0, total - r.tokens));
  }
  if (lists.LemmaListInUse()) {
    // The heads keep their own frequencies; their lemma totals count the forms (adding the forms
    // into the heads as well would count those tokens twice).
    fWLWords->CheckLemmas(lists, lemma_stage::kAlways, false, SettingsByte(lists.lemma_list_settings, 1) != 0);
  }
  RecomputeTokens();

  // Earlier notes are cleared, since the list was built afresh from the import.
  notes_.clear();
  notes_.push_back(fmt::format("Imported by user ({}) by {} {}", ResF(Res::OVXList, ResourceString(Res::OVWord)),
                               UserName(), NowText()));
  notes_.push_back(fmt::format("Language used: {}", ToUtf8(ftextsettings.language_name)));
  fWLWords->SetSortSettingsToDefault(true);
  fWLWords->DoASort();
  fWLWords->DoAnyFreqSorting();
  return total;
}

void T_WholeWordlistHolder::DeleteAllTaggedWords(bool deleting_marked_words) {
  orvel::DeleteAllTaggedWords(*fWLWords, deleting_marked_words);
}

}  // namespace orvel
