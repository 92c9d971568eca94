/*
 * Slides fixed-size token windows over an index's running text in several staggered runs, counts
 * each window's word types, and scores each window against the one before by the Dice coefficient.
 * ComputeMovingWindow drives the walk. Each token goes to AddANumber. A full window is filtered,
 * settled and compared, gets its words and sections recorded, and the next window opens. After
 * each run ComputeMeanAndSD summarizes it, and after all runs ComputeTTest splits the values into
 * those near a section start and the rest. TMovingWindow keeps per-run filling counts and a pool
 * of lowered words, while TMovingWindowPlotDataHolder holds the windows and per-run overlap values
 * that the plot and summaries read.
 */
#include "index/moving_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "index/index_handler.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/runtime.h"

namespace orvel {

namespace {

// Mean and sample standard deviation (divisor n - 1; 0 for fewer than two values).
std::pair<float, float> MeanAndSD(std::span<const float> v) {
  // An empty span gives (0, 0) and one value gives its own mean with SD 0. For {1, 2, 3}: mean 2,
  // squared deviations sum to 2, SD = sqrt(2 / 2) = 1.
  if (v.empty()) return {0.0f, 0.0f};
  double sum = 0;
  for (float x : v) sum += x;
  const double mean = sum / static_cast<double>(v.size());
  if (v.size() < 2) return {static_cast<float>(mean), 0.0f};
  double sq = 0;
  for (float x : v) sq += (x - mean) * (x - mean);
  return {static_cast<float>(mean), static_cast<float>(std::sqrt(sq / static_cast<double>(v.size() - 1)))};
}

// Twice the shared types over the sum of both type counts.
float Dice_Coefficient(size_t overlap, size_t a, size_t b) {
  // Two empty type sets give 0 instead of a division by zero. Example: 3 shared types between
  // windows of 5 and 7 types give 2 x 3 / 12 = 0.5.
  if (a + b == 0) return 0.0f;
  return static_cast<float>(2.0 * static_cast<double>(overlap) / static_cast<double>(a + b));
}

}  // namespace

// --- the plot data ---

TMovingWindowPlotDataHolder::TMovingWindowPlotDataHolder(int32_t window_size_, int32_t planned_runs)
    : PlannedRuns(planned_runs), window_size(window_size_) {
  const auto n = static_cast<size_t>(std::max(0, planned_runs));
  Windows.resize(n);
  OverlapValues.resize(n);
  OverlapSD.assign(n, 0.0f);
  OverlapMean.assign(n, 0.0f);
  // Max starts at -1 and min at 2, outside the 0..1 range of Dice values, so the first value a run
  // records replaces both; a run with no comparison keeps them.
  OverlapMax.assign(n, -1.0f);
  OverlapMin.assign(n, 2.0f);
}

// Each new window also gets an overlap slot, so a run holds as many slots as windows; .at() throws
// std::out_of_range for a run outside the planned count.
void TMovingWindowPlotDataHolder::AddAWindow(int64_t start, int32_t run) {
  TMovingWindowRec w;
  w.Window_started = start;
  Windows.at(static_cast<size_t>(run)).push_back(std::move(w));
  OverlapValues.at(static_cast<size_t>(run)).push_back(0.0f);
}

// Windows is left out; the vectors compare element by element and the float fields by exact
// equality.
bool TMovingWindowPlotDataHolder::SamePlotData(const TMovingWindowPlotDataHolder& o) const {
  return std::tie(PlannedRuns, window_size, Total_Tokens, mean_section_near_overlaps, mean_section_far_overlaps,
                  sd_section_near_overlaps, sd_section_far_overlaps, OverlapSD, OverlapMean, OverlapMax, OverlapMin,
                  OverlapValues, Sections_Info) ==
         std::tie(o.PlannedRuns, o.window_size, o.Total_Tokens, o.mean_section_near_overlaps,
                  o.mean_section_far_overlaps, o.sd_section_near_overlaps, o.sd_section_far_overlaps, o.OverlapSD,
                  o.OverlapMean, o.OverlapMax, o.OverlapMin, o.OverlapValues, o.Sections_Info);
}

// --- the windows ---

TMovingWindow::TMovingWindow(int32_t window_size, WordFunction word, int32_t planned_runs, uint32_t lcid)
    : PlotDataHolder_(std::make_unique<TMovingWindowPlotDataHolder>(window_size, planned_runs)),
      fGetAWordAsString(std::move(word)),
      fWindowSize(window_size),
      lcid_(lcid),
      filling_(static_cast<size_t>(std::max(0, planned_runs))),
      let_go_(static_cast<size_t>(std::max(0, planned_runs)), 0) {}

// Throws instead of returning a reference into an empty run, so callers touching the last window
// need AddANewWindow first; the message numbers runs from 1.
TMovingWindowRec& TMovingWindow::LastWindow(int32_t run) {
  auto& windows = PlotDataHolder_->Windows.at(static_cast<size_t>(run));
  if (windows.empty()) throw Error(fmt::format("moving windows: run {} has no window", run + 1));
  return windows.back();
}

void TMovingWindow::SetTotalTokens(int64_t n) {
  // The plot data keeps the count in 32 bits, so counts above INT32_MAX are refused; the full
  // 64-bit count stays in total_tokens_ for ComputeTTest.
  if (n < 0 || n > INT32_MAX) throw Error(fmt::format("moving windows: {} tokens do not fit the plot data", n));
  PlotDataHolder_->Total_Tokens = static_cast<int32_t>(n);
  total_tokens_ = n;
}

const TMovingWindowRec* TMovingWindow::HeldWindow(int32_t run, int64_t k) const {
  const auto& windows = PlotDataHolder_->Windows.at(static_cast<size_t>(run));
  // k counts every window of the run, while the vector holds only those after the let-go ones:
  // with 5 let go, window 6 is local slot 1. A let-go or not yet made window gives nullptr.
  const int64_t local = k - let_go_.at(static_cast<size_t>(run));
  if (local < 0 || local >= static_cast<int64_t>(windows.size())) return nullptr;
  return &windows[static_cast<size_t>(local)];
}

void TMovingWindow::AddANewWindow(int64_t start, int32_t run) {
  PlotDataHolder_->AddAWindow(start, run);
  auto& f = filling_.at(static_cast<size_t>(run));
  // Zeroes only the types counted since the last settle, not the whole count array; after a Settle
  // the list is already empty.
  for (uint32_t t : f.types) f.count[t] = 0;
  f.types.clear();
}

void TMovingWindow::AddANumber(uint32_t type, int32_t run) {
  auto& f = filling_.at(static_cast<size_t>(run));
  // Grows to at least type + 1 and at least double the size: size 4 and type 10 give 11, size 8
  // and type 10 give 16.
  if (type >= f.count.size()) f.count.resize(std::max<size_t>(size_t{type} + 1, f.count.size() * 2), 0);
  if (f.count[type]++ == 0) f.types.push_back(type);
}

void TMovingWindow::Settle(int32_t run) {
  auto& f = filling_.at(static_cast<size_t>(run));
  // Only the first call after a window's tokens does work, since it empties types, so both filters
  // and the overlap step can call Settle.
  if (f.types.empty()) return;
  auto& nums = LastWindow(run).wordnums;
  nums.reserve(nums.size() + f.types.size());
  for (uint32_t t : f.types) {
    nums.emplace_back(t, f.count[t]);
    f.count[t] = 0;
  }
  // Keeps wordnums ordered on type, which the merge in ComputeOverlapCoefficientWithPrevious and
  // the binary search in WindowHasType rely on.
  std::sort(nums.begin(), nums.end());
  f.types.clear();
}

void TMovingWindow::FilterLowFreqItems(int32_t minimum, int32_t run) {
  Settle(run);
  // Frequencies are complete after Settle; a type seen fewer than minimum times leaves the window,
  // and with minimum 1 nothing is removed.
  std::erase_if(LastWindow(run).wordnums, [&](const auto& p) { return p.second < minimum; });
}

void TMovingWindow::FilterGrammarItems(int32_t run, std::span<const uint32_t> types) {
  Settle(run);
  if (types.empty()) return;
  // binary_search needs types sorted; ComputeMovingWindow sorts and deduplicates its excluded list
  // for this.
  std::erase_if(LastWindow(run).wordnums,
                [&](const auto& p) { return std::binary_search(types.begin(), types.end(), p.first); });
}

void TMovingWindow::ComputeOverlapCoefficientWithPrevious(int32_t run, bool is_last) {
  Settle(run);
  auto& windows = PlotDataHolder_->Windows.at(static_cast<size_t>(run));
  if (windows.size() < 2) return;
  TMovingWindowRec& cur = windows[windows.size() - 1];
  const TMovingWindowRec& prev = windows[windows.size() - 2];
  // The window's number in its run (windows let go before it count).
  const size_t k = static_cast<size_t>(let_go_.at(static_cast<size_t>(run))) + windows.size() - 1;
  // Both lists are sorted on type, so one merge walk finds the shared types in ascending order,
  // the order IsOverlapWord searches in.
  cur.overlap_wordnumbers.clear();
  auto a = cur.wordnums.begin();
  auto b = prev.wordnums.begin();
  while (a != cur.wordnums.end() && b != prev.wordnums.end()) {
    if (a->first < b->first) ++a;
    else if (b->first < a->first) ++b;
    else {
      cur.overlap_wordnumbers.push_back(a->first);
      ++a;
      ++b;
    }
  }
  auto& values = PlotDataHolder_->OverlapValues.at(static_cast<size_t>(run));
  // Sizes are type counts after filtering, not token counts, so frequencies do not weigh the
  // score.
  float dice = Dice_Coefficient(cur.overlap_wordnumbers.size(), cur.wordnums.size(), prev.wordnums.size());
  // A short last window that shares nothing says little: it takes its predecessor's value.
  if (is_last && dice == 0.0f && k >= 2) dice = values.at(k - 2);
  // Window k's comparison with window k - 1 goes in slot k - 1: with windows 0..4, four values
  // fill slots 0..3 and slot 4 stays unused until ComputeMeanAndSD drops it.
  values.at(k - 1) = dice;
  float& mx = PlotDataHolder_->OverlapMax.at(static_cast<size_t>(run));
  float& mn = PlotDataHolder_->OverlapMin.at(static_cast<size_t>(run));
  mx = std::max(mx, dice);
  mn = std::min(mn, dice);
}

void TMovingWindow::DeclareWindowEndInfo(int32_t run, int64_t end, std::u16string closing_words,
                                         std::u16string starting_words, std::u16string sections) {
  TMovingWindowRec& w = LastWindow(run);
  w.window_ended = end;
  w.sections = std::move(sections);
  w.first_few_words = std::move(starting_words);
  w.last_few_words = std::move(closing_words);
}

void TMovingWindow::DropEmptyLastWindow(int32_t run) {
  auto& windows = PlotDataHolder_->Windows.at(static_cast<size_t>(run));
  // Drops only a window that was never ended and has no pending counts, the one opened after a
  // run's final full window; its overlap slot goes too, keeping slots and windows in step.
  if (windows.empty() || windows.back().window_ended >= 0 || !filling_.at(static_cast<size_t>(run)).types.empty())
    return;
  windows.pop_back();
  PlotDataHolder_->OverlapValues.at(static_cast<size_t>(run)).pop_back();
}

void TMovingWindow::ComputeMeanAndSD(int32_t run) {
  auto& values = PlotDataHolder_->OverlapValues.at(static_cast<size_t>(run));
  // The last slot would belong to a window after the last one: it has no value.
  if (!values.empty()) values.pop_back();
  // For windows 0..4 this leaves the four comparison values; a single window leaves none, giving
  // mean and SD 0.
  const auto [mean, sd] = MeanAndSD(values);
  PlotDataHolder_->OverlapMean.at(static_cast<size_t>(run)) = mean;
  PlotDataHolder_->OverlapSD.at(static_cast<size_t>(run)) = sd;
}

void TMovingWindow::ComputeTTest() {
  TMovingWindowPlotDataHolder& d = *PlotDataHolder_;
  // A tenth of the window size, rounded down: with 1000-token windows a window is near a section
  // when its start or end lies within 100 tokens of a section position.
  const int64_t limit = d.window_size / 10;
  // Window i of run r starts at r x (size / runs) + i x size and ends a window later, the last at
  // the last token: the windows' places are known without keeping them.
  const int64_t size = std::max(1, d.window_size);
  // The stagger matches ComputeMovingWindow: size 1000 and 4 runs give step 250, so window 2 of
  // run 1 starts at 250 + 2000 = 2250 and ends at 3249, or at the last token if that comes first.
  const int64_t step = size / std::max(1, d.PlannedRuns);
  const auto is_near = [&](size_t r, size_t i) {
    const int64_t start = static_cast<int64_t>(r) * step + static_cast<int64_t>(i) * size;
    const int64_t end = std::min(start + size - 1, std::max<int64_t>(0, total_tokens_ - 1));
    for (const auto& s : d.Sections_Info) {
      const int64_t p = s.second;
      if (std::min(std::llabs(end - p), std::llabs(start - p)) <= limit) return true;
    }
    return false;
  };
  // Mean and sample standard deviation of the values near a section and of the others, in two
  // passes over the values (as MeanAndSD takes them, in the same order).
  struct Side {
    double sum = 0, sq = 0, mean = 0;
    size_t n = 0;
  } sides[2];
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t r = 0; r < d.OverlapValues.size(); ++r) {
      const auto& values = d.OverlapValues[r];
      const auto windows = static_cast<size_t>(let_go_.at(r)) + d.Windows[r].size();
      for (size_t i = 0; i < values.size() && i < windows; ++i) {
        // Side 0 collects values near a section, side 1 the rest.
        Side& side = sides[is_near(r, i) ? 0 : 1];
        if (pass == 0) {
          side.sum += values[i];
          ++side.n;
        } else {
          side.sq += (values[i] - side.mean) * (values[i] - side.mean);
        }
      }
    }
    if (pass == 0)
      for (Side& side : sides) side.mean = side.n > 0 ? side.sum / static_cast<double>(side.n) : 0;
  }
  // The same rules as MeanAndSD: no values give (0, 0), one gives SD 0, more use divisor n - 1.
  const auto result = [](const Side& side) -> std::pair<float, float> {
    if (side.n == 0) return {0.0f, 0.0f};
    if (side.n < 2) return {static_cast<float>(side.mean), 0.0f};
    return {static_cast<float>(side.mean), static_cast<float>(std::sqrt(side.sq / static_cast<double>(side.n - 1)))};
  };
  std::tie(d.mean_section_near_overlaps, d.sd_section_near_overlaps) = result(sides[0]);
  std::tie(d.mean_section_far_overlaps, d.sd_section_far_overlaps) = result(sides[1]);
}

