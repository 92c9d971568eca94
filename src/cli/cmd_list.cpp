// orvel show FILE.lst and orvel export FILE.lst: reopen a saved list and print or export it.
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/cli_common.h"
#include "cli/commands.h"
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
  if (view != "freq" && view != "alpha" && view != "stats" && view != "notes") {
    throw SettingError("--view must be freq, alpha, stats or notes, not \"" + view + "\"");
  }
}

std::unique_ptr<ExportSource> SourceFor(const T_WholeWordlistHolder& holder, const std::string& view) {
  if (view == "stats") return std::make_unique<StatsExportSource>(holder.Stats());
  if (view == "notes") return std::make_unique<NotesExportSource>(holder.Notes());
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
  CheckView(o.view);
  const OutputFormat format = ParseOutputFormat(o.format);
  T_WholeWordlistHolder holder(ctx.settings());
  holder.ReadWholeFromFile(o.file);
  Progress().ClearAllAndShow();
  auto src = SourceFor(holder, o.view);
  const auto cols = src->Columns();
  std::vector<GridColumn> gcols;
  for (const auto& c : cols) {
    gcols.push_back({c.heading, c.kind != ExportCellKind::Text, c.kind == ExportCellKind::Integer ? 0 : 2});
  }
  std::vector<size_t> order(src->RowCount());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!o.sort.empty()) {
    std::string name = o.sort;
    bool descending = false;
    if (!name.empty() && name[0] == '-') {
      descending = true;
      name.erase(0, 1);
    }
    const size_t k = FindColumn(*src, name);
    const bool numeric = cols[k].kind != ExportCellKind::Text;
    std::vector<ExportCell> keys;
    keys.reserve(order.size());
    for (size_t r : order) keys.push_back(src->Cell(r, k));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const bool less = numeric ? keys[a].value < keys[b].value : keys[a].text < keys[b].text;
      const bool more = numeric ? keys[b].value < keys[a].value : keys[b].text < keys[a].text;
      return descending ? more : less;
    });
  }
  const size_t n = o.top > 0 ? std::min<size_t>(order.size(), static_cast<size_t>(o.top)) : order.size();
  std::vector<GridRow> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    GridRow row;
    for (size_t k = 0; k < cols.size(); ++k) {
      const ExportCell c = src->Cell(order[i], k);
      if (cols[k].kind == ExportCellKind::Text) row.emplace_back(std::in_place_type<std::string>, c.TextWithAffixes());
      else if (c.value == kNoValue) row.emplace_back(std::in_place_type<std::monostate>);
      else if (cols[k].kind == ExportCellKind::Integer) row.emplace_back(std::in_place_type<int64_t>, static_cast<int64_t>(c.value));
      else row.emplace_back(std::in_place_type<double>, c.value);
    }
    rows.push_back(std::move(row));
  }
  PrintGrid(std::cout, format, gcols, rows);
}

void RunExport(CliContext& ctx, const ShowOptions& o) {
  CheckView(o.view);
  const std::filesystem::path out = OutputFileName("-o", o.out, "");
  RefuseOutputOntoInput(out, {o.file});
  T_WholeWordlistHolder holder(ctx.settings());
  holder.ReadWholeFromFile(o.file);
  Progress().ClearAllAndShow();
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
  show->add_option("FILE", s->file, "a list file saved by orvel wordlist -o")->required();
  show->add_option("--view", s->view, "freq, alpha, stats (per text) or notes")->capture_default_str();
  show->add_option("--top", s->top, "print only the first N rows (0: all)")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{0}, INT64_MAX));
  show->add_option("--sort", s->sort, "sort by a column (heading or number; a leading - sorts descending)");
  AddFormatOption(*show, s->format);
  ctx.AddCommonOptions(*show);
  show->footer("Examples:\n  orvel show texts.lst --top 20\n  orvel show texts.lst --view notes\n"
               "  orvel show texts.lst --view alpha --sort -Freq. --format tsv");
  show->callback([&ctx, s] { RunShow(ctx, *s); });

  auto e = std::make_shared<ShowOptions>();
  e->format.clear();
  CLI::App* ex = app.add_subcommand("export", "export a saved list as text, XML, RTF or a spreadsheet");
  ex->add_option("FILE", e->file, "a list file saved by orvel wordlist -o")->required();
  ex->add_option("--format", e->format, "txt (UTF-16 tab-delimited), xml, rtf or xlsx")->required();
  ex->add_option("--view", e->view, "freq, alpha, stats or notes")->capture_default_str();
  ex->add_option("-o,--output", e->out, "the file to write")->required();
  ctx.AddCommonOptions(*ex);
  ex->footer("Examples:\n  orvel export texts.lst --format xlsx -o texts.xlsx\n"
             "  orvel export texts.lst --format txt --view stats -o stats.txt");
  ex->callback([&ctx, e] { RunExport(ctx, *e); });
}

}  // namespace orvel::cli
