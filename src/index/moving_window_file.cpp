// The moving-window results on disk: the plot-data file (docs/file-formats.md, "Moving-window plot
// data"), the UTF-16 text report and the SVG plot.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "index/moving_window.h"
#include "ovm/export.h"
#include "ovm/svg_plot.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/safe_save.h"
#include "platform/string_io.h"

namespace orvel {

namespace {

// The count is stored as int32, so a vector longer than INT32_MAX is refused rather than written
// with a wrapped count; GetFloats reads this layout back.
void PutFloats(ByteWriter& w, const std::vector<float>& v) {
  if (v.size() > static_cast<size_t>(INT32_MAX)) throw Error("moving windows: too many values for the plot data");
  w.Put<int32_t>(static_cast<int32_t>(v.size()));
  for (float f : v) w.Put<float>(f);
}

// A count, then that many float32; a count below 1 is followed by nothing.
std::vector<float> GetFloats(ByteReader& r) {
  const int32_t n = r.Get<int32_t>();
  if (n < 1) return {};
  // The count's bytes are demanded of the reader before the vector is allocated; the product is
  // formed in 64 bits, so even INT32_MAX values cannot overflow it.
  r.Need(uint64_t{static_cast<uint32_t>(n)} * 4);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& f : v) f = r.Get<float>();
  return v;
}

// 1234567 as "1,234,567".
std::string Thousands(int64_t v) {
  // Commas go before each digit whose distance from the end is a multiple of three, e.g. "1234567"
  // (size 7) gets them before i = 1 and i = 4.
  std::string digits = std::to_string(v < 0 ? -v : v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return v < 0 ? "-" + out : out;
}

// Every value in the report and the SVG-free text uses three decimals, e.g. 0.5 as "0.500".
std::string F3(float v) { return fmt::format("{:.3f}", v); }

// A line as UTF-16 little-endian, ended by CR LF; `units` is room reused from line to line.
void PutUtf16Line(ByteWriter& w, std::string_view line, std::u16string& units) {
  // UTF-8 never gives more UTF-16 units than it has bytes, so line.size() units plus two for CR LF
  // is always room enough.
  units.resize(line.size() + 2);
  size_t n = DecodeUtf8To(line, units.data());
  units[n++] = u'\r';
  units[n++] = u'\n';
  // On a little-endian host the units are already in file byte order and go out in one block;
  // otherwise each unit goes through Put<uint16_t>.
  if constexpr (std::endian::native == std::endian::little) {
    w.PutBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(units.data()), n * sizeof(char16_t)));
  } else {
    for (size_t i = 0; i < n; ++i) w.Put<uint16_t>(units[i]);
  }
}

}  // namespace

// Writes the layout ReadPlotDataFromStream expects, in this order: runs, window size and tokens as
// int32; four float section statistics; the four per-run arrays; one overlap array per planned
// run; then the sections as (name, token index) pairs.
void TMovingWindowPlotDataHolder::SavePlotDataToStream(ByteWriter& w) const {
  w.Put<int32_t>(PlannedRuns);
  w.Put<int32_t>(window_size);
  w.Put<int32_t>(Total_Tokens);
  w.Put<float>(mean_section_near_overlaps);
  w.Put<float>(mean_section_far_overlaps);
  w.Put<float>(sd_section_near_overlaps);
  w.Put<float>(sd_section_far_overlaps);
  PutFloats(w, OverlapSD);
  PutFloats(w, OverlapMean);
  PutFloats(w, OverlapMax);
  PutFloats(w, OverlapMin);
  // Exactly PlannedRuns arrays are written, with an empty one for a run missing from
  // OverlapValues, because the reader reads one array per run.
  for (int32_t r = 0; r < PlannedRuns; ++r) {
    static const std::vector<float> none;
    PutFloats(w, static_cast<size_t>(r) < OverlapValues.size() ? OverlapValues[static_cast<size_t>(r)] : none);
  }
  if (Sections_Info.size() > static_cast<size_t>(INT32_MAX)) throw Error("moving windows: too many sections");
  w.Put<int32_t>(static_cast<int32_t>(Sections_Info.size()));
  for (const auto& [name, at] : Sections_Info) {
    WriteAString(w, name, true);
    w.Put<int32_t>(at);
  }
}

