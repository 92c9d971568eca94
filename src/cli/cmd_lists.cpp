// orvel apply, merge, import, compounds and lemmas: lemma, stop and match lists on saved lists,
// merging saved lists, word lists from plain text, compound words and the lemma list text. Also
// the list options of `orvel wordlist`.
#include "cli/cmd_lists.h"

#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/list_print.h"
#include "ovm/lemma_match_stop.h"
#include "ovm/lemma_match_stop_list.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "wordlist/holder.h"
#include "wordlist/list_file_grid.h"
#include "wordlist/list_kinds.h"
#include "wordlist/list_operations.h"
#include "index/index_wordlist.h"
#include "compare/detailed_consistency.h"
#include "index/relationships_list.h"
#include "keywords/keywords_merge.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

// The one list of action names, used both in the error message of MatchActionTag and in the
// --match-action help text, so the two always name the same actions.
const char* const kMatchActions = "mark, delete, keep, copy or unmark";

// Turns a --match-action name into the number stored under store.match_action. A name that
// MatchActionFromName does not know throws a SettingError that quotes the name and lists the
// accepted actions.
int MatchActionTag(const std::string& name) {
  const auto action = MatchActionFromName(name);
  if (!action) throw SettingError(fmt::format("--match-action must be {}, not \"{}\"", kMatchActions, name));
  return static_cast<int>(*action);
}

// Reads the whole list file into `holder` and refuses any list whose type is not a plain word
// list. apply, compounds and lemmas all load through here, so they stop on a consistency or
// relationships list before changing anything.
void Load(T_WholeWordlistHolder& holder, const std::string& file) {
  holder.ReadWholeFromFile(file);
  if (holder.ListType() != list_type::kWordList) {
    throw FileError(file, "is not a word list, so word-list operations cannot be applied to it");
  }
}

// Saves the list and then clears the progress display. Callers print the path that SaveToFile
// returns rather than `out`.
fs::path Save(T_WholeWordlistHolder& holder, const fs::path& out) {
  const fs::path saved = holder.SaveToFile(out);
  holder.Run().progress().ClearAllAndShow();
  return saved;
}

// --- orvel apply ---
struct ApplyOptions {
  std::string file;
  std::string out;
  // Base name of an index to recount lemma texts in; empty means no recount.
  std::string recount_texts;
};

// The numbers of texts of the lemma entries, counted again from an index of the list's texts.
void RecountLemmaTexts(CliContext& ctx, T_WholeWordlistHolder& holder, const std::string& base) {
  // Compares the lemma entries of the loaded list with the index at `base`. Every change and
  // missing word below comes from this check.
  const TLemmaTextsCheck check = CheckLemmasForConsistency(holder.WordList(), base, &ctx.settings());
  if (!check.opened) throw Error(fmt::format("{}: no index there to count the lemmas' texts in", base));
  for (const auto& c : check.changed) {
    // Each changed entry goes to stderr with its new count and then its old one.
    std::cerr << fmt::format("{}: {} texts (was {})\n", ToUtf8(c.head), c.after, c.before);
  }
  if (!check.missing.empty()) {
    std::string words;
    // At most 20 missing words are named. With 23 missing, the first 20 are joined with ", " and "
    // and 3 more" is added.
    for (size_t i = 0; i < check.missing.size() && i < 20; ++i) words += (i ? ", " : "") + ToUtf8(check.missing[i]);
    if (check.missing.size() > 20) words += fmt::format(" and {} more", check.missing.size() - 20);
    ctx.Warn(fmt::format("{} words of the lemmas are not in the index {} (was it made from other texts?): {}",
                         check.missing.size(), base, words));
  }
  std::cerr << fmt::format("orvel: {} lemma entries counted in {}, {} changed\n", check.entries, base,
                           check.changed.size());
}