void TMovingWindow::TryToAddSection(const std::u16string& name, int64_t token_index) {
  auto& info = PlotDataHolder_->Sections_Info;
  if (std::any_of(info.begin(), info.end(), [&](const auto& s) { return s.first == name; })) return;
  // The index is clamped into 0..INT32_MAX to fit the 32-bit field of the plot data; a name met
  // again keeps its first position.
  info.emplace_back(name, static_cast<int32_t>(std::clamp<int64_t>(token_index, 0, INT32_MAX)));
}

bool TMovingWindow::IsOverlapWord(int32_t window, int32_t run, uint32_t type) const {
  if (window < 0) return false;
  const TMovingWindowRec* w = HeldWindow(run, window);
  if (w == nullptr) return false;
  const auto& o = w->overlap_wordnumbers;
  return std::binary_search(o.begin(), o.end(), type);
}

bool TMovingWindow::WindowHasType(uint32_t type, int32_t window, int32_t run) const {
  if (window < 0) return false;
  const TMovingWindowRec* w = HeldWindow(run, window);
  if (w == nullptr) return false;
  const auto& nums = w->wordnums;
  // The comparator looks at types only, so the probe's frequency of 0 matches any frequency of the
  // type.
  return std::binary_search(nums.begin(), nums.end(), std::pair<uint32_t, int32_t>{type, 0},
                            [](const auto& a, const auto& b) { return a.first < b.first; });
}

