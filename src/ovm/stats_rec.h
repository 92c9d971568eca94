#pragma once
// The statistics record of one text (and of a whole run): sizes, counts of words and types,
// segment lengths with their means and deviations, standardised type/token windows and word
// lengths. Stored in list files as a fixed 360-byte image followed by the file name
// (docs/file-formats.md, "Statistics record").
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/binary_stream.h"

namespace orvel {

// Value written into the record's sentinel field just before it is stored ("ORVL").
inline constexpr int32_t kStatsSentinel = 0x4C56524F;

// Longest word length with its own column.
inline constexpr int kMaxCountedWordLength = 50;

// Segment kinds (index into the record's segment triples).
enum class Segment : int { Sentences = 1, Paragraphs = 2, Headings = 3, Sections = 4 };

// A (count, mean, standard deviation) triple with a running update. While values are being
// added, `m2` holds the sum of squared deviations from the mean; `deviation` is refreshed from it
// by Finalise, which may be called any number of times.
struct TStatsTriple {
  int64_t count = 0;
  double mean = 0;
  double deviation = 0;
  double m2 = 0;  // in memory only

  // Adds one value; values <= 0 are ignored (a segment without words is no segment).
  void Add(double x);
  // deviation = sqrt(m2 / (count - 1)) when count > 1, else 0.
  void Finalise();
  bool operator==(const TStatsTriple&) const = default;
};

// The exact triple of the union of two samples given by their triples.
//   n = n1 + n2;  mean = (n1*m1 + n2*m2) / n
//   M = (n1-1)*s1^2 + (n2-1)*s2^2 + n1*n2*(m1-m2)^2 / n;  sd = sqrt(M / (n-1)) when n > 1, else 0
TStatsTriple MergedTextStats(const TStatsTriple& a, const TStatsTriple& b);

struct TOne_text_stats_rec {
  // Bytes of the stored image (the file name follows it as a string).
  static constexpr size_t kImageSize = 360;

  int64_t tokens_used = 0;          // running words counted into the list
  double word_length_mean = 0;      // only for lists imported from plain text
  double word_length_deviation = 0;
  TStatsTriple sentences, paragraphs, headings, sections;
  int64_t tokens_in_text = 0;       // running words with removed numbers
  int64_t stop_tokens = 0;          // overall record only
  int64_t stop_types = 0;           // overall record only
  int64_t numbers_removed = 0;
  int64_t types = 0;
  int32_t sttr_basis = 0;
  int64_t sum_of_entries = 0;       // overall record only
  double text_date = 0;             // Julian day number
  int32_t unused_24 = 0;            // kept zero
  uint64_t file_size = 0;
  TStatsTriple sttr;                // windows: count, mean types per window, deviation
  std::array<int64_t, kMaxCountedWordLength + 1> word_lengths{};  // [0] always 0
  int32_t text_number = 0;
  int32_t folder_index = -1;
  std::array<int32_t, 2> centrality{};
  int32_t sentinel = 0;
  std::u16string file_name;

  TStatsTriple& SegmentTriple(Segment s);
  const TStatsTriple& SegmentTriple(Segment s) const;
  // Deviations of the four segment triples and of the sttr triple from their spreads.
  void FinaliseDeviations();
  // Mean word length and its deviation from word_lengths (0, 0 when there are no words).
  void WordLengthMeanAndDeviation(double& mean, double& deviation) const;

  // The 360-byte image (the sentinel is written as kStatsSentinel). A count that does not fit
  // its 32-bit field throws Error naming the field, never wraps.
  void WriteImage(ByteWriter& w) const;
  // Reads the 360-byte image (not the name). Throws FileError when it is short or holds a value
  // out of its range (CheckValues).
  static TOne_text_stats_rec ReadImage(ByteReader& r);
  // Throws FileError (naming `what` and the record's offset) for a negative count or a mean,
  // deviation or date that is not a finite number (means and deviations are never negative).
  void CheckValues(const std::string& what, size_t offset) const;

  bool operator==(const TOne_text_stats_rec&) const = default;
};

// Julian day number of the current moment, and of a time since the Unix epoch in seconds.
double JulianNow();
double JulianFromUnixSeconds(double seconds);
// "YYYY.MM.DD" of a Julian day number ("" for 0 or less).
std::string JulianDateText(double julian);
// Julian day number of a date (proleptic Gregorian calendar, universal time) and a time of day in
// seconds; nothing when the date does not exist (month 13, 30 February).
std::optional<double> JulianFromDate(int year, int month, int day, int seconds_of_day = 0);
// A date as a list of dates gives it: "YYYY-MM-DD", "YYYY.MM.DD" or "YYYY/MM/DD", optionally followed
// by a space or "T" and "HH:MM" or "HH:MM:SS"; nothing for any other text.
std::optional<double> JulianFromDateText(std::string_view text);

}  // namespace orvel