// Serializes into memory the same bytes SavePlotDataToStream puts in the file.
std::vector<uint8_t> TMovingWindowPlotDataHolder::PlotDataBytes() const {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  SavePlotDataToStream(w);
  return out;
}

// The reader's label on entry is taken as the file's path, and each part relabels it "path: part"
// so a short read names where it happened. The header is checked before any count it gives is used
// to size arrays.
void TMovingWindowPlotDataHolder::ReadPlotDataFromStream(ByteReader& r) {
  const std::string path = r.what();
  auto part = [&](const char* what) { r.SetWhat(path + ": " + what); };
  part("header");
  PlannedRuns = r.Get<int32_t>();
  window_size = r.Get<int32_t>();
  Total_Tokens = r.Get<int32_t>();
  // PlannedRuns sizes the vectors allocated below, so it is bounded on both sides.
  if (PlannedRuns < 1 || PlannedRuns > kMaxMovingWindowRuns) {
    throw FileError(path, fmt::format("header: impossible number of runs {}", PlannedRuns));
  }
  if (window_size < 1) throw FileError(path, fmt::format("header: impossible window size {}", window_size));
  if (Total_Tokens < 0) throw FileError(path, fmt::format("header: impossible number of tokens {}", Total_Tokens));
  mean_section_near_overlaps = r.Get<float>();
  mean_section_far_overlaps = r.Get<float>();
  sd_section_near_overlaps = r.Get<float>();
  sd_section_far_overlaps = r.Get<float>();
  const auto runs = static_cast<size_t>(PlannedRuns);
  const char* names[] = {"standard deviations", "means", "maxima", "minima"};
  std::vector<float>* arrays[] = {&OverlapSD, &OverlapMean, &OverlapMax, &OverlapMin};
  // Each of the four per-run arrays must hold exactly one value per run; e.g. 3 runs with 2 means
  // fails as "means: 2 values for 3 runs".
  for (size_t i = 0; i < 4; ++i) {
    part(names[i]);
    *arrays[i] = GetFloats(r);
    if (arrays[i]->size() != runs) {
      throw FileError(path, fmt::format("{}: {} values for {} runs", names[i], arrays[i]->size(), runs));
    }
  }
  part("overlap values");
  // Every run's array has at least its count.
  r.Need(uint64_t{runs} * 4);
  // Unlike the four arrays above, a run's overlap array may have any length, including none.
  OverlapValues.assign(runs, {});
  for (auto& v : OverlapValues) v = GetFloats(r);
  part("sections");
  const int32_t n = r.Get<int32_t>();
  if (n < 0) throw FileError(path, fmt::format("sections: impossible number of sections {}", n));
  // A section is at least a string's 5-byte head and its 4-byte token index.
  r.Need(uint64_t{static_cast<uint32_t>(n)} * 9);
  Sections_Info.assign(static_cast<size_t>(n), {});
  for (auto& [name, at] : Sections_Info) {
    name = ReadAString(r, true);
    at = r.Get<int32_t>();
    if (at < 0) throw FileError(path, fmt::format("sections: impossible token index {}", at));
  }
  // Bytes left over after the last section mean the counts do not describe the file.
  if (r.left() != 0) throw FileError(path, fmt::format("{} bytes follow the sections: the file is damaged", r.left()));
  // The file holds no windows, so each run gets an empty window list.
  Windows.assign(runs, {});
  // Restores the plain path label the reader had on entry.
  r.SetWhat(path);
}

TMovingWindowPlotDataHolder TMovingWindowPlotDataHolder::ReadPlotData(std::span<const uint8_t> bytes,
                                                                      const std::string& path) {
  TMovingWindowPlotDataHolder d(1, 0);
  ByteReader r(bytes, path);
  try {
    d.ReadPlotDataFromStream(r);
  } catch (const FileError& e) {
    // An error naming just the path came from the checks above and already has the usual form.
    if (e.path() == path) throw;
    // A short read names the part being read ("file: part"); say it in the usual form.
    throw FileError(path, e.path().substr(std::min(e.path().size(), path.size() + 2)) + ": " + e.cause());
  }
  return d;
}

