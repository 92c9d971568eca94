// Byte layouts of the settings records that list and index files store.
#include "platform/settings.h"

#include <algorithm>

#include "platform/binary_stream.h"

namespace orvel {

namespace {

// Field offsets and sizes within the 3,028-byte text settings record.
constexpr size_t kOffLcid = 4;
constexpr size_t kOffHyphens = 45;
constexpr size_t kOffCodepage = 46;
constexpr size_t kOffAllowables = 50;
constexpr size_t kAllowablesUnits = 10;
constexpr size_t kOffLanguageName = 936;
constexpr size_t kLanguageNameUnits = 51;
constexpr size_t kOffTagTreatment = 1040;
constexpr size_t kOffProcessAsUnicode = 1041;
constexpr size_t kOffNumberMiddleChars = 1043;
constexpr size_t kOffNumbersIncluded = 1047;
constexpr size_t kOffIgnoreTagStarts = 1048;
constexpr size_t kOffIgnoreTagEnds = 1060;
constexpr size_t kIgnoreTagUnits = 6;
constexpr size_t kOffTextMarkers = 1072;
constexpr size_t kOffMaxTexts = 2704;

// These checks make sure no fixed-width field runs into the next offset at compile time.
static_assert(kOffAllowables + 2 * kAllowablesUnits <= kOffLanguageName);
static_assert(kOffLanguageName + 2 * kLanguageNameUnits <= kOffTagTreatment);
static_assert(kOffIgnoreTagStarts + 2 * kIgnoreTagUnits == kOffIgnoreTagEnds);
static_assert(kOffIgnoreTagEnds + 2 * kIgnoreTagUnits == kOffTextMarkers);
static_assert(kOffTextMarkers + 2 * kTextMarkerUnits * kTextMarkerCount == kOffMaxTexts);
static_assert(kOffMaxTexts + 4 <= TTextsett_rec32::kSize);

// Pads with zeros up to `offset`; the layout is written in increasing offsets only.
void PadTo(ByteWriter& w, size_t offset) { w.PutZeros(offset - w.size()); }

}  // namespace

// Fields are written in rising offset order, with PadTo adding zeros between them. For example,
// the two bools make the size 2, then PadTo(4) adds two zeros and lcid takes bytes 4 to 7.
// ansi_codepage follows the hyphen flag directly at 46.
std::vector<uint8_t> TTextsett_rec32::ToBytes() const {
  ByteWriter w;
  w.PutBool(allowed_at_end);
  w.PutBool(allowed_at_start);
  PadTo(w, kOffLcid);
  w.Put<uint32_t>(lcid);
  PadTo(w, kOffHyphens);
  w.PutBool(hyphens_separate_words);
  w.Put<uint16_t>(ansi_codepage);
  PadTo(w, kOffAllowables);
  // Ten units take 20 bytes, 50 to 69, and zeros then fill the gap up to 936.
  w.PutFixedU16(allowables, kAllowablesUnits);
  PadTo(w, kOffLanguageName);
  w.PutFixedU16(language_name, kLanguageNameUnits);
  PadTo(w, kOffTagTreatment);
  w.Put<uint8_t>(tag_treatment);
  w.PutBool(process_as_unicode);
  PadTo(w, kOffNumberMiddleChars);
  w.PutBool(number_middle_chars);
  PadTo(w, kOffNumbersIncluded);
  w.PutBool(numbers_included);
  // No padding is needed here: the flag at 1047 ends at 1048, and the static_asserts tie the two
  // tag fields and the markers end to end.
  w.PutFixedU16(ignore_tag_starts, kIgnoreTagUnits);
  w.PutFixedU16(ignore_tag_ends, kIgnoreTagUnits);
  // 8 markers × 102 units × 2 bytes = 1,632 bytes, so 1072 + 1632 = 2704 lands on max_texts, and
  // PadTo fills 2708 to 3,028.
  for (const auto& marker : text_markers) w.PutFixedU16(marker, kTextMarkerUnits);
  w.Put<int32_t>(max_texts);
  PadTo(w, kSize);
  return w.Take();
}

TTextsett_rec32 TTextsett_rec32::FromBytes(std::span<const uint8_t> bytes, const std::string& what) {
  ByteReader r(bytes, what);
  // The whole size is required up front, so no single read below can run short.
  r.Need(kSize);
  TTextsett_rec32 t;
  t.allowed_at_end = r.GetBool();
  t.allowed_at_start = r.GetBool();
  // Seek skips the padding without checking it.
  r.Seek(kOffLcid);
  t.lcid = r.Get<uint32_t>();
  r.Seek(kOffHyphens);
  t.hyphens_separate_words = r.GetBool();
  t.ansi_codepage = r.Get<uint16_t>();
  r.Seek(kOffAllowables);
  t.allowables = r.GetFixedU16(kAllowablesUnits);
  r.Seek(kOffLanguageName);
  t.language_name = r.GetFixedU16(kLanguageNameUnits);
  r.Seek(kOffTagTreatment);
  t.tag_treatment = r.Get<uint8_t>();
  t.process_as_unicode = r.GetBool();
  r.Seek(kOffNumberMiddleChars);
  t.number_middle_chars = r.GetBool();
  r.Seek(kOffNumbersIncluded);
  t.numbers_included = r.GetBool();
  // These are read back to back, just as ToBytes writes them.
  t.ignore_tag_starts = r.GetFixedU16(kIgnoreTagUnits);
  t.ignore_tag_ends = r.GetFixedU16(kIgnoreTagUnits);
  for (auto& marker : t.text_markers) marker = r.GetFixedU16(kTextMarkerUnits);
  t.max_texts = r.Get<int32_t>();
  return t;
}

// 2 + 2 + 12 + 4 + 1 + 1 + 1 + 1 = 24 bytes, with no padding.
std::vector<uint8_t> TWordlist_settings_rec::ToBytes() const {
  ByteWriter w;
  w.Put<int16_t>(sttr_basis);
  w.Put<int16_t>(min_texts);
  w.PutBytes(spare);
  w.Put<int32_t>(max_frequency);
  w.PutBool(case_sensitive);
  // For example, 300 is written as 255 and -4 as 0.
  w.Put<uint8_t>(static_cast<uint8_t>(std::clamp<int32_t>(min_frequency, 0, 255)));
  w.Put<uint8_t>(min_word_length);
  w.Put<uint8_t>(max_word_length);
  return w.Take();
}

TWordlist_settings_rec TWordlist_settings_rec::FromBytes(std::span<const uint8_t> bytes,
                                                         const std::string& what) {
  ByteReader r(bytes, what);
  r.Need(kSize);
  TWordlist_settings_rec s;
  s.sttr_basis = r.Get<int16_t>();
  s.min_texts = r.Get<int16_t>();
  auto spare = r.GetBytes(s.spare.size());
  std::copy(spare.begin(), spare.end(), s.spare.begin());
  s.max_frequency = r.Get<int32_t>();
  s.case_sensitive = r.GetBool();
  // Only the stored byte comes back, so a value written as 255 reads as 255 whatever it was
  // before.
  s.min_frequency = r.Get<uint8_t>();
  s.min_word_length = r.Get<uint8_t>();
  s.max_word_length = r.Get<uint8_t>();
  return s;
}

// 4 + 1 + 3 zero bytes + 4 + 4 + 4 + 36 = 56 bytes.
std::vector<uint8_t> TDetConsistSettings::ToBytes() const {
  ByteWriter w;
  w.Put<int32_t>(n_lists);
  w.Put<uint8_t>(value_kind);
  // The three zero bytes keep the int32 fields at 8, 12 and 16.
  w.PutZeros(3);
  w.Put<int32_t>(min_overall);
  w.Put<int32_t>(min_individual);
  w.Put<int32_t>(min_lists);
  w.PutBytes(spare);
  return w.Take();
}

TDetConsistSettings TDetConsistSettings::FromBytes(std::span<const uint8_t> bytes, const std::string& what) {
  ByteReader r(bytes, what);
  r.Need(kSize);
  TDetConsistSettings s;
  s.n_lists = r.Get<int32_t>();
  s.value_kind = r.Get<uint8_t>();
  r.Skip(3);
  s.min_overall = r.Get<int32_t>();
  s.min_individual = r.Get<int32_t>();
  s.min_lists = r.Get<int32_t>();
  auto spare = r.GetBytes(s.spare.size());
  std::copy(spare.begin(), spare.end(), s.spare.begin());
  return s;
}

SegmentWords SettingsStore::GetSegmentWords() const {
  // Only the exact lower-case words are recognised; "On", "auto" or any other text gives
  // automatic.
  if (values_.segment_words == "on") return SegmentWords::on;
  if (values_.segment_words == "off") return SegmentWords::off;
  return SegmentWords::automatic;
}

}  // namespace orvel