uint32_t TMovingWindow::WordPlace(uint32_t type) const {
  if (word_place_.empty() && type_count_ > 0) {
    // Every type lowered once, then ordered by its lowered word (UTF-8 bytes).
    std::vector<std::pair<std::string_view, uint32_t>> order;
    // Every type is lowered before any view is taken because lowering grows lower_pool_ and would
    // leave earlier views dangling; the second loop then only reads.
    for (uint32_t t = 0; t < type_count_; ++t) LowerWordUtf8(t);
    order.reserve(type_count_);
    for (uint32_t t = 0; t < type_count_; ++t) order.emplace_back(LowerWordUtf8(t), t);
    std::sort(order.begin(), order.end());
    word_place_.assign(type_count_, 0);
    uint32_t place = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      // Equal words sit next to each other after sorting, so the place rises only when the word
      // changes: words a, a, b get places 0, 0, 1.
      if (i > 0 && order[i].first != order[i - 1].first) ++place;
      word_place_[order[i].second] = place;
    }
  }
  // Types at or beyond the count place after all others.
  return type < word_place_.size() ? word_place_[type] : UINT32_MAX;
}

std::u16string TMovingWindow::LowerWord(uint32_t type) const { return FromUtf8(LowerWordUtf8(type)); }

std::string_view TMovingWindow::LowerWordUtf8(uint32_t type) const {
  // A 0 entry means not yet lowered, which is why offsets are stored plus one.
  if (type >= lower_at_.size()) lower_at_.resize(std::max<size_t>(size_t{type} + 1, lower_at_.size() * 2), 0);
  if (lower_at_[type] == 0) {
    const std::string word = ToUtf8(LowerCased(fGetAWordAsString(type), lcid_));
    lower_at_[type] = lower_pool_.size() + 1;
    const auto n = static_cast<uint32_t>(word.size());
    // The length's bytes go first in the machine's byte order: a 3-byte word first in the pool
    // sits at offset 0 with lower_at_ 1, and the next entry starts at offset 7.
    lower_pool_.append(reinterpret_cast<const char*>(&n), sizeof n);
    lower_pool_ += word;
  }
  const size_t at = lower_at_[type] - 1;
  uint32_t n = 0;
  std::memcpy(&n, lower_pool_.data() + at, sizeof n);
  return std::string_view(lower_pool_).substr(at + sizeof n, n);
}

