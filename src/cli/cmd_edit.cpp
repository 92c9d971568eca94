// orvel edit LIST.lst ACTIONS...: edits of a saved word list and of its texts' statistics, run in
// the order given and saved safely (the list itself unless -o names another file).
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "shell/progress.h"
#include "wordlist/holder.h"
#include "wordlist/list_edits.h"
#include "wordlist/list_kinds.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

// Each value also indexes EditOptions::sink through static_cast<int>(act), so the twelve
// enumerators must stay in step with sink[12].
enum class Act {
  MergeEqual, DeleteTagged, KeepTagged, Delete, Keep, MakeUnique, Sort,
  RenameTexts, RenameFolders, RereadDates, DatesFrom, SortTexts
};

struct Action {
  Act act;
  std::vector<std::string> values;
};

struct EditOptions {
  std::string file;
  std::string out;
  // Where each option's values land; the order of the actions comes from the parse order.
  std::vector<std::string> sink[12];
  // These are the storage of the four flags: slots 0 to 2 come from the flag helper and slot 3
  // from --reread-dates.
  int flags[4] = {0, 0, 0, 0};
  // This maps each registered option to its action. An option missing here, such as LIST or -o, is
  // not an edit and ends a run of joined values.
  std::map<const CLI::Option*, Act> acts;
};

// The actions as given, in order. Values of one option given again and again in a row (--delete a
// --delete b) make one action, so several --keep patterns keep what any of them finds.
std::vector<Action> ActionsInOrder(const CLI::App& cmd, const EditOptions& o) {
  // parse_order yields an option once per occurrence. As an example, --delete a --delete b --sort
  // x --delete c gives Delete{a,b}, Sort{x}, Delete{c}.
  std::vector<Action> actions;
  std::map<const CLI::Option*, size_t> taken;
  const CLI::Option* previous = nullptr;
  for (const CLI::Option* opt : cmd.parse_order()) {
    auto it = o.acts.find(opt);
    if (it == o.acts.end()) {
      previous = nullptr;
      continue;
    }
    // taken counts how often this option has been seen, so the n-th occurrence reads the n-th
    // entry of results().
    const size_t n = taken[opt]++;
    // A flag has no results, so its value is an empty string that is never stored.
    const std::string value = n < opt->results().size() ? opt->results()[n] : std::string();
    const Act act = it->second;
    const bool two_values = act == Act::RenameTexts || act == Act::RenameFolders;
    // An option expecting at most zero values is a flag. Flags never join, so --merge-equal given
    // twice runs twice.
    const bool flag = opt->get_expected_max() == 0;
    // Joining needs the same option as the entry just before it, and one of the set-like actions,
    // or a rename that still lacks its TO (an odd count of values).
    const bool joins = opt == previous && !flag &&
                       (act == Act::Delete || act == Act::Keep || act == Act::MakeUnique ||
                        (two_values && actions.back().values.size() % 2 == 1));
    if (!joins) actions.push_back({act, {}});
    if (!flag) actions.back().values.push_back(value);
    previous = opt;
    // A rename is one FROM and one TO; the next pair is an action of its own.
    if (two_values && actions.back().values.size() == 2) previous = nullptr;
  }
  return actions;
}

// The editor works on UTF-16 text, so each UTF-8 value from the command line is converted in
// order.
std::vector<std::u16string> Words(const std::vector<std::string>& values) {
  std::vector<std::u16string> out;
  for (const auto& v : values) out.push_back(FromUtf8(v));
  return out;
}

// The actions are worked out from the parse order first, and an empty result is a setting error.
// The output is then chosen and checked, the list is opened once, and every action runs on the
// same TListEditor in the order given. Only then is the list saved, so an error in a later action
// leaves the output unwritten.
void RunEdit(CliContext& ctx, const CLI::App& cmd, const EditOptions& o) {
  const std::vector<Action> actions = ActionsInOrder(cmd, o);
  if (actions.empty()) {
    throw SettingError("orvel edit needs at least one edit (--merge-equal, --delete, --keep, --sort, "
                       "--rename-texts, ...; orvel edit --help lists them)");
  }
  // Key lists are checked before the list is read.
  for (const Action& a : actions) {
    // The parsed keys are thrown away here; the calls are made for their check only, and the
    // editor parses them again when the action runs.
    if (a.act == Act::Sort) WordSortStagesFromText(a.values[0]);
    if (a.act == Act::SortTexts) StatsSortKeysFromText(a.values[0]);
  }
  // Without -o the list itself is the output. With -o the name goes through OutputFileName with
  // the .lst extension.
  fs::path out = o.out.empty() ? fs::path(o.file) : OutputFileName("-o", o.out, ".lst");
  RequireReadableFile(o.file, "word list");
  if (o.out.empty()) {
    // Without -o and without an extension, saving would write a different file from the one read,
    // so this is refused.
    if (!out.has_extension()) {
      throw SettingError(o.file + ": a list without an extension is saved with one added; name the output with -o");
    }
    // Writability is checked with access() before anything is read, so a read-only list fails at
    // once with errno's text.
    if (::access(out.c_str(), W_OK) != 0) {
      throw FileError(o.file, "cannot be changed (" + ErrnoText(errno) + "); name another output with -o");
    }
  }
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  OpenListFile(o.file, holder);
  TListEditor editor(holder);
  // This is set only by --reread-dates for a text it could not find, and it turns into exit status
  // kExitSkipped after saving.
  bool missing = false;
  for (const Action& a : actions) {
    switch (a.act) {
      case Act::MergeEqual: editor.MergeEqualWords(); break;
      case Act::DeleteTagged: editor.DeleteTagged(true); break;
      case Act::KeepTagged: editor.DeleteTagged(false); break;
      case Act::Delete: editor.DeleteMatching(Words(a.values), false); break;
      case Act::Keep: editor.DeleteMatching(Words(a.values), true); break;
      case Act::MakeUnique: editor.MakeUnique(Words(a.values)); break;
      // values() registers these options with expected(1), so values[0] is there.
      case Act::Sort: editor.Sort(a.values[0]); break;
      case Act::RenameTexts:
      case Act::RenameFolders:
        // at(1) throws if a rename holds only its FROM. The last argument chooses folder paths
        // rather than file names.
        editor.RenameTexts(FromUtf8(a.values[0]), FromUtf8(a.values.at(1)), a.act == Act::RenameFolders);
        break;
      case Act::RereadDates:
        for (const auto& name : editor.RereadDates()) {
          ctx.Warn(name + ": the text is missing; its date stays as it was");
          missing = true;
        }
        break;
      case Act::DatesFrom: {
        // Names in the dates file that match no text are warned about, but they do not change the
        // exit status.
        const TDatesApplied applied = editor.DatesFrom(a.values[0]);
        for (const auto& name : applied.unknown) ctx.Warn(a.values[0] + ": no text \"" + name + "\" in " + o.file);
        break;
      }
      case Act::SortTexts: editor.SortTexts(a.values[0]); break;
    }
  }
  const fs::path saved = holder.SaveToFile(out);
  ctx.run().progress().ClearAllAndShow();
  std::cerr << fmt::format("{}: {}; {} entries, {} texts\n", saved.string(), editor.Summary(),
                           holder.WordList().Count(), holder.Stats().Count());
  // The status is set after the save, so the list is written even when texts were missing.
  if (missing) ctx.SetExitStatus(kExitSkipped);
}

}  // namespace