// Loads the saved list, lets the lemma, stop and match lists named in the settings act on it, and
// optionally recounts lemma texts. The result is written to a separate output file.
void RunApply(CliContext& ctx, const ApplyOptions& o) {
  const auto& v = ctx.settings().values();
  // With no list, no match words and no recount there is nothing to apply, so the command refuses
  // to run instead of writing an unchanged copy.
  if (v.lemma_list_file.empty() && v.stop_list_file.empty() && v.match_list_file.empty() && v.match_words.empty() &&
      o.recount_texts.empty()) {
    throw SettingError("give at least one of --lemma-list, --stop-list, --match-list, --match-words and --recount-texts");
  }
  const fs::path out = OutputFileName("-o", o.out, ".lst");
  // The output may not overwrite the saved list or any list file that will be read. ListFiles
  // leaves out the match list when match words replace it.
  std::vector<fs::path> inputs = ListFiles(ctx.settings());
  inputs.emplace_back(o.file);
  RefuseOutputOntoInput(out, inputs);
  // Missing list files fail here, before the saved list is read.
  RequireReadableListFiles(ctx.settings());
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  Load(holder, o.file);
  // The entry count is taken before the lists act, for the "before" figure in the final report.
  const int64_t before = static_cast<int64_t>(holder.WordList().Count());
  // The lists act before any recount, so the recount sees the lemma entries that the lemma list
  // made.
  holder.CheckListsFromSettings(lemma_stage::kAlways);
  if (!o.recount_texts.empty()) RecountLemmaTexts(ctx, holder, o.recount_texts);
  const fs::path saved = Save(holder, out);
  std::cerr << fmt::format("{}: {} entries ({} before)\n", saved.string(), holder.WordList().Count(), before);
}

// --- orvel merge ---
struct MergeOptions {
  // The first file is the list the others merge into; at least two are needed.
  std::vector<std::string> files;
  std::string out;
  // Needed exactly when the first file holds key words.
  std::string reference;
  bool recursive = false;
};

// The kinds of list merge tells apart: a key-words list is a word list saved with key words.
std::string KindOf(const T_WholeWordlistHolder& h) {
  if (h.ListType() == list_type::kWordList && h.KeyWords() != nullptr) return "key-words list";
  return ListTypeName(h.ListType());
}

