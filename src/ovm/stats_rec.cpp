/*
 * Implements the statistics record of one text: count, mean and deviation triples that can be
 * updated one value at a time and merged, the mean and deviation of word lengths taken from a
 * length histogram, and the fixed 360-byte image the record is stored as. WriteImage and ReadImage
 * walk the fields in the same order and at the same offsets, so a field added or moved must change
 * both. ReadImage then hands the record to CheckValues, which refuses negative counts and negative
 * or non-finite reals. A triple keeps its spread in m2 only in memory: the image stores count,
 * mean and deviation, and GetTriple rebuilds m2 from the deviation. The remaining functions
 * convert between Julian day numbers, Unix time, calendar dates and the date texts of a date list.
 */
#include "ovm/stats_rec.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/errors.h"

namespace orvel {

// m2 grows by (x - old mean)^2 * n/(n+1) before the mean moves, which keeps it the sum of squared
// deviations from the new mean. Example: adding 4 to an empty triple leaves m2 at 0 and the mean
// at 4; adding 6 then gives m2 2, mean 5 and count 2, and Finalise makes the deviation sqrt(2) ≈
// 1.414.
void TStatsTriple::Add(double x) {
  // The negated comparison also drops NaN, not only zero and negative values.
  if (!(x > 0)) return;
  const double n = static_cast<double>(count);
  const double n1 = n + 1;
  m2 += (x - mean) * (x - mean) * n / n1;
  mean = (n * mean + x) / n1;
  ++count;
}

void TStatsTriple::Finalise() {
  deviation = count > 1 ? std::sqrt(m2 / static_cast<double>(count - 1)) : 0.0;
}

// Works from the inputs' deviations, not their m2, so both must have been finalised or read from
// an image first. Example: (2, 5, 1.414) and (1, 8, 0) give n 3, mean 6, M = 2 + 0 + 2·1·9/3 = 8
// and deviation 2, the same as for the values 4, 6 and 8.
TStatsTriple MergedTextStats(const TStatsTriple& a, const TStatsTriple& b) {
  // An empty side returns the other side unchanged, its m2 included.
  if (a.count <= 0) return b;
  if (b.count <= 0) return a;
  TStatsTriple r;
  const double n1 = static_cast<double>(a.count), n2 = static_cast<double>(b.count);
  const double n = n1 + n2;
  r.count = a.count + b.count;
  r.mean = (n1 * a.mean + n2 * b.mean) / n;
  const double d = a.mean - b.mean;
  r.m2 = (n1 - 1) * a.deviation * a.deviation + (n2 - 1) * b.deviation * b.deviation + n1 * n2 * d * d / n;
  r.Finalise();
  return r;
}

TStatsTriple& TOne_text_stats_rec::SegmentTriple(Segment s) {
  switch (s) {
    case Segment::Sentences: return sentences;
    case Segment::Paragraphs: return paragraphs;
    case Segment::Headings: return headings;
    // Sections, and any value outside the four kinds, select the sections triple.
    case Segment::Sections: break;
  }
  return sections;
}

const TStatsTriple& TOne_text_stats_rec::SegmentTriple(Segment s) const {
  // Reuses the non-const overload, which only returns a reference and modifies nothing.
  return const_cast<TOne_text_stats_rec*>(this)->SegmentTriple(s);
}

void TOne_text_stats_rec::FinaliseDeviations() {
  sentences.Finalise();
  paragraphs.Finalise();
  headings.Finalise();
  sections.Finalise();
  sttr.Finalise();
}

void TOne_text_stats_rec::WordLengthMeanAndDeviation(double& mean, double& deviation) const {
  double n = 0, sum = 0;
  // Index 0 is skipped, so lengths run from 1 to kMaxCountedWordLength.
  for (int i = 1; i <= kMaxCountedWordLength; ++i) {
    n += static_cast<double>(word_lengths[i]);
    sum += static_cast<double>(word_lengths[i]) * i;
  }
  mean = n >= 1 ? sum / n : 0;
  deviation = 0;
  // Sample deviation (divided by n - 1), computed only with two or more words. With one word each
  // of lengths 2 and 4, the mean is 3 and the deviation is sqrt(2/1) ≈ 1.414.
  if (n > 1) {
    double sq = 0;
    for (int i = 1; i <= kMaxCountedWordLength; ++i) {
      sq += static_cast<double>(word_lengths[i]) * (mean - i) * (mean - i);
    }
    if (sq > 0) deviation = std::sqrt(sq / (n - 1));
  }
}

namespace {

// Narrows a 64-bit in-memory count to its 32-bit image field, throwing rather than letting the
// value wrap.
int32_t Fit32(int64_t v, const char* field) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw Error(fmt::format("statistics record: {} = {} does not fit its 32-bit field", field, v));
  }
  return static_cast<int32_t>(v);
}