// --- the text report ---

std::u16string TMovingWindow::WindowResultsAsText(int32_t run, int32_t window, int32_t previous_count,
                                                  int32_t this_count) const {
  // A window erased by WindowEnded is no longer held and cannot be described again.
  const TMovingWindowRec* held = HeldWindow(run, window);
  if (held == nullptr) throw Error(fmt::format("moving windows: run {} no longer holds window {}", run + 1, window + 1));
  const TMovingWindowRec& w = *held;
  // at() throws for a run outside the plot data.
  const auto& values = PlotDataHolder_->OverlapValues.at(static_cast<size_t>(run));
  // Window k's value is in slot k - 1; a run's first window has none.
  const float dice = window > 0 && static_cast<size_t>(window - 1) < values.size()
                         ? values[static_cast<size_t>(window - 1)]
                         : 0.0f;
  // Runs, windows and word positions are shown counting from 1.
  std::string s = fmt::format("run {}, window {}, words {}-{}", run + 1, window + 1, Thousands(w.Window_started + 1),
                              Thousands(w.window_ended + 1));
  s += fmt::format("\n\t({} matches, this: {}, last: {})", w.overlap_wordnumbers.size(), this_count, previous_count);
  s += fmt::format("\n\tDice coefficient of overlap: {}", F3(dice));
  s += "\n\t" + ToUtf8(w.sections) + "\t..." + ToUtf8(w.first_few_words) + "......" + ToUtf8(w.last_few_words) + "...";
  return FromUtf8(s);
}

// k counts all of the run's windows, including those already let go. The previous window's word
// count is shown if that window is still held, and 0 otherwise. The summary is split at its
// newlines into separate lines for `put`.
void TMovingWindow::WindowDetailLines(int32_t run, size_t k, const LineFunction& put) const {
  const TMovingWindowRec* held = HeldWindow(run, static_cast<int64_t>(k));
  if (held == nullptr) throw Error(fmt::format("moving windows: run {} no longer holds window {}", run + 1, k + 1));
  const TMovingWindowRec& w = *held;
  const TMovingWindowRec* before = k > 0 ? HeldWindow(run, static_cast<int64_t>(k) - 1) : nullptr;
  const auto previous = before != nullptr ? static_cast<int32_t>(before->wordnums.size()) : 0;
  const std::string text =
      ToUtf8(WindowResultsAsText(run, static_cast<int32_t>(k), previous, static_cast<int32_t>(w.wordnums.size())));
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    put(text.substr(from, nl - from));
  }
  put(text.substr(from));
  // Most frequent first; equal frequencies in the order of their words.
  // The words compared by their places in the order of all lowered words: the same order as
  // comparing the words themselves, numbers for the sort.
  struct Item {
    // ~freq in the high half makes a larger frequency a smaller key, so an ascending sort puts it
    // first: freq 5 gives 0xFFFFFFFA, which is below 3's 0xFFFFFFFC.
    uint64_t key;  // frequency (most first), then the word's place
    uint32_t type;
    bool overlap;
  };
  std::vector<Item> items;
  items.reserve(w.wordnums.size());
  bool placed = true;
  for (const auto& [type, freq] : w.wordnums) {
    const uint32_t place = WordPlace(type);
    // A single word with no place switches the whole sort to comparing words.
    placed = placed && place != UINT32_MAX;
    items.push_back({(uint64_t{~static_cast<uint32_t>(freq)} << 32) | place, type,
                     std::binary_search(w.overlap_wordnumbers.begin(), w.overlap_wordnumbers.end(), type)});
  }
  if (placed) {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  } else {
    // A word without a place (the number of types not given, or a type beyond it): the words
    // themselves compared, every one lowered first so that the views stay valid.
    for (const auto& it : items) LowerWordUtf8(it.type);
    std::sort(items.begin(), items.end(), [this](const Item& a, const Item& b) {
      // The high half is the inverted frequency, so here too the more frequent word comes first.
      if ((a.key >> 32) != (b.key >> 32)) return (a.key >> 32) < (b.key >> 32);
      return LowerWordUtf8(a.type) < LowerWordUtf8(b.type);
    });
  }
  // "word(freq)" joined by ",", in lines of at most 120 characters (as Chunks breaks them), the
  // first line after the label.
  std::string line, piece;
  // Two passes over the same sorted items: the overlapping words under "OVERLAPS: ", then the rest
  // under "OTHER: ".
  for (const bool overlap : {true, false}) {
    const char* label = overlap ? "OVERLAPS: " : "OTHER: ";
    bool first = true;
    const auto flush = [&] {
      put(first ? label + line : line);
      first = false;
      line.clear();
    };
    size_t count = 0, done = 0;
    // The count lets the last piece of a pass go without a trailing comma.
    for (const auto& it : items) count += it.overlap == overlap;
    for (const auto& it : items) {
      if (it.overlap != overlap) continue;
      // Inverting the high half back gives the frequency: ~0xFFFFFFFA is 5.
      const auto freq = static_cast<int32_t>(~static_cast<uint32_t>(it.key >> 32));
      piece.assign(LowerWordUtf8(it.type));
      piece += '(';
      piece += std::to_string(freq);
      piece += ')';
      if (++done < count) piece += ',';
      // A line is broken only when it already has text, so a piece longer than 120 characters
      // still goes out on a line of its own.
      if (!line.empty() && line.size() + piece.size() > 120) flush();
      line += piece;
    }
    // A pass with no words still writes its label alone.
    if (!line.empty() || first) flush();
  }
}