void RunMerge(CliContext& ctx, const MergeOptions& o) {
  if (o.files.size() < 2) throw SettingError("merge needs at least two list files");
  const fs::path out = OutputFileName("-o", o.out, ".lst");
  std::vector<fs::path> inputs(o.files.begin(), o.files.end());
  if (!o.reference.empty()) inputs.emplace_back(o.reference);
  RefuseOutputOntoInput(out, inputs);
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  // The first file opened decides the kind and whether key words are involved for the whole merge.
  OpenListFile(o.files[0], holder);
  const std::string kind = KindOf(holder);
  const bool key_words = holder.KeyWords() != nullptr;
  // Key words and --reference go together: each is refused without the other.
  if (key_words && o.reference.empty()) {
    throw SettingError(o.files[0] + " holds key words, which are made again for the merged list against their "
                       "reference: give it with --reference FILE");
  }
  if (!key_words && !o.reference.empty()) throw SettingError("--reference goes with key-words lists only");
  // The key words are checked before anything is merged: the merge leaves them out.
  TKWSettingsRec made_with;
  std::unique_ptr<T_WholeWordlistHolder> reference;
  if (key_words) {
    // A copy of the first list's key-words settings, taken before any merge. Later files are
    // checked against it, and it is used to make the key words again afterwards.
    made_with = holder.KeyWords()->KWSettings;
    reference = KeywordsSide(ctx, o.reference, o.recursive, "reference");
    // The reference is checked against the first list's settings before any file is merged, so a
    // wrong reference fails early.
    CheckKeyWordsReference(made_with, o.files[0], *reference, o.reference);
  }
  for (size_t i = 1; i < o.files.size(); ++i) {
    T_WholeWordlistHolder another(ctx.settings(), &ctx.run());
    // Each later file is opened into its own holder and merged into the first one, one file at a
    // time.
    OpenListFile(o.files[i], another);
    if (KindOf(another) != kind) {
      throw FileError(o.files[i], fmt::format("is a {} and {} a {}: lists of different kinds cannot be merged",
                                              KindOf(another), o.files[0], kind));
    }
    // Every key-words list must have been made with settings that can be merged with the first
    // one's.
    if (key_words) CheckKeyWordsMergeable(made_with, o.files[0], another.KeyWords()->KWSettings, o.files[i]);
    try {
      holder.MergeWith(another, o.files[i]);
    } catch (const Error& e) {
      // The error is thrown again with both file names added, so the message says which pair
      // failed.
      throw Error(fmt::format("{} cannot be merged with {}: {}", o.files[i], o.files[0], e.what()));
    }
  }
  if (key_words) {
    const std::vector<std::string> warnings =
        RemakeMergedKeyWords(holder, FromUtf8(out.filename().string()), *reference,
                             KeywordsSideName(o.reference), made_with,
                             ctx.settings());
    // The progress display is cleared before the warnings are printed.
    ctx.run().progress().ClearAllAndShow();
    for (const auto& w : warnings) ctx.Warn(w);
  }
  const fs::path saved = Save(holder, out);
  // The reported count starts as the word-list count. It is replaced by the relationships list
  // count or the consistency list count when the list is of that kind.
  size_t entries = holder.WordList().Count();
  if (const auto* r = RelationshipsListOf(holder)) entries = r->Count();
  if (const auto* c = ConsistencyListOf(holder)) entries = c->Count();
  std::string what = fmt::format("{} entries", entries);
  // For a consistency list the summary names its words and its number of lists instead.
  if (const auto* c = ConsistencyListOf(holder)) what = fmt::format("{} words in {} lists", c->Count(), c->NLists());
  if (key_words) what += fmt::format(", {} key words", holder.KeyWords()->Count());
  std::cerr << fmt::format("{}: {} from {} files\n", saved.string(), what, o.files.size());
  LeaveToTheSystemAtExit(std::move(reference));
}

// --- orvel import ---
struct ImportOptions {
  std::string file;
  std::string out;
  // Running words the imported list stands for; 0 is passed on to ImportDataFromStringList
  // unchanged, and a negative value is refused.
  int64_t total = 0;
  // Rows to print; 0 prints all.
  int64_t top = 0;
  std::string format = "table";
};

void RunImport(CliContext& ctx, const ImportOptions& o) {
  // The format is parsed first, so a bad --format fails before any file is read.
  const OutputFormat format = ParseOutputFormat(o.format);
  if (o.total < 0) throw SettingError("--total must be 0 or more");
  // No -o means the list is printed, not saved, so there is no output name to check against the
  // inputs.
  const fs::path out = o.out.empty() ? fs::path() : OutputFileName("-o", o.out, ".lst");
  std::vector<fs::path> inputs = ListFiles(ctx.settings());
  inputs.emplace_back(o.file);
  if (!out.empty()) RefuseOutputOntoInput(out, inputs);
  RequireReadableFile(o.file, "word list text");
  RequireReadableListFiles(ctx.settings());
  // Lines are read with the ANSI code page from the text settings.
  const auto lines = ReadListFileLines(o.file, ctx.settings().GetTextSettings().ansi_codepage);
  std::vector<std::string> problems;
  // Lines that cannot be parsed end up in `problems`. They are reported one by one, and the import
  // goes on with the lines that did parse.
  const auto items = ParseImportLines(lines, o.file, problems);
  for (const auto& p : problems) ctx.run().Report(p);
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  // The returned total of running words is printed only when the list is saved.
  const int64_t total = holder.ImportDataFromStringList(items, o.total);
  ctx.run().progress().ClearAllAndShow();
  // An empty result is reported but still saved or printed.
  if (holder.WordList().Count() == 0) ctx.run().Report(o.file + ": no word passed the settings; the list is empty");
  if (!out.empty()) {
    const fs::path saved = Save(holder, out);
    std::cerr << fmt::format("{}: {} entries, {} running words\n", saved.string(), holder.WordList().Count(), total);
    return;
  }
  // Display settings are applied only on the printing path; a saved list is written without them.
  ApplyDisplaySettings(holder, ctx.settings());
  PrintWordList(std::cout, holder.WordList(), true, format, o.top);
}

