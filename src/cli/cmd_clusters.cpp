// orvel clusters and orvel join-clusters: clusters (and phrase frames) of an index as a word
// list, and joining the clusters of a list that hold one another.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/cmd_lists.h"
#include "cli/commands.h"
#include "index/clusters.h"
#include "index/index_handler.h"
#include "ovm/lemma_match_stop.h"
#include "ovm/lemma_match_stop_list.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/user_file.h"
#include "text/check_signature.h"
#include "wordlist/list_file.h"
#include "shell/progress.h"
#include "index/cluster_lists.h"
#include "wordlist/join_clusters.h"
#include "wordlist/holder.h"

namespace orvel::cli {

namespace fs = std::filesystem;

namespace {

// The parsed values of orvel clusters, shared through a shared_ptr by the option bindings, the
// OnApply step and the callback; optionals stay empty unless the option was given.
struct ClusterOptions {
  std::string base;
  std::string out;
  std::optional<int32_t> min_size, max_size, min_freq, min_texts, stop_at;
  std::optional<double> max_percent;
  bool omit_hash = false, no_dispersion = false, phrase_frames = false, no_phrase_frames = false, batch = false;
  bool zip = false;
  bool text_dispersion = false;
  std::vector<std::string> words;
  std::string words_file;
  bool lemmas = false;
};

// The parsed values of orvel join-clusters.
struct JoinOptions {
  std::string file;
  std::string out;
  bool small_to_large = false;
};

// Only the options given on the command line override a setting; an unset optional or a false flag
// leaves the value the settings file or --set gave. Sizes are kept in order: with the settings at
// 3 to 3, --min-size 5 alone raises max_size to 5, and --max-size 2 alone lowers min_size to 2.
// Only when both sizes are given (or the settings already disagree) can min exceed max, as with
// --min-size 5 --max-size 4, which throws SettingError.
void ApplyClusterOptions(SettingsStore& s, const ClusterOptions& o) {
  TClusterStoreSettings& c = s.cluster();
  if (o.min_size) c.min_size = *o.min_size;
  if (o.max_size) c.max_size = *o.max_size;
  if (o.min_size && !o.max_size && c.max_size < c.min_size) c.max_size = c.min_size;
  if (o.max_size && !o.min_size && c.min_size > c.max_size) c.min_size = c.max_size;
  if (c.min_size > c.max_size) {
    throw SettingError(fmt::format("--min-size {} is above --max-size {}", c.min_size, c.max_size));
  }
  if (o.min_freq) c.min_freq = *o.min_freq;
  if (o.min_texts) c.min_texts = *o.min_texts;
  // --stop-at is checked to 0..5 when parsed, so the narrowing cast keeps the value.
  if (o.stop_at) c.stop_at = static_cast<uint8_t>(*o.stop_at);
  // The share is stored in hundredths of a percent, rounded half up: 1.5 gives 150, and 2.25 gives
  // 225.5, cut to 225.
  if (o.max_percent) c.max_percent_x100 = static_cast<int32_t>(*o.max_percent * 100 + 0.5);
  if (o.omit_hash) c.omit_hash = true;
  // The flags only switch a setting one way; an absent flag never resets it.
  if (o.no_dispersion) c.dispersion = false;
  if (o.phrase_frames) c.phrase_frames = true;
  if (o.no_phrase_frames) c.phrase_frames = false;
  if (o.batch) c.batch = true;
}

// The chosen node words: from --words ("a,b" or "a b") or a file of one word per line.
std::vector<std::u16string> ChosenWords(const ClusterOptions& o, uint16_t codepage) {
  std::vector<std::u16string> out;
  if (!o.words_file.empty()) {
    for (auto& w : ReadListFileLines(o.words_file, codepage))
      if (!w.empty()) out.push_back(std::move(w));
    if (out.empty()) throw FileError(o.words_file, "holds no words");
  }
  for (const auto& w : SplitWordArguments(o.words)) out.push_back(FromUtf8(w));
  return out;
}

void RunClusters(CliContext& ctx, const ClusterOptions& o) {
  SettingsStore& store = ctx.settings();
  // A list needs a file name ("out/" would make a hidden "out/.lst"); with --batch, -o is a folder.
  const fs::path out = o.batch ? fs::path(o.out) : OutputFileName("-o", o.out, ".lst");
  auto index = std::make_unique<TIndexHandler>(o.base, TIndexFileOpeningMode::read, &store, &ctx.run());
  // An index opened without its token-order and type-order files cannot be walked, so the run ends
  // here.
  if (!index->LoadedTheFiles()) {
    throw Error(fmt::format("{}: cannot make clusters without an index ({} and {} are needed)", o.base,
                            index->TokenOrderFilename().string(), index->TypeOrderFilename().string()));
  }
  if (o.lemmas) index->CountByLemma(true);
  index->ResetTheSettingsFromTextbuf();
  const TClusterStoreSettings& cs = store.cluster();
  // The cluster settings, now final after OnApply, are copied into the index's own settings before
  // the request is built.
  ApplyClusterSettings(cs, index->IndexSettings());
  const uint32_t lcid = index->TextSettings().lcid;

  TClusterRequest req;
  req.omit_hash = cs.omit_hash;
  req.phrase_frames = cs.phrase_frames;
  req.drop_stop_clusters = cs.drop_stop_clusters;
  req.dispersion_divisions = store.GetWordListDispersionDivisions();
  // Either the setting or --text-dispersion turns text dispersion on.
  req.text_dispersion = store.GetTextDispersion() || o.text_dispersion;
  req.temp_where = ctx.run().spill().FolderFor(out);
  req.stream = true;
  // Only a warning: the run goes on without text dispersion.
  if (req.text_dispersion && !cs.dispersion) {
    ctx.Warn("dispersion over texts needs each cluster's positions: it is left out with --no-dispersion");
  }
  // Stop lists are loaded only when they serve as node-word stops or as cluster drops; load
  // problems and a missing stop list are warnings, not errors.
  if (cs.use_stop_list || cs.drop_stop_clusters) {
    RequireReadableListFiles(store);
    TLemMatchStopRelHolder lists;
    for (const auto& problem : lists.LoadFromSettings(store)) ctx.Warn(problem);
    if (!lists.StopListInUse()) ctx.Warn("no stop list is set (--stop-list FILE): none is used");
    req.stop_words = TStopWordSet(lists, lcid);
    req.stop_node_words = cs.use_stop_list;
  }
  const auto chosen = ChosenWords(o, index->TextSettings().ansi_codepage);
  if (!o.words.empty() || !o.words_file.empty()) {
    // A selection makes the walk visit only the listed words. A word missing from the index is
    // still added after its warning.
    req.selection.process_selection = 1;
    // The words as the index holds them: exactly, else upper-cased in the index's language.
    for (const auto& w : chosen) {
      std::u16string word = WordAsIndexed(*index, w);
      if (index->WordNumberFromWord(word) < 0) ctx.Warn(fmt::format("\"{}\" is not in the index {}", ToUtf8(w), o.base));
      req.selection.items_to_process.push_back(std::move(word));
    }
  }
  // The words the maximum share keeps from starting clusters (none when words are named: a
  // named word is walked whatever its share).
  std::vector<TFrequentWord> left_out;
  float max_percent = 0;
  // The share limit only matters without a selection, and the words it keeps out are gathered here
  // solely to be reported after the run.
  if (req.selection.process_selection == 0) {
    TNodeWordSelection sel = TNodeWordSelection::FromIndexSettings(index->IndexSettings());
    sel.omit_hash = cs.omit_hash;
    max_percent = sel.max_percent;
    left_out = SelectNodeWords(*index, sel).left_out_by_share;
  }

  T_WholeWordlistHolder holder(store, &ctx.run());
  TClusterListMaker maker(*index, std::move(req));
  const bool made = maker.ComputeClusters(holder);
  // The stop status is recorded before the emptiness check, so a stopped run keeps 130 even when
  // it made nothing.
  if (maker.Run().cancelled) ctx.SetExitStatus(kExitStopped);
  if (!made) {
    // std::max keeps the reported range readable when max_size is below min_size.
    throw Error(fmt::format("{}: no clusters of {} to {} words there (minimum frequency {}, minimum texts {})", o.base,
                            cs.min_size, std::max(cs.min_size, cs.max_size), cs.min_freq, cs.min_texts));
  }
  // With --batch, the per-text lists go into the folder (zipped with --zip-results) and each saved
  // path is printed; the single list, its note and the summary are skipped.
  if (maker.BatchResults()) {
    const auto files = maker.SaveTempClusterWordlists(store, o.out, o.zip);
    for (const auto& f : files) std::cerr << "orvel: saved " << f.string() << "\n";
    return;
  }
  if (!left_out.empty()) {
    // The left-out words go into the list's notes with a leading tab, and also to stderr as a
    // warning.
    holder.MutableNotes().push_back("\t" + LeftOutByShareText(left_out, max_percent));
    ctx.Warn(LeftOutByShareText(left_out, max_percent, 10) + " (--max-percent or --words makes them node words)");
  }
  const fs::path saved = holder.SaveToFile(out);
  // The progress line is cleared first so the summary is not written over it.
  ctx.run().progress().ClearAllAndShow();
  // The summary is assembled in pieces, e.g. "orvel: saved c.lst (1200 entries from 85 node words;
  // 12 phrase frames, each with its clusters joined under it)".
  std::cerr << fmt::format("orvel: saved {} ({} entries from {} node words", saved.string(), maker.EntriesMade(holder),
                           maker.Run().node_words);
  if (maker.PhraseFramesAdded() > 0) {
    std::cerr << fmt::format("; {} phrase frames, each with its clusters joined under it", maker.PhraseFramesAdded());
  }
  std::cerr << ")\n";
  // Node words whose walk hit the per-word time limit left their clusters incomplete; the count is
  // reported as a warning.
  if (maker.Run().words_cut_short > 0) {
    ctx.Warn(fmt::format("{} node words were cut short by the limit of {} seconds per word",
                         maker.Run().words_cut_short, cs.max_seconds));
  }
}

// Join Clusters reads word lists only; another kind of list is named for what it is.
void RequireWordListFile(const std::string& file) {
  // Only the signature bytes are read. A file shorter than the signature, or one whose type is not
  // recognised, passes here and is left for the full reader to report.
  InputFile in(file, "list file");
  std::vector<uint8_t> head(TCheckSignature::kSize);
  head.resize(in.ReadAt(0, head.data(), head.size()));
  if (head.size() < TCheckSignature::kSize) return;  // the reader names what is wrong
  ByteReader r(head, file);
  const auto type = DiskFileType(TCheckSignature::FromBytes(r));
  if (type && *type != list_type::kWordList) {
    throw FileError(file, fmt::format("is a {} list; join-clusters joins the clusters of a word list (as orvel "
                                      "clusters saves them)",
                                      ListTypeName(*type)));
  }
}

// The order matters: the output name is checked and compared with the input before anything is
// read, and the list kind is checked before the whole file is loaded.
void RunJoin(CliContext& ctx, const JoinOptions& o) {
  const fs::path out = OutputFileName("-o", o.out, ".lst");
  RefuseOutputOntoInput(out, {fs::path(o.file)});
  RequireWordListFile(o.file);
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  holder.ReadWholeFromFile(o.file);
  // A file that passed the signature check can still load as another kind, so the type is checked
  // again after reading.
  if (holder.ListType() != list_type::kWordList) throw FileError(o.file, "is not a word list of clusters");
  const size_t joined = JoinClusters(holder.WordList(), o.small_to_large, ctx.run());
  // Joining moves clusters under others, so the totals are recomputed from the joined list before
  // it is saved.
  holder.RecomputeTokens();
  const fs::path saved = holder.SaveToFile(out);
  ctx.run().progress().ClearAllAndShow();
  std::cerr << fmt::format("orvel: saved {} ({} clusters joined under others)\n", saved.string(), joined);
}

}  // namespace

// The option structs are held by shared_ptr because the OnApply step and the callbacks capture
// them and outlive this function; ctx is captured by reference and must outlive the parse.
void AddClusterCommands(CLI::App& app, CliContext& ctx) {
  auto o = std::make_shared<ClusterOptions>();
  CLI::App* cl = app.add_subcommand("clusters", "clusters (recurring word sequences) and phrase frames of an index");
  cl->add_option("BASE", o->base, "base name of the index")->required();
  cl->add_option("-o,--output", o->out, "the cluster list file (with --batch: the folder of per-text lists)")
      ->required();
  // A cluster has 2 to 12 words; out-of-range values are refused while parsing, before
  // ApplyClusterOptions runs.
  cl->add_option("--min-size", o->min_size, "fewest words in a cluster (default 3)")->check(CLI::Range(2, 12));
  cl->add_option("--max-size", o->max_size, "most words in a cluster (default 3)")->check(CLI::Range(2, 12));
  cl->add_option("--min-freq", o->min_freq, "lowest frequency of a cluster (default 3)")->check(CLI::Range(1, INT32_MAX));
  cl->add_option("--min-texts", o->min_texts, "fewest texts a cluster must occur in (default 1)")
      ->check(CLI::Range(1, INT32_MAX));
  cl->add_option("--stop-at", o->stop_at,
                 "boundary no cluster crosses: 0 none, 1 any, 2 sentence (default), 3 paragraph, 4 heading, 5 section")
      ->check(CLI::Range(0, 5));
  cl->add_option("--max-percent", o->max_percent,
                 "a word above this share of all tokens starts no cluster (default 1.5)")
      ->check(CLI::Range(0.01, 100.0));
  cl->add_flag("--omit-hash", o->omit_hash, "leave out words and clusters holding \"#\" (numbers)");
  cl->add_flag("--no-dispersion", o->no_dispersion, "do not compute each cluster's dispersion");
  cl->add_flag("--text-dispersion", o->text_dispersion,
               "add range, DP, DPnorm and Juilland's D over the texts as columns (store.text_dispersion)");
  auto* pf = cl->add_flag("--phrase-frames", o->phrase_frames, "add phrase frames (the default)");
  auto* npf = cl->add_flag("--no-phrase-frames", o->no_phrase_frames, "no phrase frames");
  // The two phrase-frame flags exclude each other, so at most one of them reaches
  // ApplyClusterOptions.
  pf->excludes(npf);
  cl->add_flag("--lemmas", o->lemmas,
               "count by lemma: each form of a lemma group the index holds stands as its head word "
               "(orvel index lemmas gives an index its groups)");
  cl->add_flag("--batch", o->batch, "one cluster list per text, saved into the folder given by -o");
  cl->add_flag("--zip-results", o->zip, "with --batch: pack the per-text lists into one zip archive");
  auto* words = cl->add_option("--words", o->words,
                               "walk only these node words, however frequent (\"a,b\" and \"a b\" both name two)")
                   ->expected(1, -1);
  auto* file = cl->add_option("--words-file", o->words_file, "walk only the words of this file (one a line)");
  // --words and --words-file exclude each other, so ChosenWords sees at most one source.
  words->excludes(file);
  ctx.AddCommonOptions(*cl);
  AddListCheckOptions(*cl, ctx);
  // This step runs after the settings file, --language and every --set, so these options win over
  // them.
  ctx.OnApply(*cl, [o](SettingsStore& s) { ApplyClusterOptions(s, *o); });
  cl->footer(
      "Examples:\n  orvel clusters corpus -o clusters.lst --min-size 2 --max-size 5 --min-freq 3\n"
      "  orvel clusters corpus -o house.lst --words house,home --no-phrase-frames\n"
      "  orvel clusters corpus -o lemma-clusters.lst --lemmas\n"
      "  orvel show clusters.lst --view freq --top 20\n"
      "Every cluster setting can also be set with --set cluster.FIELD=VALUE (see orvel settings show).");
  // Stoppable makes Ctrl-C stop the run at once and end with status 130, reporting what was saved.
  cl->callback(Stoppable(ctx, [&ctx, o] { RunClusters(ctx, *o); }));

  auto j = std::make_shared<JoinOptions>();
  CLI::App* jc = app.add_subcommand("join-clusters", "join the clusters of a list that hold one another");
  jc->add_option("LIST", j->file, "a saved list of clusters")->required();
  jc->add_option("-o,--output", j->out, "the list file to write")->required();
  // Without this flag, each longer cluster is put under the shorter one it holds.
  jc->add_flag("--small-to-large", j->small_to_large,
               "put each shorter cluster under the longer one holding it (default: the longer under the shorter)");
  ctx.AddCommonOptions(*jc);
  jc->footer("Example:\n  orvel join-clusters clusters.lst --small-to-large -o joined.lst");
  jc->callback(Stoppable(ctx, [&ctx, j] { RunJoin(ctx, *j); }));
}

}  // namespace orvel::cli
