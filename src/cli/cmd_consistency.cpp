// orvel consistency A.lst B.lst ... -o OUT.lst: compare saved word lists word by word.
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "compare/detailed_consistency.h"
#include "platform/errors.h"
#include "shell/progress.h"
#include "wordlist/holder.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

// The options CLI11 fills for one run; an optional left unset keeps the setting it would change as
// it was.
struct ConsistencyOptions {
  std::vector<std::string> files;
  std::string out;
  std::string value;
  std::optional<int32_t> min_total, min_each, min_lists;
};

// The checks run first, before any list is read: at least two names, then an output name ending in
// .lst, then that output is not one of the inputs. Only then are the lists compared. Each list
// that was skipped or is in another language gets a warning and sets exit status kExitSkipped, and
// the run goes on. Nothing is saved unless two or more lists were really used.
void RunConsistency(CliContext& ctx, const ConsistencyOptions& o) {
  if (o.files.size() < 2) throw SettingError("consistency needs at least two list files");
  const fs::path out = OutputFileName("-o", o.out, ".lst");
  // This check comes before MakeDetailedConsistencyList, so a refused output costs no reading of
  // the lists.
  RefuseOutputOntoInput(out, {o.files.begin(), o.files.end()});
  std::vector<fs::path> files(o.files.begin(), o.files.end());
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  const TConsistencyResult result = MakeDetailedConsistencyList(holder, ctx.settings(), files);
  // The progress display is cleared before the warnings are written, so they do not mix with it.
  ctx.run().progress().ClearAllAndShow();
  for (const auto& s : result.skipped) {
    ctx.Warn(fmt::format("{}: not used: {}", s.name, s.why));
    ctx.SetExitStatus(kExitSkipped);
  }
  for (const auto& u : result.unusable) {
    ctx.Warn(fmt::format("{}: not used: the list is in another language", u));
    ctx.SetExitStatus(kExitSkipped);
  }
  // made is false when no list at all was taken in. The two-list rule below covers the case of
  // exactly one.
  if (!result.made) throw Error("no word list could be used: nothing to compare");
  const TDetailedConsistencyList* list = ConsistencyListOf(holder);
  // The rule for two lists given holds for the lists that could be used too: one list alone is
  // compared with nothing.
  if (list == nullptr || list->NLists() < 2) {
    throw Error(fmt::format("only {} of the {} lists could be used: consistency compares two or more; nothing was "
                            "saved",
                            list == nullptr ? 0 : list->NLists(), o.files.size()));
  }
  // Saving comes only after the two-list check, so that error leaves no file behind.
  const fs::path saved = holder.SaveToFile(out);
  ctx.run().progress().ClearAllAndShow();
  // The summary goes to stderr, so stdout stays empty.
  std::cerr << fmt::format("{}: {} words from {} lists\n", saved.string(), list->Count(), list->NLists());
}

}  // namespace

// The options sit in a shared_ptr that both the OnApply lambda and the callback hold. They must
// outlive this function, since CLI11 fills them and runs the lambdas later.
void AddConsistencyCommands(CLI::App& app, CliContext& ctx) {
  auto o = std::make_shared<ConsistencyOptions>();
  CLI::App* cmd = app.add_subcommand("consistency", "compare saved word lists word by word (detailed consistency)");
  cmd->add_option("FILES", o->files, "two or more saved word lists, or zip archives of them")->required();
  cmd->add_option("-o,--output", o->out, "the consistency list file")->required();
  cmd->add_option("--value", o->value, "what each list's column holds: freq (the frequency) or texts (the number of texts)")
      ->check(CLI::IsMember({"freq", "texts"}));
  cmd->add_option("--min-total", o->min_total, "lowest total of a word over all lists")
      ->check(CLI::Range(0, INT32_MAX));
  cmd->add_option("--min-each", o->min_each, "lowest frequency of a list entry that is taken in")
      ->check(CLI::Range(0, INT32_MAX));
  cmd->add_option("--min-lists", o->min_lists, "fewest lists a word must be in")->check(CLI::Range(0, INT32_MAX));
  ctx.AddCommonOptions(*cmd);
  ctx.OnApply(*cmd, [o](SettingsStore& s) {
    TDetConsistSettings& c = s.consistency();
    // IsMember lets only "freq" or "texts" through, so this maps texts to 1 and freq to 0. An
    // empty value means --value was not given and keeps the setting.
    if (!o->value.empty()) c.value_kind = o->value == "texts" ? 1 : 0;
    // The range check lets 0 through, and an option that was not given leaves its setting
    // untouched.
    if (o->min_total) c.min_overall = *o->min_total;
    if (o->min_each) c.min_individual = *o->min_each;
    if (o->min_lists) c.min_lists = *o->min_lists;
  });
  cmd->footer(
      "Examples:\n  orvel consistency a.lst b.lst c.lst -o abc.lst --min-lists 2\n"
      "  orvel show abc.lst --view consistency\n  orvel show abc.lst --view relations\n"
      "Exit status 3: done, but some lists were not used (each is named on stderr and in the notes).");
  // Stoppable wraps the run, so a stop request is handled around RunConsistency.
  cmd->callback(Stoppable(ctx, [&ctx, o] { RunConsistency(ctx, *o); }));
}

}  // namespace orvel::cli