// --- orvel compounds ---
struct CompoundOptions {
  std::string file;
  std::string out;
  // Defaults: frequency at least 1, parts at least 3 letters. The option checks keep --min-freq at
  // 1 or more and --min-len between 1 and 255.
  int32_t min_freq = 1;
  int32_t min_len = 3;
  // Files of parts to leave out; empty means none.
  std::string prefix_exclude, suffix_exclude;
};

void RunCompounds(CliContext& ctx, const CompoundOptions& o) {
  // No extension is passed, since the result may be a text file or a spreadsheet ending in .xlsx.
  const fs::path out = OutputFileName("-o", o.out, "");
  std::vector<fs::path> inputs{o.file};
  // Exclusion files are inputs too, so the output may not overwrite them.
  if (!o.prefix_exclude.empty()) inputs.emplace_back(o.prefix_exclude);
  if (!o.suffix_exclude.empty()) inputs.emplace_back(o.suffix_exclude);
  RefuseOutputOntoInput(out, inputs);
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  Load(holder, o.file);
  // Returns the number of compound words written to `out`.
  const int64_t n = ExportedCompounds(holder.WordList(), out, o.prefix_exclude, o.suffix_exclude, o.min_freq,
                                      o.min_len, &ctx.run());
  ctx.run().progress().ClearAllAndShow();
  // For an empty list the count line is replaced by a report that nothing was written.
  if (holder.WordList().Count() == 0) ctx.run().Report(o.file + ": the list is empty; nothing was written");
  else std::cerr << fmt::format("{}: {} compound words\n", out.string(), n);
}

// --- orvel lemmas ---
void RunLemmas(CliContext& ctx, const std::string& file) {
  // Loads the list as a word list and prints its lemma list to stdout, one line at a time. The
  // output can be redirected to a file and read back with --lemma-list.
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  Load(holder, file);
  ctx.run().progress().ClearAllAndShow();
  for (const auto& line : LemmaListLines(holder.WordList())) std::cout << line << '\n';
}

}  // namespace

void AddListCheckOptions(CLI::App& cmd, CliContext& ctx) {
  // Each value is optional, so an option left off the command line leaves the stored setting as
  // the settings file or --set gave it.
  struct ListOptions {
    std::optional<std::string> lemma, stop, match, words, action;
  };
  // The values live in a shared struct that the OnApply callback holds on to. CLI11 writes into it
  // while parsing, and it outlives this function.
  auto o = std::make_shared<ListOptions>();
  cmd.add_option("--lemma-list", o->lemma,
                 "lemma list: lines \"head -> form, form\"; forms are joined under their head")
      ->type_name("FILE");
  cmd.add_option("--stop-list", o->stop,
                 "stop list: one word or pattern (word*, *word, *part*, #) a line; those words are left out")
      ->type_name("FILE");
  cmd.add_option("--match-list", o->match,
                 "match list: one word or pattern a line; what happens to matches: --match-action")
      ->type_name("FILE");
  cmd.add_option("--match-words", o->words,
                 "words to match instead of a match list, separated by \",\" (patterns as in a match list, at "
                 "most 50 characters in all): \"the,of*,*ing\"")
      ->type_name("WORDS");
  cmd.add_option("--match-action", o->action,
                 std::string("what the match list does: ") + kMatchActions + " (default mark)")
      ->type_name("ACTION");
  // After the settings file and --set, like every plain option; a list file named in either way
  // must be readable before anything is counted.
  ctx.OnApply(cmd, [o](SettingsStore& s) {
    if (o->lemma) s.Set("store.lemma_list_file", *o->lemma);
    if (o->stop) s.Set("store.stop_list_file", *o->stop);
    if (o->match) s.Set("store.match_list_file", *o->match);
    if (o->words) s.Set("store.match_words", *o->words);
    // A bad action name throws from inside the OnApply callback. The number, not the name, is what
    // gets stored.
    if (o->action) s.Set("store.match_action", std::to_string(MatchActionTag(*o->action)));
  });
}