// Writes, in order, a tab-separated table of every run's overlap values, the section table with
// near and far means, then each run's statistics and window details.
void TMovingWindow::ReportLinesTo(const LineFunction& put) const {
  const TMovingWindowPlotDataHolder& d = *PlotDataHolder_;
  put("FOR EXCEL");
  size_t rows = SIZE_MAX;
  // Only as many rows as the shortest run has values, so v[i] is in range for every run; a row
  // that is zero in every run is left out.
  for (const auto& v : d.OverlapValues) rows = std::min(rows, v.size());
  // Without runs the minimum would stay SIZE_MAX.
  if (d.OverlapValues.empty()) rows = 0;
  for (size_t i = 0; i < rows; ++i) {
    std::string line = std::to_string(i + 1);
    bool any = false;
    for (const auto& v : d.OverlapValues) {
      line += "\t" + F3(v[i]);
      any = any || v[i] > 0;
    }
    if (any) put(line);
  }
  put(std::string());
  if (!d.Sections_Info.empty()) {
    put("SECTION\tWord #\tWindow #");
    for (const auto& [name, at] : d.Sections_Info) {
      // The window of a section is its token index over the window size, plus one: token 2500 with
      // windows of 1000 is window 3; max(1, ...) guards a zero size.
      put(fmt::format("{}\t{}\t{}", ToUtf8(name), at, at / std::max(1, d.window_size) + 1));
    }
    put(std::string());
    put(fmt::format("Mean near overlaps {} (sd {})", F3(d.mean_section_near_overlaps),
                              F3(d.sd_section_near_overlaps)));
    put(
        fmt::format("Mean far overlaps {} (sd {})", F3(d.mean_section_far_overlaps), F3(d.sd_section_far_overlaps)));
    put(std::string());
  }
  put(std::string());
  put("DETAILS");
  for (size_t r = 0; r < d.Windows.size(); ++r) {
    put(fmt::format("********** Run {} *****************", r + 1));
    put("Minimum overlap: " + F3(d.OverlapMin[r]));
    put("Maximum overlap: " + F3(d.OverlapMax[r]));
    put("Mean overlap: " + F3(d.OverlapMean[r]));
    put("Standard deviation: " + F3(d.OverlapSD[r]));
    if (details_ != nullptr) {
      // Written as the run went: read back in pieces, line by line.
      const auto [from, to] = run_spans_.at(r);
      std::string piece, line;
      piece.resize(1 << 16);
      if (std::fseek(details_.get(), from, SEEK_SET) != 0) throw Error("moving windows: cannot read back the report");
      for (long at = from; at < to;) {
        const size_t want = static_cast<size_t>(std::min<long>(to - at, static_cast<long>(piece.size())));
        const size_t got = std::fread(piece.data(), 1, want, details_.get());
        // The file ended before the range's end offset.
        if (got == 0) throw Error("moving windows: cannot read back the report");
        at += static_cast<long>(got);
        for (size_t i = 0; i < got; ++i) {
          if (piece[i] != '\n') {
            line.push_back(piece[i]);
            continue;
          }
          put(line);
          line.clear();
        }
      }
    } else {
      // Without a details file every window is still held; let_go_ says how many were dropped, so
      // first + k is the window's number in its run.
      const auto first = static_cast<size_t>(let_go_.at(r));
      for (size_t k = 0; k < d.Windows[r].size(); ++k) WindowDetailLines(static_cast<int32_t>(r), first + k, put);
    }
    put(fmt::format("********** END OF Run {} *****************", r + 1));
    put(std::string());
  }
}

