// orvel moving-window BASE: the vocabulary overlap of consecutive windows of an indexed corpus,
// written as OUTBASE_moving_window.plotdata, .txt and .svg; and the per-run summary of a saved
// plot-data file (orvel show FILE.plotdata).
#include <iostream>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "index/index_wordlist.h"
#include "index/moving_window.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/safe_save.h"
#include "wordlist/list_file.h"

namespace orvel::cli {

namespace {

// Report size in bytes (100 << 20 = 104,857,600, i.e. 100 MiB) from which a warning is printed
// before computing.
constexpr int64_t kLargeReport = int64_t{100} << 20;

struct MovingWindowOptions {
  std::string base;
  // Optional so that only the options actually given override the moving_window settings in
  // OnApply.
  std::optional<int32_t> window, runs, exclude_top, min_freq;
  std::string out;
};

// The words of the first `n` rows of the index's word list in frequency order (lemma and stop
// lists applied, as `orvel index words BASE --view freq` shows them).
std::vector<std::u16string> TopWords(const TOVWordList& list, int32_t n) {
  std::vector<std::u16string> words;
  // A negative `n` counts as 0, and `n` is capped at the list size. For example, n = 50 with 30
  // entries gives 30 words.
  const size_t count = std::min<size_t>(list.Count(), static_cast<size_t>(std::max(0, n)));
  for (size_t r = 0; r < count; ++r) {
    // Maps frequency-order row `r` to an entry index in the list.
    const auto i = list.Converted_Freq_Overall(static_cast<int64_t>(r), kFrequencyWindow);
    words.emplace_back(list.Entry(static_cast<size_t>(i)).MainWordOnly());
  }
  return words;
}

void RunMovingWindow(CliContext& ctx, const MovingWindowOptions& o) {
  // Read when the command runs, after OnApply, so the command-line values are already in these
  // settings.
  const TMovingWindowSettings s = ctx.settings().GetMovingWindowSettings();
  const std::filesystem::path out = OutputFileName("-o", o.out, "");
  // The plot, text and SVG file names are all derived from the one output base.
  const TMovingWindowFNamesRec names = MovingWindowFileNames(out);
  auto opened = OpenAnIndexAndLoadWords(o.base, ctx.settings(), ctx.run());
  if (!opened) throw Error(fmt::format("{}: no index there (.tokens and .types are needed)", o.base));
  TIndexHandler& index = *opened->handler;
  // Only the plot-data file name is checked against the index's token and type files.
  RefuseOutputOntoInput(names.PlotFName, {index.TokenOrderFilename().string(), index.TypeOrderFilename().string()});

  TMovingWindowRequest rq;
  rq.window_size = s.window_size;
  rq.runs = s.runs;
  rq.min_frequency = s.min_frequency;
  // The words left out are the top `exclude_top` words of the index's own word list.
  rq.excluded_words = TopWords(*opened->words, s.exclude_top);
  rq.stream_details = true;
  // A temporary folder, taken from the run's spill area for the text report, is passed with the
  // request.
  rq.temp_folder = ctx.run().spill().FolderFor(names.TXTFName);
  // The report lists every word of every window of every run: say how big it gets before a long run.
  const int64_t report = EstimateMovingWindowReportBytes(index, rq);
  // The estimate is shifted right by 20 for the MB figure. For example, 157,286,400 bytes gives
  // 150.
  if (report >= kLargeReport) {
    ctx.Warn(fmt::format("the report {} will take about {} MB ({} runs over {} tokens list every word of every "
                         "window); fewer runs make it smaller",
                         names.TXTFName.string(), WithThousands(report >> 20), rq.runs,
                         WithThousands(index.TotalTokensInIndex())));
  }

  std::unique_ptr<TMovingWindow> mw;
  try {
    mw = ComputeMovingWindow(index, rq);
  } catch (const Error&) {
    // An error with no stop request is thrown again. After a stop, the command warns, sets the
    // stopped exit status and returns before any file is saved.
    if (StopRequests() == 0) throw;
    ctx.Warn("stopped: no files were written");
    ctx.SetExitStatus(kExitStopped);
    return;
  }
  // Files are written only after the computation has finished.
  mw->SaveToFiles(names.PlotFName, names.TXTFName, names.SvgFName, &ctx.run());
  const auto& d = mw->PlotDataHolder();
  // The summary line is built from the saved plot data, not from the request.
  std::cout << fmt::format("{} tokens, {} runs of windows of {} tokens; wrote {}, {} and {}\n", d.Total_Tokens,
                           d.PlannedRuns, d.window_size, names.PlotFName.string(), names.TXTFName.string(),
                           names.SvgFName.string());
}

}  // namespace

// Only the extension decides: it must be exactly ".plotdata".
bool IsPlotDataFile(const std::string& file) { return std::filesystem::path(file).extension() == ".plotdata"; }

// Reads a saved plot-data file and prints one row per run summary. In table format the rows are
// preceded by a heading line of totals and, when the file has sections, followed by near/far
// overlap figures. Other formats print only the grid.
void ShowPlotData(const std::string& file, const std::string& format_text) {
  const OutputFormat format = ParseOutputFormat(format_text);
  const auto d = TMovingWindowPlotDataHolder::ReadPlotData(ReadWholeFile(file), file);
  if (format == OutputFormat::Table) {
    std::cout << fmt::format("{} tokens, {} runs, windows of {} tokens\n", d.Total_Tokens, d.PlannedRuns,
                             d.window_size);
  }
  const auto* h = kMovingWindowSummaryHeadings;
  const GridColumn cols[] = {{h[0]}, {h[1], true}, {h[2], true}, {h[3], true, 3},
                             {h[4], true, 3}, {h[5], true, 3}, {h[6], true, 3}};
  std::vector<GridRow> rows;
  for (const auto& s : MovingWindowRunSummaries(d)) {
    rows.push_back({s.run, s.first_start, s.overlaps, s.mean, s.sd, s.min, s.max});
  }
  PrintGrid(std::cout, format, cols, rows);
  // Section figures appear only in table format and only when the data has sections.
  if (format == OutputFormat::Table && !d.Sections_Info.empty()) {
    std::cout << fmt::format("\n{} sections; mean overlap near a section {:.3f} (sd {:.3f}), elsewhere {:.3f} "
                             "(sd {:.3f})\n",
                             d.Sections_Info.size(), d.mean_section_near_overlaps, d.sd_section_near_overlaps,
                             d.mean_section_far_overlaps, d.sd_section_far_overlaps);
  }
}

void AddMovingWindowCommands(CLI::App& app, CliContext& ctx) {
  auto o = std::make_shared<MovingWindowOptions>();
  CLI::App* mw = app.add_subcommand(
      "moving-window", "how much the vocabulary of each window of an indexed corpus overlaps with the window before");
  mw->add_option("BASE", o->base, "base name of the index")->required();
  mw->add_option("--window", o->window, "tokens in each window (setting moving_window.window_size)")
      ->check(CLI::Range(1, INT32_MAX));
  mw->add_option("--runs", o->runs,
                 "runs, each starting its windows (window / runs) tokens after the one before "
                 "(setting moving_window.runs)")
      ->check(CLI::Range(1, kMaxMovingWindowRuns));
  mw->add_option("--exclude-top", o->exclude_top,
                 "leave out the N most frequent words of the index's word list (setting moving_window.exclude_top)")
      ->check(CLI::Range(0, INT32_MAX));
  mw->add_option("--min-freq", o->min_freq,
                 "leave out a type less frequent than this within a window (setting moving_window.min_frequency)")
      ->check(CLI::Range(1, INT32_MAX));
  mw->add_option("-o,--output", o->out,
                 "base name of the results: OUT_moving_window.plotdata, .txt (UTF-16 report) and .svg (plot)")
      ->required();
  ctx.AddCommonOptions(*mw);
  // These overrides run after the settings file and --set, so command-line values win. Ranges were
  // already checked by the CLI11 options above.
  ctx.OnApply(*mw, [o](SettingsStore& s) {
    TMovingWindowSettings& m = s.moving_window();
    if (o->window) m.window_size = *o->window;
    if (o->runs) m.runs = *o->runs;
    if (o->exclude_top) m.exclude_top = *o->exclude_top;
    if (o->min_freq) m.min_frequency = *o->min_freq;
  });
  mw->footer("Examples:\n  orvel moving-window corpus --window 1000 --runs 4 -o corpus\n"
             "  orvel moving-window corpus --window 500 --runs 2 --exclude-top 50 --min-freq 2 -o corpus\n"
             "  orvel show corpus_moving_window.plotdata");
  mw->callback(Stoppable(ctx, [&ctx, o] { RunMovingWindow(ctx, *o); }));
}

}  // namespace orvel::cli
