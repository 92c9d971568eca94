// orvel show FILE.lst and orvel export FILE.lst: reopen a saved list and print or export it.
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>
#include <streambuf>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/list_print.h"
#include "compare/detailed_consistency.h"
#include "ovm/export.h"
#include "ovm/export_stats.h"
#include "platform/errors.h"
#include "platform/binary_stream.h"
#include "platform/locale.h"
#include "platform/safe_save.h"
#include "shell/progress.h"
#include "wordlist/holder.h"
#include "wordlist/list_file_grid.h"
#include "wordlist/list_kinds.h"

namespace orvel::cli {

namespace {

// Options of both show and export; each subcommand gets its own copy, and export clears `format`
// so it has no default. `top` 0 prints every row, and `out` is unused by show.
struct ShowOptions {
  std::string file;
  std::string view = "freq";
  int64_t top = 0;
  int64_t min_freq = 0;  // 0: every row
  std::string sort;
  std::string format = "table";
  std::string out;
  std::vector<std::string> header_lines;  // export: texts under a spreadsheet's title
};

// Rejects an unknown view name with a SettingError before any file is opened, so a misspelt --view
// fails without loading the list.
void CheckView(const std::string& view) {
  if (view != "freq" && view != "alpha" && view != "stats" && view != "notes" && view != "consistency" &&
      view != "relations" && view != "keywords" && view != "relationships") {
    throw SettingError("--view must be freq, alpha, stats, notes, keywords, consistency, relations or relationships, "
                       "not \"" + view + "\"");
  }
}

// Consistency and relationships sources are tried first; when both give none, the view picks
// stats, notes or key words. Any other accepted view falls through to the word list, whose bool
// argument is true only for "freq", so "alpha" gets the other order. A "keywords" view of a list
// without key words is refused here, which PrintView relies on.
std::unique_ptr<ExportSource> SourceFor(T_WholeWordlistHolder& holder, const std::string& view) {
  if (auto src = ConsistencySourceFor(holder, view)) return src;
  if (auto src = RelationshipsSourceFor(holder, view)) return src;
  if (view == "stats") return std::make_unique<StatsExportSource>(holder.Stats());
  if (view == "notes") return std::make_unique<NotesExportSource>(holder.Notes());
  if (view == "keywords") {
    if (!holder.KeyWords()) throw Error(holder.OpenedFilename().string() + ": the list file holds no key words");
    return std::make_unique<KeyWordsExportSource>(*holder.KeyWords());
  }
  return std::make_unique<WordListExportSource>(holder.WordList(), view == "freq", &holder.Notes());
}

// A heading as names are compared: case, blanks and dots ignored ("Freq." = "freq").
std::string Squeezed(std::string_view name) {
  std::string out;
  for (const char c : name)
    if (c != ' ' && c != '.') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Column to sort by: a heading (case, blanks and dots ignored), a column number, or in a
// relationships list a statistic by any name --min takes ("MI", "T score").
size_t FindColumn(const ExportSource& src, const std::string& name, bool relationships) {
  const auto cols = src.Columns();
  const std::string want = Squeezed(name);
  for (size_t i = 0; i < cols.size(); ++i)
    if (Squeezed(cols[i].heading) == want || std::to_string(cols[i].number) == name) return i;
  if (relationships) {
    if (const int stat = RelationshipStatFromName(name); stat >= 0)
      for (size_t i = 0; i < cols.size(); ++i)
        if (RelationshipColumnStat(cols[i].number) == stat) return i;
  }
  std::string headings;
  for (const auto& c : cols) headings += (headings.empty() ? "" : ", ") + c.heading;
  throw SettingError("--sort: no column \"" + name + "\" (the columns are " + headings + ")");
}

// The rows (in `order`, or all in list order) whose frequency reaches `min_freq`.
std::vector<size_t> RowsFromFrequency(const ExportSource& src, std::vector<size_t> order, int64_t min_freq,
                                      bool relationships) {
  // An empty order stands for every row in list order, so it is spelt out as 0..RowCount()-1
  // before rows can be removed.
  if (order.empty()) {
    order.resize(src.RowCount());
    for (size_t r = 0; r < order.size(); ++r) order[r] = r;
  }
  // The frequency: "Freq." of a word list, the study list's "Freq. in ..." of key words, the
  // joint frequency of a relationships list.
  const auto cols = src.Columns();
  // cols.size() marks "not found"; the loop condition stops at the first matching column.
  size_t col = cols.size();
  for (size_t i = 0; i < cols.size() && col == cols.size(); ++i) {
    const std::string h = Squeezed(cols[i].heading);
    // Only an Integer column whose heading starts with "freqin" counts, so a non-integer column
    // with the same opening is never taken as the frequency.
    if (relationships ? h == "joint" : (h == "freq" || (h.starts_with("freqin") &&
                                                         cols[i].kind == ExportCellKind::Integer)))
      col = i;
  }
  if (col == cols.size()) throw SettingError("--min-freq: this view has no frequency column");
  // Rows whose frequency cell holds no value are dropped along with those below the threshold.
  std::erase_if(order, [&](size_t r) {
    const double v = src.Cell(r, col).value;
    return v == kNoValue || v < static_cast<double>(min_freq);
  });
  return order;
}

// Declared ahead because RunShow calls it and its definition follows.
void PrintView(std::ostream& out, T_WholeWordlistHolder& holder, const ExportSource& src, const std::string& view,
               OutputFormat format, int64_t top, std::span<const size_t> order);

// Plot-data files take their own path, before the view is checked or the format parsed. Display
// settings are applied before the source is built, so the columns printed reflect --case,
// --relative-entropy and --cells.
void RunShow(CliContext& ctx, const ShowOptions& o) {
  if (IsPlotDataFile(o.file)) return ShowPlotData(o.file, o.format);
  CheckView(o.view);
  const OutputFormat format = ParseOutputFormat(o.format);
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  OpenListFile(o.file, holder);
  ctx.run().progress().ClearAllAndShow();
  ApplyDisplaySettings(holder, ctx.settings());
  if (TDetailedConsistencyList* c = ConsistencyListOf(holder)) ApplyConsistencyDisplay(*c, ctx.settings());
  auto src = SourceFor(holder, o.view);
  const bool relationships = RelationshipsListOf(holder) != nullptr;
  std::vector<size_t> order;
  if (!o.sort.empty()) {
    std::string name = o.sort;
    bool descending = false;
    // A leading '-' asks for descending order and is removed before the column is looked up, e.g.
    // "-T score" sorts by "T score" descending.
    if (!name.empty() && name[0] == '-') {
      descending = true;
      name.erase(0, 1);
    }
    order = SortedRowOrder(*src, FindColumn(*src, name, relationships), descending);
  }
  // With 0 (not given) no filtering is done at all; any value above 1 drops the rows that do not
  // reach it.
  if (o.min_freq > 1) {
    order = RowsFromFrequency(*src, std::move(order), o.min_freq, relationships);
    // No row reaches it (an empty order would mean every row).
    if (order.empty()) {
      std::cerr << "orvel: no row of " << o.file << " has a frequency of " << o.min_freq << " or more\n";
      return;
    }
  }
  // `order` may be empty here only when neither --sort nor --min-freq applied, and then every row
  // prints in list order.
  PrintView(std::cout, holder, *src, o.view, format, o.top, order);
}

// The same printers as the commands that make the lists, so the columns are the same.
void PrintView(std::ostream& out, T_WholeWordlistHolder& holder, const ExportSource& src, const std::string& view,
               OutputFormat format, int64_t top, std::span<const size_t> order) {
  // Stats and key words go through their own printers, notes and any consistency list through the
  // generic source printer, a relationships list through its printer, and everything else as a
  // word list.
  if (view == "stats") PrintStats(out, holder.Stats(), format, top, order);
  else if (view == "keywords") PrintKeyWords(out, *holder.KeyWords(), format, top, order);
  else if (view == "notes" || ConsistencyListOf(holder)) PrintSource(out, src, format, top, order);
  else if (const TRelationshipsList* rel = RelationshipsListOf(holder)) PrintRelationships(out, *rel, format, top, order);
  else PrintWordList(out, holder.WordList(), view == "freq", format, top, order);
}

// An output stream whose bytes go to a safe save's writer as they are made.
class WriterBuf final : public std::streambuf {
 public:
  explicit WriterBuf(ByteWriter& w) : w_(w) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    w_.PutBytes(std::span(reinterpret_cast<const uint8_t*>(s), static_cast<size_t>(n)));
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      const auto b = static_cast<uint8_t>(c);
      w_.PutBytes(std::span(&b, 1));
    }
    // Returning eof would report failure to the stream, so an eof argument is answered with a
    // non-eof value.
    return traits_type::not_eof(c);
  }

