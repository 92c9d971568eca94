// orvel network BASE --words W... -o OUT: a collocation network (node words, their strongest
// collocates, and to the depth asked the collocates' own), written as GraphML and JSON.
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "index/index_handler.h"
#include "index/network.h"
#include "index/node_words.h"
#include "ovm/lemma_match_stop.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/safe_save.h"
#include "shell/progress.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

struct NetworkOptions {
  std::string base;
  std::string out;
  std::vector<std::string> words;
  int32_t depth = 1;
  std::string statistic = "MI";
  size_t max_collocates = 10;
  std::optional<int32_t> span, min_joint, min_texts;
  bool right_only = false, any = false;
  std::string stop_at;
  std::vector<std::string> mins;
  std::optional<std::string> stop_list;
};

void RunNetwork(CliContext& ctx, const NetworkOptions& o) {
  const int stat = RelationshipStatFromName(o.statistic);
  if (stat < 0) throw SettingError("--statistic: no statistic \"" + o.statistic + "\"");
  // OUT, OUT.graphml or OUT.json: the two files are OUT.graphml and OUT.json.
  fs::path stem(o.out);
  // Only a ".graphml" or ".json" extension is dropped, so any other extension stays in the stem.
  if (stem.extension() == ".graphml" || stem.extension() == ".json") stem.replace_extension();
  // concat appends rather than replacing, so the stem keeps any dot it still holds. For example,
  // "-o net", "-o net.graphml" and "-o net.json" all give net.graphml and net.json, while "-o
  // net.txt" gives net.txt.graphml and net.txt.json.
  const fs::path graphml = fs::path(stem).concat(".graphml"), json = fs::path(stem).concat(".json");

  // The index is opened read-only with the run's settings and run context. The unique_ptr keeps it
  // open until RunNetwork returns, and the build reads from it throughout.
  auto index = std::make_unique<TIndexHandler>(o.base, TIndexFileOpeningMode::read, &ctx.settings(), &ctx.run());
  // Both the token-order and the type-order file must load. If either is missing, the error names
  // both so the user sees what a built index needs.
  if (!index->LoadedTheFiles()) {
    throw Error(fmt::format("{}: no index there ({} and {} are needed)", o.base, index->TokenOrderFilename().string(),
                            index->TypeOrderFilename().string()));
  }
  // Each of the two output names is checked against the index's own files, so neither save can
  // overwrite the index the network was read from.
  RefuseOutputOntoInput(graphml, {index->TokenOrderFilename(), index->TypeOrderFilename()});
  RefuseOutputOntoInput(json, {index->TokenOrderFilename(), index->TypeOrderFilename()});
  // The index's settings block is reset first. The copy below then overwrites only the relation
  // slice starting at kRelation, and the rest of the block stays as the reset left it.
  index->ResetTheSettingsFromTextbuf();
  auto& ix = index->IndexSettings();
  const auto rel = ctx.settings().GetRelationSettings().ToBytes();
  // The relation bytes of this run land at offset kRelation in the index's settings block, where
  // the computation reads them. The block must have room for ToBytes().size() bytes past that
  // offset.
  std::copy(rel.begin(), rel.end(), ix.bytes.begin() + TWordlist_index_settings_rec::kRelation);

  TLemMatchStopRelHolder lists;
  // LoadFromSettings returns the problems it met. Each one is only warned, so a list that cannot
  // be loaded does not end the run.
  for (const auto& problem : lists.LoadFromSettings(ctx.settings())) ctx.Warn(problem);
  // The stop set takes the index's lcid, so its words are compared under the same language as the
  // words the index holds.
  const TStopWordSet stop(lists, index->TextSettings().lcid);

  TNetworkRequest req;
  // One argument may name several words ("a,b" or "a b"). Each word is put in the form the index
  // holds before it goes into the request, so a word typed differently from its indexed form can
  // still be found.
  for (const auto& w : SplitWordArguments(o.words)) req.words.push_back(WordAsIndexed(*index, FromUtf8(w)));
  req.depth = o.depth;
  req.statistic = static_cast<TRelationshipStats>(stat);
  req.max_collocates = o.max_collocates;
  // An empty stop set is passed as nullptr.
  req.stop = stop.Empty() ? nullptr : &stop;
  TCollocationNetwork net;
  {
    StopSignals stop_signals;
    // The StopSignals guard lives only as long as this block, which spans just the build. A Ctrl-C
    // during the build is counted, and StopRequests() reads that count below.
    net = BuildCollocationNetwork(*index, req);
  }
  ctx.run().progress().ClearAllAndShow();
  for (const auto& w : net.words_not_found) ctx.Warn(fmt::format("\"{}\" is not in the index {}", w, o.base));
  // Both the build's cancelled flag and the signal count are checked. A stop counted after the
  // build's last check therefore still saves nothing, and the exit status is kExitStopped.
  if (net.cancelled || StopRequests() > 0) {
    ctx.Warn("stopped: nothing was saved");
    ctx.SetExitStatus(kExitStopped);
    return;
  }
  // Each word that was not found has been warned above. The run fails only when not one of them
  // became a node, so a partial match still saves a network.
  if (net.nodes.empty()) throw Error(fmt::format("{}: none of the words asked for is in the index", o.base));
  // The GraphML file is saved before the JSON file. Both go through SaveFileAtomically, and the
  // summary on stderr follows only after both calls have returned.
  SaveFileAtomically(graphml, NetworkGraphML(net));
  SaveFileAtomically(json, NetworkJson(net));
  std::cerr << fmt::format("{} and {}: {} words, {} edges weighted by {}\n", graphml.string(), json.string(),
                           net.nodes.size(), net.edges.size(), RelationshipStatName(net.statistic));
}

}  // namespace

