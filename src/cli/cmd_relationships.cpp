// orvel relationships BASE -o OUT.lst: word pairs near each other in an indexed corpus, with
// mutual information and ten other statistics, saved as a relationships list (list type 28).
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "index/index_handler.h"
#include "index/node_words.h"
#include "index/query.h"
#include "index/relationships.h"
#include "index/relationships_spool.h"
#include "ovm/lemma_match_stop.h"
#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/word_pattern.h"
#include "shell/progress.h"
#include "wordlist/holder.h"
#include "index/relationships_list.h"

namespace orvel::cli {

namespace {

namespace fs = std::filesystem;

// The optionals and flags stay unset unless given, so OnApply changes only the stored settings the
// user named. base, out, words, query and lemmas are read directly by RunRelationships.
struct RelationshipsOptions {
  std::string base;
  std::string out;
  std::optional<int32_t> span, min_joint, min_texts, min_word2_freq, stoplist_filter;
  std::string stop_at;
  bool left_and_right = false, right_only = false;
  bool both_ways = false, omit_same_word = false, omit_hash = false, recompute_tokens = false;
  bool any = false, all = false;
  std::vector<std::string> mins;
  std::vector<std::string> words;
  std::optional<std::string> query;
  std::optional<double> max_percent;
  std::optional<std::string> stop_list;
  bool lemmas = false;
};

// Opens the index and copies the run's relation settings into its settings block. It then takes
// node words from --words or a query from --query and streams the computed pairs into a spooled
// list owned by a wordlist holder. Finally it adds notes and saves through the holder. A stop
// during the computation returns with kExitStopped before anything is written.
void RunRelationships(CliContext& ctx, const RelationshipsOptions& o) {
  // OutputFileName is given ".lst" as the default extension. The resulting path is the one both
  // the overlap check and the save use.
  const fs::path out = OutputFileName("-o", o.out, ".lst");
  auto index = std::make_unique<TIndexHandler>(o.base, TIndexFileOpeningMode::read, &ctx.settings(), &ctx.run());
  // The output is refused if it would land on the index's token or type file. This check needs
  // only the file names, not a loaded index.
  RefuseOutputOntoInput(out, {index->TokenOrderFilename(), index->TypeOrderFilename()});
  if (!index->LoadedTheFiles()) {
    throw Error(fmt::format("{}: no index there ({} and {} are needed)", o.base, index->TokenOrderFilename().string(),
                            index->TypeOrderFilename().string()));
  }
  // Counting by lemma is switched on before the computation, so the forms of a lemma group count
  // under its head word.
  if (o.lemmas) index->CountByLemma(true);
  // The run's relationship settings go into the index's settings block, where the computation
  // reads them (the index files are not changed).
  index->ResetTheSettingsFromTextbuf();
  auto& ix = index->IndexSettings();
  const auto rel = ctx.settings().GetRelationSettings().ToBytes();
  // As in the network command, the relation settings of this run replace the kRelation slice of
  // the index's settings block, and the files on disk stay as they are.
  std::copy(rel.begin(), rel.end(), ix.bytes.begin() + TWordlist_index_settings_rec::kRelation);

  TLemMatchStopRelHolder lists;
  for (const auto& problem : lists.LoadFromSettings(ctx.settings())) ctx.Warn(problem);
  // The stop set uses the index's lcid, so stop words match the index's words under the same
  // language.
  const TStopWordSet stop(lists, index->TextSettings().lcid);

  std::vector<std::u16string> selection;
  // SplitWordArguments lets "a,b" and "a b" name two words each. The selection stays empty when
  // --words is not given.
  for (const auto& w : SplitWordArguments(o.words)) {
    std::u16string word = WordAsIndexed(*index, FromUtf8(w));
    // A negative word number means the word is not in the index. It is warned but still kept in
    // the selection, which leaves the computation to decide what a missing node word yields.
    if (index->WordNumberFromWord(word) < 0) ctx.Warn(fmt::format("\"{}\" is not in the index {}", w, o.base));
    selection.push_back(std::move(word));
  }
  std::u16string query;
  if (o.query) {
    // Each word of the query as the index holds it; patterns and the query language as given.
    const std::u16string typed = FromUtf8(*o.query);
    // A query written in the query language is passed exactly as typed. Anything else is treated
    // as a phrase and split into words by PhraseWords.
    if (IsQueryLanguage(typed)) {
      query = typed;
    } else {
      for (const auto& w : TIndexHandler::PhraseWords(typed)) {
        // A word counts as a pattern when it has wildcards, has more than one alternative (A|B) or
        // ends in "%c". Patterns stay as typed, and plain words take their indexed form. For
        // example, "Whal* sea" gives "Whal*" unchanged and "sea" in indexed form, joined by one
        // space.
        const bool pattern = HasWildcards(w) || SplitAlternatives(w).size() > 1 || w.ends_with(u"%c");
        query += (query.empty() ? u"" : u" ") + (pattern ? w : WordAsIndexed(*index, w));
      }
    }
    // A query that was only spaces yields no words, so it fails here as a setting error before any
    // work is done.
    if (query.empty()) throw SettingError("--query needs a word or phrase");
    // Read before any work: a query that cannot be read is a usage error naming the place, and a
    // pattern no word meets is said.
    const TQuery read(*index, query);
    // Each Unmatched entry is a finished message about a pattern that no word meets. It is a
    // warning, not an error, so the run goes on.
    for (const std::string& u : read.Unmatched()) ctx.Warn(u);
  }

  // The list file keeps the index's text settings.
  ctx.settings().SetTextSettings(index->TextSettings());
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  // The pairs go to a spool and the file is written as they stream back sorted: no pair is held
  // as a list entry, so the run's memory stays within its budget however many pairs pass.
  auto spooled = std::make_unique<TRelationshipsSpooledList>(ctx.run().spill(), out);
  // The reference is taken before the unique_ptr moves into the holder. From then on the holder
  // owns the list, and `list` stays valid only while `holder` is alive.
  TRelationshipsSpooledList& list = *spooled;
  holder.SetMainList(std::move(spooled));
  TMIOutcome result;
  {
    StopSignals stop_signals;
    // Only o.query chooses the mode, because --query and --words exclude each other. Without a
    // query, ComputeMIAssociation gets the selection, which is empty when no --words was given. An
    // empty stop set is passed as nullptr in both calls.
    result = o.query ? ComputeQueryCollocates(*index, list, query, stop.Empty() ? nullptr : &stop)
                     : ComputeMIAssociation(*index, list, stop.Empty() ? nullptr : &stop, selection);
  }
  ctx.run().progress().ClearAllAndShow();
  // The outcome's cancelled flag and the signal count are both checked. With either set, nothing
  // is saved and the exit status is kExitStopped.
  if (result.cancelled || StopRequests() > 0) {
    ctx.Warn("stopped: nothing was saved");
    ctx.SetExitStatus(kExitStopped);
    return;
  }
  // The notes end up in the list file. They hold the source and time, one count line that depends
  // on the mode, any words left out by share, the index's and the list's settings details, and the
  // stop list with the number of pairs it dropped.
  auto& notes = holder.MutableNotes();
  notes.push_back(fmt::format("Relationships from the index {} ({})", index->Base().string(), NowText()));
  if (o.query) {
    notes.push_back(fmt::format("\tTokens: {}; hits of \"{}\": {}; pairs at the minimum joint frequency: {}",
                                result.total_tokens, ToUtf8(query), result.occurrences, result.pairs_counted));
  } else {
    notes.push_back(fmt::format("\tTokens: {}; node words: {}; pairs at the minimum joint frequency: {}",
                                result.total_tokens, result.node_words, result.pairs_counted));
  }
  // An empty text means no node word was left out by its share of the tokens. In that case neither
  // a note nor a warning is added.
  const std::string left_out = LeftOutByShareText(result.left_out_by_share, result.max_percent);
  if (!left_out.empty()) {
    notes.push_back("\t" + left_out);
    // Said on stderr too: a frequent word's collocates are otherwise missing without a word.
    ctx.Warn(LeftOutByShareText(result.left_out_by_share, result.max_percent, 10) +
             " (--max-percent or --words makes them node words)");
  }
  for (const auto& line : index->DetailsOfCurrentSettings(false)) notes.push_back("\t" + line);
  for (const auto& line : list.Header().settings_details) notes.push_back("\t" + line);
  // The stop-list note appears only when a stop file was loaded, and it reports
  // stoplist_MI_words_found as the number of pairs dropped.
  if (!lists.stop_file.empty()) {
    notes.push_back(fmt::format("\tStop list: {} (pairs dropped by it: {})", lists.stop_file,
                                result.stoplist_MI_words_found));
  }
  // base and tokens are taken before the save, and the summary lines printed after it use these
  // copies.
  const std::string base = index->Base().string();
  const int64_t tokens = result.total_tokens;
  // The index stays open: the pairs' words are read from it as the file is written.
  const fs::path saved = holder.SaveToFile(out);
  ctx.run().progress().ClearAllAndShow();
  // An empty list is still saved, and the user is told why it is empty.
  if (list.Count() == 0) ctx.Warn("no pair met the requirements: the list is empty");
  if (o.query) {
    std::cerr << fmt::format("{}: {} collocates of {} hits of \"{}\" ({} tokens of {})\n", saved.string(), list.Count(),
                             result.occurrences, ToUtf8(query), tokens, base);
  } else {
    std::cerr << fmt::format("{}: {} relationships of {} node words ({} tokens of {})\n", saved.string(),
                             list.Count(), result.node_words, tokens, base);
  }
}

}  // namespace

// A name's place in this array is the level that gets stored: "none" is 0 and "section" is 5.
static const char* const kStopAtNames[] = {"none", "punctuation", "sentence", "paragraph", "heading", "section"};

// Each level accepts its name or its digit, so "sentence" and "2" both give 2. "any" is read as 1,
// the punctuation level. Anything else, including "6", "Sentence" or an empty string, throws
// SettingError.
uint8_t RelationshipStopAtLevel(const std::string& text) {
  for (uint8_t i = 0; i < 6; ++i) {
    if (text == kStopAtNames[i] || text == std::to_string(i)) return i;
  }
  if (text == "any") return 1;
  throw SettingError("--stop-at must be 0 to 5 or none, punctuation, sentence, paragraph, heading or section, not \"" +
                     text + "\"");
}

// "T score=2" -> the statistic's threshold.
void ApplyRelationshipMinimum(TRelation_settings32& r, const std::string& text) {
  // The text is split at the first '='. "T score=2" gives the name "T score" and the value "2",
  // and any later '=' stays inside the value.
  const auto eq = text.find('=');
  // A text with no '=' throws a SettingError that shows the expected STATISTIC=VALUE form.
  if (eq == std::string::npos) throw SettingError("--min expects STATISTIC=VALUE (for example \"T score=2\"), not \"" + text + "\"");
  const int stat = RelationshipStatFromName(text.substr(0, eq));
  // For an unknown name, the error lists the name of every statistic from 0 up to
  // kRelationshipStatCount - 1, separated by commas.
  if (stat < 0) {
    std::string names;
    for (int i = 0; i < kRelationshipStatCount; ++i) {
      names += (i ? ", " : "") + std::string(RelationshipStatName(static_cast<TRelationshipStats>(i)));
    }
    throw SettingError("--min: no statistic \"" + text.substr(0, eq) + "\" (there are " + names + ")");
  }
  // The value is parsed and checked by a separate SettingsStore under the same key a settings file
  // uses. A value the store rejects throws from Set before r is touched.
  SettingsStore probe;
  // kKeys is indexed by the statistic number, so its 11 keys must stay in the order of
  // TRelationshipStats.
  static const char* const kKeys[] = {"dice", "mutual_info", "mi3", "z_score", "log_likelihood", "t_score",
                                      "log_ratio", "cprob_a", "cprob_b", "delta_p_a", "delta_p_b"};
  probe.Set(std::string("relation.min_") + kKeys[stat], text.substr(eq + 1));  // the store's checks
  // Only the slot of this one statistic is copied into r. Thresholds set by earlier --min entries
  // or by the settings file stay as they were.
  r.min_thresholds[static_cast<size_t>(stat)] = probe.relation().min_thresholds[static_cast<size_t>(stat)];
}

void AddRelationshipsCommands(CLI::App& app, CliContext& ctx) {
  auto o = std::make_shared<RelationshipsOptions>();
  CLI::App* cmd = app.add_subcommand("relationships",
                                     "word pairs near each other in an indexed corpus: mutual information, T score, "
                                     "log likelihood and eight other statistics");
  cmd->add_option("BASE", o->base, "base name of the index (orvel index build -o BASE)")->required();
  cmd->add_option("-o,--output", o->out, "the relationships list file to write")->required();
  cmd->add_option("--span", o->span, "tokens looked at on each side of a node word (default 5)")
      ->check(CLI::Range(1, 25));
  auto* lr = cmd->add_flag("--left-and-right", o->left_and_right, "look left and right of each node word (default)");
  auto* ro = cmd->add_flag("--right-only", o->right_only, "look only to the right");
  // CLI11 rejects --left-and-right and --right-only given together. As a result, at most one of
  // the two assignments to left_and_right in OnApply runs.
  lr->excludes(ro);
  cmd->add_option("--stop-at", o->stop_at,
                  "boundary no span crosses: none, punctuation (any boundary), sentence (default), paragraph, "
                  "heading or section (or 0 to 5)");
  cmd->add_option("--min-joint", o->min_joint, "lowest joint frequency of a pair (default 5)")
      ->check(CLI::Range(1, INT32_MAX));
  cmd->add_option("--min-texts", o->min_texts, "fewest texts a pair must occur in (default 1)")
      ->check(CLI::Range(0, INT32_MAX));
  cmd->add_option("--min-word2-freq", o->min_word2_freq, "lowest frequency of word 2 (default 1)")
      ->check(CLI::Range(0, INT32_MAX));
  cmd->add_flag("--both-ways", o->both_ways, "list every pair a second time with the words swapped");
  cmd->add_flag("--omit-same-word", o->omit_same_word, "no pair of a word with itself");
  cmd->add_flag("--omit-hash", o->omit_hash, "leave out words holding \"#\" (numbers)");
  cmd->add_option("--stoplist-filter", o->stoplist_filter,
                  "what the stop list drops: 0 nothing, 1 pairs whose word 1 is in it, 2 word 2, 3 either")
      ->check(CLI::Range(0, 3));
  auto* any = cmd->add_flag("--any", o->any, "a pair passes when any statistic reaches its minimum");
  auto* all = cmd->add_flag("--all", o->all, "every statistic must reach its minimum (default)");
  // --any and --all likewise exclude each other, so the order of the two any_threshold lines in
  // OnApply makes no difference.
  any->excludes(all);
  cmd->add_option("--min", o->mins,
                  "minimum of a statistic, STAT=VALUE, repeatable: Dice, \"Mutual info\" (or MI), MI3, \"Z score\", "
                  "\"Log likelihood\", \"T score\", \"Log Ratio\", CProbA, CProbB, DeltaPA, DeltaPB (default 0 each)")
      ->type_name("STAT=VALUE");
  cmd->add_flag("--recompute-tokens", o->recompute_tokens,
                "total tokens of the statistics: those of the loaded words (at the index's minimum frequency)");
  // The option pointer is kept so that --query can be declared to exclude --words.
  auto* words = cmd->add_option("--words", o->words,
                                "only these node words, however frequent (all words by default); \"a,b\" and "
                                "\"a b\" both name two words")
                    ->expected(1, -1);
  cmd->add_option("--query", o->query,
                  "the collocates of a word or phrase's hits (the phrase's words as one node), instead of node words; "
                  "words may be patterns (whal*, A|B), or a query of the query language (docs/queries.md)")
      ->excludes(words);
  cmd->add_option("--max-percent", o->max_percent,
                  "node words above this share of all tokens are left out unless named by --words (default: the "
                  "index's, 1.5)")
      ->check(CLI::Range(0.01, 100.0));
  cmd->add_option("--stop-list", o->stop_list, "stop list: its words are no node words; --stoplist-filter drops pairs")
      ->type_name("FILE");
  cmd->add_flag("--lemmas", o->lemmas,
                "count by lemma: the forms of each lemma group the index holds count as its head word "
                "(orvel index lemmas gives an index its groups)");
  ctx.AddCommonOptions(*cmd);
  // Runs when the settings are applied. Each given option overwrites one relation setting or the
  // stop-list file, and the stored values of the rest stay as the settings file and --set left
  // them.
  ctx.OnApply(*cmd, [o](SettingsStore& s) {
    TRelation_settings32& r = s.relation();
    if (o->span) r.span = static_cast<int16_t>(*o->span);
    if (o->left_and_right) r.left_and_right = true;
    if (o->right_only) r.left_and_right = false;
    if (!o->stop_at.empty()) r.stop_at = RelationshipStopAtLevel(o->stop_at);
    if (o->min_joint) r.min_joint_freq = *o->min_joint;
    if (o->min_texts) r.min_texts = *o->min_texts;
    if (o->min_word2_freq) r.min_word2_freq = *o->min_word2_freq;
    if (o->both_ways) r.both_ways = true;
    if (o->omit_same_word) r.omit_same_word = true;
    if (o->omit_hash) r.omit_hash = true;
    // --stoplist-filter is checked to 0..3 at parse time, so the cast to uint8_t keeps its value.
    if (o->stoplist_filter) r.stoplist_filter = static_cast<uint8_t>(*o->stoplist_filter);
    if (o->any) r.any_threshold = true;
    if (o->all) r.any_threshold = false;
    // The --min entries come after the any/all choice and are applied in the order given. A later
    // entry for the same statistic therefore wins.
    for (const auto& m : o->mins) ApplyRelationshipMinimum(r, m);
    if (o->recompute_tokens) r.recompute_tokens = true;
    // The percentage is stored as hundredths, rounded to the nearest one. 1.5 gives 150.5, which
    // truncates to 150, and 0.016 gives 2.1, which truncates to 2.
    if (o->max_percent) r.max_percent_x100 = static_cast<int32_t>(*o->max_percent * 100 + 0.5);
    // The stop-list path goes into the store under store.stop_list_file, so it is not set directly
    // in r.
    if (o->stop_list) s.Set("store.stop_list_file", *o->stop_list);
  });
  cmd->footer(
      "Examples:\n"
      "  orvel index build corpus/ --recursive -o corpus\n"
      "  orvel relationships corpus -o pairs.lst --span 4 --min-joint 3 --min \"T score=2\"\n"
      "  orvel relationships corpus -o the.lst --words the of\n"
      "  orvel relationships corpus -o in-the.lst --query \"in the\"\n"
      "  orvel relationships corpus -o lemmas.lst --lemmas\n"
      "  orvel show pairs.lst --view relationships --sort \"-T score\" --top 20\n"
      "Exit status 130: stopped by Ctrl-C (nothing is saved).");
  cmd->callback(Stoppable(ctx, [&ctx, o] { RunRelationships(ctx, *o); }));
}

}  // namespace orvel::cli