 private:
  ByteWriter& w_;
};

// CSV (RFC 4180, UTF-8 with a byte-order mark, which spreadsheets need to read it as UTF-8):
// the columns show prints, saved safely.
void SaveListAsCsv(T_WholeWordlistHolder& holder, const ExportSource& src, const std::string& view,
                   const std::filesystem::path& out) {
  // badbit exceptions make the stream rethrow a failure raised by the writer instead of silently
  // setting a flag, so the failure leaves SaveFileAtomically's callback.
  SaveFileAtomically(out, [&](ByteWriter& w) {
    WriterBuf buf(w);
    std::ostream stream(&buf);
    stream.exceptions(std::ios::badbit);
    // UTF-8 byte-order mark written first, ahead of every row.
    stream << "\xEF\xBB\xBF";
    // Top 0 and an empty order: every row, in list order.
    PrintView(stream, holder, src, view, OutputFormat::Csv, 0, {});
    stream.flush();
  });
}

// Every list of the data set once, with the notes, as the parts of a series export.
std::vector<std::unique_ptr<ExportSource>> SeriesSources(T_WholeWordlistHolder& holder,
                                                         std::vector<SeriesPart>& parts) {
  // `parts` hold raw pointers into the returned sources, so the caller must keep the returned
  // vector alive while the parts are used.
  std::vector<std::unique_ptr<ExportSource>> sources;
  auto add = [&](std::unique_ptr<ExportSource> src) {
    parts.push_back({src->ListTypeName(), src.get(), nullptr});
    sources.push_back(std::move(src));
  };
  // A consistency list gives its table and its relations, and a relationships list gives one part.
  // Otherwise, key words come when present and the word list (frequency order) when it has words.
  // Stats follow when any text has them, and the notes always come last.
  if (TDetailedConsistencyList* c = ConsistencyListOf(holder)) {
    add(std::make_unique<ConsistencyExportSource>(*c));
    add(std::make_unique<RelationsExportSource>(c->relations));
  } else if (RelationshipsListOf(holder) != nullptr) {
    add(RelationshipsSourceFor(holder, "relationships"));
  } else {
    if (holder.KeyWords()) add(std::make_unique<KeyWordsExportSource>(*holder.KeyWords()));
    if (holder.WordList().Count() > 0) add(std::make_unique<WordListExportSource>(holder.WordList(), true));
  }
  if (holder.Stats().Count() > 0) add(std::make_unique<StatsExportSource>(holder.Stats()));
  // The notes part carries no source, only a pointer to the notes.
  parts.push_back({"notes", nullptr, &holder.Notes()});
  return sources;
}

// The whole data set as tab-delimited files in the folder -o names (made when missing).
void RunExportSeries(CliContext& ctx, const ShowOptions& o) {
  if (o.out.empty()) throw SettingError("-o: give the folder the files go into");
  const std::filesystem::path folder = o.out;
  std::error_code ec;
  if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
    throw SettingError("-o: " + o.out + " is not a folder (txt-series writes a folder of files)");
  }
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  OpenListFile(o.file, holder);
  ctx.run().progress().ClearAllAndShow();
  ApplyDisplaySettings(holder, ctx.settings());
  if (TDetailedConsistencyList* c = ConsistencyListOf(holder)) ApplyConsistencyDisplay(*c, ctx.settings());
  std::filesystem::create_directories(folder, ec);
  if (ec) throw FileError(o.out, "cannot create the folder: " + ec.message());
  std::vector<SeriesPart> parts;
  const auto sources = SeriesSources(holder, parts);
  // The returned base is handed to the series writer, which prints one line on stdout per file it
  // wrote.
  const std::string base = SetupPlainTextExportFilename(folder, "orvel", o.file);
  for (const auto& written : SaveDataSetAsTextSeries(base, parts)) std::cout << written.string() << '\n';
}