void AddNetworkCommands(CLI::App& app, CliContext& ctx) {
  // The options live in a shared_ptr because the OnApply lambda and the callback both capture it
  // by value, and both run after this function has returned.
  auto o = std::make_shared<NetworkOptions>();
  CLI::App* cmd = app.add_subcommand(
      "network", "a collocation network: node words and their strongest collocates, as GraphML and JSON");
  cmd->add_option("BASE", o->base, "base name of the index (orvel index build -o BASE)")->required();
  // expected(1, -1) lets one --words take any number of values. SplitWordArguments in RunNetwork
  // then splits each value at commas or spaces.
  cmd->add_option("--words", o->words, "the words the network starts from (\"a,b\" or \"a b\")")
      ->required()
      ->expected(1, -1);
  cmd->add_option("-o,--output", o->out, "OUT: the network is written to OUT.graphml and OUT.json")->required();
  // CLI::Range(1, 4) rejects any depth outside 1 to 4 at parse time, before RunNetwork runs.
  cmd->add_option("--depth", o->depth, "1: the words' collocates; 2: also the collocates' own; ... (default 1)")
      ->check(CLI::Range(1, 4));
  cmd->add_option("--statistic", o->statistic,
                  "what weighs and ranks the edges: Dice, MI (default), MI3, \"Z score\", \"Log likelihood\", "
                  "\"T score\", \"Log Ratio\", CProbA, CProbB, DeltaPA, DeltaPB");
  cmd->add_option("--max-collocates", o->max_collocates, "strongest collocates kept for each node word (default 10)")
      ->check(CLI::Range(1, 10000));
  cmd->add_option("--span", o->span, "tokens looked at on each side of a node word (default 5)")->check(CLI::Range(1, 25));
  cmd->add_flag("--right-only", o->right_only, "look only to the right");
  cmd->add_option("--stop-at", o->stop_at, "boundary no span crosses, as for relationships (default sentence)");
  cmd->add_option("--min-joint", o->min_joint, "lowest joint frequency of an edge (default 5)")
      ->check(CLI::Range(1, INT32_MAX));
  cmd->add_option("--min-texts", o->min_texts, "fewest texts a pair must occur in (default 1)")
      ->check(CLI::Range(0, INT32_MAX));
  cmd->add_option("--min", o->mins, "minimum of a statistic, STAT=VALUE, repeatable (as for relationships)")
      ->type_name("STAT=VALUE");
  cmd->add_flag("--any", o->any, "a pair is an edge when any statistic reaches its minimum (default: all must)");
  cmd->add_option("--stop-list", o->stop_list, "stop list: its words are no node words")->type_name("FILE");
  ctx.AddCommonOptions(*cmd);
  // Turns each given option into the stored relation settings, which RunNetwork later copies into
  // the index's settings block. An empty optional, an unset flag or an empty --stop-at leaves the
  // stored value as the settings file or --set made it.
  ctx.OnApply(*cmd, [o](SettingsStore& s) {
    TRelation_settings32& r = s.relation();
    // --span is checked to 1..25 at parse time, so the cast to int16_t cannot overflow.
    if (o->span) r.span = static_cast<int16_t>(*o->span);
    if (o->right_only) r.left_and_right = false;
    if (!o->stop_at.empty()) r.stop_at = RelationshipStopAtLevel(o->stop_at);
    if (o->min_joint) r.min_joint_freq = *o->min_joint;
    if (o->min_texts) r.min_texts = *o->min_texts;
    // The --min entries are applied in the order given, so a later entry for the same statistic
    // overwrites an earlier one.
    for (const auto& m : o->mins) ApplyRelationshipMinimum(r, m);
    if (o->any) r.any_threshold = true;
    if (o->stop_list) s.Set("store.stop_list_file", *o->stop_list);
  });
  cmd->footer(
      "Examples:\n"
      "  orvel network corpus --words whale sea --depth 2 --statistic \"Log likelihood\" -o whale\n"
      "  (writes whale.graphml for Gephi or networkx, and whale.json)\n"
      "Exit status 130: stopped by Ctrl-C (nothing is saved).");
  // ctx is captured by reference, so the CliContext must outlive the parse that runs this
  // callback.
  cmd->callback([&ctx, o] { RunNetwork(ctx, *o); });
}

}  // namespace orvel::cli