void PutTriple(ByteWriter& w, const TStatsTriple& t, const char* field) {
  w.Put<int32_t>(Fit32(t.count, field));
  w.Put<float>(static_cast<float>(t.mean));
  w.Put<float>(static_cast<float>(t.deviation));
}

TStatsTriple GetTriple(ByteReader& r) {
  TStatsTriple t;
  t.count = r.Get<int32_t>();
  t.mean = r.Get<float>();
  t.deviation = r.Get<float>();
  // Restore the spread so that later running updates and merges stay exact.
  t.m2 = t.count > 1 ? t.deviation * t.deviation * static_cast<double>(t.count - 1) : 0;
  return t;
}

}  // namespace

// Field order and offsets must match ReadImage exactly; the trailing numbers give each field's
// byte offset within the image.
void TOne_text_stats_rec::WriteImage(ByteWriter& w) const {
  const size_t start = w.size();
  w.Put<int32_t>(Fit32(tokens_used, "tokens_used"));                  // 0
  w.Put<float>(static_cast<float>(word_length_mean));                  // 4
  w.Put<float>(static_cast<float>(word_length_deviation));             // 8
  PutTriple(w, sentences, "sentences");                                // 12
  PutTriple(w, paragraphs, "paragraphs");                              // 24
  PutTriple(w, headings, "headings");                                  // 36
  PutTriple(w, sections, "sections");                                  // 48
  w.Put<int32_t>(Fit32(tokens_in_text, "tokens_in_text"));             // 60
  w.Put<int32_t>(Fit32(stop_tokens, "stop_tokens"));                   // 64
  w.Put<int32_t>(Fit32(stop_types, "stop_types"));                     // 68
  w.Put<int32_t>(Fit32(numbers_removed, "numbers_removed"));           // 72
  w.Put<int32_t>(Fit32(types, "types"));                               // 76
  w.Put<int32_t>(sttr_basis);                                          // 80
  w.Put<int32_t>(Fit32(sum_of_entries, "sum_of_entries"));             // 84
  w.Put<double>(text_date);                                            // 88
  w.Put<int32_t>(unused_24);                                           // 96
  // file_size is stored unsigned, so its limit is the uint32 range rather than Fit32's.
  if (file_size > std::numeric_limits<uint32_t>::max()) {
    throw Error(fmt::format("statistics record: file_size = {} does not fit its 32-bit field", file_size));
  }
  w.Put<uint32_t>(static_cast<uint32_t>(file_size));                   // 100
  PutTriple(w, sttr, "sttr");                                          // 104
  for (int64_t c : word_lengths) w.Put<int32_t>(Fit32(c, "word_lengths"));  // 116..319
  w.Put<int32_t>(text_number);                                         // 320
  w.Put<int32_t>(folder_index);                                        // 324
  w.Put<int32_t>(centrality[0]);                                       // 328
  w.Put<int32_t>(centrality[1]);                                       // 332
  // The constant is written whatever the record's sentinel field holds.
  w.Put<int32_t>(kStatsSentinel);                                      // 336
  // Pads the reserved tail so every image is exactly kImageSize bytes and the file name that
  // follows starts at a fixed distance.
  w.PutZeros(kImageSize - (w.size() - start));                         // 340..359 reserved
}