// txt-series is branched off before OutputFileName, since there -o names a folder, not a file.
void RunExport(CliContext& ctx, const ShowOptions& o) {
  CheckView(o.view);
  if (o.format == "txt-series") return RunExportSeries(ctx, o);
  const std::filesystem::path out = OutputFileName("-o", o.out, "");
  // Refuses an output that is the list file itself, before anything is read.
  RefuseOutputOntoInput(out, {o.file});
  T_WholeWordlistHolder holder(ctx.settings(), &ctx.run());
  OpenListFile(o.file, holder);
  ctx.run().progress().ClearAllAndShow();
  ApplyDisplaySettings(holder, ctx.settings());
  if (TDetailedConsistencyList* c = ConsistencyListOf(holder)) ApplyConsistencyDisplay(*c, ctx.settings());
  auto src = SourceFor(holder, o.view);
  ExportSettings settings;
  settings.header_lines = o.header_lines;
  settings.opened_filename = o.file;
  // The colours stored in the list file are carried into the export.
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
  else if (o.format == "csv") {
    // The CSV saver reports no row count, so an empty source is refused here; the other savers
    // report "nothing written" through their return value, checked below.
    if (src->RowCount() == 0) throw Error(o.file + ": nothing to export: the list has no exportable rows");
    SaveListAsCsv(holder, *src, o.view, out);
    written = true;
  } else {
    throw SettingError("--format must be txt, txt-series, xml, rtf, xlsx or csv, not \"" + o.format + "\"");
  }
  if (!written) throw Error(o.file + ": nothing to export: the list has no exportable rows");
}