// Lists the lemma, stop and match list files named in the settings, skipping empty names. The
// match list is left out when match words are set, following the rule in RequireReadableListFiles.
std::vector<fs::path> ListFiles(const SettingsStore& settings) {
  const auto& v = settings.values();
  std::vector<fs::path> files;
  for (const std::string* f : {&v.lemma_list_file, &v.stop_list_file, &v.match_list_file}) {
    // Example: lemma "l.txt", stop empty, match "m.txt" with match words "the,of*" gives only
    // l.txt.
    if (!f->empty() && !(f == &v.match_list_file && !v.match_words.empty())) files.emplace_back(*f);
  }
  return files;
}

void RequireReadableListFiles(const SettingsStore& settings) {
  const auto& v = settings.values();
  // Each list is paired with the name used in the error message.
  const std::pair<const char*, const std::string*> lists[] = {
      {"lemma list", &v.lemma_list_file}, {"stop list", &v.stop_list_file}, {"match list", &v.match_list_file}};
  for (const auto& [what, file] : lists) {
    // Typed match words stand in for the match list, which is then not read.
    if (file == &v.match_list_file && !v.match_words.empty()) continue;
    if (!file->empty()) RequireReadableFile(*file, what);
  }
}

// Each subcommand keeps its options in a shared struct captured by its callback. `ctx` is captured
// by reference, so it must outlive `app`. Every callback runs through Stoppable.
void AddListOperationCommands(CLI::App& app, CliContext& ctx) {
  auto a = std::make_shared<ApplyOptions>();
  CLI::App* apply = app.add_subcommand("apply", "apply lemma, stop and match lists to a saved word list");
  apply->add_option("FILE", a->file, "the saved word list (.lst)")->required();
  // Required and checked against FILE, so the saved list itself is never overwritten.
  apply->add_option("-o,--output", a->out, "the list file to write (not FILE itself, which stays as it was)")->required();
  apply->add_option("--recount-texts", a->recount_texts,
                    "count each lemma's texts (the texts of its head word or any form) in the index of the "
                    "list's texts, and report the entries that change")
      ->type_name("BASE");
  ctx.AddCommonOptions(*apply);
  // Added after the common options, as AddListCheckOptions requires.
  AddListCheckOptions(*apply, ctx);
  apply->footer(
      "Example:\n"
      "  orvel apply texts.lst --lemma-list lemmas.txt --stop-list stop.txt -o texts-lemmatised.lst\n"
      "  orvel apply texts.lst --lemma-list lemmas.txt --recount-texts corpus -o texts-lemmatised.lst\n"
      "  orvel apply texts.lst --match-list names.txt --match-action keep -o names.lst\n"
      "  orvel apply texts.lst --match-words \"the,of*,*ing\" --match-action delete -o fewer.lst");
  apply->callback(Stoppable(ctx, [&ctx, a] { RunApply(ctx, *a); }));

  auto m = std::make_shared<MergeOptions>();
  CLI::App* merge = app.add_subcommand(
      "merge", "merge saved lists of one kind into one: word lists, key-words lists, consistency or relationships lists");
  // CLI11 only requires at least one file; RunMerge refuses fewer than two.
  merge->add_option("FILES", m->files, "two or more saved lists of one kind and one language")->required();
  merge->add_option("-o,--output", m->out, "the merged list file")->required();
  merge->add_option("--reference", m->reference,
                    "key-words lists: the reference they were made against (a list file, or texts); the key words "
                    "are made again from the merged study lists");
  // Passed on with the reference to KeywordsSide.
  merge->add_flag("-r,--recursive", m->recursive, "a reference given as a folder of texts: its sub-folders too");
  ctx.AddCommonOptions(*merge);
  merge->footer(
      "Examples:\n  orvel merge part1.lst part2.lst part3.lst -o all.lst\n"
      "  orvel merge kw-a.lst kw-b.lst --reference reference.lst -o kw-ab.lst\n"
      "  orvel merge abc.lst def.lst -o abcdef.lst   (consistency lists: their lists side by side)\n"
      "Word lists add up their words; consistency lists put their lists side by side (only lists made\n"
      "with --min-lists 1 and --min-total 1 and no lemma list, so that no word is missing); key-words\n"
      "lists merge their study lists and make the key words again against the reference, which must be\n"
      "the one all of them were made against, with the same settings.");
  merge->callback(Stoppable(ctx, [&ctx, m] { RunMerge(ctx, *m); }));

  auto i = std::make_shared<ImportOptions>();
  CLI::App* imp = app.add_subcommand("import", "make a word list from lines \"word<TAB>frequency\"");
  // Lines are split by ParseImportLines in RunImport.
  imp->add_option("WORDS", i->file, "a text file of lines \"word<TAB>frequency\" (a word alone counts 1)")
      ->required();
  imp->add_option("-o,--output", i->out, "save the list here instead of printing it");
  imp->add_option("--total", i->total, "running words the list stands for (when more than the frequencies' sum)");
  // Limited to 0 or more by the range check.
  imp->add_option("--top", i->top, "print only the first N rows (0: all)")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{0}, INT64_MAX));
  AddFormatOption(*imp, i->format);
  ctx.AddCommonOptions(*imp);
  // The list options also act on imported lists, and their files count as inputs in RunImport.
  AddListCheckOptions(*imp, ctx);
  imp->footer(
      "Examples:\n"
      "  orvel import frequencies.txt --top 20\n"
      "  orvel import frequencies.txt --total 1000000 --stop-list stop.txt -o imported.lst");
  imp->callback(Stoppable(ctx, [&ctx, i] { RunImport(ctx, *i); }));

  auto c = std::make_shared<CompoundOptions>();
  CLI::App* comp = app.add_subcommand("compounds", "find words of a saved list that split into two listed words");
  comp->add_option("LIST", c->file, "the saved word list (.lst)")->required();
  comp->add_option("-o,--output", c->out, "the result: a text file, or a spreadsheet when it ends in .xlsx")
      ->required();
  // Both limits are enforced here by CLI11 ranges, before RunCompounds runs.
  comp->add_option("--min-freq", c->min_freq, "lowest frequency of a compound and of its parts")
      ->capture_default_str()
      ->check(CLI::Range(1, INT32_MAX));
  comp->add_option("--min-len", c->min_len, "shortest part, in letters")
      ->capture_default_str()
      ->check(CLI::Range(1, 255));
  comp->add_option("--prefix-exclude", c->prefix_exclude, "file of first parts not to use (one a line)");
  comp->add_option("--suffix-exclude", c->suffix_exclude, "file of last parts not to use (one a line)");
  ctx.AddCommonOptions(*comp);
  comp->footer("Example:\n  orvel compounds german.lst -o compounds.xlsx --min-freq 2 --min-len 4");
  comp->callback(Stoppable(ctx, [&ctx, c] { RunCompounds(ctx, *c); }));

  // The single positional file name, held in a shared string for the callback.
  auto l = std::make_shared<std::string>();
  CLI::App* lem = app.add_subcommand("lemmas", "print the lemma list of a saved word list (\"head -> form, form\")");
  lem->add_option("LIST", *l, "the saved word list (.lst)")->required();
  ctx.AddCommonOptions(*lem);
  lem->footer("Example:\n  orvel lemmas texts.lst > lemmas.txt   (read back with --lemma-list lemmas.txt)");
  lem->callback(Stoppable(ctx, [&ctx, l] { RunLemmas(ctx, *l); }));
}

}  // namespace orvel::cli