// --- the walk over the index ---

std::unique_ptr<TMovingWindow> ComputeMovingWindow(TIndexHandler& index, const TMovingWindowRequest& rq) {
  const int64_t T = index.TotalTokensInIndex();
  const int32_t S = rq.window_size;
  const int32_t R = rq.runs;
  const std::string name = index.Base().string();
  // Settings are checked before any work: R > S would make the stagger S / R zero, and S > T would
  // leave no full window.
  if (S < 1) throw SettingError(fmt::format("the window size must be at least 1 token, not {}", S));
  if (R < 1) throw SettingError(fmt::format("the number of runs must be at least 1, not {}", R));
  if (R > S) {
    throw SettingError(fmt::format("{} runs need windows of at least {} tokens (each run starts window size / runs "
                                   "tokens after the one before), not {}",
                                   R, R, S));
  }
  if (S > T) {
    throw Error(fmt::format("{}: a window of {} tokens is larger than the index, which holds {} tokens", name, S, T));
  }

  const auto& types = index.AllTypes();
  // Every type, whatever the minimum load frequency: windows count the rare ones too.
  auto word = [&types](uint32_t t) -> std::u16string {
    // Type numbers without an entry read as "?" instead of throwing.
    return t < types.size() ? types[t].w : std::u16string(u"?");
  };
  auto mw = std::make_unique<TMovingWindow>(S, word, R, index.TextSettings().lcid);
  mw->SetTotalTokens(T);
  mw->SetTypeCount(static_cast<uint32_t>(types.size()));
  if (rq.stream_details) mw->StreamDetails(rq.temp_folder);

  // Section starts ordered by text, then position. A token belongs to the last start at or before
  // it in its own text: positions begin again with each text.
  struct Section {
    int32_t file;
    int64_t position;
    const std::u16string* name;
  };
  std::vector<Section> sections;
  for (const auto& s : index.SectionStarts()) sections.push_back({s.file_number, s.position, &s.text});
  // stable_sort keeps the index's order among starts at the same file and position, so upper_bound
  // lands after all of them and the last one listed wins.
  std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
    return std::tie(a.file, a.position) < std::tie(b.file, b.position);
  });
  auto section_of = [&](const TTokensFileRec& rec) -> int64_t {
    auto it = std::upper_bound(sections.begin(), sections.end(), std::pair<int32_t, int64_t>{rec.file_number,
                                                                                              rec.file_byte_position},
                               [](const std::pair<int32_t, int64_t>& v, const Section& s) {
                                 return std::tie(v.first, v.second) < std::tie(s.file, s.position);
                               });
    // With no start at or before the token, or with the nearest one in an earlier file, the result
    // is -1 and the token lies in no section.
    if (it == sections.begin()) return -1;
    --it;
    if (it->file != rec.file_number) return -1;
    return it - sections.begin();
  };

  std::vector<uint32_t> excluded;
  for (const auto& w : rq.excluded_words) {
    const int64_t n = index.WordNumberFromWord(w);
    if (n >= 0) excluded.push_back(static_cast<uint32_t>(n));
  }
  std::sort(excluded.begin(), excluded.end());
  // Sorted and unique for FilterGrammarItems' binary search; words the index does not know are
  // skipped.
  excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());

  auto words_between = [&](int64_t from, int64_t to) {
    std::u16string out;
    for (int64_t i = std::max<int64_t>(0, from); i <= to && i < T; ++i) {
      if (!out.empty()) out += u' ';
      out += mw->LowerWord(index.IndexTokenRecFromN(i).Type());
    }
    return out;
  };

  int64_t last_section = -1;
  std::u16string section_text;
  auto end_window = [&](int32_t r, int64_t b, int64_t e, bool last) {
    // Filtering comes before the comparison, so excluded and rare types neither count toward the
    // Dice value nor appear in overlap lists.
    mw->FilterLowFreqItems(rq.min_frequency, r);
    mw->FilterGrammarItems(r, excluded);
    mw->ComputeOverlapCoefficientWithPrevious(r, last);
    last_section = -1;  // the next window names its sections afresh
    // At most eleven tokens at each end, both ends inclusive: a window over 0..999 shows tokens
    // 0..10 and 989..999.
    std::u16string starting = words_between(b, std::min(b + 10, e));
    std::u16string closing = words_between(std::max<int64_t>(0, e - 10), e);
    mw->DeclareWindowEndInfo(r, e, std::move(closing), std::move(starting), std::move(section_text));
    mw->WindowEnded(r);
    // A moved-from string is valid but unspecified, so it is cleared before the next window
    // appends to it.
    section_text.clear();
  };

  for (int32_t r = 0; r < R; ++r) {
    // S 1000 and R 4 give starts 0, 250, 500, 750; tokens before a run's start belong to no window
    // of that run.
    const int64_t c = static_cast<int64_t>(r) * (S / R);
    int64_t start = c;
    mw->RunStarted(r);
    mw->AddANewWindow(c, r);
    last_section = -1;
    section_text.clear();
    int64_t n = 0;
    for (int64_t w = c; w < T; ++w) {
      const TTokensFileRec rec = index.IndexTokenRecFromN(w);
      if (!sections.empty()) {
        const int64_t k = section_of(rec);
        // A name is appended when a token's section differs from the previous token's; a token in
        // no section sets last_section to -1, so re-entering the same section names it again.
        if (k >= 0 && k != last_section) {
          const std::u16string& sname = *sections[static_cast<size_t>(k)].name;
          // Only run 0 records positions, so each name keeps the token index where the walk from
          // token 0 first met it.
          if (r == 0) mw->TryToAddSection(sname, w);
          if (!section_text.empty()) section_text += u'-';
          section_text += sname;
        }
        last_section = k;
      }
      // Every 65536 tokens the walk yields and checks for a stop, throwing when one is set.
      if ((w & 0xFFFF) == 0) {
        index.Run().Yield();
        if (index.Run().PanicState() >= 1) throw Error(fmt::format("{}: the moving-window run was stopped", name));
      }
      mw->AddANumber(rec.Type(), r);
      // The S-th token of the open window closes it at w, and the next window starts at w + 1.
      if (++n == S) {
        end_window(r, start, w, false);
        start = w + 1;
        mw->AddANewWindow(start, r);
        n = 0;
      }
    }
    // A part-filled window ends at the last token and is marked last for the Dice fallback;
    // otherwise the window opened after the final full one is empty and dropped.
    if (n > 0) end_window(r, start, T - 1, true);
    else mw->DropEmptyLastWindow(r);
    mw->ComputeMeanAndSD(r);
    mw->RunEnded(r);
  }
  mw->ComputeTTest();
  return mw;
}

