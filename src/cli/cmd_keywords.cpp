// orvel keywords STUDY REFERENCE: key words of a study list against a reference list. Either
// may be a saved list file or texts (a folder, a text file, a zip archive, @list.txt), which are
// first made into a word list with the current settings.
// orvel keywords STUDY... REFERENCE -o FOLDER|OUT.zip: key words of each study list (list files,
// folders and zip archives of them) against one reference, one key-words list each.
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/cmd_lists.h"
#include "cli/commands.h"
#include "cli/list_print.h"
#include "keywords/keywords_batch.h"
#include "keywords/keywords_holder.h"
#include "platform/binary_stream.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "text/chosen_files.h"
#include "text/check_signature.h"
#include "wordlist/holder.h"
#include "wordlist/run_outcome.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

struct KeywordsOptions {
  std::vector<std::string> lists;  // the study lists, then the reference
  std::string study, reference, out;
  bool recursive = false;
  std::optional<double> max_p, min_log_ratio, min_bic, min_texts_share;
  std::optional<int> min_freq, max_wanted;
  bool no_negative = false, dispersion = false, two_pass = false, full_lemma = false;
  std::optional<std::string> statistic;
  int64_t top = 0;
  std::string format = "table";
};

// A list file starts with our tool's signature; anything else is taken as texts.
bool IsListFile(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  std::ifstream in(p, std::ios::binary);
  uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  if (in.gcount() != 4) return false;
  return LoadLE<uint32_t>(b) == static_cast<uint32_t>(kOrvelToolSignature);
}


// The plain options as settings: set after the settings file and --set, so they win over both,
// and checked as the same values given by --set keywords.FIELD=VALUE are.
void ApplyKeywordsOptions(SettingsStore& s, const KeywordsOptions& o) {
  // "{}" writes the shortest text that reads back as the same number.
  const auto real = [](double v) { return fmt::format("{}", v); };
  if (o.max_p) s.Set("keywords.max_p", real(*o.max_p));
  if (o.min_freq) s.Set("keywords.min_freq", std::to_string(*o.min_freq));
  if (o.max_wanted) s.Set("keywords.max_wanted", std::to_string(*o.max_wanted));
  if (o.min_log_ratio) s.Set("keywords.min_log_ratio", real(*o.min_log_ratio));
  if (o.min_bic) s.Set("keywords.min_bic", real(*o.min_bic));
  if (o.min_texts_share) s.Set("keywords.min_texts_share", real(*o.min_texts_share));
  if (o.no_negative) s.Set("keywords.exclude_negative", "true");
  if (o.dispersion) s.Set("keywords.dispersion", "true");
  if (o.two_pass) s.Set("keywords.two_pass", "true");
  if (o.full_lemma) s.Set("keywords.full_lemma", "true");
  if (o.statistic) {
    if (*o.statistic == "chi-square") s.Set("keywords.statistic", "1");
    else if (*o.statistic == "log-likelihood") s.Set("keywords.statistic", "0");
    else throw SettingError("--statistic must be log-likelihood or chi-square, not \"" + *o.statistic + "\"");
  }
}

// The key-words settings of a run: the store's, the plain options already among them.
TKWSettingsRec SettingsFrom(const TKeywordsStoreSettings& k) {
  TKWSettingsRec s;
  s.procedure = k.dispersion ? 1 : 0;
  s.exclude_negative = k.exclude_negative ? 1 : 0;
  s.two_pass = k.two_pass ? 1 : 0;
  s.full_lemma_processing = k.full_lemma ? 1 : 0;
  s.statistic = k.statistic;
  s.max_p = k.max_p;
  s.min_freq = k.min_freq;
  s.max_wanted = k.max_wanted;
  s.min_texts_share = k.min_texts_share;
  s.min_log_ratio = k.min_log_ratio;
  s.min_bic = k.min_bic;
  return s;
}

