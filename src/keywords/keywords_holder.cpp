// Computing key words: the reference and study lists, the passes and the finished list.
#include "keywords/keywords_holder.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>
#include <cfloat>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// Uses the steady clock, so changes to the wall clock during a run cannot make a timing negative
// or too large.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Primary language of a Windows language identifier.
uint32_t PrimaryLanguage(uint32_t lcid) { return lcid & 0x3FF; }

// The count of texts in the holder's statistics, capped at INT32_MAX so the cast to int32_t cannot
// wrap on a huge data set.
int32_t Texts(const T_WholeWordlistHolder& h) { return static_cast<int32_t>(std::min<size_t>(h.Stats().Count(), INT32_MAX)); }

// The NUL separators keep different splits apart: prefix "a" with word "bc" gives "a\0bc\0", while
// prefix "ab" with word "c" gives "ab\0c\0". Plain concatenation would make both "abc".
std::u16string Key(std::u16string_view prefix, std::u16string_view word, std::u16string_view suffix) {
  std::u16string k(prefix);
  k += u'\0';
  k += word;
  k += u'\0';
  k += suffix;
  return k;
}

// Key-word records hold 32-bit counts. A negative count, or one above INT32_MAX such as
// 3,000,000,000, throws an Error naming the word rather than being cut down.
int32_t Fits(int64_t v, std::u16string_view word) {
  if (v < 0 || v > INT32_MAX) {
    throw Error(fmt::format("the count {} of \"{}\" does not fit a key-words list", v, ToUtf8(word)));
  }
  return static_cast<int32_t>(v);
}

// Looks words of one list up in the other: by word and affixes when both lists carry affixes,
// the most frequent entry of the word when only the other list does, else by word.
class Lookup {
 public:
  // Only the map in use is reserved and filled. The keys of by_word_ are views of the words held
  // in `other`, so `other` must outlive this Lookup and stay unchanged while it is used.
  Lookup(const TOVWordList& other, bool walked_has_affixes, bool full_lemma) : other_(other) {
    by_affixes_ = walked_has_affixes && other.has_affixes;
    const size_t n = other.Count();
    if (by_affixes_) exact_.reserve(n);
    else by_word_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const auto& d = other.Entry(i).data();
      if (by_affixes_) {
        exact_.emplace(Key(d.prefix, d.word, d.suffix), i);
        continue;
      }
      auto [it, added] = by_word_.emplace(std::u16string_view(d.word), i);
      // When a word occurs more than once, the entry with the higher CorrectFreq wins. For
      // example, "run" with 5 and then with 9 keeps the 9 entry. On equal frequencies the first
      // entry stays, because the comparison is strict.
      if (!added && other.CorrectFreq(i, full_lemma) > other.CorrectFreq(it->second, full_lemma)) it->second = i;
    }
  }
  // Entry index, or -1.
  int64_t Find(const TWordlist_entry_rec& d) const {
    // The mode was fixed when the Lookup was built, so `d` must come from the walked list given
    // then. A miss returns -1.
    if (by_affixes_) {
      auto it = exact_.find(Key(d.prefix, d.word, d.suffix));
      return it == exact_.end() ? -1 : static_cast<int64_t>(it->second);
    }
    auto it = by_word_.find(std::u16string_view(d.word));
    return it == by_word_.end() ? -1 : static_cast<int64_t>(it->second);
  }

 private:
  const TOVWordList& other_;
  bool by_affixes_ = false;
  std::unordered_map<std::u16string_view, size_t> by_word_;
  std::unordered_map<std::u16string, size_t> exact_;
};

}  // namespace

// The error_code overloads make a failing filesystem call give false instead of throwing. A path
// that does not exist is never the same file, so it is refused later, when it is loaded.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

std::string SelfComparisonMessage(const fs::path& study, const fs::path& reference) {
  // The study path is added in parentheses only when it is spelled differently. For example, a
  // link "copy.lst" to "ref.lst" shows " (copy.lst)", while "a/../ref.lst" normalises to "ref.lst"
  // and adds nothing.
  const std::string also = study.lexically_normal() == reference.lexically_normal() ? "" : " (" + study.string() + ")";
  return reference.string() + ": the reference is the study list itself" + also +
         ": a list compared with itself has no key words; choose another reference";
}