TMovingWindowFNamesRec MovingWindowFileNames(const std::filesystem::path& out_base) {
  // For an out base "out/a" the files are out/a_moving_window.txt, .plotdata and .svg, returned in
  // text, plot, SVG order.
  const std::string base = out_base.string() + "_moving_window";
  return {base + ".txt", base + ".plotdata", base + ".svg"};
}

std::vector<TMovingWindowRunSummary> MovingWindowRunSummaries(const TMovingWindowPlotDataHolder& d) {
  std::vector<TMovingWindowRunSummary> rows;
  const int64_t step = d.window_size / std::max(1, d.PlannedRuns);
  for (size_t r = 0; r < static_cast<size_t>(std::max(0, d.PlannedRuns)); ++r) {
    TMovingWindowRunSummary s;
    s.run = static_cast<int64_t>(r + 1);
    s.first_start = static_cast<int64_t>(r) * step;
    // Each per-run field is read only when present, so shorter arrays still give one row per
    // planned run, with zeros for what is missing.
    if (r < d.OverlapValues.size()) s.overlaps = static_cast<int64_t>(d.OverlapValues[r].size());
    if (r < d.OverlapMean.size()) s.mean = d.OverlapMean[r];
    if (r < d.OverlapSD.size()) s.sd = d.OverlapSD[r];
    if (r < d.OverlapMin.size()) s.min = d.OverlapMin[r];
    if (r < d.OverlapMax.size()) s.max = d.OverlapMax[r];
    rows.push_back(s);
  }
  return rows;
}