TOne_text_stats_rec TOne_text_stats_rec::ReadImage(ByteReader& r) {
  // Checks up front that a whole image is available, so a short record fails before any field is
  // taken.
  r.Need(kImageSize);
  const size_t start = r.pos();
  TOne_text_stats_rec s;
  s.tokens_used = r.Get<int32_t>();
  s.word_length_mean = r.Get<float>();
  s.word_length_deviation = r.Get<float>();
  s.sentences = GetTriple(r);
  s.paragraphs = GetTriple(r);
  s.headings = GetTriple(r);
  s.sections = GetTriple(r);
  s.tokens_in_text = r.Get<int32_t>();
  s.stop_tokens = r.Get<int32_t>();
  s.stop_types = r.Get<int32_t>();
  s.numbers_removed = r.Get<int32_t>();
  s.types = r.Get<int32_t>();
  s.sttr_basis = r.Get<int32_t>();
  s.sum_of_entries = r.Get<int32_t>();
  s.text_date = r.Get<double>();
  s.unused_24 = r.Get<int32_t>();
  s.file_size = r.Get<uint32_t>();
  s.sttr = GetTriple(r);
  for (auto& c : s.word_lengths) c = r.Get<int32_t>();
  s.text_number = r.Get<int32_t>();
  s.folder_index = r.Get<int32_t>();
  s.centrality[0] = r.Get<int32_t>();
  s.centrality[1] = r.Get<int32_t>();
  // The value is read here but not compared with kStatsSentinel.
  s.sentinel = r.Get<int32_t>();
  // Skips the reserved tail, leaving the reader at the file name that follows.
  r.Seek(start + kImageSize);
  // Validation runs after the read so the error can name the record's start offset.
  s.CheckValues(r.what(), start);
  return s;
}

void TOne_text_stats_rec::CheckValues(const std::string& what, size_t offset) const {
  auto refuse = [&](const char* field, double value) {
    throw FileError(what, fmt::format("impossible statistics value {} = {} in the record at offset {}", field,
                                      value, offset));
  };
  auto count = [&](const char* field, int64_t v) {
    if (v < 0) refuse(field, static_cast<double>(v));
  };
  auto real = [&](const char* field, double v) {
    if (!std::isfinite(v) || v < 0) refuse(field, v);
  };
  auto triple = [&](const char* field, const TStatsTriple& t) {
    count(field, t.count);
    real(field, t.mean);
    real(field, t.deviation);
  };
  count("tokens_used", tokens_used);
  real("word_length_mean", word_length_mean);
  real("word_length_deviation", word_length_deviation);
  triple("sentences", sentences);
  triple("paragraphs", paragraphs);
  triple("headings", headings);
  triple("sections", sections);
  count("tokens_in_text", tokens_in_text);
  count("stop_tokens", stop_tokens);
  count("stop_types", stop_types);
  count("numbers_removed", numbers_removed);
  count("types", types);
  // sttr_basis is a signed 32-bit field and is held to the same non-negative rule as the counts.
  count("sttr_basis", sttr_basis);
  count("sum_of_entries", sum_of_entries);
  // The date only has to be finite, so a zero or negative date passes.
  if (!std::isfinite(text_date)) refuse("text_date", text_date);
  triple("sttr", sttr);
  // Every word_lengths slot is checked, slot 0 included.
  for (int64_t c : word_lengths) count("word_lengths", c);
}

// Divides by 86400 seconds per day and adds the Julian day of the Unix epoch, so 0 seconds gives
// 2440587.5, because a Julian day begins at noon.
double JulianFromUnixSeconds(double seconds) { return seconds / 86400.0 + 2440587.5; }

