// orvel index build|add|words|export and orvel concord: making an index of texts, adding texts to
// it, its word list, its token stream and key-word-in-context lines of a word or phrase.
#include "cli/cmd_index.h"
#include "cli/list_print.h"


#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/cmd_lists.h"
#include "cli/markup_options.h"
#include "cli/texts_common.h"
#include "index/concordance.h"
#include "index/index_handler.h"
#include "index/index_wordlist.h"
#include "ovm/lemma_match_stop_list.h"
#include "ovm/notes.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "shell/progress.h"
#include "wordlist/holder.h"
#include "wordlist/list_file.h"
#include "wordlist/list_kinds.h"
#include "wordlist/list_operations.h"
#include "wordlist/run_outcome.h"

namespace orvel::cli {

namespace fs = std::filesystem;

namespace {

// These options are shared by index build, where base comes from -o, and index add, where base is
// the first positional.
struct BuildOptions {
  std::vector<std::string> paths;
  bool recursive = false;
  std::string base;
};

// A top of 0 prints every row, and view is checked in RunWords before the index is opened.
struct WordsOptions {
  std::string base;
  std::string format = "table";
  std::string view = "alpha";
  int64_t top = 0;
};

struct ExportOptions {
  std::string base;
  std::string word;
  bool sentences = false;
  std::string summary;
  std::string format = "tsv";
};

// With no file and no --clear, the groups are only printed and nothing is saved.
struct LemmasOptions {
  std::string base;
  std::string file;
  bool clear = false;
};

// width is checked to be 1 to 1000. limit and sample take 0 to mean every hit, and seed feeds only
// --sample.
struct ConcordOptions {
  std::string base;
  std::string query;
  bool lemmas = false;
  int width = 40;
  std::vector<std::string> sort;
  std::string format = "table";
  int64_t limit = 0;
  int64_t sample = 0;
  uint64_t seed = 1;
  std::string context;
  bool regex = false;
  bool case_sensitive = false;
};

// An index opened for reading; a missing index is an error naming the files.
std::unique_ptr<TIndexHandler> OpenForReading(CliContext& ctx, const std::string& base) {
  // The handler is opened in read mode. If it did not load its files, the error names both the
  // token-order file and the type-order file.
  auto h = std::make_unique<TIndexHandler>(base, TIndexFileOpeningMode::read, &ctx.settings(), &ctx.run());
  if (!h->LoadedTheFiles()) {
    throw Error(fmt::format("{}: no index there ({} and {} are needed)", base, h->TokenOrderFilename().string(),
                            h->TypeOrderFilename().string()));
  }
  return h;
}

// Texts added to an index are cut and folded as its own texts were: a setting of that kind asked
// for otherwise is refused (naming each), since the index would then hold two ways of counting
// the same word (CAT beside cat, THIS beside THİS); the ones not asked for take the index's values.
void KeepTheIndexWordCutting(const TIndexHandler& index, SettingsStore& store, const std::string& base) {
  // Only the differences given explicitly are collected. For example, two of them give "A is x in
  // the index, y here; B is u in the index, v here".
  std::string refused;
  for (const auto& d : index.WordCuttingDifferences(store)) {
    if (!d.given) continue;
    refused += fmt::format("{}{} is {} in the index, {} here", refused.empty() ? "" : "; ", d.name, d.in_index,
                           d.wanted);
  }
  if (!refused.empty()) {
    throw SettingError(fmt::format("{}: texts added to an index are read with the index's own settings for cutting "
                                   "and folding words: {}. Leave these settings out, or build a new index",
                                   base, refused));
  }
  // This runs only after the check has passed, so every word-cutting setting not given now takes
  // the index's value.
  index.ApplyWordCutting(store);
}

// The order matters: texts are chosen first, then the index is opened (created afresh unless
// adding), then the word cutting is locked when adding. The holder then runs over the texts and
// feeds the index builder, and the index is saved. The outcome is reported after the progress
// display is cleared.
void RunBuild(CliContext& ctx, const BuildOptions& o, bool adding) {
  auto chosen = ChooseTextsFrom(o.paths, o.recursive, ctx.run());
  // This check comes before OpenIndexForBuilding, so an empty choice neither creates nor empties
  // an index.
  if (chosen.FileCount() == 0) throw Error("no texts were found in the paths given");
  auto index = OpenIndexForBuilding(ctx, o.base, adding);
  if (adding) KeepTheIndexWordCutting(*index, ctx.settings(), o.base);
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  // A no-op handler: nothing is done per dud file at this point.
  holder.OnDudFile = [](const std::string&) {};
  holder.SetIndexBuilder(index.get());
  const TRunOutcome outcome = RunOverTexts(holder, chosen, 0, list_kind::kIndex);
  // The index is saved whatever the outcome held. Problems with single texts are only reported
  // after the save.
  SaveBuiltIndex(*index, holder);
  ctx.run().progress().ClearAllAndShow();
  ReportRunOutcome(ctx, outcome);
  std::cerr << fmt::format("orvel: index {} holds {} texts, {} tokens, {} types\n", index->Base().string(),
                           index->Stats().Count(), index->TotalTokensInIndex(), index->Types());
}

void RunWords(CliContext& ctx, const WordsOptions& o) {
  if (o.view != "freq" && o.view != "alpha" && o.view != "stats")
    throw SettingError("--view must be freq, alpha or stats, not \"" + o.view + "\"");
  const OutputFormat format = ParseOutputFormat(o.format);
  auto opened = OpenAnIndexAndLoadWords(o.base, ctx.settings(), ctx.run());
  if (!opened) throw Error(fmt::format("{}: no index there (.tokens and .types are needed)", o.base));
  // The stats view prints the texts' statistics, and top limits its rows the same way.
  if (o.view == "stats") {
    PrintStats(std::cout, opened->handler->Stats(), format, o.top);
    return;
  }
  PrintWordList(std::cout, *opened->words, o.view == "freq", format, o.top);
}

// The lemma groups of an index: printed, replaced from a lemma list or a saved word list, or
// removed. The groups are kept in the type records, so only ".types" (and the side files) are
// written again; the tokens stay as they are.
void RunLemmas(CliContext& ctx, const LemmasOptions& o) {
  // Stop and match lists of the settings would take words (and so whole groups) out of the word
  // list the groups are copied from: only lemmas apply here.
  ctx.settings().Set("store.stop_list_file", "");
  ctx.settings().Set("store.match_list_file", "");
  // When a file is given, the settings' own lemma list is dropped. It is set again just below if
  // the file is a lemma list, so two lists never mix.
  if (!o.file.empty()) ctx.settings().Set("store.lemma_list_file", "");
  // ListFileType decides the kind: a saved word list gives its groups, and any other file is read
  // as a lemma list.
  const bool from_list = !o.file.empty() && ListFileType(o.file) == list_type::kWordList;
  if (!o.file.empty() && !from_list) {
    // A lemma list: applied to the index's word list as any lemma list is.
    RequireReadableFile(o.file, "lemma list");
    ctx.settings().Set("store.lemma_list_file", o.file);
  }
  auto opened = OpenAnIndexAndLoadWords(o.base, ctx.settings(), ctx.run());
  if (!opened) throw Error(fmt::format("{}: no index there (.tokens and .types are needed)", o.base));
  ctx.run().progress().ClearAllAndShow();
  // The groups printed here come from the words as loaded, with the settings' lemma list still
  // applied, since no file was given.
  if (o.file.empty() && !o.clear) {
    for (const auto& line : LemmaListLines(*opened->words)) std::cout << line << '\n';
    return;
  }
  TLemmasCopied copied;
  if (from_list) {
    // The groups of a saved word list, as its lemma list would give them.
    T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
    holder.ReadWholeFromFile(o.file);
    // With --clear the index's extras are emptied before the word list's groups are copied in.
    if (o.clear) opened->handler->ClearLemmaExtras();
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> keep;
    // The index's groups are recorded before CopyLemmasToIndex and added back after it. The list's
    // groups therefore go in first, and an old head that can no longer be added is skipped along
    // with its forms.
    if (!o.clear) {
      // The index's own groups stay unless the list's take their words.
      const TOVWordList& own = *opened->words;
      for (size_t i = 0; i < own.Count(); ++i) {
        // An entry with no joined forms is not a group.
        if (own.Entry(i).JoinedCount() == 0) continue;
        auto& g = keep.emplace_back(own.ObjectText(own.Entry(i), true), std::vector<std::u16string>{});
        for (const auto& j : own.Entry(i).Joined()) g.second.push_back(own.ObjectText(*j, true));
      }
    }
    copied = CopyLemmasToIndex(holder.WordList(), *opened->handler);
    for (const auto& [head, forms] : keep) {
      if (opened->handler->AddHeadWordToExtras(head, 0) < 0) continue;
      for (const auto& f : forms) opened->handler->AddVariantToExtras(f);
    }
  } else if (o.file.empty()) {
    opened->handler->ClearLemmaExtras();
  } else {
    if (o.clear) {
      // Only the lemma list's groups: the index's own are undone first.
      TOVWordList& words = *opened->words;
      // Every joined entry is undone, walking from the last entry down to the first.
      for (size_t i = words.Count(); i-- > 0;)
        if (words.Entry(i).JoinedCount() > 0) words.UnJoinAll(i);
      // The lemma list set above is applied again to the ungrouped words, so only its groups
      // remain for the copy.
      CheckListsFromSettings(words, &opened->handler->Stats(), ctx.settings(), lemma_stage::kAlways,
                             opened->handler->Run());
    }
    copied = CopyLemmasToIndex(*opened->words, *opened->handler);
  }
  // A note is kept for each change. An empty file here means --clear alone.
  opened->handler->MutableNotes().push_back(
      o.file.empty() ? std::string("Lemma groups removed")
                     : fmt::format("Lemma groups from {}: {} groups, {} forms", o.file, copied.groups, copied.forms));
  // This writes the index's type-side files again, with the new note and the same headings.
  opened->handler->Save(opened->handler->Notes(), opened->handler->Headings());
  ctx.run().progress().ClearAllAndShow();
  // At most 20 words are named. For example, 23 give the first 20 and then " and 3 more".
  auto named = [](const std::vector<std::u16string>& words) {
    std::string s;
    for (size_t i = 0; i < words.size() && i < 20; ++i) s += (i ? ", " : "") + ToUtf8(words[i]);
    if (words.size() > 20) s += fmt::format(" and {} more", words.size() - 20);
    return s;
  };
  if (!copied.heads_not_in_index.empty()) {
    ctx.Warn(fmt::format("{} head words are not in the index, so their forms stay apart: {}",
                         copied.heads_not_in_index.size(), named(copied.heads_not_in_index)));
  }
  if (!copied.forms_not_taken.empty()) {
    ctx.Warn(fmt::format("{} forms are not in the index or are in another group already: {}",
                         copied.forms_not_taken.size(), named(copied.forms_not_taken)));
  }
  std::cerr << fmt::format("orvel: index {} holds {} lemma groups\n", opened->handler->Base().string(),
                           opened->handler->LemmaGroups());
}

// The set bits are joined with '+' in a fixed order. For example, sentence end and end of text
// give "sentence-end+end-of-text", and no bits give an empty string.
std::string FeatureText(uint8_t f) {
  std::string s;
  auto add = [&](const char* t) {
    if (!s.empty()) s += '+';
    s += t;
  };
  if (f & text_feature::kPunctuation) add("punctuation");
  if (f & text_feature::kSentenceEnd) add("sentence-end");
  if (f & text_feature::kParagraphEnd) add("paragraph-end");
  if (f & text_feature::kEndOfText) add("end-of-text");
  return s;
}

void RunExport(CliContext& ctx, const ExportOptions& o) {
  const OutputFormat format = ParseOutputFormat(o.format);
  auto index = OpenForReading(ctx, o.base);
  std::u16string word = FromUtf8(o.word);
  // A word not found as given is tried in upper case under the index's lcid. If neither is found,
  // the original is kept and there are no rows.
  if (!word.empty() && index->WordNumberFromWord(word) < 0) {
    const std::u16string upper = UpperCased(word, index->TextSettings().lcid);
    if (index->WordNumberFromWord(upper) >= 0) word = upper;
  }
  // With --summary the counts go to that file instead, and stdout gets nothing.
  if (!o.summary.empty()) {
    index->ExportData(o.summary, o.sentences, word);
    std::cerr << "orvel: saved " << o.summary << "\n";
    return;
  }
  std::vector<GridColumn> cols{{"Token", true, 0}, {"Text", false}, {"Position", true, 0}, {"Word", false},
                               {"Feature", false}};
  if (o.sentences) cols.push_back({"Sentence", true, 0});
  std::vector<int64_t> places;
  if (!word.empty()) {
    for (const auto& c : index->ListOfAllContextsToAWord(word)) places.push_back(c.index_place);
  }
  // The row count is every token in the index, or only the hit positions of --word.
  const size_t rows = word.empty() ? static_cast<size_t>(index->TotalTokensInIndex()) : places.size();
  // Sentence numbers need the walk from the start of each text: the number is kept at every
  // 4,096th token only, and each thread walks on from the last row it made (rows come in order).
  const TTokenRecords mapped = index->TokenRecords();
  // The feature bits are the top four bits of the type number, taken by shifting right by 28.
  const auto feature_at = [&mapped](int64_t i) { return static_cast<uint8_t>(mapped.WordTypeNumber(i) >> 28); };
  constexpr int64_t kEvery = 4096;
  // sentence_at_mark[k] holds the sentence number at token k*4096, before that token's own feature
  // is counted. A token after a sentence end starts sentence n+1, and one after an end of text
  // starts sentence 1 again.
  std::vector<int32_t> sentence_at_mark;
  if (o.sentences) {
    int32_t n = 1;
    for (int64_t i = 0; i < index->TotalTokensInIndex(); ++i) {
      if (i % kEvery == 0) sentence_at_mark.push_back(n);
      const uint8_t f = feature_at(i);
      if (f & text_feature::kEndOfText) n = 1;
      else if (f & text_feature::kSentenceEnd) ++n;
    }
  }
  // Each thread has one Walk: the token it has reached and the sentence number there.
  struct Walk {
    int64_t token = -1;
    int32_t sentence = 0;
  };
  const auto sentence_of = [&](int64_t i, Walk& walk) {
    // The walk restarts from a mark when there is none yet, when it is past i, or when it lags by
    // more than 4096. For example, i=10000 restarts at token 8192 with mark 2 and walks 1808
    // tokens, while a walk at 9000 going to 9500 just walks 500.
    if (walk.token < 0 || walk.token > i || i - walk.token > kEvery) {
      walk.token = i / kEvery * kEvery;
      walk.sentence = sentence_at_mark[static_cast<size_t>(i / kEvery)];
    }
    for (; walk.token < i; ++walk.token) {
      const uint8_t f = feature_at(walk.token);
      if (f & text_feature::kEndOfText) walk.sentence = 1;
      else if (f & text_feature::kSentenceEnd) ++walk.sentence;
    }
    return walk.sentence;
  };
  // Text names and type words are converted to UTF-8 once here, so the row callback only indexes
  // into them.
  std::vector<std::string> names;
  for (size_t k = 0; k < index->Stats().Count(); ++k) names.push_back(ToUtf8(index->Stats().FullName(k)));
  std::vector<std::string> words;
  for (const auto& t : index->AllTypes()) words.push_back(ToUtf8(t.w));
  // Rows are filled on two threads at once: records come from the mapped file, which is only
  // read, never through the handler's one-block cache, which two threads would overwrite.
  std::mutex walks_lock;
  // Lookups into this map are guarded by walks_lock, since both threads may insert their entry at
  // the same time.
  std::map<std::thread::id, Walk> walks;
  PrintGridRows(std::cout, format, cols, rows, [&](size_t row, GridRowSink& sink) {
    const int64_t i = word.empty() ? static_cast<int64_t>(row) : places[row];
    const TTokensFileRec r = mapped[i];
    sink.Whole(i);
    // file_number counts from 1. A number outside the names, or below 1, is shown as "text N"
    // rather than indexing out of range.
    const size_t k = static_cast<size_t>(std::max(0, r.file_number - 1));
    sink.Text(k < names.size() ? names[k] : fmt::format("text {}", r.file_number));
    sink.Whole(r.file_byte_position);
    // A type number past the type list prints "?".
    sink.Text(r.Type() < words.size() ? words[r.Type()] : std::string("?"));
    sink.Text(FeatureText(r.Feature()));
    if (o.sentences) {
      // Each thread finds its walk once.
      thread_local const void* owner = nullptr;
      thread_local Walk* walk = nullptr;
      if (owner != &walks) {
        const std::lock_guard<std::mutex> hold(walks_lock);
        walk = &walks[std::this_thread::get_id()];
        owner = &walks;
      }
      sink.Whole(sentence_of(i, *walk));
    }
  });
}

// --- concordance ---

// The number of characters of `s`, counting a surrogate pair once (the table's padding).
size_t Chars(std::u16string_view s) {
  // A low surrogate is not counted, so a pair adds one. For example, "a" followed by an emoji is 3
  // code units but 2 characters.
  size_t n = 0;
  for (char16_t c : s) n += (c & 0xFC00) != 0xDC00;
  return n;
}

// Every option is checked before the index is opened. The concordance then streams its lines,
// either straight through or through the spilling sort, into a table or a grid. A summary follows
// on stderr, and exit status kExitStopped is set if the listing stopped or the run panicked.
void RunConcord(CliContext& ctx, const ConcordOptions& o) {
  const OutputFormat format = ParseOutputFormat(o.format);
  if (o.width < 1 || o.width > 1000) throw SettingError("--width must be 1 to 1000 characters");
  if (o.limit < 0) throw SettingError("--limit must be 0 (every hit) or more");
  if (o.sample < 0) throw SettingError("--sample must be 0 (every hit) or more");
  std::vector<TConcordSortKey> sort_keys;
  for (const auto& k : o.sort) {
    const auto key = ConcordSortKeyFromName(k);
    if (!key) throw SettingError("--sort takes L3, L2, L1, R1, R2 or R3, not \"" + k + "\"");
    sort_keys.push_back(*key);
  }
  // --context: the hit's sentence or paragraph, or N characters each side (instead of --width).
  TContextUnit unit = TContextUnit::characters;
  size_t width = static_cast<size_t>(o.width);
  if (o.context == "sentence") {
    unit = TContextUnit::sentence;
  } else if (o.context == "paragraph") {
    unit = TContextUnit::paragraph;
  } else if (!o.context.empty()) {
    int64_t n = 0;
    // The whole text must parse as a number from 1 to 100000. For example, "12x" fails because
    // from_chars stops before the end.
    const auto [end, ec] = std::from_chars(o.context.data(), o.context.data() + o.context.size(), n);
    if (ec != std::errc() || end != o.context.data() + o.context.size() || n < 1 || n > 100000)
      throw SettingError("--context takes sentence, paragraph or a number of characters (1 to 100000), not \"" +
                         o.context + "\"");
    // A number given to --context replaces --width as the characters on each side.
    width = static_cast<size_t>(n);
  }
  auto index = OpenForReading(ctx, o.base);
  if (o.lemmas) index->CountByLemma(true);
  // The hits are walked from the index, never held: in index order each line is printed as it
  // is made; sorted, the lines pass through a sort that spills to temporary files beyond the
  // memory allowed.
  TQueryOptions query_options;
  query_options.regex = o.regex;
  query_options.case_sensitive = o.case_sensitive;
  TConcordance concordance(*index, FromUtf8(o.query), TConcordHits::walked, query_options);
  // Each unmatched part of the query is reported, and the listing still goes on.
  for (const std::string& u : concordance.Unmatched()) ctx.run().Report(u);
  TConcordListing listing;
  listing.keys = sort_keys;
  listing.limit = static_cast<size_t>(o.limit);
  listing.sample = static_cast<size_t>(o.sample);
  listing.seed = o.seed;
  listing.unit = unit;
  listing.width = width;
  size_t shown = 0;
  TConcordListed listed;
  // Each line counts toward shown before it is put. shown is therefore the line's own number,
  // counting from 1, and listed keeps the listing's totals for the summary.
  const auto each_line = [&](const auto& put) {
    listed = concordance.List(listing, ctx.run().spill(), [&](const TConcordanceLine& line) {
      ++shown;
      put(line);
      return true;
    });
  };
  if (format == OutputFormat::Table) {
    std::string out;
    each_line([&](const TConcordanceLine& l) {
      const std::string where = fmt::format("{} {}:{} @{}", concordance.TextName(l.text), l.line, l.column,
                                            l.position);
      // With a sentence or paragraph context, each hit is a block: the location on one line, then
      // the context with << >> around the node.
      if (unit != TContextUnit::characters) {
        out += where;
        out += "\n  ";
        out += ToUtf8(l.left);
        out += l.left.empty() ? "<<" : " <<";
        out += ToUtf8(l.node);
        out += l.right.empty() ? ">>" : ">> ";
        out += ToUtf8(l.right);
        out += "\n\n";
      } else {
        // In character mode the left side is padded to width characters so the nodes line up. The
        // right side is padded as well, and a longer side is printed in full.
        const size_t pad = width > Chars(l.left) ? width - Chars(l.left) : 0;
        out += std::string(pad, ' ');
        out += ToUtf8(l.left);
        out += "  ";
        out += ToUtf8(l.node);
        out += "  ";
        out += ToUtf8(l.right);
        out += std::string(width > Chars(l.right) ? width - Chars(l.right) : 0, ' ');
        out += "  ";
        out += where;
        out += '\n';
      }
      // The text is written out every 64 KiB, so a long listing is never held whole.
      if (out.size() >= (size_t{1} << 16)) {
        std::cout << out;
        out.clear();
      }
    });
    std::cout << out << std::flush;
  } else {
    const std::vector<GridColumn> cols{{"N", true, 0},     {"Text", false},       {"Line", true, 0},
                                       {"Column", true, 0}, {"Position", true, 0}, {"Token", true, 0},
                                       {"Left", false},     {"Node", false},       {"Right", false}};
    GridStream grid(std::cout, format, cols);
    each_line([&](const TConcordanceLine& l) {
      grid.Row([&](GridRowSink& sink) {
        // N is the running count of lines shown, so it counts from 1 in the order printed.
        sink.Whole(static_cast<int64_t>(shown));
        sink.Text(concordance.TextName(l.text));
        sink.Whole(l.line);
        sink.Whole(l.column);
        sink.Whole(l.position);
        sink.Whole(l.token);
        sink.Text(ToUtf8(l.left));
        sink.Text(ToUtf8(l.node));
        sink.Text(ToUtf8(l.right));
      });
    });
    grid.Finish();
  }
  for (const std::string& w : concordance.LeftOutWarnings()) ctx.run().Report(w);
  // A query of the query language carries its own quotes.
  const std::u16string& phrase = concordance.Phrase();
  const std::string quote = IsQueryLanguage(phrase) ? "" : "\"";
  std::string summary = fmt::format("orvel: {} of {} contexts of {}{}{} shown", shown, concordance.Found(), quote,
                                    ToUtf8(phrase), quote);
  // A sample note is added when --sample kept fewer than were found. Otherwise a "first N" note is
  // added when fewer were listed than kept. For example, 500 found with --sample 200 --seed 7
  // gives "(a sample of 200 hits, seed 7)".
  if (o.sample > 0 && listed.kept < concordance.Found())
    summary += fmt::format(" (a sample of {} hits, seed {})", listed.kept, o.seed);
  else if (listed.listed < listed.kept)
    summary += fmt::format(" (the first {} hits{})", listed.listed, sort_keys.empty() ? "" : " in the order asked for");
  std::cerr << summary << "\n";
  // A listing that stopped early, or a panic state of 2 or more, ends with exit status
  // kExitStopped.
  if (listed.stopped || ctx.run().PanicState() >= 2) ctx.SetExitStatus(kExitStopped);
}

}  // namespace

std::unique_ptr<TIndexHandler> OpenIndexForBuilding(CliContext& ctx, const std::string& base, bool adding) {
  // A base name ending in a separator would make hidden files (".tokens") inside the folder.
  RefuseFolderName("the index name", base, "corpus");
  // The settings are applied before the handler is made, so it is built with the options given.
  ctx.Apply();
  auto h = std::make_unique<TIndexHandler>(base, adding ? TIndexFileOpeningMode::add : TIndexFileOpeningMode::create,
                                           &ctx.settings(), &ctx.run());
  // Only a new build starts afresh. Adding keeps what the index holds.
  if (!adding) h->StartAfresh();
  if (!h->LoadedTheFiles()) throw Error(fmt::format("{}: the index cannot be opened for building", base));
  // An add that finds no texts, no types, no tokens and no token-order file is taken as a missing
  // index.
  if (adding && h->Stats().Count() == 0 && h->Types() == 0 && h->TotalTokensInIndex() == 0 && !fs::exists(h->TokenOrderFilename())) {
    throw Error(fmt::format("{}: no index there to add to (make one with orvel index build)", base));
  }
  return h;
}

void SaveBuiltIndex(TIndexHandler& index, T_WholeWordlistHolder& holder) {
  // The notes, statistics and text settings gathered by the holder go into the index's final
  // processing.
  index.ProcessAfterWordHandling(holder.Notes(), holder.Stats(), holder.TextSettings());
}

void AddIndexCommands(CLI::App& app, CliContext& ctx) {
  CLI::App* ix = app.add_subcommand("index", "make an index of texts, add texts to it, list its words or tokens");
  // index does nothing by itself, so exactly one of its subcommands is required.
  ix->require_subcommand(1);

  auto b = std::make_shared<BuildOptions>();
  CLI::App* build = ix->add_subcommand("build", "index the chosen texts into BASE.tokens, BASE.types, BASE.stats, BASE.markup");
  build->add_option("PATH", b->paths, "text files, folders, zip archives or @list.txt files")->required();
  build->add_flag("-r,--recursive", b->recursive, "read the sub-folders of each folder too");
  build->add_option("-o,--output", b->base, "base name of the index files")->required();
  ctx.AddCommonOptions(*build);
  AddMarkupOptions(*build, ctx);
  AddSegmentOption(*build, ctx);
  build->footer("Example:\n  orvel index build corpus/ --recursive -o corpus");
  build->callback(Stoppable(ctx, [&ctx, b] { RunBuild(ctx, *b, false); }));

  auto a = std::make_shared<BuildOptions>();
  CLI::App* add = ix->add_subcommand("add", "add texts to an existing index");
  add->add_option("BASE", a->base, "base name of the index")->required();
  add->add_option("PATH", a->paths, "text files, folders, zip archives or @list.txt files")->required();
  add->add_flag("-r,--recursive", a->recursive, "read the sub-folders of each folder too");
  ctx.AddCommonOptions(*add);
  AddMarkupOptions(*add, ctx);
  AddSegmentOption(*add, ctx);
  add->footer("Example:\n  orvel index add corpus more-texts/");
  add->callback(Stoppable(ctx, [&ctx, a] { RunBuild(ctx, *a, true); }));

  auto w = std::make_shared<WordsOptions>();
  CLI::App* words = ix->add_subcommand("words", "the word list of an index (lemma and stop lists applied)");
  words->add_option("BASE", w->base, "base name of the index")->required();
  words->add_option("--view", w->view, "alpha (alphabetical), freq (by frequency) or stats (the texts' statistics)")
      ->capture_default_str();
  words->add_option("--top", w->top, "print only the first N rows (0: all)");
  AddFormatOption(*words, w->format);
  ctx.AddCommonOptions(*words);
  AddListCheckOptions(*words, ctx);
  words->footer("Example:\n  orvel index words corpus --view freq --top 20 --format tsv");
  // This callback and the export one are not wrapped in Stoppable, unlike build, add, lemmas and
  // consistency.
  words->callback([&ctx, w] { RunWords(ctx, *w); });

  auto l = std::make_shared<LemmasOptions>();
  CLI::App* lem = ix->add_subcommand("lemmas", "print the lemma groups of an index, or give it groups: forms joined "
                                               "under head words, for --lemmas of concord, clusters and relationships");
  lem->add_option("BASE", l->base, "base name of the index")->required();
  lem->add_option("LEMMAS", l->file,
                  "a lemma list (lines \"head -> form, form\") or a saved word list with lemmas (.lst); its groups "
                  "join those the index has")
      ->type_name("FILE");
  lem->add_flag("--clear", l->clear, "remove the index's own groups first (alone: remove them all)");
  ctx.AddCommonOptions(*lem);
  lem->footer("Examples:\n  orvel index lemmas corpus lemmas.txt\n  orvel index lemmas corpus\n"
              "  orvel concord corpus GO --lemmas\n  orvel index lemmas corpus --clear");
  lem->callback(Stoppable(ctx, [&ctx, l] { RunLemmas(ctx, *l); }));

  auto e = std::make_shared<ExportOptions>();
  CLI::App* ex = ix->add_subcommand("export", "the token stream of an index: text, position, word, text feature");
  ex->add_option("BASE", e->base, "base name of the index")->required();
  ex->add_option("--word", e->word, "only the tokens of this word");
  ex->add_flag("--sentences", e->sentences, "add each token's sentence number in its text");
  ex->add_option("--summary", e->summary, "write the token counts per text (and sentence) to this UTF-16 file instead")
      ->type_name("FILE");
  ex->add_option("--format", e->format, "tsv (default), json or table")->capture_default_str();
  ctx.AddCommonOptions(*ex);
  ex->footer("Example:\n  orvel index export corpus --word house --sentences");
  ex->callback([&ctx, e] { RunExport(ctx, *e); });

  auto c = std::make_shared<ConcordOptions>();
  // concord is a top-level command beside index, though it reads an index made by index build.
  CLI::App* cc = app.add_subcommand("concord", "every context of a word, phrase, pattern or query in an indexed corpus");
  cc->add_option("BASE", c->base, "base name of the index")->required();
  cc->add_option("QUERY", c->query,
                 "a word or a phrase of up to 102 words, each may be a pattern (* any letters, ? one, A|B either, "
                 "%c at the end: case-sensitive); or a query of the query language, which begins with \" [ or ( "
                 "(docs/queries.md)")
      ->required();
  cc->add_flag("--regex", c->regex, "the query is a phrase whose words are regular expressions matched against whole words (even one "
                                      "that begins with [)");
  cc->add_flag("--case", c->case_sensitive, "match case (as %c on every word or condition)");
  cc->add_option("--width", c->width, "characters of context on each side")->capture_default_str();
  cc->add_option("--sort", c->sort, "sort by the words left or right of the node: L3 L2 L1 R1 R2 R3 (several: "
                                    "first decides first)")
      ->expected(1, 6);
  cc->add_option("--limit", c->limit, "show only the first N hits (in the sort order asked for); 0: every hit")
      ->type_name("N");
  cc->add_option("--sample", c->sample, "show N hits chosen at random (the same N for the same --seed), then sorted")
      ->type_name("N");
  cc->add_option("--seed", c->seed, "the seed of --sample")->capture_default_str()->type_name("S");
  cc->add_option("--context", c->context,
                 "context shown: sentence, paragraph (as the index marks them) or N characters each side")
      ->type_name("sentence|paragraph|N");
  cc->add_flag("--lemmas", c->lemmas, "each word finds every form of its lemma group (orvel index lemmas)");
  AddFormatOption(*cc, c->format);
  ctx.AddCommonOptions(*cc);
  cc->footer("Examples:\n  orvel concord corpus house --sort R1 R2\n  orvel concord corpus \"in the house\" --width 60 --format tsv\n"
             "  orvel concord corpus the --sample 200 --seed 7 --sort R1\n  orvel concord corpus house --context sentence\n"
             "  orvel concord corpus GO --lemmas\n  orvel concord corpus \"whal* the|a ?ea\"\n"
             "  orvel concord corpus \"whale[sd]?\" --regex\n"
             "  orvel concord corpus '[word=\"the\"] []{0,2} [word=\"whale.*\"] within s'");
  cc->callback([&ctx, c] { RunConcord(ctx, *c); });
}

}  // namespace orvel::cli