void AddEditCommands(CLI::App& app, CliContext& ctx) {
  auto o = std::make_shared<EditOptions>();
  CLI::App* cmd = app.add_subcommand("edit", "edit a saved word list: merge, delete, keep, make unique, sort; "
                                             "rename, date and sort its texts");
  cmd->add_option("LIST", o->file, "the saved word list (.lst); rewritten safely unless -o names another file")
      ->required();
  cmd->add_option("-o,--output", o->out, "save the edited list here instead of rewriting LIST");
  // This registers a flag bound to the given slot of flags and records its action.
  auto flag = [&](const char* name, int slot, Act act, const char* help) {
    o->acts[cmd->add_flag(name, o->flags[slot], help)] = act;
  };
  // TakeAll keeps every occurrence's values. allow_extra_args(false) stops an option from eating
  // the words that follow it, and count is 2 for the renames.
  auto values = [&](const char* name, Act act, const char* type, const char* help, int count = 1) {
    CLI::Option* opt = cmd->add_option(name, o->sink[static_cast<int>(act)], help)->type_name(type);
    opt->expected(count)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    o->acts[opt] = act;
  };
  flag("--merge-equal", 0, Act::MergeEqual,
       "merge entries with equal words: the lower frequency is added to the higher");
  flag("--delete-tagged", 1, Act::DeleteTagged, "delete the entries that hold a tag (\"<\" and \">\")");
  flag("--keep-tagged", 2, Act::KeepTagged, "keep only the entries that hold a tag");
  values("--delete", Act::Delete, "PATTERN",
         "delete the entries a pattern finds: word, word*, *word, *part*, # (numbers); a plain word must be "
         "in the list (repeatable)");
  values("--keep", Act::Keep, "PATTERN", "keep only the entries the patterns find (repeatable: any of them)");
  values("--make-unique", Act::MakeUnique, "WORD",
         "add a zero-width space to each entry of WORD, so it equals no other word (repeatable)");
  values("--sort", Act::Sort, "KEYS",
         "sort the entries on up to three keys, e.g. freq or -freq,word: word, reversed, length, capitals, prefix, "
         "suffix, freq, texts, dispersion, lemmas, set, words (+ ascending, - descending); kept as the list's sort "
         "settings (lists are read back alphabetically)");
  values("--rename-texts", Act::RenameTexts, "FROM TO",
         "replace FROM (case aside, first occurrence) by TO in the texts' file names", 2);
  values("--rename-folders", Act::RenameFolders, "FROM TO", "the same in the texts' folder paths", 2);
  // This is registered by hand with slot 3. Without the acts entry it would be parsed but never
  // run.
  o->acts[cmd->add_flag("--reread-dates", o->flags[3], "read the texts' dates from their files again (a missing text is "
                                          "named and keeps its date; exit status 3)")] = Act::RereadDates;
  values("--dates-from", Act::DatesFrom, "FILE", "set the texts' dates from lines \"file<TAB>YYYY-MM-DD\"");
  values("--sort-texts", Act::SortTexts, "KEYS",
         "sort the texts on up to three keys: name, date, or a statistics column's number or heading, e.g. "
         "date,-types (+ ascending, - descending)");
  ctx.AddCommonOptions(*cmd);
  cmd->footer(
      "The edits run in the order given; the list keeps its notes and gets a line for each edit. Without -o\n"
      "LIST is rewritten safely: a failure leaves it as it was. What changed is said on stderr.\n"
      "Examples:\n"
      "  orvel edit texts.lst --merge-equal --delete-tagged --sort=-freq\n"
      "  orvel edit texts.lst --delete '#' --delete 'http*' -o clean.lst\n"
      "  orvel edit texts.lst --rename-texts .TXT .txt --rename-folders /old/corpus /data/corpus\n"
      "  orvel edit texts.lst --dates-from dates.txt --sort-texts date,name");
  // cmd is captured, so RunEdit can read the parse order after parsing has finished.
  cmd->callback(Stoppable(ctx, [&ctx, cmd, o] { RunEdit(ctx, *cmd, *o); }));
}

}  // namespace orvel::cli