// The value lives in a shared_ptr so the OnApply callback can still read it after this function
// returns; left empty, the setting keeps whatever the settings file or --set gave.
void AddConsistencyCellsOption(CLI::App& cmd, CliContext& ctx) {
  auto cells = std::make_shared<std::string>();
  cmd.add_option("--cells", *cells,
                 "a consistency list's list cells: values, percent (of each list's running words) or column-totals "
                 "(percent of each column's total, with a line of the totals); store.consistency_cells")
      ->type_name("CELLS")
      ->check(CLI::IsMember({"values", "percent", "column-totals"}));
  ctx.OnApply(cmd, [cells](SettingsStore& s) {
    if (!cells->empty()) s.Set("store.consistency_cells", *cells);
  });
}

// The flag can only switch the setting on; leaving it off never clears a true from the settings
// file or --set.
void AddRelativeEntropyOption(CLI::App& cmd, CliContext& ctx) {
  auto on = std::make_shared<bool>(false);
  cmd.add_flag("--relative-entropy", *on,
               "add a column with the relative entropy of each lemma group: how evenly its tokens spread over its "
               "forms, 0 to 1 (store.relative_entropy)");
  ctx.OnApply(cmd, [on](SettingsStore& s) {
    if (*on) s.Set("store.relative_entropy", "true");
  });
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
  show->add_option("--sort", s->sort,
                   "sort by a column (heading or number, or a statistic by the names --min takes: \"MI\"; a "
                   "leading - sorts descending)");
  show->add_option("--min-freq", s->min_freq, "show only rows whose frequency (joint frequency of pairs) is at "
                   "least N")->check(CLI::Range(int64_t{1}, INT64_MAX));
  AddFormatOption(*show, s->format);
  ctx.AddCommonOptions(*show);
  AddDisplayCaseOption(*show, ctx);
  AddRelativeEntropyOption(*show, ctx);
  AddConsistencyCellsOption(*show, ctx);
  show->footer("Examples:\n  orvel show texts.lst --top 20\n  orvel show texts.lst --view notes\n"
               "  orvel show texts.lst --view alpha --sort -Freq. --format tsv\n"
               "  orvel show texts.lst --min-freq 1000 --case lower --format csv > common.csv\n"
               "  orvel show pairs.lst --view relationships --sort \"-T score\" --top 20");
  show->callback([&ctx, s] { RunShow(ctx, *s); });

  auto e = std::make_shared<ShowOptions>();
  // Export has no default format, and --format is required below.
  e->format.clear();
  CLI::App* ex = app.add_subcommand("export", "export a saved list as text, XML, RTF or a spreadsheet");
  ex->add_option("FILE", e->file, "a list file saved by orvel wordlist -o")->required();
  ex->add_option("--format", e->format,
                 "txt (UTF-16 tab-delimited), txt-series (every list of the data set and its notes as txt files "
                 "in the folder -o names, with a contents file), csv (RFC 4180, UTF-8: the columns show prints), "
                 "xml, rtf or xlsx")
      ->required();
  ex->add_option("--view", e->view, "freq, alpha, stats, notes or keywords")->capture_default_str();
  ex->add_option("-o,--output", e->out, "the file to write (txt-series: the folder)")->required();
  ctx.AddCommonOptions(*ex);
  AddDisplayCaseOption(*ex, ctx);
  AddRelativeEntropyOption(*ex, ctx);
  AddConsistencyCellsOption(*ex, ctx);
  // Each --header takes exactly one text; it is repeated for a second line.
  ex->add_option("--header", e->header_lines,
                 "a line of text under a spreadsheet's title (xlsx; at most two)")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  ex->footer("Examples:\n  orvel export texts.lst --format xlsx -o texts.xlsx\n"
             "  orvel export texts.lst --format txt --view stats -o stats.txt\n"
             "  orvel export texts.lst --format csv --case lower -o texts.csv\n"
             "  orvel export texts.lst --format txt-series -o texts-export/\n"
             "  orvel export compared.lst --format xlsx --cells column-totals --header \"Spring term\" -o c.xlsx");
  // The export runs inside Stoppable, like the keywords command.
  ex->callback(Stoppable(ctx, [&ctx, e] { RunExport(ctx, *e); }));
}

}  // namespace orvel::cli