int64_t EstimateMovingWindowReportBytes(TIndexHandler& index, const TMovingWindowRequest& rq) {
  const int64_t T = index.TotalTokensInIndex();
  const int64_t S = std::clamp<int64_t>(rq.window_size, 1, std::max<int64_t>(1, T));
  if (T <= 0 || rq.runs < 1) return 0;
  const auto& types = index.AllTypes();
  std::vector<uint32_t> seen;
  seen.reserve(static_cast<size_t>(std::min<int64_t>(S, 1 << 20)));
  // Only the first window is sampled, capped at 2^20 tokens, and its distinct types stand for
  // every window.
  for (int64_t i = 0; i < S && i < (int64_t{1} << 20); ++i) seen.push_back(index.IndexTokenRecFromN(i).Type());
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  int64_t chars = 0;
  for (uint32_t t : seen) chars += static_cast<int64_t>(t < types.size() ? types[t].w.size() : 1) + 5;  // "word(12),"
  const int64_t sampled = std::min<int64_t>(S, int64_t{1} << 20);
  // Per window: its distinct words as in the sample, scaled to the whole window; plus its head lines.
  const double per_window = static_cast<double>(chars) * static_cast<double>(S) / static_cast<double>(sampled) + 200;
  // T / S + 1 windows per run covers the part-filled last one; the factor 2 turns characters into
  // UTF-16 bytes. Example: T 10000, S 1000, 4 runs and 300 sampled types of 5 letters give chars
  // 3000, 3200 per window, 44 windows and 281600 bytes.
  const double windows = static_cast<double>(rq.runs) * (static_cast<double>(T) / static_cast<double>(S) + 1);
  return static_cast<int64_t>(per_window * windows * 2);
}

}  // namespace orvel