int64_t RunningWordsOf(const T_WholeWordlistHolder& holder) {
  const auto& stats = holder.Stats();
  // Without text statistics, the total comes from the word list's own token count. Otherwise it is
  // the sum over the texts: texts of 1200 and 800 words give 2000.
  if (stats.Count() == 0) return holder.WordList().ComputedCurrentTokens();
  int64_t sum = 0;
  for (size_t i = 0; i < stats.Count(); ++i) sum += stats.Entry(i).Data().tokens_used;
  return sum;
}

// own_run_ is declared before run_, so it is built first and run_ can bind to it when no context
// is passed. The list starts with a copy of the settings.
T_WholeKeywordsHolder::T_WholeKeywordsHolder(SettingsStore& store, const TKWSettingsRec& settings, RunContext* run)
    : store_(store),
      own_run_(run == nullptr ? std::make_unique<RunContext>() : nullptr),
      run_(run == nullptr ? *own_run_ : *run),
      settings_(settings), list_(std::make_unique<TKeyWordList>()) {
  list_->KWSettings = settings_;
}

void LoadListForKeywords(const fs::path& file, T_WholeWordlistHolder& into) {
  std::error_code ec;
  // The file is checked for existence first, then for being a regular file, and only then read.
  if (!fs::exists(file, ec)) throw FileError(file.string(), "not found");
  if (!fs::is_regular_file(file, ec)) throw FileError(file.string(), "cannot be read: not a file");
  try {
    into.ReadWholeFromFile(file);
  } catch (const FileError& e) {
    const std::string why = e.what();
    // A reader error that already says "not a list file" or "cannot" is passed on unchanged. Any
    // other reader error is wrapped as "not a valid list file" with the reader's cause.
    if (why.find("not a list file") != std::string::npos || why.find("cannot") != std::string::npos) throw;
    throw FileError(e.path(), "not a valid list file: " + e.cause());
  }
}

void T_WholeKeywordsHolder::ComputeKWs(const std::vector<fs::path>& study_files, const fs::path& reference) {
  // Every study file is checked against the reference before anything is read, so one
  // self-comparison stops the whole run before any work is done.
  if (study_files.empty()) throw Error("no study list was given");
  for (const auto& f : study_files) {
    if (SameFile(f, reference)) throw Error(SelfComparisonMessage(f, reference));
  }
  const auto start = std::chrono::steady_clock::now();
  T_WholeWordlistHolder ref(store_, &run_);
  // The reference is read once and shared by every study list of the run.
  LoadListForKeywords(reference, ref);
  for (const auto& f : study_files) {
    // A stop request at level 1 is honoured only here, between study lists. Level 2 or higher is
    // honoured inside OnePass.
    if (run_.PanicState() >= 1) break;
    T_WholeWordlistHolder study(store_, &run_);
    LoadListForKeywords(f, study);
    timings_.loading += Seconds(start);
    // Only the file names, decoded from UTF-8, become the names used in the notes and headings.
    ComputeKWs(study, FromUtf8(f.filename().string()), ref, FromUtf8(reference.filename().string()));
  }
  timings_.total = Seconds(start);
}

void T_WholeKeywordsHolder::ComputeKWs(const T_WholeWordlistHolder& study, const std::u16string& study_name,
                                       const T_WholeWordlistHolder& reference, const std::u16string& reference_name) {
  const auto start = std::chrono::steady_clock::now();
  reference_ = &reference;
  text_settings_ = reference.TextSettings();
  // The reference totals must be in the settings before ComputeOne, because OnePass takes
  // ref_running_words64 and ref_texts from them.
  settings_.SetReference(RunningWordsOf(reference), Texts(reference));
  settings_.reference_corpus = reference_name;
  list_->reference_name = reference_name;
  list_->SetLcid(reference.TextSettings().lcid);
  try {
    ComputeOne(study, study_name);
  } catch (...) {
    // On failure the name is still recorded and the time counted before the exception goes on.
    // Notes are written only for a list that succeeded.
    processed_names_.push_back(study_name);
    timings_.total += Seconds(start);
    throw;
  }
  processed_names_.push_back(study_name);
  timings_.total += Seconds(start);
  notes_.push_back(fmt::format("Key words: {} against {}", ToUtf8(study_name), ToUtf8(reference_name)));
  for (const auto& line : list_->DetailsOfCurrentSettings()) notes_.push_back("\t" + line);
  notes_.push_back(fmt::format("\tTimings: passes {:.3f} s, all {:.3f} s", timings_.passes, timings_.total));
}