void RunOneStudy(CliContext& ctx, const KeywordsOptions& o) {
  const OutputFormat format = ParseOutputFormat(o.format);
  SettingsStore& store = ctx.settings();
  const TKWSettingsRec settings = SettingsFrom(store.keywords());
  const fs::path out = o.out.empty() ? fs::path() : OutputFileName("-o", o.out, ".lst");
  RequireReadableListFiles(store);
  if (!out.empty()) RefuseOutputOntoInput(out, {o.study, o.reference});
  if (SameFile(o.study, o.reference)) throw SettingError(SelfComparisonMessage(o.study, o.reference));
  auto reference = KeywordsSide(ctx, o.reference, o.recursive, "reference");
  auto study = KeywordsSide(ctx, o.study, o.recursive, "study list");
  // An empty list compares with nothing: refused as a missing list is, not taken for unlike lists.
  for (const auto& [side, name] : {std::pair{reference.get(), &o.reference}, std::pair{study.get(), &o.study}}) {
    if (side->WordList().Count() == 0) throw Error(*name + ": holds no words: key words need words on both sides");
  }
  const std::vector<std::string> warnings =
      CompareWordlists(*study, KeywordsSideName(o.study), *reference, KeywordsSideName(o.reference), settings, store);
  ctx.run().progress().ClearAllAndShow();
  for (const auto& m : warnings) ctx.Warn(m);
  const TKeyWordList& kw = *study->KeyWords();
  if (kw.Count() == 0) ctx.run().Report("no key words passed the settings");
  if (!out.empty()) {
    const fs::path saved = study->SaveToFile(out);
    std::cerr << fmt::format("orvel: {} key words saved in {}\n", kw.Count(), saved.string());
  } else {
    PrintKeyWords(std::cout, kw, format, o.top);
  }
  LeaveToTheSystemAtExit(std::move(study));
  LeaveToTheSystemAtExit(std::move(reference));
}

// Key words of each study list against one reference, saved into a folder or a zip archive.
void RunEachStudy(CliContext& ctx, const KeywordsOptions& o) {
  SettingsStore& store = ctx.settings();
  const TKWSettingsRec settings = SettingsFrom(store.keywords());
  RequireReadableListFiles(store);
  const fs::path out = o.out;
  const std::vector<fs::path> studies(o.lists.begin(), o.lists.end() - 1);
  if (IsBatchArchiveName(out)) {
    std::vector<fs::path> inputs = studies;
    inputs.emplace_back(o.reference);
    RefuseOutputOntoInput(out, inputs);
  }
  std::vector<std::string> problems;
  const std::vector<TStudyListSource> sources = StudyListSources(studies, o.recursive, problems);
  for (const auto& p : problems) {
    ctx.Warn("not used: " + p);
    ctx.SetExitStatus(kExitSkipped);
  }
  if (sources.empty()) throw Error("no study lists were found: nothing to compare");
  auto reference = KeywordsSide(ctx, o.reference, o.recursive, "reference");
  if (reference->WordList().Count() == 0) {
    throw Error(o.reference + ": holds no words: key words need words on both sides");
  }
  const TKeyWordsBatchOutcome outcome = KeyWordsOfEachStudyList(store, ctx.run(), sources, *reference,
                                                                KeywordsSideName(o.reference), o.reference, settings, out);
  ctx.run().progress().ClearAllAndShow();
  for (const auto& w : outcome.warnings) ctx.Warn(w);
  for (const auto& f : outcome.failed) {
    ctx.Warn("not used: " + f);
    ctx.SetExitStatus(kExitSkipped);
  }
  LeaveToTheSystemAtExit(std::move(reference));
  if (outcome.stop_level >= CancelToken::kAtOnce) return;  // said by the stop itself
  if (outcome.saved.empty()) {
    throw Error(fmt::format("none of the {} study lists gave key words; nothing was saved", outcome.studies));
  }
  std::cerr << fmt::format("orvel: key words of {} of {} study lists saved in {}\n", outcome.saved.size(),
                           outcome.studies, outcome.archive.empty() ? out.string() : outcome.archive.string());
}

// -o names a folder (one that exists, or a name ending in a separator) or a zip archive: one
// key-words list per study list.
bool OutputTakesEachStudy(const std::string& out) {
  if (out.empty()) return false;
  std::error_code ec;
  return IsBatchArchiveName(out) || out.back() == '/' || fs::is_directory(out, ec);
}

void RunKeywords(CliContext& ctx, KeywordsOptions o) {
  if (o.lists.size() < 2) throw SettingError("keywords needs a study list and a reference list");
  o.reference = o.lists.back();
  if (OutputTakesEachStudy(o.out)) return RunEachStudy(ctx, o);
  if (o.lists.size() > 2) {
    throw SettingError(fmt::format("{} study lists give one key-words list each: -o must name a folder or a .zip "
                                   "archive for them",
                                   o.lists.size() - 1));
  }
  o.study = o.lists.front();
  RunOneStudy(ctx, o);
}

}  // namespace

std::u16string KeywordsSideName(const std::string& path) {
  const std::u16string name = FromUtf8(fs::path(path).filename().string());
  return name.empty() ? FromUtf8(path) : name;
}