double JulianNow() {
  using namespace std::chrono;
  // Millisecond resolution survives as the fraction of a day.
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return JulianFromUnixSeconds(static_cast<double>(now) / 1000.0);
}

std::string JulianDateText(double julian) {
  // The negated test returns an empty text for 0, negative values and NaN.
  if (!(julian > 0)) return {};
  // Gregorian calendar date of a Julian day number.
  const int64_t z = static_cast<int64_t>(std::floor(julian + 0.5));
  int64_t a = z;
  // Days below this threshold skip the century correction.
  if (z >= 2299161) {
    const int64_t alpha = static_cast<int64_t>(std::floor((static_cast<double>(z) - 1867216.25) / 36524.25));
    a = z + 1 + alpha - alpha / 4;
  }
  const int64_t b = a + 1524;
  const int64_t c = static_cast<int64_t>(std::floor((static_cast<double>(b) - 122.1) / 365.25));
  const int64_t d = static_cast<int64_t>(std::floor(365.25 * static_cast<double>(c)));
  const int64_t e = static_cast<int64_t>(std::floor(static_cast<double>(b - d) / 30.6001));
  const int64_t day = b - d - static_cast<int64_t>(std::floor(30.6001 * static_cast<double>(e)));
  const int64_t month = e < 14 ? e - 1 : e - 13;
  const int64_t year = month > 2 ? c - 4716 : c - 4715;
  // Example: 2440587.5 gives z 2440588, alpha 15, a 2440601, b 2442125, c 6685, d 2441696, e 14,
  // day 1, month 1 and year 1970, so the text is "1970.01.01".
  return fmt::format("{:04}.{:02}.{:02}", year, month, day);
}

std::optional<double> JulianFromDate(int year, int month, int day, int seconds_of_day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Out-of-range parts are rejected before the day-of-month check, so kDays is never indexed
  // outside 0..11.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gains a day in leap years: every fourth year, except century years not divisible by
  // 400.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  if (seconds_of_day < 0 || seconds_of_day >= 86400) return std::nullopt;
  // Days since 1970-01-01 of a civil date (March-based years, so the leap day comes last).
  const int64_t y = month <= 2 ? year - 1 : year;
  // Example: 1970-01-01 gives y 1969, era 4, yoe 369, mp 10, doy 306 and doe 135080, so days =
  // 584388 + 135080 - 719468 = 0, which is Julian day 2440587.5.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return JulianFromUnixSeconds(static_cast<double>(days) * 86400.0 + seconds_of_day);
}

std::optional<double> JulianFromDateText(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  size_t at = 0;
  // A run of `width` digits (exactly), then the value.
  auto number = [&](size_t width, int& out) {
    if (at + width > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < width; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    at += width;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Something must follow the year, so a bare "2024" has no separator and is refused.
  if (!number(4, year) || at >= text.size()) return std::nullopt;
  const char sep = text[at++];
  if (sep != '-' && sep != '.' && sep != '/') return std::nullopt;
  // The separator after the month must repeat the first one, so "2024-03.05" is refused;
  // single-digit parts such as "2024-3-5" fail the exact width.
  if (!number(2, month) || at >= text.size() || text[at++] != sep || !number(2, day)) return std::nullopt;
  if (at < text.size()) {
    // Anything after the day must start a time; seconds are optional, and nothing may follow them.
    if (text[at] != ' ' && text[at] != 'T') return std::nullopt;
    ++at;
    if (!number(2, hour) || at >= text.size() || text[at++] != ':' || !number(2, minute)) return std::nullopt;
    if (at < text.size() && (text[at++] != ':' || !number(2, second))) return std::nullopt;
    if (at != text.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  // An impossible date such as "2024/02/30" passes the digit parse and is refused here;
  // "2024-03-05T14:07" reaches this call with 50820 seconds.
  return JulianFromDate(year, month, day, hour * 3600 + minute * 60 + second);
}

}  // namespace orvel