void T_WholeKeywordsHolder::ComputeOne(const T_WholeWordlistHolder& study, const std::u16string& study_name) {
  const TOVWordList& sw = study.WordList();
  const TOVWordList& rw = reference_->WordList();
  settings_.SetStudy(RunningWordsOf(study), Texts(study));
  settings_.study_name = study_name;

  // Texts of the study list.
  auto& kwstats = list_->fKWStats;
  for (size_t i = 0; i < study.Stats().Count(); ++i) {
    kwstats.Add(std::make_unique<TOVBaseStatsEntry>(study.Stats().Entry(i).Data()));
  }
  kwstats.ConvertToFilenamesList();
  // A study list of one text is named after that text's file; a list of several texts gets the
  // name passed in.
  list_->source_name = study.Stats().Count() == 1 ? study.Stats().Entry(0).Data().file_name : study_name;
  several_texts_ = study.Stats().Count() >= 2;
  settings_.several_texts = several_texts_ ? 1 : 0;
  texts_threshold_ = 0;
  if (several_texts_) {
    // The share is a percentage of the study texts, truncated: 7 texts at 30% give trunc(2.1) = 2.
    // A threshold of 1 or 0 is applied silently, without a message.
    texts_threshold_ = static_cast<int32_t>(std::trunc(study.Stats().Count() * settings_.min_texts_share / 100.0));
    if (texts_threshold_ > 1) {
      messages_.push_back(fmt::format("a key word must be in at least {} of the {} study texts", texts_threshold_,
                                      study.Stats().Count()));
    }
  }

  // Only the primary language (the low 10 bits of the language identifier) must match, so regional
  // variants of one language can be compared.
  if (PrimaryLanguage(study.TextSettings().lcid) != PrimaryLanguage(reference_->TextSettings().lcid)) {
    throw Error(fmt::format(
        "key words cannot be computed when the languages differ: the study list is in {}, the reference in {}",
        ToUtf8(study.TextSettings().language_name), ToUtf8(reference_->TextSettings().language_name)));
  }
  // Lists of different widths are compared as UTF-16: the 8-bit one is decoded from its code
  // page into a UTF-16 copy (frequencies with their lemma forms counted in as set).
  const TOVWordList* sp = &sw;
  const TOVWordList* rp = &rw;
  std::unique_ptr<TOVWordList> widened;
  // Only the narrow side is copied. Its stored frequencies are already CorrectFreq under the
  // full-lemma setting, so the copy's plain counts include the lemma forms. Its extra-column
  // values are copied entry by entry.
  if (sw.IsUnicode() != rw.IsUnicode()) {
    const TOVWordList& narrow = sw.IsUnicode() ? rw : sw;
    widened = std::make_unique<TOVWordList>(narrow.ListType(), narrow.Lcid(), narrow.CaseSensitive());
    widened->Reserve(narrow.Count());
    for (size_t i = 0; i < narrow.Count(); ++i) {
      const auto& d = narrow.Entry(i).data();
      const int64_t f = narrow.CorrectFreq(i, settings_.full_lemma_processing != 0);
      widened->AddRow(TWordListRow{DecodeCodePage(std::string(d.word.begin(), d.word.end()), narrow.CodePage()),
                                   Fits(f, d.word), d.n_texts, d.dispersion});
      widened->Entry(widened->Count() - 1).SetExtra(narrow.Entry(i).Extra());
    }
    widened->extra_columns = narrow.extra_columns;
    (sw.IsUnicode() ? rp : sp) = widened.get();
  }
  list_->SetTextFormat(sp->TextFormat());
  // The code page comes from the study list as it was read, even when that list was the one
  // widened.
  list_->codepage = sw.CodePage();

  // Thresholds.
  min_freq_in_force_ = settings_.min_freq;
  // This applies only to the frequency procedure (procedure 0). For example, a minimum of 3 with a
  // study of 500 running words becomes 2; a minimum of 1 or 2 is left as it is.
  if (settings_.procedure == 0 && settings_.study_running_words64 < 600 && min_freq_in_force_ > 2) {
    min_freq_in_force_ = 2;  // a short study list could never reach the usual minimum
  }
  list_->Clear();
  // The study list's dispersion over texts, when it has one, goes with each key word it gives.
  list_->extra_columns = sp->extra_columns;
  const auto passes_start = std::chrono::steady_clock::now();
  int64_t found = 0, not_found = 0, considered = 0;
  // The first pass walks the study list and looks each word up in the reference.
  OnePass(*sp, *rp, false, found, not_found, considered);
  settings_.percent_found =
      static_cast<int32_t>(std::llround(found * 100.0 / static_cast<double>(std::max<int64_t>(1, found + not_found))));
  const int64_t found1 = found;
  // found and not_found count only the entries that passed the texts and frequency thresholds, not
  // every entry considered.
  if (settings_.two_pass) {
    run_.progress().ProgressShortMessage("key words: second pass");
    list_->wds_considered_for_Dice = found + not_found;
    found = not_found = 0;
    int64_t considered2 = 0;
    // The second pass walks the reference against the study list, which can add words that only
    // the reference side supports.
    OnePass(*rp, *sp, true, found, not_found, considered2);
    list_->wds_considered_second = found + not_found;
    const int64_t both = list_->wds_considered_for_Dice + list_->wds_considered_second;
    // The Dice coefficient uses the second pass's found count over both passes' counts. For
    // example, 100 and 80 words considered with 60 found gives 2 × 60 / 180 ≈ 0.667.
    list_->DiceCoefficient = both > 0 ? static_cast<float>(2.0 * found / static_cast<double>(both)) : 0.0f;
  } else {
    list_->wds_considered_for_Dice = list_->wds_considered_second = found + not_found;
    list_->DiceCoefficient = found + not_found > 0 ? static_cast<float>(found / static_cast<double>(found + not_found)) : 0.0f;
  }
  timings_.passes += Seconds(passes_start);

  // This uses the first pass's found count, and only for studies over 99 running words. If
  // AskMismatch answers true, the list is emptied and the run throws; otherwise the question is
  // kept as a warning.
  if (found1 == 0 && settings_.study_running_words64 > 99) {
    const std::string q = fmt::format(
        "none of the {} study words considered is in the reference list: are the two lists alike?",
        found1 + not_found);
    if (AskMismatch && AskMismatch(list_->wds_considered_for_Dice, found1)) {
      list_->Clear();
      throw Error(q + " (abandoned)");
    }
    messages_.push_back(q);
  }
  // This warning is given only for a single-pass run over a study list of one text.
  if (!settings_.two_pass && settings_.percent_found < 50 && !several_texts_) {
    messages_.push_back(fmt::format("only {}% of the study words were found in the reference list",
                                    settings_.percent_found));
  }
  Finish();
}

