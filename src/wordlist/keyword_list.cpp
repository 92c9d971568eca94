// The key-words list: entries, settings record, columns, sorting and its list-file block.
#include "wordlist/keyword_list.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ovm/export_stats.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/string_io.h"
#include "wordlist/list_file.h"
#include "wordlist/list_file_blocks.h"

namespace orvel {

using namespace list_block;

namespace {

// Offsets of the settings record (docs/file-formats.md, "Key-words settings").
namespace ks {
// Byte offsets into the fixed record of kSize bytes: one-byte flags sit at 12 to 15 and 64 to 66,
// and four-byte values and eight-byte counts fill the gaps between them. The study name starts
// right after the reference name's kNameUnits UTF-16 units, at two bytes each, so changing
// kNameUnits moves every later offset.
inline constexpr size_t kSavedMark = 2, kVersion = 4, kMaxWanted = 8, kProcedure = 12, kExcludeNegative = 13,
                        kTwoPass = 14, kFullLemma = 15, kMaxP = 16, kMinFreq = 20, kMinTextsShare = 24,
                        kMinLogRatio = 28, kMinBIC = 32, kStudyWords = 36, kRefWords = 40, kStudyTexts = 44,
                        kRefTexts = 48, kStudyWords64 = 52, kPercentFound = 60, kLemmaIncomplete = 64,
                        kSeveralTexts = 65, kStatistic = 66, kRefWords64 = 68, kReference = 76,
                        kStudyName = 76 + 2 * TKWSettingsRec::kNameUnits, kObtained = 1120, kConsidered = 1128,
                        kConsideredSecond = 1136, kDice = 1144;
}

// Fits a 64-bit count into the 32-bit fields kept beside the 64-bit ones, clamped to [0,
// INT32_MAX]. For example, 3,000,000,000 gives 2,147,483,647 and -5 gives 0.
int32_t Saturated(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Entry data of version 23 on: the 44-byte block, the details, then prefix, suffix and word.
void WriteKwEntry(ByteWriter& w, const TKeyWordEntry& e, bool utf16) {
  // The fixed part comes to 44 bytes: two int32 counts, keyness, the texts count and three floats
  // (28 bytes), a flag word (4), then the reference texts and two expected values (12).
  // ReadKwEntry reads these fields in exactly this order.
  const auto& d = e.rec;
  w.Put<int32_t>(d.kw_freq);
  w.Put<int32_t>(d.kw_ref_freq);
  w.Put<float>(d.keyness);
  w.Put<int32_t>(d.kw_texts);
  w.Put<float>(d.bic);
  w.Put<float>(d.log10_p);
  w.Put<float>(d.log_ratio);
  // The flag takes one byte padded by three zero bytes, so the following fields stay on four-byte
  // steps; the reader takes all four bytes as one uint32 and tests only its low eight bits.
  w.Put<uint8_t>(d.negative ? 1 : 0);
  w.PutZeros(3);
  w.Put<int32_t>(d.kw_ref_texts);
  w.Put<float>(d.expected_study);
  w.Put<float>(d.expected_reference);
  // The count goes out as an int32, so a larger count is refused with an Error rather than being
  // cast down.
  if (e.kw_details.size() > static_cast<size_t>(INT32_MAX)) throw Error("too many detail lines in a key word");
  w.Put<int32_t>(static_cast<int32_t>(e.kw_details.size()));
  for (const auto& line : e.kw_details) WriteAString(w, line, true);
  // Prefix, suffix and word must keep this order, the one ReadKwEntry reads them back in.
  PutUnits(w, e.prefix, utf16);
  PutUnits(w, e.suffix, utf16);
  PutUnits(w, e.word, utf16);
}

// The fewest bytes one entry can take in a given version, used to refuse entry and joined-entry
// counts that cannot fit in the bytes left. From version 23 it is the 44-byte block plus the
// 4-byte detail count; versions 11 to 22 use the older 48-byte block; before 11 only the 12 bytes
// of two counts and the keyness are fixed.
size_t MinKwEntryBytes(int32_t version) {
  if (version >= 23) return TKeyword_entry_rec::kBlockSize + 4 + 15 + 2;
  if (version >= 11) return 48 + 15 + 2;
  return 12 + 5 + 2;
}

// Reads one of three layouts by version. Up to 10 there are only the counts, keyness and word,
// with the sign of keyness as the negative flag. Versions 11 to 22 have the 44 bytes and 4 skipped
// bytes, but no detail lines. From 23 on, a counted run of detail lines follows the block.
std::unique_ptr<TKeyWordEntry> ReadKwEntry(ByteReader& r, bool utf16, int32_t version) {
  auto e = std::make_unique<TKeyWordEntry>();
  auto& d = e->rec;
  d.kw_freq = r.Get<int32_t>();
  d.kw_ref_freq = r.Get<int32_t>();
  d.keyness = r.Get<float>();
  if (version <= 10) {
    d.negative = d.keyness < 0;
    e->word = GetUnits(r, utf16);
    return e;
  }
  d.kw_texts = r.Get<int32_t>();
  d.bic = r.Get<float>();
  d.log10_p = r.Get<float>();
  d.log_ratio = r.Get<float>();
  // Only the low eight bits count, so the three padding bytes written by WriteKwEntry never set
  // the flag.
  d.negative = (r.Get<uint32_t>() & 0xFF) != 0;
  d.kw_ref_texts = r.Get<int32_t>();
  d.expected_study = r.Get<float>();
  d.expected_reference = r.Get<float>();
  if (version < 23) {
    r.Skip(4);  // the older 48-byte block
    // Before version 22 the stored byte is overruled and the sign of keyness decides.
    if (version < 22) d.negative = d.keyness < 0;
  } else {
    const int32_t n = r.Get<int32_t>();
    // A count that cannot fit in the bytes left, at 5 bytes a line or more, is refused before the
    // reserve, so a damaged count cannot ask for a huge vector. For example, n = 1000 with 3000
    // bytes left gives 5000 > 3000, which throws.
    if (n < 0 || uint64_t{static_cast<uint32_t>(n)} * 5 > r.left()) {
      // pos() - 4 points back at the count itself.
      throw FileError(r.what(), fmt::format("impossible detail-line count {} at offset {}", n, r.pos() - 4));
    }
    e->kw_details.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) e->kw_details.push_back(ReadAString(r, true));
  }
  e->prefix = GetUnits(r, utf16);
  e->suffix = GetUnits(r, utf16);
  e->word = GetUnits(r, utf16);
  return e;
}

// kNoValue prints as empty. The ratio-like columns get two decimals, odds ratio four significant
// digits, p its own form, and other built-in columns whole numbers. Extra columns print whole when
// integral and with three decimals otherwise.
std::string FormatKw(double v, int col) {
  if (v == kNoValue) return {};
  switch (col) {
    case kw_col::kFreqPercent:
    case kw_col::kRefFreqPercent:
    case kw_col::kBIC:
    case kw_col::kKeyness:
    case kw_col::kLogRatio:
    case kw_col::kPctDiff:
    case kw_col::kLogRatioLow:
    case kw_col::kLogRatioHigh:
    case kw_col::kE11:
    case kw_col::kE12:
    case kw_col::kE21:
    case kw_col::kE22:
      return fmt::format("{:.2f}", v);
    default:
      // For an extra column, 3.0 prints as "3" and 2.5 as "2.500".
      if (col >= kw_col::kCount) return v == std::floor(v) ? fmt::format("{}", static_cast<int64_t>(v)) : fmt::format("{:.3f}", v);
      return fmt::format("{}", static_cast<int64_t>(v));
    case kw_col::kOddsRatio:
      return fmt::format("{:.4g}", v);
    case kw_col::kP:
      // Small p values print in scientific form; below the doubles, as a power of ten.
      if (v <= 0) return "0";
      // For example, 0.00005 gives "5.0000e-05" and 0.05 gives "0.050000"; p values that
      // underflowed to 0 print as "0" here.
      return v < 0.0001 ? fmt::format("{:.4e}", v) : fmt::format("{:.6f}", v);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings record

std::array<uint8_t, TKWSettingsRec::kSize> TKWSettingsRec::ToBytes() const {
  // The buffer starts zero-filled, so every byte no field writes, including the unused tails of
  // the names, is saved as zero.
  std::array<uint8_t, kSize> b{};
  b[ks::kSavedMark] = 1;
  // The version is never written below kVersion, so a record read from an older file is saved as
  // the current one.
  PutAt<int32_t>(b, ks::kVersion, std::max(version, kVersion));
  // Stored as minus its absolute value, at most -1.
  PutAt<int32_t>(b, ks::kMaxWanted, -std::max(1, max_wanted == INT32_MIN ? INT32_MAX : std::abs(max_wanted)));
  b[ks::kProcedure] = procedure;
  b[ks::kExcludeNegative] = exclude_negative;
  b[ks::kTwoPass] = two_pass;
  b[ks::kFullLemma] = full_lemma_processing;
  PutAt<float>(b, ks::kMaxP, max_p);
  PutAt<int32_t>(b, ks::kMinFreq, min_freq);
  PutAt<float>(b, ks::kMinTextsShare, min_texts_share);
  PutAt<float>(b, ks::kMinLogRatio, min_log_ratio);
  PutAt<float>(b, ks::kMinBIC, min_bic);
  PutAt<int32_t>(b, ks::kStudyWords, study_running_words);
  PutAt<int32_t>(b, ks::kRefWords, ref_running_words);
  PutAt<int32_t>(b, ks::kStudyTexts, study_texts);
  PutAt<int32_t>(b, ks::kRefTexts, ref_texts);
  // Both the saturated 32-bit count and the full 64-bit count are stored; SetStudy keeps them in
  // step.
  PutAt<int64_t>(b, ks::kStudyWords64, study_running_words64);
  PutAt<int32_t>(b, ks::kPercentFound, percent_found);
  b[ks::kLemmaIncomplete] = lemma_incomplete;
  b[ks::kSeveralTexts] = several_texts;
  b[ks::kStatistic] = statistic;
  PutAt<int64_t>(b, ks::kRefWords64, ref_running_words64);
  // Each name fills a fixed slot of kNameUnits UTF-16 units.
  PutFixedU16At(b, ks::kReference, reference_corpus, TKWSettingsRec::kNameUnits);
  PutFixedU16At(b, ks::kStudyName, study_name, TKWSettingsRec::kNameUnits);
  PutAt<int64_t>(b, ks::kObtained, n_actually_obtained);
  PutAt<int64_t>(b, ks::kConsidered, wds_considered_for_Dice);
  PutAt<int64_t>(b, ks::kConsideredSecond, wds_considered_second);
  PutAt<float>(b, ks::kDice, dice_coefficient);
  return b;
}

// The buffer must be exactly kSize bytes long, and a version below 1 (as in an all-zero record) is
// refused. The saved mark at byte 2 is not checked.
TKWSettingsRec TKWSettingsRec::FromBytes(std::span<const uint8_t> b, const std::string& what) {
  if (b.size() != kSize) throw FileError(what, fmt::format("key-words settings of {} bytes, not {}", b.size(), kSize));
  TKWSettingsRec s;
  s.version = GetAt<int32_t>(b, ks::kVersion);
  if (s.version < 1) throw FileError(what, fmt::format("bad key-words settings version {}", s.version));
  const int32_t wanted = GetAt<int32_t>(b, ks::kMaxWanted);
  // The inverse of ToBytes that also accepts positive stored values: -500 and 500 both give 500, 0
  // gives 1, and INT32_MIN gives INT32_MAX.
  s.max_wanted = wanted == INT32_MIN ? INT32_MAX : std::max(1, std::abs(wanted));
  s.procedure = b[ks::kProcedure];
  s.exclude_negative = b[ks::kExcludeNegative];
  s.two_pass = b[ks::kTwoPass];
  s.full_lemma_processing = b[ks::kFullLemma];
  s.max_p = GetAt<float>(b, ks::kMaxP);
  s.min_freq = GetAt<int32_t>(b, ks::kMinFreq);
  s.min_texts_share = GetAt<float>(b, ks::kMinTextsShare);
  s.min_log_ratio = GetAt<float>(b, ks::kMinLogRatio);
  s.min_bic = GetAt<float>(b, ks::kMinBIC);
  s.study_running_words = GetAt<int32_t>(b, ks::kStudyWords);
  s.ref_running_words = GetAt<int32_t>(b, ks::kRefWords);
  s.study_texts = GetAt<int32_t>(b, ks::kStudyTexts);
  s.ref_texts = GetAt<int32_t>(b, ks::kRefTexts);
  s.study_running_words64 = GetAt<int64_t>(b, ks::kStudyWords64);
  s.percent_found = GetAt<int32_t>(b, ks::kPercentFound);
  s.lemma_incomplete = b[ks::kLemmaIncomplete];
  s.several_texts = b[ks::kSeveralTexts];
  s.statistic = b[ks::kStatistic];
  s.ref_running_words64 = GetAt<int64_t>(b, ks::kRefWords64);
  s.reference_corpus = GetFixedU16At(b, ks::kReference, TKWSettingsRec::kNameUnits);
  s.study_name = GetFixedU16At(b, ks::kStudyName, TKWSettingsRec::kNameUnits);
  s.n_actually_obtained = GetAt<int64_t>(b, ks::kObtained);
  s.wds_considered_for_Dice = GetAt<int64_t>(b, ks::kConsidered);
  s.wds_considered_second = GetAt<int64_t>(b, ks::kConsideredSecond);
  s.dice_coefficient = GetAt<float>(b, ks::kDice);
  return s;
}

// Sets the 64-bit count and its saturated 32-bit copy together. For example, 5,000,000,000 words
// leaves the 32-bit field at INT32_MAX.
void TKWSettingsRec::SetStudy(int64_t words, int32_t texts) {
  study_running_words64 = words;
  study_running_words = Saturated(words);
  study_texts = texts;
}

void TKWSettingsRec::SetReference(int64_t words, int32_t texts) {
  ref_running_words64 = words;
  ref_running_words = Saturated(words);
  ref_texts = texts;
}

// ---------------------------------------------------------------------------------------------
// The list

TKeyWordList::TKeyWordList(uint32_t lcid) : TOVBaseLemmaMatchCapableList(list_type::kKeyWords), lcid_(lcid) {
  version = list_file::kKeywordsListVersion;
  fKWStats.ConvertToFilenamesList();
  // The default is one stage, keyness descending.
  SetSortSettingsToDefault(true);
}

TKeyWordList::~TKeyWordList() = default;

void TKeyWordList::Add(std::unique_ptr<TKeyWordEntry> e) { entries_.push_back(std::move(e)); }

void TKeyWordList::Clear() { entries_.clear(); }

void TKeyWordList::ReduceTo(size_t n) {
  // This only shrinks the list; when n is at least the size, nothing changes.
  if (entries_.size() > n) entries_.resize(n);
}

// Keeps [0, first_end) and [second_begin, end) and erases the entries between. Both bounds are
// clamped first: with 10 entries, (3, 7) keeps rows 0–2 and 7–9, while (5, 2) erases nothing
// because second_begin is raised to first_end.
void TKeyWordList::KeepRanges(size_t first_end, size_t second_begin) {
  first_end = std::min(first_end, entries_.size());
  second_begin = std::clamp(second_begin, first_end, entries_.size());
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(first_end),
                 entries_.begin() + static_cast<ptrdiff_t>(second_begin));
}

void TKeyWordList::SetLcid(uint32_t lcid) {
  // The collator is tied to the locale, so it is dropped on a change and TheCollator builds a new
  // one on the next use.
  if (lcid != lcid_) collator_.reset();
  lcid_ = lcid;
}

std::vector<std::u16string> TKeyWordList::Words() const {
  std::vector<std::u16string> out;
  out.reserve(entries_.size());
  // Display form with prefix and suffix, decoded from the code page for non-Unicode lists.
  for (const auto& e : entries_) out.push_back(DisplayWord(*e));
  return out;
}

void TKeyWordList::AddJoinedWordDataToStringlist(size_t row,
                                                 std::vector<std::pair<std::u16string, int32_t>>& lines) const {
  const auto& e = Entry(row);
  // The head comes first with its key-word frequency, then each joined form with its own main-word
  // frequency.
  lines.emplace_back(ObjectText(e, false), e.rec.kw_freq);
  for (const auto& f : e.Joined()) lines.emplace_back(ObjectText(*f, false), f->MainWordFrequency());
}

// A flag is set when any entry has a nonzero score. NumericalData blanks the BIC and log-ratio
// columns when every entry holds 0 there.
void TKeyWordList::RecomputeScoreFlags() {
  has_BIC_Scores = has_LOGR_scores = false;
  for (const auto& e : entries_) {
    has_BIC_Scores = has_BIC_Scores || e->rec.bic != 0;
    has_LOGR_scores = has_LOGR_scores || e->rec.log_ratio != 0;
  }
}

// Copies the counts kept on the list into the record, so that ToBytes carries them;
// TakeSavedSettings moves them back.
TKWSettingsRec TKeyWordList::SettingsForSaving() const {
  TKWSettingsRec s = KWSettings;
  s.n_actually_obtained = n_actually_obtained;
  s.wds_considered_for_Dice = wds_considered_for_Dice;
  s.wds_considered_second = wds_considered_second;
  s.dice_coefficient = DiceCoefficient;
  return s;
}

void TKeyWordList::TakeSavedSettings(const TKWSettingsRec& rec) {
  KWSettings = rec;
  // A record from before these were kept says 0: the entries read are what was found.
  n_actually_obtained = std::max<int64_t>(rec.n_actually_obtained, static_cast<int64_t>(entries_.size()));
  wds_considered_for_Dice = rec.wds_considered_for_Dice;
  wds_considered_second = rec.wds_considered_second;
  DiceCoefficient = rec.dice_coefficient;
  source_name = rec.study_name;
  reference_name = rec.reference_corpus;
}

std::u16string TKeyWordList::DisplayWord(const TKeyWordEntry& e) const {
  std::u16string w = e.prefix + e.word + e.suffix;
  if (IsUnicode()) return w;
  // A non-Unicode list keeps one byte in each 16-bit unit, so each unit is narrowed back to a byte
  // and decoded with the list's code page.
  return DecodeCodePage(std::string(w.begin(), w.end()), codepage);
}

std::u16string TKeyWordList::ObjectText(const TOVBaseListObject& entry, bool word_only) const {
  std::u16string w;
  // With word_only, prefix and suffix are left out.
  if (!word_only) w += entry.MainWordPrefix();
  w += entry.MainWordOnly();
  if (!word_only) w += entry.MainWordSuffix();
  if (IsUnicode()) return w;
  return DecodeCodePage(std::string(w.begin(), w.end()), codepage);
}

void TKeyWordList::SetItemFrequency(size_t i, int64_t frequency) {
  // An out-of-range frequency throws before the entry changes.
  if (frequency < 0 || frequency > INT32_MAX) throw Error(fmt::format("frequency {} does not fit a key word", frequency));
  TKeyWordEntry& e = Entry(i);
  // The extra columns (the study word's dispersion over texts) were made from the old count and
  // its counts per text, which are not kept: blank, never stale.
  if (e.rec.kw_freq != frequency) std::fill(e.extra.begin(), e.extra.end(), std::numeric_limits<float>::quiet_NaN());
  e.rec.kw_freq = static_cast<int32_t>(frequency);
}

TOVBaseListObject& TKeyWordList::AddABlankEntryWithMainWord(std::u16string_view word) {
  entries_.push_back(std::make_unique<TKeyWordEntry>(TKeyword_entry_rec{}, std::u16string(word)));
  return *entries_.back();
}

// Each pair is (head, form): the form is found by pointer among the top-level entries, taken out
// of the list, merged into the head by JoinFrom and then owned by the head through Join. A form no
// longer at top level, for example because an earlier pair already joined it, is skipped, and so
// is a pair whose two sides are the same entry. Each lookup scans the list, so the pairs' order
// decides which joins happen.
void TKeyWordList::JoinPairs(std::span<const std::pair<TOVBaseListObject*, TOVBaseListObject*>> head_form) {
  for (const auto& pair : head_form) {
    TOVBaseListObject* head = pair.first;
    TOVBaseListObject* form = pair.second;
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.get() == form; });
    if (it == entries_.end() || head == form) continue;
    // Moving the unique_ptr keeps the object alive, so pointers held in later pairs to this entry
    // stay valid.
    std::unique_ptr<TOVBaseListObject> moved = std::move(*it);
    entries_.erase(it);
    head->JoinFrom(*moved);
    head->Join(std::move(moved));
  }
}

// Drops the entries flagged deleted and returns how many went.
size_t TKeyWordList::Zap() {
  const size_t before = entries_.size();
  std::erase_if(entries_, [](const auto& e) { return e->deleted; });
  return before - entries_.size();
}

// --- columns ---

std::vector<TKeyWordList::Column> TKeyWordList::Columns() const {
  const std::string pct = display_per_million ? "Per million" : "%";
  // "Freq. in <list name>" once the lists are known.
  auto heading = [](const std::u16string& name, const std::string& fallback) {
    if (name.empty()) return fallback;
    std::u16string stem = name.substr(0, name.find_last_of(u'.'));
    if (auto slash = stem.find_last_of(u"/\\"); slash != std::u16string::npos) stem.erase(0, slash + 1);
    return "Freq. in " + ToUtf8(stem);
  };
  const std::string study_heading = heading(KWSettings.study_name, "Freq.");
  const std::string reference_heading = heading(KWSettings.reference_corpus, "RC. Freq.");
  // With Dispersion() the percent columns count texts instead of words. A statistic of 1 names the
  // keyness column chi-square.
  std::vector<Column> cols{
      {kw_col::kRow, "N", true},
      {kw_col::kWord, "Key word", false},
      {kw_col::kFreq, study_heading, true},
      {kw_col::kFreqPercent, Dispersion() ? "Texts %" : pct, true},
      {kw_col::kTexts, "Texts", true},
      {kw_col::kRefFreq, reference_heading, true},
      {kw_col::kRefFreqPercent, Dispersion() ? "RC. Texts %" : "RC. " + pct, true},
      {kw_col::kBIC, "BIC", true},
      {kw_col::kKeyness, KWSettings.statistic == 1 ? "Chi-square" : "Log-likelihood", true},
      {kw_col::kLogRatio, "Log ratio", true},
      {kw_col::kP, "P", true},
      {kw_col::kLemmas, "Lemmas", false},
      {kw_col::kSet, "Set", false},
      {kw_col::kPctDiff, "%DIFF", true},
      {kw_col::kOddsRatio, "Odds ratio", true},
      {kw_col::kLogRatioLow, "Log ratio CI low", true},
      {kw_col::kLogRatioHigh, "Log ratio CI high", true},
      {kw_col::kO11, "O11", true},
      {kw_col::kO12, "O12", true},
      {kw_col::kO21, "O21", true},
      {kw_col::kO22, "O22", true},
      {kw_col::kE11, "E11", true},
      {kw_col::kE12, "E12", true},
      {kw_col::kE21, "E21", true},
      {kw_col::kE22, "E22", true},
  };
  // Extra columns are numbered from kw_col::kCount upward, in heading order; NumericalData maps
  // them back with true_col - kCount.
  for (size_t k = 0; k < extra_columns.size(); ++k) {
    cols.push_back({kw_col::kCount + static_cast<int>(k), ToUtf8(extra_columns[k]), true});
  }
  return cols;
}

// a and b are the word's study and reference counts, and c and d the totals they come from: texts
// under dispersion, otherwise running words.
TKeyWordList::Counts TKeyWordList::CountsOf(size_t row) const {
  const auto& d = entries_.at(row)->rec;
  if (Dispersion()) return {d.kw_texts, d.kw_ref_texts, KWSettings.study_texts, KWSettings.ref_texts};
  return {d.kw_freq, d.kw_ref_freq, KWSettings.study_running_words64, KWSettings.ref_running_words64};
}

double TKeyWordList::NumericalData(int true_col, size_t row) const {
  if (row >= entries_.size()) return kNoValue;
  const TKeyWordEntry& e = *entries_[row];
  const auto& d = e.rec;
  // For example, 50 hits in 1,000,000 study words show 0.005 as a percent or 50 per million. Under
  // dispersion, 3 of 12 texts always show as 25 percent.
  const double scale = display_per_million && !Dispersion() ? 1e6 : 100.0;
  const double study_total =
      Dispersion() ? KWSettings.study_texts : static_cast<double>(KWSettings.study_running_words64);
  const double ref_total = Dispersion() ? KWSettings.ref_texts : static_cast<double>(KWSettings.ref_running_words64);
  switch (true_col) {
    case kw_col::kRow: return static_cast<double>(row + 1);
    case kw_col::kFreq: return d.kw_freq;
    case kw_col::kFreqPercent:
      // A zero total has no share, and returning here avoids dividing by it.
      if (study_total <= 0) return kNoValue;
      return (Dispersion() ? d.kw_texts : d.kw_freq) * scale / study_total;
    case kw_col::kTexts:
      // A list made from one text file: the word is in that one text.
      return BasedOnOneTextFile() ? std::min(d.kw_texts, 1) : d.kw_texts;
    case kw_col::kRefFreq: return d.kw_ref_freq;
    case kw_col::kRefFreqPercent:
      if (ref_total < 1) return kNoValue;
      return (Dispersion() ? d.kw_ref_texts : d.kw_ref_freq) * scale / ref_total;
    case kw_col::kBIC: return has_BIC_Scores ? d.bic : kNoValue;
    case kw_col::kKeyness: return d.keyness;
    case kw_col::kLogRatio: return has_LOGR_scores ? d.log_ratio : kNoValue;
    // The stored log10 p of -2 gives 0.01; below the double range this gives 0, which Cell prints
    // from log10 p instead.
    case kw_col::kP: return std::pow(10.0, static_cast<double>(d.log10_p));
    case kw_col::kLemmas:
      if (e.JoinedCount() == 0) return kNoValue;
      // The column has a value only for an entry with joined forms: their total, plus the head's
      // frequency unless headword_frequency_only is set. Joined 30 and head 50 give 80, or 30
      // alone.
      return static_cast<double>(e.JoinedTotal() + (headword_frequency_only ? 0 : d.kw_freq));
    default: break;
  }
  if (true_col >= kw_col::kCount) {
    const auto k = static_cast<size_t>(true_col - kw_col::kCount);
    // Missing values and NaN, which SetItemFrequency writes, show blank.
    if (k >= e.extra.size() || std::isnan(e.extra[k])) return kNoValue;
    return e.extra[k];
  }
  // The comparisons take kPctDiff to kLogRatioHigh as the effect sizes and the rest below kCount
  // as the table cells, so those column numbers must keep that order.
  if (true_col >= kw_col::kPctDiff && true_col < kw_col::kCount) {
    const Counts k = CountsOf(row);
    // A count above its total (a damaged or hand-edited list) has no table.
    if (k.c <= 0 || k.d <= 0 || k.a > k.c || k.b > k.d) return kNoValue;
    if (true_col <= kw_col::kLogRatioHigh) {
      const TKWEffectSizes es = KWEffectSizes(k.a, k.b, k.c, k.d);
      switch (true_col) {
        case kw_col::kPctDiff: return es.pct_diff;
        case kw_col::kOddsRatio: return es.odds_ratio;
        case kw_col::kLogRatioLow: return es.log_ratio_low;
        default: return es.log_ratio_high;
      }
    }
    const TContingency t = ContingencyOf(k.a, k.b, k.c, k.d);
    switch (true_col) {
      case kw_col::kO11: return static_cast<double>(t.o11);
      case kw_col::kO12: return static_cast<double>(t.o12);
      case kw_col::kO21: return static_cast<double>(t.o21);
      case kw_col::kO22: return static_cast<double>(t.o22);
      case kw_col::kE11: return t.e11;
      case kw_col::kE12: return t.e12;
      case kw_col::kE21: return t.e21;
      default: return t.e22;
    }
  }
  // Any column not handled above has no number.
  switch (true_col) {
    default: return kNoValue;
  }
}

std::pair<double, bool> TKeyWordList::NumericalDataAndNegative(int true_col, size_t row) const {
  // An out-of-range row reads as not negative.
  return {NumericalData(true_col, row), row < entries_.size() && entries_[row]->rec.negative};
}

std::string TKeyWordList::Cell(size_t row, int true_col) const {
  if (row >= entries_.size()) return {};
  const TKeyWordEntry& e = *entries_[row];
  switch (true_col) {
    case kw_col::kWord: return ToUtf8(DisplayWord(e));
    case kw_col::kLemmas: {
      std::string s;
      // Each joined form reads as "text[frequency] ", trailing space included.
      for (const auto& f : e.Joined()) s += ToUtf8(ObjectText(*f, false)) + fmt::format("[{}] ", f->MainWordFrequency());
      return s;
    }
    case kw_col::kSet: return ToUtf8(e.category);
    case kw_col::kP:
      // log10 p keeps the value where p underflows.
      if (e.rec.log10_p < -300) return fmt::format("1e{:.0f}", std::floor(e.rec.log10_p));
      return FormatKw(NumericalData(true_col, row), true_col);
    default: return FormatKw(NumericalData(true_col, row), true_col);
  }
}

// --- sorting ---

const Collator& TKeyWordList::TheCollator() const {
  // Built on first use and cached; SetLcid clears it.
  if (!collator_) collator_ = std::make_unique<Collator>(lcid_, false);
  return *collator_;
}

// Maps a column to the sort kind it orders by: P sorts as keyness and the effect-size columns as
// log ratio. Row, odds ratio, the table cells and extra columns fall back to Word.
TKWSortKind TKeyWordList::ColumnToSortKind(int true_col) {
  switch (true_col) {
    case kw_col::kFreq:
    case kw_col::kFreqPercent: return TKWSortKind::Freq;
    case kw_col::kTexts: return TKWSortKind::Texts;
    case kw_col::kRefFreq:
    case kw_col::kRefFreqPercent: return TKWSortKind::RefFreq;
    case kw_col::kBIC: return TKWSortKind::BIC;
    case kw_col::kKeyness:
    case kw_col::kP: return TKWSortKind::Keyness;
    case kw_col::kLogRatio:
    case kw_col::kPctDiff:
    case kw_col::kLogRatioLow:
    case kw_col::kLogRatioHigh: return TKWSortKind::LogRatio;
    case kw_col::kLemmas: return TKWSortKind::Lemmas;
    case kw_col::kSet: return TKWSortKind::Category;
    default: return TKWSortKind::Word;
  }
}

void TKeyWordList::SetSortSettingsToDefault(bool) {
  // The bool parameter is not used.
  stages_[0] = TSortStage{static_cast<int>(TKWSortKind::Keyness), kw_col::kKeyness, false};
  stages_[1] = TSortStage{};
  stages_[2] = TSortStage{};
}

void TKeyWordList::Set1Sort(int index, TKWSortKind kind, bool ascending) {
  // Takes the first column, Row excepted, whose kind matches, as the stage's column. A kind with
  // no column, such as Positive, keeps kWord. at() throws for an index outside stages_.
  int column = kw_col::kWord;
  for (int c = 0; c < kw_col::kCount; ++c) {
    if (c != kw_col::kRow && ColumnToSortKind(c) == kind) {
      column = c;
      break;
    }
  }
  stages_.at(static_cast<size_t>(index)) = TSortStage{static_cast<int>(kind), column, ascending};
}

void TKeyWordList::SortBy(TKWSortKind kind, bool ascending) {
  // A one-stage sort: the other two stages are cleared before sorting.
  Set1Sort(0, kind, ascending);
  stages_[1] = TSortStage{};
  stages_[2] = TSortStage{};
  DoASort();
}

// Ascending sense; the stage applies the direction.
int TKeyWordList::Compare(TKWSortKind kind, const TKeyWordEntry& a, const TKeyWordEntry& b) const {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (kind) {
    case TKWSortKind::Word: {
      // Words compare by the collator first; prefix and then suffix break ties in code-unit order.
      const int c = TheCollator().Compare(a.word, b.word);
      if (c != 0) return c;
      const int p = a.prefix.compare(b.prefix);
      return p != 0 ? p : a.suffix.compare(b.suffix);
    }
    case TKWSortKind::Freq: return cmp(a.rec.kw_freq, b.rec.kw_freq);
    case TKWSortKind::Texts: return cmp(a.rec.kw_texts, b.rec.kw_texts);
    case TKWSortKind::RefFreq: return cmp(a.rec.kw_ref_freq, b.rec.kw_ref_freq);
    case TKWSortKind::BIC: {
      // A negative key word's BIC below zero sorts by its size, like its keyness.
      auto key = [](const TKeyWordEntry& e) { return e.rec.negative && e.rec.bic < 0 ? -e.rec.bic : e.rec.bic; };
      return cmp(key(a), key(b));
    }
    case TKWSortKind::Keyness: return cmp(a.rec.keyness, b.rec.keyness);
    case TKWSortKind::LogRatio: return cmp(a.rec.log_ratio, b.rec.log_ratio);
    case TKWSortKind::Lemmas: return cmp(a.JoinedTotal(), b.JoinedTotal());
    case TKWSortKind::Category: return a.category.compare(b.category);
    // With descending order, entries with positive keyness come before the rest.
    case TKWSortKind::Positive: return cmp(a.rec.keyness > 0 ? 1 : 0, b.rec.keyness > 0 ? 1 : 0);
  }
  return 0;
}

void TKeyWordList::DoASort() {
  // Stages run in order: a negative kind is skipped, a descending stage negates the result, and
  // the first nonzero result decides.
  std::stable_sort(entries_.begin(), entries_.end(), [&](const auto& x, const auto& y) {
    for (const auto& st : stages_) {
      if (st.kind < 0) continue;
      int c = Compare(static_cast<TKWSortKind>(st.kind), *x, *y);
      if (!st.ascending) c = -c;
      if (c != 0) return c < 0;
    }
    // Ties in code-unit order, so that the order never depends on where the entries started.
    if (int c = x->word.compare(y->word); c != 0) return c < 0;
    if (int c = x->prefix.compare(y->prefix); c != 0) return c < 0;
    return x->suffix.compare(y->suffix) < 0;
  });
}

// --- settings lines ---

std::vector<std::string> TKeyWordList::DetailsOfCurrentSettings() const {
  const auto& s = KWSettings;
  std::vector<std::string> out;
  out.push_back("Source: " + ToUtf8(source_name));
  out.push_back("Study list= " + ToUtf8(s.study_name));
  out.push_back("Reference corpus= " + ToUtf8(s.reference_corpus));
  out.push_back(fmt::format("Procedure: {}", s.statistic == 1 ? "chi-square (Yates)" : "log-likelihood"));
  out.push_back("Procedure: BIC score");
  out.push_back("Procedure: log ratio");
  out.push_back(fmt::format("Minimum log ratio: {:.2f}", s.min_log_ratio));
  out.push_back(fmt::format("Minimum BIC: {:.2f}", s.min_bic));
  out.push_back(fmt::format("Maximum p value: {:g}", s.max_p));
  // Under procedure 1, min_freq counts texts rather than occurrences.
  if (s.procedure == 1) {
    out.push_back(fmt::format("Text dispersion: minimum texts {}", s.min_freq));
  } else {
    out.push_back(fmt::format("Minimum frequency: {}", s.min_freq));
  }
  out.push_back(fmt::format("Maximum wanted: {}", s.max_wanted));
  out.push_back(fmt::format("Negative key words excluded: {}", s.exclude_negative ? "yes" : "no"));
  // The share found in the reference corpus is shown only for a single-text study; below 50
  // percent it is flagged.
  if (!s.several_texts) {
    out.push_back(fmt::format("Words found in the reference corpus: {}%{}", s.percent_found,
                              s.percent_found < 50 ? " ***!" : ""));
  }
  // When more were found than kept, the preset limits line reports the cut and the lowest BIC
  // among those kept. For example, 600 found and 500 kept reports 100 removed.
  if (n_actually_obtained <= static_cast<int64_t>(entries_.size())) {
    out.push_back(fmt::format("Key words found: {}", entries_.size()));
  } else {
    double lowest = 0;
    bool any = false;
    for (const auto& e : entries_) {
      if (!any || e->rec.bic < lowest) lowest = e->rec.bic;
      any = true;
    }
    out.push_back(fmt::format("Preset limits: {} key words kept of {} found; {} removed, lowest BIC kept {:.2f}",
                              entries_.size(), n_actually_obtained,
                              n_actually_obtained - static_cast<int64_t>(entries_.size()), lowest));
  }
  return out;
}

// --- list-file block ---

void TKeyWordList::SaveToStream(ByteWriter& w, int32_t current_sttr_basis) {
  // Stats records with a basis of 0 take the current one before they are written.
  if (fKWStats.Overall().sttr_basis == 0) fKWStats.Overall().sttr_basis = current_sttr_basis;
  for (size_t i = 0; i < fKWStats.Count(); ++i) {
    auto& rec = fKWStats.Entry(i).Data();
    if (rec.sttr_basis == 0) rec.sttr_basis = current_sttr_basis;
  }
  // A lead byte; ReadFromStream skips it.
  w.Put<uint8_t>(0);
  // The version is never lowered on saving.
  version = std::max(version, list_file::kKeywordsListVersion);
  // These flags are recomputed from the entries, so they match what is written.
  has_words = has_affixes = false;
  for (const auto& e : entries_) {
    has_words = has_words || !e->word.empty();
    has_affixes = has_affixes || !e->prefix.empty() || !e->suffix.empty();
  }
  const bool utf16 = IsUnicode();
  // Extra columns need a reader that knows them: only such a list is written as version 24.
  if (!extra_columns.empty()) version = std::max(version, list_file::kKeywordsExtraColumnsVersion);
  const size_t extras = extra_columns.size();
  const auto write_extra = [&](const TKeyWordEntry& e) {
    for (size_t k = 0; k < extras; ++k) {
      // An entry with fewer values than headings is padded with NaN, so every entry writes exactly
      // one float for each heading, as the reader expects.
      w.Put<float>(k < e.extra.size() ? e.extra[k] : std::numeric_limits<float>::quiet_NaN());
    }
  };
  // For each entry the callback writes its fixed data, its extra values and its private data, then
  // its joined forms, each with only entry data and extras. ReadFromStream reads in the same
  // order.
  SaveCommonListBlock(
      w, *this, entries_.size(), 0, 0, std::function<bool(size_t)>([&](size_t i) {
        const TKeyWordEntry& e = *entries_[i];
        WriteKwEntry(w, e, utf16);
        write_extra(e);
        WritePrivate(w, e);
        WriteJoinedEntries<TKeyWordEntry>(w, e, "a joined form of a key word is not a key-word entry",
                                          [&](const TKeyWordEntry& fe) {
                                            WriteKwEntry(w, fe, utf16);
                                            write_extra(fe);
                                          });
        return true;
      }),
      std::span<const std::u16string>(extra_columns));
  SaveStatsBlock(w, fKWStats);
}

void TKeyWordList::ReadFromStream(ByteReader& r, int32_t current_sttr_basis) {
  Clear();
  r.Skip(1);
  int32_t variant = 0;
  uint8_t extras = 0;
  // Fills in the variant and the count of extra headings from the common head.
  const TStoredListInfo h = ReadCommonListHead(r, *this, variant, &extras);
  if (h.list_type != list_type::kKeyWords) {
    throw FileError(r.what(), fmt::format("list type {} where key words (type 1) were expected", h.list_type));
  }
  const bool utf16 = IsUnicode();
  // Before version 24 the byte was reserved and always 0.
  if (h.version < list_file::kKeywordsExtraColumnsVersion) extras = 0;
  extra_columns = ReadExtraColumnHeadings(r, extras);
  const auto read_extra = [&](TKeyWordEntry& e) {
    e.extra.resize(extras);
    for (auto& v : e.extra) v = r.Get<float>();
  };
  // Each extra column adds a four-byte float to an entry's minimum size. The bound is used for the
  // entry count and for each joined-entry count.
  const size_t min_bytes = MinKwEntryBytes(h.version) + 4u * extras;
  const size_t count = EntriesToRead(r, h, min_bytes);
  entries_.reserve(count);
  bool any_texts = false;
  for (size_t i = 0; i < count; ++i) {
    CheckCancel(i, r);
    auto e = ReadKwEntry(r, utf16, h.version);
    read_extra(*e);
    ReadPrivate(r, *e);
    const auto has_joined = r.Get<uint8_t>();
    // 1 means joined forms follow and 0 means none; any other byte is a damaged file.
    if (has_joined == 1) {
      const int32_t j = r.Get<int32_t>();
      // For example, at 65 bytes an entry (version 23, no extras), 1000 joined forms need at least
      // 65,000 bytes left.
      if (j < 0 || uint64_t{static_cast<uint32_t>(j)} * min_bytes > r.left()) {
        throw FileError(r.what(), fmt::format("impossible joined-entry count {}", j));
      }
      for (int32_t k = 0; k < j; ++k) {
        auto f = ReadKwEntry(r, utf16, h.version);
        read_extra(*f);
        e->Join(std::move(f));
      }
    } else if (has_joined != 0) {
      throw FileError(r.what(), fmt::format("bad joined-entries mark {} at offset {}", has_joined, r.pos() - 1));
    }
    any_texts = any_texts || e->rec.kw_texts != 0;
    if (!e->prefix.empty() || !e->suffix.empty()) has_affixes = true;
    entries_.push_back(std::move(e));
  }
  // The list is kept at no less than the current version, so it saves as current.
  version = std::max(h.version, list_file::kKeywordsListVersion);
  RecomputeScoreFlags();
  n_texts_checked = any_texts || entries_.empty();  // no number of texts: data fields missing
  ReadStatsBlock(r, fKWStats, current_sttr_basis);
  fKWStats.ConvertToFilenamesList();
  // Counts the entries read; TakeSavedSettings can raise this from a saved record.
  n_actually_obtained = static_cast<int64_t>(entries_.size());
}

// ---------------------------------------------------------------------------------------------
// Export source

std::vector<ExportColumn> KeyWordsExportSource::Columns() const {
  // Text for non-numeric columns and for P. Integer for counts, rows, lemmas, the observed cells
  // and a first extra column headed "Range". Decimal for the rest.
  std::vector<ExportColumn> out;
  for (const auto& c : list_.Columns()) {
    ExportCellKind kind = ExportCellKind::Text;
    // The p value prints as shown: far below what two decimals can hold.
    if (c.numeric && c.number != kw_col::kP) {
      const bool whole = c.number == kw_col::kRow || c.number == kw_col::kFreq || c.number == kw_col::kTexts ||
                         c.number == kw_col::kRefFreq || c.number == kw_col::kLemmas ||
                         (c.number >= kw_col::kO11 && c.number <= kw_col::kO22) ||
                         (c.number == kw_col::kCount && c.name == "Range");
      kind = whole ? ExportCellKind::Integer : ExportCellKind::Decimal;
    }
    out.push_back({c.name, c.number, kind, true});
  }
  return out;
}

ExportCell KeyWordsExportSource::Cell(size_t row, size_t column_index) const {
  // The columns are rebuilt for each cell, so column_index follows the list's current columns.
  const auto cols = list_.Columns();
  const int col = cols.at(column_index).number;
  ExportCell cell;
  if (col == kw_col::kWord) {
    const auto& e = list_.Entry(row);
    // The word goes out bare, with prefix and suffix in their own fields, each decoded from the
    // code page for a non-Unicode list.
    cell.text = ToUtf8(list_.ObjectText(e, true));
    std::u16string p = e.prefix, s = e.suffix;
    if (!list_.IsUnicode()) {
      p = DecodeCodePage(std::string(p.begin(), p.end()), list_.codepage);
      s = DecodeCodePage(std::string(s.begin(), s.end()), list_.codepage);
    }
    cell.prefix = ToUtf8(p);
    cell.suffix = ToUtf8(s);
    return cell;
  }
  cell.text = list_.Cell(row, col);
  // Lemmas and P export as their shown text only, with no number.
  if (cols[column_index].numeric && col != kw_col::kLemmas && col != kw_col::kP) cell.value = list_.NumericalData(col, row);
  return cell;
}

std::vector<std::pair<std::string, std::string>> KeyWordsExportSource::Provenance() const {
  const TKWSettingsRec& s = list_.KWSettings;
  ProvenanceItems out{ProgramProvenance()};
  out.emplace_back("Study corpus", CorpusProvenance(ToUtf8(s.study_name), s.study_running_words64, s.study_texts));
  out.emplace_back("Reference corpus",
                   CorpusProvenance(ToUtf8(s.reference_corpus), s.ref_running_words64, s.ref_texts));
  out.emplace_back("Compared", s.procedure == 1 ? "numbers of texts" : "frequencies");
  out.emplace_back("Statistic", s.statistic == 1 ? "chi-square with Yates's correction" : "log-likelihood");
  // The single max_wanted setting fills both the positive and the negative maximum.
  out.emplace_back("Settings", fmt::format("maximum p {:g}; minimum frequency {}; maximum wanted {} positive and {} "
                                           "negative; minimum log ratio {:g}; minimum BIC {:g}; negative key words "
                                           "{}; two passes {}",
                                           s.max_p, s.min_freq, s.max_wanted, s.max_wanted, s.min_log_ratio, s.min_bic,
                                           s.exclude_negative ? "excluded" : "kept", s.two_pass ? "yes" : "no"));
  out.emplace_back("Cells", "O11 the word in the study corpus, O12 in the reference corpus, O21 and O22 every other "
                            "word in each; E the expected values");
  out.emplace_back("Effect sizes", "%DIFF, odds ratio and the log ratio's 95 % confidence interval: "
                                   "docs/statistics.md");
  return out;
}

}  // namespace orvel
