#pragma once
// Moving windows over the running text of an index: consecutive windows of a fixed number of
// tokens, each compared with the one before by the Dice coefficient of their word-type sets.
// Several runs start their windows at staggered offsets; windows near the start of a marked-up
// section are compared with the others. Results: a binary plot-data file (docs/file-formats.md,
// "Moving-window plot data"), a UTF-16 text report and an SVG plot.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/binary_stream.h"
#include "platform/settings.h"
#include "shell/run_context.h"

namespace orvel {

class TIndexHandler;

// One window of one run.
struct TMovingWindowRec {
  std::vector<std::pair<uint32_t, int32_t>> wordnums;  // (type, frequency), sorted on type
  int64_t window_ended = -1;                           // token index of its last token
  int64_t Window_started = 0;                          // token index of its first token
  std::vector<uint32_t> overlap_wordnumbers;           // types shared with the previous window
  std::u16string sections;                             // sections met, joined by "-"
  std::u16string last_few_words, first_few_words;
};

// What the plot reads: the overlap values of every run and the section comparison.
class TMovingWindowPlotDataHolder {
 public:
  TMovingWindowPlotDataHolder(int32_t window_size, int32_t planned_runs);

  std::vector<std::vector<TMovingWindowRec>> Windows;  // one array per run
  float sd_section_near_overlaps = 0, sd_section_far_overlaps = 0;
  float mean_section_near_overlaps = 0, mean_section_far_overlaps = 0;
  int32_t Total_Tokens = 0;
  int32_t PlannedRuns = 0;
  int32_t window_size = 0;
  std::vector<std::pair<std::u16string, int32_t>> Sections_Info;  // name, token index where run 0 met it
  std::vector<std::vector<float>> OverlapValues;                  // per run, one slot per window
  std::vector<float> OverlapSD, OverlapMean, OverlapMax, OverlapMin;  // per run

  void AddAWindow(int64_t start, int32_t run);

  // The plot-data bytes; a value that does not fit its 32-bit field throws Error naming it.
  void SavePlotDataToStream(ByteWriter& w) const;
  std::vector<uint8_t> PlotDataBytes() const;
  // Reads what SavePlotDataToStream wrote (windows stay empty). A short, damaged or oversized
  // file throws FileError naming `path` and the part that failed; nothing is sized from a count
  // before the bytes for it are known to be there.
  static TMovingWindowPlotDataHolder ReadPlotData(std::span<const uint8_t> bytes, const std::string& path);
  void ReadPlotDataFromStream(ByteReader& r);

  // The fields the plot-data file holds.
  bool SamePlotData(const TMovingWindowPlotDataHolder& o) const;
};

// Largest run count and window size a plot-data file may declare (sanity limits for reading).
inline constexpr int32_t kMaxMovingWindowRuns = 1 << 16;

class TMovingWindow {
 public:
  using WordFunction = std::function<std::u16string(uint32_t type)>;

  TMovingWindow(int32_t window_size, WordFunction word, int32_t planned_runs, uint32_t lcid = 0x0809);

  TMovingWindowPlotDataHolder& PlotDataHolder() { return *PlotDataHolder_; }
  const TMovingWindowPlotDataHolder& PlotDataHolder() const { return *PlotDataHolder_; }
  int32_t WindowSize() const { return fWindowSize; }

  void AddANewWindow(int64_t start, int32_t run);
  // Adds 1 to the type's frequency in the run's last window.
  void AddANumber(uint32_t type, int32_t run);
  void FilterLowFreqItems(int32_t minimum, int32_t run);
  // `types` sorted ascending.
  void FilterGrammarItems(int32_t run, std::span<const uint32_t> types);
  void ComputeOverlapCoefficientWithPrevious(int32_t run, bool is_last);
  void DeclareWindowEndInfo(int32_t run, int64_t end, std::u16string closing_words, std::u16string starting_words,
                            std::u16string sections);
  // Drops a run's last window when it never got a token (a full window ended at the last token).
  void DropEmptyLastWindow(int32_t run);
  void ComputeMeanAndSD(int32_t run);
  void ComputeTTest();
  // Adds the name with the token index unless the name is there already.
  void TryToAddSection(const std::u16string& name, int64_t token_index);
  bool IsOverlapWord(int32_t window, int32_t run, uint32_t type) const;
  // False for a negative window index.
  bool WindowHasType(uint32_t type, int32_t window, int32_t run) const;
  int32_t NumberOfWindows() const { return PlotDataHolder_->PlannedRuns; }  // the number of runs
  int64_t TotalTokens() const { return PlotDataHolder_->Total_Tokens; }
  void SetTotalTokens(int64_t n);
  // The number of word types (type numbers run below it): the report then orders words of equal
  // frequency by their places in the order of all lowered words, found once.
  void SetTypeCount(uint32_t n) { type_count_ = n; }

  // "run r, window w, words a-b" and the matches, Dice value, sections and words of a window
  // (run and window 0-based here, numbered from 1 in the text).
  std::u16string WindowResultsAsText(int32_t run, int32_t window, int32_t previous_count, int32_t this_count) const;
  // The lines of the text report, one by one.
  using LineFunction = std::function<void(const std::string&)>;
  void ReportLinesTo(const LineFunction& put) const;
  std::vector<std::string> ReportLines() const;
  // The report lines of window k of a run: its overlap, sections and words.
  void WindowDetailLines(int32_t run, size_t k, const LineFunction& put) const;
  // Writes the plot data, the UTF-16 text report and (when `svg_file` is given) the plot
  // together: all are complete before the first is put in place, so a failure, a full disk or a
  // stop at once (of `run`, when given) leaves every older file as it was. Throws FileError naming
  // the file that failed.
  void SaveToFiles(const std::filesystem::path& plot_file, const std::filesystem::path& text_file,
                   const std::filesystem::path& svg_file = {}, RunContext* run = nullptr) const;