void T_WholeKeywordsHolder::OnePass(const TOVWordList& walked, const TOVWordList& other, bool second_pass,
                                    int64_t& found, int64_t& not_found, int64_t& considered) {
  // The dispersion procedure (1) counts texts containing a word against totals of texts.
  // Otherwise, frequencies are counted against running words.
  const bool dispersion = settings_.procedure == 1;
  const bool full_lemma = settings_.full_lemma_processing != 0;
  const auto statistic = settings_.statistic == 1 ? KeynessStatistic::ChiSquare : KeynessStatistic::LogLikelihood;
  // Totals of the study and the reference side, whichever list is walked.
  const int64_t study_total = dispersion ? settings_.study_texts : settings_.study_running_words64;
  const int64_t ref_total = dispersion ? settings_.ref_texts : settings_.ref_running_words64;
  // For example, a max_p of 0.000001 gives -6, so a word whose log10_p is -4 is dropped at the
  // filter below.
  const double max_log10_p = settings_.max_p > 0 ? std::log10(static_cast<double>(settings_.max_p)) : -INFINITY;
  const Lookup lookup(other, walked.has_affixes, full_lemma);

  std::unordered_set<std::u16string> listed;
  // In the second pass, the words the first pass listed are remembered so that no word is added
  // twice.
  if (second_pass) {
    listed.reserve(list_->Count());
    for (size_t i = 0; i < list_->Count(); ++i) {
      const auto& e = list_->Entry(i);
      listed.insert(Key(e.prefix, e.word, e.suffix));
    }
  }
  const size_t n = walked.Count();
  for (size_t i = 0; i < n; ++i) {
    // Every 4096 entries the run yields and checks for a stop; a stop at level 2 or more abandons
    // the list by throwing.
    if ((i & 4095) == 4095) {
      run_.Yield();
      if (run_.PanicState() >= 2) throw Error("key words: stopped");
    }
    const TWordlistEntry& we = walked.Entry(i);
    const auto& d = we.data();
    ++considered;
    // The texts threshold applies to the study list's texts.
    if (!second_pass && several_texts_ && d.n_texts < texts_threshold_) continue;
    const int64_t walked_freq = walked.CorrectFreq(i, full_lemma);
    const int64_t walked_count = dispersion ? d.n_texts : walked_freq;
    // The minimum applies to the walked list's count, which in the second pass is the reference
    // count.
    if (walked_count < min_freq_in_force_) continue;
    const int64_t j = lookup.Find(d);
    int64_t other_freq = 0, other_texts = 0;
    if (j < 0) {
      ++not_found;
    } else {
      ++found;
      other_freq = other.CorrectFreq(static_cast<size_t>(j), full_lemma);
      other_texts = other.Entry(static_cast<size_t>(j)).data().n_texts;
    }
    const int64_t other_count = dispersion ? other_texts : other_freq;
    // Each count meets its own corpus's total: the study count and total first in both passes.
    const int64_t study_count = second_pass ? other_count : walked_count;
    const int64_t ref_count = second_pass ? walked_count : other_count;
    const TKWStats s = KWStatsCalculated(study_count, ref_count, study_total, ref_total, statistic);
    if (s.log10_p > max_log10_p) continue;
    if (!s.negative && (s.log_ratio < settings_.min_log_ratio || s.bic < settings_.min_bic)) continue;
    if (s.negative && settings_.exclude_negative) continue;
    // This check comes after the lookup, so words already listed still count in found and
    // not_found.
    if (second_pass && listed.count(Key(d.prefix, d.word, d.suffix))) continue;

    TKeyword_entry_rec rec;
    // In the second pass the walked list is the reference, so the two frequencies are swapped back
    // to their study and reference places.
    rec.kw_freq = Fits(second_pass ? other_freq : walked_freq, d.word);
    rec.kw_ref_freq = Fits(second_pass ? walked_freq : other_freq, d.word);
    rec.keyness = static_cast<float>(s.keyness);
    rec.kw_texts = d.n_texts;
    rec.kw_ref_texts = static_cast<int32_t>(other_texts);
    rec.bic = static_cast<float>(s.bic);
    // log10_p is clamped at -FLT_MAX so that a very small or -∞ value stays finite in the float
    // field.
    rec.log10_p = static_cast<float>(std::max(s.log10_p, -static_cast<double>(FLT_MAX)));
    rec.log_ratio = static_cast<float>(s.log_ratio);
    rec.negative = s.negative;
    rec.expected_study = static_cast<float>(s.expected_study);
    rec.expected_reference = static_cast<float>(s.expected_reference);
    auto e = std::make_unique<TKeyWordEntry>(rec, d.word, d.prefix, d.suffix);
    // Values of the study list's extra columns: the walked entry's in the first pass; a word only
    // the reference holds has none (NaN, shown blank).
    if (!list_->extra_columns.empty()) {
      // Extra values start as NaN. In the first pass they come from the walked study entry. In the
      // second pass they come from the study entry found, if any. Copies stop at the shorter of
      // the two lengths.
      e->extra.assign(list_->extra_columns.size(), std::numeric_limits<float>::quiet_NaN());
      if (!second_pass) {
        const auto v = we.Extra();
        std::copy_n(v.begin(), std::min(v.size(), e->extra.size()), e->extra.begin());
      } else if (j >= 0) {
        const auto v = other.Entry(static_cast<size_t>(j)).Extra();
        std::copy_n(v.begin(), std::min(v.size(), e->extra.size()), e->extra.begin());
      }
    }
    // The walked entry's joined forms become child entries that carry only their frequency and
    // number of texts.
    for (const auto& f : we.Joined()) {
      TKeyword_entry_rec fr;
      fr.kw_freq = f->MainWordFrequency();
      fr.kw_texts = f->MainNTexts();
      e->Join(std::make_unique<TKeyWordEntry>(fr, std::u16string(f->MainWordOnly()),
                                              std::u16string(f->MainWordPrefix()), std::u16string(f->MainWordSuffix())));
    }
    list_->Add(std::move(e));
  }
}