// A side made from texts follows the rules of every run over texts (RunOverTexts); what it skipped
// is said, and counted in the exit status, as a word list's is.
std::unique_ptr<T_WholeWordlistHolder> KeywordsSide(CliContext& ctx, const std::string& path, bool recursive,
                                                    const char* role) {
  RunContext& run = ctx.run();
  auto h = std::make_unique<T_WholeWordlistHolder>(ctx.settings(), &run);
  if (path.empty() || path[0] != '@') {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw FileError(path, std::string(role) + " not found");
    if (IsListFile(path)) {
      LoadListForKeywords(path, *h);
      return h;
    }
  }
  TSharedChosenFilesClass chosen;
  chosen.SetRun(&run);
  chosen.AddPath(path, recursive);
  if (chosen.FileCount() == 0) throw FileError(path, std::string("no texts found for the ") + role);
  h->OnDudFile = [](const std::string&) {};
  TRunOutcome outcome;
  try {
    outcome = RunOverTexts(*h, chosen);
  } catch (const Error& e) {
    throw FileError(path, std::string(role) + ": " + e.what());
  }
  if (outcome.StoppedAtOnce()) throw Error("stopped at once; nothing was saved");
  run.progress().ClearAllAndShow();
  ReportRunOutcome(ctx, outcome);
  return h;
}

void AddKeywordsCommands(CLI::App& app, CliContext& ctx) {
  auto o = std::make_shared<KeywordsOptions>();
  CLI::App* kw = app.add_subcommand("keywords", "find the key words of a study list against a reference list");
  kw->add_option("LISTS", o->lists,
                 "STUDY REFERENCE: the study list (a list file, or texts: folder, file, zip, @list.txt), then the "
                 "reference list (a list file, or texts); STUDY... REFERENCE with -o FOLDER or OUT.zip: study lists "
                 "(list files, folders or zip archives of them), each compared on its own")
      ->required()
      ->expected(2, -1);
  kw->add_option("-o,--output", o->out,
                 "save the study list with its key words (.lst added when it has no extension); a folder or a "
                 ".zip archive: one key-words list per study list, saved there");
  kw->add_flag("-r,--recursive", o->recursive, "read the sub-folders of a folder of texts too");
  kw->add_option("--max-p", o->max_p, "largest p value of a key word (default 0.000001)")->check(CLI::Range(0.0, 1.0));
  kw->add_option("--min-freq", o->min_freq, "a word must occur at least N times (texts under --dispersion) "
                 "(default 3; 2 for a study list under 600 running words)")->check(CLI::Range(1, INT32_MAX));
  kw->add_option("--min-log-ratio", o->min_log_ratio, "smallest log ratio of a positive key word (default 0)");
  kw->add_option("--min-bic", o->min_bic, "smallest BIC score of a positive key word (default 0)");
  kw->add_option("--min-texts-share", o->min_texts_share,
                 "with several study texts, a word must be in this percent of them (default 5)")
      ->check(CLI::Range(0.0, 100.0));
  kw->add_option("--max-wanted", o->max_wanted, "keep at most N positive and N negative key words, the strongest of each (default 500)")
      ->check(CLI::Range(1, INT32_MAX));
  kw->add_flag("--no-negative", o->no_negative, "leave out negative key words (unusually rare in the study list)");
  kw->add_flag("--dispersion", o->dispersion, "compare numbers of texts instead of frequencies");
  kw->add_flag("--two-pass", o->two_pass, "also walk the reference list, for words the study list lacks");
  kw->add_flag("--full-lemma", o->full_lemma, "count the forms joined under a lemma with their head word");
  kw->add_option("--statistic", o->statistic,
                 "log-likelihood (the default) or chi-square (with Yates's correction)");
  kw->add_option("--top", o->top, "print only the first N rows (0: all)")->check(CLI::Range(int64_t{0}, INT64_MAX));
  AddFormatOption(*kw, o->format);
  ctx.AddCommonOptions(*kw);
  ctx.OnApply(*kw, [o](SettingsStore& s) { ApplyKeywordsOptions(s, *o); });
  AddListCheckOptions(*kw, ctx);
  kw->footer(
      "Examples:\n"
      "  orvel keywords study.lst reference.lst -o study-kw.lst\n"
      "  orvel show study-kw.lst --view keywords --top 20\n"
      "  orvel keywords novels/ reference.lst --max-p 0.0001 --no-negative --format tsv\n"
      "  orvel keywords lists.zip more/ reference.lst -o keywords.zip   (key words of every list in both)\n"
      "The settings file's \"keywords\" object and --set keywords.FIELD=VALUE set the same values; the\n"
      "options above win over both.\n"
      "Exit status: 0 done, 1 failed (a list missing or unreadable, or the languages differ), 2 usage error\n"
      "(also a list compared with itself), 3 done with one key-words list per study list but some study\n"
      "lists gave none (each is named on stderr).");
  kw->callback(Stoppable(ctx, [&ctx, o] { RunKeywords(ctx, *o); }));
}

}  // namespace orvel::cli