  // From now on each window's part of the report is written to a temporary file when the window
  // ends, and a window's words are let go once the next window has been compared with it: memory
  // then holds a window or two per run, whatever the runs and tokens. The compute calls RunStarted,
  // WindowEnded and RunEnded.
  // The temporary file goes into a private folder made in `folder` (none: the system's temporary
  // folder), removed with it when the windows go.
  void StreamDetails(const std::filesystem::path& folder = {});
  bool StreamsDetails() const { return details_ != nullptr; }
  void RunStarted(int32_t run);
  void WindowEnded(int32_t run);
  void RunEnded(int32_t run);

  // The word of a type as the report shows it: lower case (each type lowered once, kept in one
  // pool). The view stays valid until the next type is lowered.
  std::u16string LowerWord(uint32_t type) const;
  std::string_view LowerWordUtf8(uint32_t type) const;

 private:
  std::unique_ptr<TMovingWindowPlotDataHolder> PlotDataHolder_;
  WordFunction fGetAWordAsString;
  int32_t fWindowSize;
  uint32_t lcid_;
  // The last window of each run while it fills: a frequency for each type number (grown to the
  // largest type met) and the types counted, sorted into `wordnums` when the window ends.
  struct Filling {
    std::vector<int32_t> count;
    std::vector<uint32_t> types;
  };
  std::vector<Filling> filling_;
  // Lowered words: per type, 1 + the offset in the pool of its length (uint32) and UTF-8 bytes.
  mutable std::vector<uint64_t> lower_at_;
  mutable std::string lower_pool_;
  // Per type, its place in the order of every lowered word (equal words share one), made when
  // the report first needs it; the number of types it covers.
  mutable std::vector<uint32_t> word_place_;
  uint32_t type_count_ = 0;
  uint32_t WordPlace(uint32_t type) const;
  // Written as the runs go, a run keeps only its last window or two: the number of its windows
  // let go before the first it holds.
  std::vector<int64_t> let_go_;
  int64_t total_tokens_ = 0;
  void Settle(int32_t run);
  // Window `k` (numbered in the run from 0) among those the run holds, or nothing.
  const TMovingWindowRec* HeldWindow(int32_t run, int64_t k) const;
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<SpillFolder> details_folder_;  // declared before details_: removed after it is closed
  std::unique_ptr<std::FILE, CloseFile> details_;
  std::filesystem::path details_path_;  // empty: an unnamed file
  // Throws the failure to write the details' file (FileError naming it, with the cause).
  [[noreturn]] void DetailsFailed() const;
  std::vector<std::pair<long, long>> run_spans_;     // per run, its bytes in details_
  TMovingWindowRec& LastWindow(int32_t run);
};

// What a moving-window run needs besides the index.
struct TMovingWindowRequest {
  int32_t window_size = 1000;
  int32_t runs = 4;
  int32_t min_frequency = 1;
  // Words left out of every window (as the index stores them).
  std::vector<std::u16string> excluded_words;
  // Write the report's window details as the runs go (TMovingWindow::StreamDetails), into a
  // temporary file in `temp_folder` (none: the system's temporary folder).
  bool stream_details = false;
  std::filesystem::path temp_folder;
};

// About how many bytes the text report of a request will take (UTF-16), from the distinct
// words and their lengths in the index's first window: it lists every word of every window of
// every run, so it grows with runs x tokens.
int64_t EstimateMovingWindowReportBytes(TIndexHandler& index, const TMovingWindowRequest& request);

// Walks the index's tokens. Throws Error when the window is larger than the index, the runs are
// fewer than 1 or more than the window size.
std::unique_ptr<TMovingWindow> ComputeMovingWindow(TIndexHandler& index, const TMovingWindowRequest& request);

// The names of the result files: OUTBASE + "_moving_window" + ".plotdata" / ".txt" / ".svg".
struct TMovingWindowFNamesRec {
  std::filesystem::path TXTFName, PlotFName, SvgFName;
};
TMovingWindowFNamesRec MovingWindowFileNames(const std::filesystem::path& out_base);

// The SVG plot of the overlap values per run with the section positions marked.
std::string MovingWindowSvg(const TMovingWindowPlotDataHolder& data);

// One run of the per-run summary that `orvel show` and the viewer give of plot data.
struct TMovingWindowRunSummary {
  int64_t run = 0;          // from 1
  int64_t first_start = 0;  // token index where the run's first window starts
  int64_t overlaps = 0;     // overlap values
  double mean = 0, sd = 0, min = 0, max = 0;
};
// The summary's column headings, in the order of the fields above.
inline constexpr const char* kMovingWindowSummaryHeadings[] = {"Run", "First start", "Overlaps", "Mean",
                                                                 "SD",  "Min",         "Max"};
std::vector<TMovingWindowRunSummary> MovingWindowRunSummaries(const TMovingWindowPlotDataHolder& data);

}  // namespace orvel