void T_WholeKeywordsHolder::Finish() {
  TKeyWordList& l = *list_;
  // This count is taken before the lemma, stop and match lists and the cap can remove entries.
  l.n_actually_obtained = static_cast<int64_t>(l.Count());
  // The lemma, stop and match lists the settings name apply to the key words as to any list.
  if (l.Count() > 0) CheckListsFromSettings(l, nullptr, store_, lemma_stage::kMakingAList, run_);
  // The cap holds for positive and negative key words apart: the negative ones are all weaker
  // than the weakest positive one in a mixed order, so one cap over both would keep none.
  const auto wanted = static_cast<size_t>(std::max(1, settings_.max_wanted));
  // After this sort the positive key words come first, so counting the leading non-negative
  // entries gives the number of positives.
  if (l.Count() > 1) l.SortBy(TKWSortKind::Keyness, false);
  size_t positives = 0;
  while (positives < l.Count() && !l.Entry(positives).rec.negative) ++positives;
  const size_t negatives = l.Count() - positives;
  if (positives > wanted || negatives > wanted) {
    // Positives come first, strongest first; negatives last, strongest (most negative) last.
    l.KeepRanges(std::min(positives, wanted), positives + (negatives - std::min(negatives, wanted)));
  } else if (l.Count() > 1) {
    // Only a list within the cap is re-sorted by BIC. A trimmed list stays in keyness order. A
    // max_wanted of 0 or less acts as 1.
    l.SortBy(TKWSortKind::BIC, false);
  }
  // The settings copied back include the totals and percent_found worked out during this run.
  l.KWSettings = settings_;
  l.RecomputeScoreFlags();
  l.has_words = l.Count() > 0;
}

std::vector<std::string> CompareWordlists(T_WholeWordlistHolder& holder, const std::u16string& study_name,
                                          const T_WholeWordlistHolder& reference, const std::u16string& reference_name,
                                          const TKWSettingsRec& settings, SettingsStore& store) {
  // The holder's own run context is used, so its progress and stop requests govern this
  // computation.
  T_WholeKeywordsHolder kw(store, settings, &holder.Run());
  // If this throws, the holder is left untouched, with its earlier key words and notes.
  kw.ComputeKWs(holder, study_name, reference, reference_name);
  auto list = kw.TakeList();
  const std::time_t now = std::time(nullptr);
  char when[64];
  // The note's timestamp is in local time.
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  auto& notes = holder.MutableNotes();
  notes.push_back(fmt::format("{}\tDice coefficient of {} and {} words (minimum frequency {}): {:.4f}", when,
                              list->wds_considered_for_Dice, list->wds_considered_second, settings.min_freq,
                              list->DiceCoefficient));
  notes.insert(notes.end(), kw.Notes().begin(), kw.Notes().end());
  holder.TakeKeyWords(std::move(list));
  return kw.Messages();
}

}  // namespace orvel