namespace orvel {

namespace {
// Bytes of the relationship record that hold named fields (the rest is kept as read).
constexpr std::pair<size_t, size_t> kRelationNamed[] = {{1, 8}, {16, 8}, {28, 44}, {96, 12}};
}  // namespace

// The record starts from `other` with every named range zeroed, and the named fields are then
// written over them, so unnamed bytes round-trip as read. Each pair is an offset and a byte count
// for fill_n.
std::vector<uint8_t> TRelation_settings32::ToBytes() const {
  std::vector<uint8_t> b(other.begin(), other.end());
  for (auto [at, n] : kRelationNamed) std::fill_n(b.begin() + static_cast<ptrdiff_t>(at), n, 0);
  ByteWriter w;
  // Byte 0 is not a named field and goes back out as it was read; the nine bytes written here
  // cover 0 to 8.
  w.Put<uint8_t>(b[0]);
  w.Put<uint8_t>(stop_at);
  w.PutBool(omit_same_word);
  w.PutBool(omit_hash);
  w.PutBool(both_ways);
  w.PutBool(recompute_tokens);
  w.PutBool(left_and_right);
  w.Put<uint8_t>(stoplist_filter);
  w.PutBool(any_threshold);
  std::vector<uint8_t> head = w.Take();
  std::copy(head.begin(), head.end(), b.begin());
  // span takes 16 and 17; bytes 18 and 19 stay zero, cleared by the pair {16, 8}, and
  // min_joint_freq fills 20 to 23.
  PutAt<int16_t>(b, 16, span);
  PutAt<int32_t>(b, 20, min_joint_freq);
  // 11 floats × 4 = 44 bytes, 28 to 71, matching the pair {28, 44}.
  for (size_t i = 0; i < min_thresholds.size(); ++i) PutAt<float>(b, 28 + 4 * i, min_thresholds[i]);
  // Three int32 at 96, 100 and 104 fill the 12 bytes of the pair {96, 12}.
  PutAt<int32_t>(b, 96, min_texts);
  PutAt<int32_t>(b, 100, min_word2_freq);
  PutAt<int32_t>(b, 104, max_percent_x100);
  return b;
}

TRelation_settings32 TRelation_settings32::FromBytes(std::span<const uint8_t> bytes, const std::string& what) {
  ByteReader r(bytes, what);
  r.Need(kSize);
  TRelation_settings32 s;
  // All 180 bytes are kept in `other` first; a second reader over the same bytes then picks out
  // the named fields.
  auto all = r.GetBytes(kSize);
  std::copy(all.begin(), all.end(), s.other.begin());
  ByteReader f(all, what);
  f.Skip(1);
  s.stop_at = f.Get<uint8_t>();
  s.omit_same_word = f.GetBool();
  s.omit_hash = f.GetBool();
  s.both_ways = f.GetBool();
  s.recompute_tokens = f.GetBool();
  s.left_and_right = f.GetBool();
  s.stoplist_filter = f.Get<uint8_t>();
  s.any_threshold = f.GetBool();
  f.Seek(16);
  // The same offset is read both as 32 and as 16 bits: an all-zero 32-bit value or a 16-bit value
  // of 0 or less gives 5, while a stored span of 7 reads as 7.
  const int32_t span32 = f.Get<int32_t>();
  f.Seek(16);
  s.span = f.Get<int16_t>();
  // An unset span (and one no computation can use) is the usual 5.
  if (span32 == 0 || s.span <= 0) s.span = 5;
  f.Seek(20);
  s.min_joint_freq = f.Get<int32_t>();
  f.Seek(28);
  for (auto& t : s.min_thresholds) t = f.Get<float>();
  f.Seek(96);
  s.min_texts = f.Get<int32_t>();
  s.min_word2_freq = f.Get<int32_t>();
  s.max_percent_x100 = f.Get<int32_t>();
  // The named ranges are zeroed so that `other` holds only the unnamed bytes, and operator== then
  // compares each named value once, through its field.
  for (auto [at, n] : kRelationNamed) std::fill_n(s.other.begin() + static_cast<ptrdiff_t>(at), n, 0);
  return s;
}

}  // namespace orvel
