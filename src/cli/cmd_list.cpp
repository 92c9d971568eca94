// orvel show FILE.lst and orvel export FILE.lst: reopen a saved list and print or export it.
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/list_print.h"
#include "compare/detailed_consistency.h"
#include "ovm/export.h"
#include "ovm/export_stats.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "shell/progress.h"
#include "wordlist/holder.h"
#include "wordlist/list_file_grid.h"

namespace orvel::cli {

namespace {

struct ShowOptions {
  std::string file;
  std::string view = "freq";
  int64_t top = 0;
  std::string sort;
  std::string format = "table";
  std::string out;
};

void CheckView(const std::string& view) {
  if (view != "freq" && view != "alpha" && view != "stats" && view != "notes" && view != "consistency" &&
      view != "relations" && view != "keywords" && view != "relationships") {
    throw SettingError("--view must be freq, alpha, stats, notes, keywords, consistency, relations or relationships, "
                       "not \"" + view + "\"");
  }
}

std::unique_ptr<ExportSource> SourceFor(T_WholeWordlistHolder& holder, const std::string& view) {
  if (auto src = ConsistencySourceFor(holder, view)) return src;
  if (auto src = RelationshipsSourceFor(holder, view)) return src;
  if (view == "stats") return std::make_unique<StatsExportSource>(holder.Stats());
  if (view == "notes") return std::make_unique<NotesExportSource>(holder.Notes());
  if (view == "keywords") {
    if (!holder.KeyWords()) throw Error(holder.OpenedFilename().string() + ": the list file holds no key words");
    return std::make_unique<KeyWordsExportSource>(*holder.KeyWords());
  }
  return std::make_unique<WordListExportSource>(holder.WordList(), view == "freq");
}

// Column to sort by: a heading (case ignored) or a column number.
size_t FindColumn(const ExportSource& src, const std::string& name) {
  const auto cols = src.Columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    std::string a = cols[i].heading, b = name;
    for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (a == b || std::to_string(cols[i].number) == name) return i;
  }
  throw SettingError("--sort: no column \"" + name + "\"");
}

void RunShow(CliContext& ctx, const ShowOptions& o) {
  if (IsPlotDataFile(o.file)) return ShowPlotData(o.file, o.format);
  CheckView(o.view);
  const OutputFormat format = ParseOutputFormat(o.format);
  T_WholeWordlistHolder holder(ctx.settings());
  PrepareForConsistencyFiles(holder);
  if (IsRelationshipsFile(o.file)) PrepareForRelationshipsFiles(holder);
  holder.ReadWholeFromFile(o.file);
  Progress().ClearAllAndShow();
  ApplyDisplaySettings(holder, ctx.settings());
  auto src = SourceFor(holder, o.view);
  std::vector<size_t> order;
  if (!o.sort.empty()) {
    std::string name = o.sort;
    bool descending = false;
    if (!name.empty() && name[0] == '-') {
      descending = true;
      name.erase(0, 1);
    }
    order = SortedRowOrder(*src, FindColumn(*src, name), descending);
  }
  // The same printers as the commands that make the lists, so the columns are the same.
  if (o.view == "stats") PrintStats(std::cout, holder.Stats(), format, o.top, order);
  else if (o.view == "keywords") PrintKeyWords(std::cout, *holder.KeyWords(), format, o.top, order);
  else if (o.view == "notes" || ConsistencyListOf(holder)) PrintSource(std::cout, *src, format, o.top, order);
  else if (const TRelationshipsList* rel = RelationshipsListOf(holder)) PrintRelationships(std::cout, *rel, format, o.top, order);
  else PrintWordList(std::cout, holder.WordList(), o.view == "freq", format, o.top, order);
}

void RunExport(CliContext& ctx, const ShowOptions& o) {
  CheckView(o.view);
  const std::filesystem::path out = OutputFileName("-o", o.out, "");
  RefuseOutputOntoInput(out, {o.file});
  T_WholeWordlistHolder holder(ctx.settings());
  PrepareForConsistencyFiles(holder);
  if (IsRelationshipsFile(o.file)) PrepareForRelationshipsFiles(holder);
  holder.ReadWholeFromFile(o.file);
  Progress().ClearAllAndShow();
  ApplyDisplaySettings(holder, ctx.settings());
  auto src = SourceFor(holder, o.view);
  ExportSettings settings;
  settings.opened_filename = o.file;
  const auto& colours = holder.Colours();
  settings.text_colour = colours[colour_slot::kText];
  settings.heading_colour = colours[colour_slot::kHeading];
  settings.prefix_colour = colours[colour_slot::kPrefix];
  settings.suffix_colour = colours[colour_slot::kSuffix];
  bool written = false;
  if (o.format == "txt") written = SaveListAsTXT(*src, out, settings);
  else if (o.format == "xml") written = SaveListAsXML(*src, out, settings);
  else if (o.format == "rtf") written = SaveListAsRTF(*src, out, settings);
  else if (o.format == "xlsx") written = SaveListAsExcel(*src, out, settings);
  else throw SettingError("--format must be txt, xml, rtf or xlsx, not \"" + o.format + "\"");
  if (!written) throw Error(o.file + ": nothing to export: the list has no exportable rows");
}

}  // namespace

void AddListCommands(CLI::App& app, CliContext& ctx) {
  auto s = std::make_shared<ShowOptions>();
  CLI::App* show = app.add_subcommand("show", "reopen a saved list file and print it");
  show->add_option("FILE", s->file,
                   "a list file saved by orvel wordlist -o, or a .plotdata file of orvel moving-window (its per-run "
                   "summary)")
      ->required();
  show->add_option("--view", s->view,
                   "freq, alpha, stats (per text), notes or keywords; consistency or relations of a consistency list; "
                   "relationships of a relationships list")
      ->capture_default_str();
  show->add_option("--top", s->top, "print only the first N rows (0: all)")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{0}, INT64_MAX));
  show->add_option("--sort", s->sort, "sort by a column (heading or number; a leading - sorts descending)");
  AddFormatOption(*show, s->format);
  ctx.AddCommonOptions(*show);
  show->footer("Examples:\n  orvel show texts.lst --top 20\n  orvel show texts.lst --view notes\n"
               "  orvel show texts.lst --view alpha --sort -Freq. --format tsv\n"
               "  orvel show pairs.lst --view relationships --sort \"-T score\" --top 20");
  show->callback([&ctx, s] { RunShow(ctx, *s); });

  auto e = std::make_shared<ShowOptions>();
  e->format.clear();
  CLI::App* ex = app.add_subcommand("export", "export a saved list as text, XML, RTF or a spreadsheet");
  ex->add_option("FILE", e->file, "a list file saved by orvel wordlist -o")->required();
  ex->add_option("--format", e->format, "txt (UTF-16 tab-delimited), xml, rtf or xlsx")->required();
  ex->add_option("--view", e->view, "freq, alpha, stats, notes or keywords")->capture_default_str();
  ex->add_option("-o,--output", e->out, "the file to write")->required();
  ctx.AddCommonOptions(*ex);
  ex->footer("Examples:\n  orvel export texts.lst --format xlsx -o texts.xlsx\n"
             "  orvel export texts.lst --format txt --view stats -o stats.txt");
  ex->callback(Stoppable(ctx, [&ctx, e] { RunExport(ctx, *e); }));
}

}  // namespace orvel::cli