std::vector<std::string> TMovingWindow::ReportLines() const {
  std::vector<std::string> out;
  ReportLinesTo([&out](const std::string& l) { out.push_back(l); });
  return out;
}

// Must be called before the runs start, for WindowEnded and RunStarted write only while details_
// is open. An empty folder uses an anonymous temporary file; otherwise a new named file is opened
// for both writing and reading back ("w+b"). Each run gets an empty span.
void TMovingWindow::StreamDetails(const std::filesystem::path& folder) {
  if (folder.empty()) {
    details_.reset(std::tmpfile());
    if (details_ == nullptr) throw Error("moving windows: cannot make a temporary file for the report: " + ErrnoText(errno));
  } else {
    details_.reset();
    details_folder_ = std::make_unique<SpillFolder>(folder);
    details_path_ = details_folder_->NewName("report");
    details_.reset(std::fopen(details_path_.c_str(), "w+b"));
    if (details_ == nullptr) {
      throw FileError(details_path_.string(), "cannot make the report's temporary file: " + ErrnoText(errno));
    }
  }
  run_spans_.assign(PlotDataHolder_->Windows.size(), {0, 0});
}

// With a details file open, the newest window's detail lines are appended there, and all older
// windows of the run are dropped. The newest one stays, because the next window's lines show its
// word count as the previous count. E.g. let_go 4 and two held windows give k = 5; afterwards one
// window is held and let_go is 5.
void TMovingWindow::WindowEnded(int32_t run) {
  if (details_ == nullptr) return;
  auto& windows = PlotDataHolder_->Windows.at(static_cast<size_t>(run));
  if (windows.empty()) return;
  int64_t& let_go = let_go_.at(static_cast<size_t>(run));
  const auto k = static_cast<size_t>(let_go) + windows.size() - 1;
  std::string text;
  WindowDetailLines(run, k, [&text](const std::string& l) {
    text += l;
    text.push_back('\n');
  });
  // A short write ends the run through DetailsFailed's exception.
  if (std::fwrite(text.data(), 1, text.size(), details_.get()) != text.size()) DetailsFailed();
  // The windows before have served: their words are in the report now, and no later window needs
  // them (the t-test knows their places from their numbers).
  if (windows.size() > 1) {
    const auto gone = static_cast<std::ptrdiff_t>(windows.size() - 1);
    windows.erase(windows.begin(), windows.begin() + gone);
    let_go += gone;
  }
}

// Records where this run's detail lines begin in the details file.
void TMovingWindow::RunStarted(int32_t run) {
  if (details_ != nullptr) run_spans_.at(static_cast<size_t>(run)).first = std::ftell(details_.get());
}

void TMovingWindow::DetailsFailed() const {
  // errno is taken before anything else can change it.
  const std::string cause = ErrnoText(errno);
  if (details_path_.empty()) throw Error("moving windows: cannot write the report to a temporary file: " + cause);
  throw FileError(details_path_.string(), "cannot write the report's temporary file: " + cause);
}

// Closes a run. Its counts are dropped, the details file is flushed and the run's end offset
// recorded, and the last window's word lists are released. The window itself stays, as the report
// counts runs by Windows.
void TMovingWindow::RunEnded(int32_t run) {
  // The run's counts are not needed again.
  filling_.at(static_cast<size_t>(run)) = Filling{};
  if (details_ == nullptr) return;
  // A full disk shows here at the latest, naming the file.
  if (std::fflush(details_.get()) != 0) DetailsFailed();
  run_spans_.at(static_cast<size_t>(run)).second = std::ftell(details_.get());
  auto& windows = PlotDataHolder_->Windows.at(static_cast<size_t>(run));
  if (!windows.empty()) {
    // Swapping with an empty vector gives back the memory, which clear() would keep.
    std::vector<std::pair<uint32_t, int32_t>>().swap(windows.back().wordnums);
    std::vector<uint32_t>().swap(windows.back().overlap_wordnumbers);
  }
}

void TMovingWindow::SaveToFiles(const std::filesystem::path& plot_file, const std::filesystem::path& text_file,
                                const std::filesystem::path& svg_file, RunContext* run) const {
  // The plot data, the text report and, if named, the SVG are each written through their own
  // callback, and all are saved by one SaveFilesTogether call.
  std::vector<FileToSave> files;
  files.push_back({plot_file, [this](ByteWriter& w) { PlotDataHolder_->SavePlotDataToStream(w); }});
  files.push_back({text_file, [this, &text_file, run](ByteWriter& w) {
                     // UTF-16 little-endian with a byte-order mark, lines ended by CR LF.
                     w.Put<uint8_t>(0xFF);
                     w.Put<uint8_t>(0xFE);
                     size_t lines = 0;
                     std::u16string units;
                     ReportLinesTo([&](const std::string& line) {
                       // A report of millions of lines: a stop at once ends it before it is put in place.
                       if ((++lines & 0xFFF) == 0 && run != nullptr) {
                         run->Yield();
                         if (run->PanicState() >= 3) throw Error(text_file.string() + ": stopped while writing the report");
                       }
                       PutUtf16Line(w, line, units);
                     });
                   }});
  if (!svg_file.empty()) {
    files.push_back({svg_file, [this](ByteWriter& w) {
                       const std::string svg = MovingWindowSvg(*PlotDataHolder_);
                       w.PutBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()));
                     }});
  }
  // The run's cancel state goes to the save only when a run is given.
  SaveFilesTogether(files, run != nullptr ? &run->cancel() : nullptr);
}

// --- the plot ---

std::string MovingWindowSvg(const TMovingWindowPlotDataHolder& d) {
  // Draws each run's overlap values against the token where the later window of each pair starts;
  // sections appear as markers at their token indices.
  svg::Plot p;
  p.title = fmt::format("Moving windows: {} tokens a window, {} runs, {} tokens", Thousands(d.window_size),
                        d.PlannedRuns, Thousands(d.Total_Tokens));
  p.x_label = "token (start of the later window of each pair)";
  p.y_label = "Dice overlap with the previous window";
  p.y_min = 0;
  p.y_max = 1;
  p.x_min = 0;
  p.x_max = std::max(1, d.Total_Tokens);
  const int64_t S = std::max(1, d.window_size);
  // Runs start step tokens apart, the window size divided by the number of runs, so their points
  // interleave.
  const int64_t step = S / std::max(1, d.PlannedRuns);
  for (size_t r = 0; r < d.OverlapValues.size(); ++r) {
    svg::Series s;
    s.name = fmt::format("run {}", r + 1);
    // Slot i holds the value of window i + 1, which starts (i + 1) windows after the run's first.
    for (size_t i = 0; i < d.OverlapValues[r].size(); ++i) {
      // E.g. windows of 1000 and 4 runs give a step of 250, so run 2 (r = 1), slot 0, is plotted
      // at 250 + 1000 = 1250.
      const double x = static_cast<double>(static_cast<int64_t>(r) * step + static_cast<int64_t>(i + 1) * S);
      s.points.push_back({x, d.OverlapValues[r][i]});
    }
    p.series.push_back(std::move(s));
  }
  for (const auto& [name, at] : d.Sections_Info) p.markers.push_back({static_cast<double>(at), ToUtf8(name)});
  return svg::Render(p);
}

}  // namespace orvel
