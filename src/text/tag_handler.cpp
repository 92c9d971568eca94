/*
 * Finds markup and markers in one chunk of text, held as 8-bit or UTF-16 units, with a parallel
 * array of kind codes, one per unit. The settings become search records first (RefreshTagSettings,
 * LoadCurrentTextMarkers, PrepareTags). The passes over a chunk then mark text markers, sentence
 * and paragraph ends, kept tags and selected parts by changing kinds. Excluded, ignored and
 * translation tags are overwritten in place with spaces or a short form, so the chunk's length
 * never changes. Later passes see what earlier ones did: a unit already hidden stops an ignored
 * tag.
 */
#include "text/tag_handler.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/locale.h"
#include "platform/locale_scan.h"
#include "platform/runtime.h"
#include "text/entities.h"
#include "text/word_rules.h"

namespace orvel {

namespace {

// The kind an automatically found sentence end gets, the same code a text marker for code 15
// gives. MarkUnwantedTags lets an ignored tag run across it.
constexpr uint16_t kSentenceEnd = kind::KIND_MARK + 15;

// Below 0x80 only '.' counts; above it, a fixed list of full stops of other scripts and their
// full-width and small forms.
inline bool IsFullStop(uint32_t c) {
  if (c < 0x80) return c == '.';
  switch (c) {
    case 0x002E: case 0x0589: case 0x06D4: case 0x1362: case 0x1803: case 0x1809:
    case 0x3002: case 0xFE52: case 0xFF0E: case 0xFF61:
      return true;
    default:
      return false;
  }
}

// Below 0x80 only '?' and '!' count; above it, a fixed list of question and exclamation marks of
// other scripts and their combined and full-width forms.
inline bool IsQuestionOrExclamation(uint32_t c) {
  if (c < 0x80) return c == '?' || c == '!';
  switch (c) {
    case 0x003F: case 0x061F: case 0x1367: case 0x2047: case 0x2048: case 0x2049: case 0x203D:
    case 0x2E2E: case 0xFE56: case 0xFF1F:
    case 0x0021: case 0x203C: case 0xFE57: case 0xFF01:
      return true;
    default:
      return false;
  }
}

// `to` is exclusive. From 4 to 7 with code 15, unit 4 gets KIND_MARK + 15 and units 5 and 6 get
// KIND_MARK_REST. kinds[from] is written even when `to` equals `from`.
void MarkStretch(uint16_t* kinds, size_t from, size_t to, int code) {
  kinds[from] = static_cast<uint16_t>(kind::KIND_MARK + code);
  for (size_t i = from + 1; i < to; ++i) kinds[i] = kind::KIND_MARK_REST;
}

}  // namespace

// A marker "auto" asks for a detector. A plain string is searched for whole. A marker holding '#'
// or '*' is split at its first wildcard: the text before it is searched for and tag_end must
// follow the wildcard. Example: "[p#]" gives comparison length 2 ("[p"), wildcard "#", tag_end "]"
// and tag_wildcard_pos 3.
void TTextTagHandler::LoadCurrentTextMarkers(const TTextsett_rec32& text) {
  for (int k = 0; k < kTextMarkerCount; ++k) {
    TextMarkerTagrec r;
    r.tag = text.text_markers[static_cast<size_t>(k)];
    if (r.tag == u"auto") {
      r.auto_process = true;
    } else if (!r.tag.empty()) {
      const size_t w = r.tag.find_first_of(u"#*");
      if (w == std::u16string::npos) {
        r.tag_comparison_length = static_cast<int32_t>(r.tag.size());
      } else {
        r.tag_wildcards = r.tag.substr(w, 1);
        r.tag_end = r.tag.substr(w + 1);
        r.tag_wildcard_pos = static_cast<int32_t>(w + 1);
        r.tag_comparison_length = static_cast<int32_t>(w);
        // A marker that starts with its wildcard has nothing to search for.
        if (w == 0) r.tag_comparison_length = 0;
      }
    }
    // Every slot is replaced, so a marker cleared in the settings leaves no record behind.
    markers_[static_cast<size_t>(k)] = std::move(r);
  }
}

template <typename Ch>
void TTextTagHandler::CheckBufferForTextMarkerTags(Ch* text, uint16_t* kinds, int32_t tag_clearing_max, size_t n) {
  // Counts are per marker and start at zero for each chunk. Markers are searched one after
  // another, so where two overlap the later one's kinds win.
  if (ArrayOfTextMarkersFoundPtr) ArrayOfTextMarkersFoundPtr->fill(0);
  for (int k = 0; k < kTextMarkerCount; ++k) {
    const TextMarkerTagrec& m = markers_[static_cast<size_t>(k)];
    // Codes 15 and 17 are the ones the auto detectors serve.
    const int code = kFirstTextMarker + k;
    if (m.auto_process) {
      // Sentence ends and paragraph ends have detectors; "auto" means nothing for other codes.
      int32_t found = 0;
      if (code == 15) found = AutoMarkSentenceEnds(text, kinds, tag_clearing_max, n);
      else if (code == 17) found = AutoMarkParagraphEnds(text, kinds, n);
      else continue;
      if (ArrayOfTextMarkersFoundPtr) (*ArrayOfTextMarkersFoundPtr)[static_cast<size_t>(k)] = found;
      continue;
    }
    // An empty marker, or one that starts with its wildcard, is not searched for.
    if (m.tag_comparison_length <= 0) continue;
    if (LoggingOn()) LogF("{}{}", CharSize == 2 ? "Unicode: " : "", ToUtf8(m.tag));
    // Head and tail are converted to the chunk's unit width in the handler's code page, so 8-bit
    // chunks are matched byte for byte.
    const std::basic_string<Ch> head =
        ToWidth<Ch>(m.tag.substr(0, static_cast<size_t>(m.tag_comparison_length)), Codepage);
    const std::basic_string<Ch> tail = ToWidth<Ch>(m.tag_end, Codepage);
    const bool digits = m.tag_wildcards == u"#";
    size_t pos = 0;
    while (pos < n) {
      const size_t at = FindIn<Ch>(text, n, pos, head);
      if (at >= n) break;
      size_t end = at + head.size();
      if (m.tag_wildcard_pos > 0) {
        // The wildcard stretch, then the rest of the marker right after it.
        size_t q = end;
        bool ok;
        if (digits) {
          while (q < n && CodeOf(text[q]) >= '0' && CodeOf(text[q]) <= '9') ++q;
          // '#' needs at least one digit, then the tail right after the digits. Example: "[p#]"
          // over "[p12]" finds the head at 0, passes the digits to 4 and finds "]" at 4, so the
          // stretch is 0 to 5.
          ok = q > end && (tail.empty() || FindIn<Ch>(text, std::min(n, q + tail.size()), q, tail) == q);
        } else {
          // With '*' the tail must begin within tag_clearing_max units after the head; the tail's
          // size is added so that it fits. With no tail, only the head is marked.
          const size_t limit = std::min(n, end + static_cast<size_t>(std::max(0, tag_clearing_max)) + tail.size());
          q = tail.empty() ? end : FindIn<Ch>(text, limit, end, tail);
          ok = q < limit || tail.empty();
        }
        if (!ok) {
          pos = at + 1;  // not a mark here; later ones may still be
          continue;
        }
        end = q + tail.size();
      }
      MarkStretch(kinds, at, end, code);
      if (ArrayOfTextMarkersFoundPtr) ++(*ArrayOfTextMarkersFoundPtr)[static_cast<size_t>(k)];
      // The search resumes behind the stretch, so one marker's stretches never overlap.
      pos = end;
    }
  }
}

template <typename Ch>
int32_t TTextTagHandler::AutoMarkParagraphEnds(const Ch* text, uint16_t* kinds, size_t n) {
  // An empty line ends a paragraph: a line break, then only spaces and tabs, then another line
  // break, with LF or CR LF line ends alike. A run of empty lines is one end, marked on its first
  // line break. Blank lines before the first word of a text end nothing.
  int32_t marked = 0;
  const auto blank = [&](size_t i) {
    const uint32_t c = CodeOf(text[i]);
    return c == ' ' || c == '\t' || c == '\r';
  };
  // A chunk past the file's start had text before it, so blank lines at its top can end a
  // paragraph.
  bool seen_text = FileBytePos > 0;
  size_t scanned = 0;  // text before here has been looked at for a non-blank character
  for (size_t i = scan::NextChar<Ch>(text, 0, n, Ch('\n')); i < n; i = scan::NextChar<Ch>(text, i + 1, n, Ch('\n'))) {
    if (!seen_text) {
      // Only the stretch since the last line break looked at is checked, so the text is read once
      // in all to find its first word, not once per line.
      for (; scanned < i && !seen_text; ++scanned) seen_text = !blank(scanned) && CodeOf(text[scanned]) != '\n';
      scanned = i;
    }
    size_t j = i + 1;
    while (j < n && blank(j)) ++j;
    // `j` is the first unit after the blanks; a line break there means the line after `i` is
    // empty.
    if (j >= n || CodeOf(text[j]) != '\n') continue;
    // The end of the run of empty lines: the next line with something on it.
    size_t last = j;
    for (size_t k = j + 1; k < n; ++k) {
      if (CodeOf(text[k]) == '\n') last = k;
      else if (!blank(k)) break;
    }
    // The mark goes on the line end of the paragraph's last line (on its CR for CR LF).
    const size_t at = i > 0 && CodeOf(text[i - 1]) == '\r' ? i - 1 : i;
    // A unit with bit 0x0800 set, or of KIND_NONE, is neither marked nor counted.
    if (seen_text && (kinds[at] & 0x0800) == 0 && kinds[at] != kind::KIND_NONE) {
      kinds[at] = static_cast<uint16_t>(kind::KIND_MARK + 17);
      ++marked;
    }
    // The next search starts past the run's last line break, so three empty lines in a row give
    // one mark, not three.
    i = last;
    // The skipped lines are not scanned again for a first word.
    scanned = std::max(scanned, last);
  }
  return marked;
}

template <typename Ch>
int32_t TTextTagHandler::AutoMarkSentenceEnds(const Ch* text, uint16_t* kinds, int32_t tag_clearing_max, size_t n) {
  // Text after '<' is passed over as a tag until '>', but for at most tag_clearing_max units. A
  // '<' with no '>' in that span hides nothing after it.
  const int64_t span = tag_clearing_max;
  int32_t marked = 0;
  bool in_tag = false;
  int64_t since_lt = 0;
  size_t i = 0;
  const scan::Lanes punct = scan::Splat(kind::C1_PUNCT);
  const scan::Lanes lt = scan::Splat('<');
  // Outside a tag only punctuation and "<" can start anything: the rest is passed over a block
  // at a time.
  const auto block = [&](size_t b) { return (scan::Load(kinds + b) & punct) | scan::Mask(scan::Load(text + b) == lt); };
  // The same test as `block`, for single units, used for those that do not fill a block.
  const auto one = [&](size_t b) { return (kinds[b] & kind::C1_PUNCT) != 0 || CodeOf(text[b]) == '<'; };
  while (i < n) {
    if (!in_tag) {
      i = scan::NextWhere(i, n, block, one);
      if (i >= n) break;
    }
    const uint32_t c = CodeOf(text[i]);
    if (in_tag) {
      ++since_lt;
      if (c == '>') { in_tag = false; ++i; continue; }
      // Still within the span: the unit stays part of the tag.
      if (since_lt <= span) { ++i; continue; }
      in_tag = false;  // a "<" without its ">" stops hiding what follows
    }
    if (c == '<') { in_tag = true; since_lt = 0; ++i; continue; }
    // Every candidate is punctuation: letters, digits and spaces are passed over at once.
    if ((kinds[i] & kind::C1_PUNCT) == 0) { ++i; continue; }
    // A stop followed directly by a digit ("3.5") is no candidate, nor is a unit with bit 0x0800
    // set. Question and exclamation marks always are.
    const bool candidate = (kinds[i] & 0x0800) == 0 &&
                           ((IsFullStop(c) && (kinds[i + 1] & kind::C1_DIGIT) == 0) || IsQuestionOrExclamation(c));
    if (!candidate) { ++i; continue; }
    // Look ahead for the first letter, skipping tags and everything that is not a letter.
    size_t j = i + 1;
    bool look_in_tag = false;
    int64_t look_since = 0;
    bool end = false;
    while (true) {
      // The chunk's end, or a unit of kind 0, before any letter: the stop ends a sentence.
      if (j >= n || kinds[j] == 0) { end = true; break; }
      const uint32_t d = CodeOf(text[j]);
      if (look_in_tag) {
        ++look_since;
        if (d == '>') look_in_tag = false;
        if (d == '>' || look_since <= span) { ++j; continue; }
        look_in_tag = false;
      }
      if (d == '<') { look_in_tag = true; look_since = 0; ++j; continue; }
      if ((kinds[j] & kind::C1_ALPHA) != 0 && (kinds[j] & 0x0800) == 0) {
        // A letter without C1_LOWER, a capital or a letter with no case, ends the sentence. In
        // "e.g. the" neither stop is marked.
        end = (kinds[j] & kind::C1_LOWER) == 0;
        break;
      }
      ++j;
    }
    if (!end) { ++i; continue; }
    kinds[i] = kSentenceEnd;
    ++marked;
    // The scan resumes behind the letter found, so marks between the stop and that letter are not
    // looked at again. In "Why?! Then" only '?' is marked.
    i = (j < n && kinds[j] != 0) ? j + 1 : j;
  }
  return marked;
}

template <typename Ch>
void TTextTagHandler::BlankOutMidWordPunctuation(Ch* text, const uint16_t* kinds, uint16_t unwanted,
                                                 uint16_t surrounded, size_t n) {
  // Each unit whose kind has a bit of `unwanted` becomes a space when both neighbours' kinds have
  // a bit of `surrounded` and neither is a structure mark. The first and last units have one
  // neighbour and never change. Only the text changes; the kinds stay.
  if (n < 3) return;
  for (size_t i = scan::NextKindWith(kinds, 1, n - 1, unwanted); i + 1 < n;
       i = scan::NextKindWith(kinds, i + 1, n - 1, unwanted)) {
    // A structure mark beside it is no letter or digit, whatever its code's bits.
    if (!(kinds[i] & 0x0800) && (kinds[i - 1] & surrounded) && (kinds[i + 1] & surrounded) &&
        !kind::IsStructureMark(kinds[i - 1]) && !kind::IsStructureMark(kinds[i + 1]))
      text[i] = Ch(' ');
  }
}

// --- construction and settings ---

TTextTagHandler::TTextTagHandler() { CurrentTagType = "tags to keep"; }

// The kept-tag list gets the language and code page from its base; the excluded and translation
// lists are given the same ones.
TTextTagHandler::TTextTagHandler(const TTextsett_rec32& text) : TTagsToKeepList(text.lcid, text.ansi_codepage) {
  LoadCurrentTextMarkers(text);
  SetUnwantedTags(text);
  FExcludeTagList.LCID = FTranslateTagList.LCID = text.lcid;
  FExcludeTagList.Codepage = FTranslateTagList.Codepage = text.ansi_codepage;
}

void TTextTagHandler::SetUnwantedTags(const TTextsett_rec32& text) {
  // Twelve units: six tag starts, then six tag ends, the pair at i and 6 + i. Settings with fewer
  // leave 0 there, and BlankUnwantedTags and MarkUnwantedTags do nothing for a pair holding 0.
  fUnwantedTags.assign(12, u'\0');
  for (size_t i = 0; i < 6 && i < text.ignore_tag_starts.size(); ++i) fUnwantedTags[i] = text.ignore_tag_starts[i];
  for (size_t i = 0; i < 6 && i < text.ignore_tag_ends.size(); ++i) fUnwantedTags[6 + i] = text.ignore_tag_ends[i];
}

// Reloads every tag setting from the store in one pass. The tag files come first, then the markers
// and unwanted tags, then each list. A list whose wanted value is below 1 is cleared; otherwise it
// is read from its temp file. Either way its search records are rebuilt, so they always match the
// list. Text selection and the entity list come last.
void TTextTagHandler::RefreshTagSettings(SettingsStore& store, RunContext* run) {
  EnsureTagListFiles(store, run);
  const StoreValues& v = store.values();
  const TTextsett_rec32 text = store.GetTextSettings();
  LoadCurrentTextMarkers(text);
  SetUnwantedTags(text);
  if (v.tags_exclude_wanted < 1) {
    FExcludeTagList.Clear();
    PrepareExcludedTags();
  } else {
    LoadExcludeTagListFromSwapFile();
  }
  if (v.tags_wanted < 1) {
    Clear();
    PrepareKeptTags();
  } else {
    LoadFromSwapFile();
  }
  if (v.tags_translate_wanted < 1) {
    FTranslateTagList.Clear();
    ArrayOfTranslationTagfileTags.clear();
  } else {
    LoadTranslationTagsFromSwapFile();
  }
  replace_tags_with_descriptions = v.tags_as_descriptions;
  if (v.select_within) SetTextSelectWithin(v.text_select_within_contexts, v.select_within_types, v.cut_start_of_text_line);
  else ClearTextSelectingWithin();
  // The list is fetched by file and reused while the file is unchanged. It throws FileError when
  // the file exists but cannot be read.
  entities = EntityListFor(v.entity_file);
}

bool TTextTagHandler::LoadFromSwapFile() {
  const bool ok = LoadFromTempFile();
  // Prepares even when loading failed, so the search records always match `items`.
  PrepareKeptTags();
  return ok;
}

bool TTextTagHandler::LoadExcludeTagListFromSwapFile() {
  const bool ok = FExcludeTagList.LoadFromTempFile();
  PrepareExcludedTags();
  return ok;
}

bool TTextTagHandler::LoadTranslationTagsFromSwapFile() {
  const bool ok = FTranslateTagList.LoadFromTempFile();
  ArrayOfTranslationTagfileTags = FTranslateTagList.items;
  return ok;
}

void TTextTagHandler::PrepareKeptTags() {
  // PrepareTags only sets these flags, so they are reset first.
  HasMediaTags = false;
  HasSectionTags = false;
  PrepareTags(items, ArrayOfTagfileTags, 0);
}

void TTextTagHandler::PrepareExcludedTags() { PrepareTags(FExcludeTagList.items, ArrayOfTagFileExcludeTags, 1); }

// Turns a stored list into search records: k 0 for kept tags, k 1 for excluded tags. `prepared`
// has one slot per list entry, so an index is a tag's place in the list. FirstArrayOfTags[k]
// holds, in list order, the indexes of the usable entries only.
void TTextTagHandler::PrepareTags(std::vector<TStoredTagRec>& list, std::vector<TextTagRec>& prepared, int k) {
  prepared.clear();
  FirstArrayOfTags[static_cast<size_t>(k)].clear();
  ftag_starter_chars[static_cast<size_t>(k)] = u"<";
  ftag_ender_chars[static_cast<size_t>(k)] = u">";
  // Kinds carry a kept tag's number in 11 bits.
  const size_t most = k == 0 ? std::min<size_t>(list.size(), 0x7FF) : list.size();
  prepared.resize(list.size());
  for (size_t i = 0; i < most; ++i) {
    TextTagRec r;
    r.FromSwapFile = list[i];
    r.copy_of_tag = list[i].tag;
    if (r.copy_of_tag.empty()) continue;
    std::u16string start = r.copy_of_tag;
    if (k == 1) {
      // An excluded "<script>*</script>" loses its '*' and becomes "<script></script>", with the
      // start "<script>" and the end part "</script>". "<b></b>" also deletes its middle.
      const size_t star = r.copy_of_tag.find(u">*</", 1);
      if (star != std::u16string::npos) {
        r.delete_all_middle = true;
        r.copy_of_tag.erase(star + 1, 1);
      } else if (r.copy_of_tag.find(u"></", 1) != std::u16string::npos) {
        r.delete_all_middle = true;
      }
      const size_t end_part = r.copy_of_tag.find(u"</", 1);
      start = r.copy_of_tag;
      if (end_part != std::u16string::npos) {
        r.compare_string_restW = r.copy_of_tag.substr(end_part);
        start = r.copy_of_tag.substr(0, end_part);
      }
      if (start.empty()) continue;
    }
    // The last character of the start ends a tag when it is searched for: '>' for "<p*>".
    r.switch_off_wchar = start.back();
    auto& enders = ftag_ender_chars[static_cast<size_t>(k)];
    auto& starters = ftag_starter_chars[static_cast<size_t>(k)];
    // The first and last characters of every tag are collected, each once, after the default '<'
    // and '>'.
    if (enders.find(r.copy_of_tag.back()) == std::u16string::npos) enders.push_back(r.copy_of_tag.back());
    if (starters.find(r.copy_of_tag.front()) == std::u16string::npos) starters.push_back(r.copy_of_tag.front());
    if (k == 0) {
      r.is_section_tag = r.FromSwapFile.description == u"section";
      if (r.FromSwapFile.isMediaTag) HasMediaTags = true;
      if (r.is_section_tag) HasSectionTags = true;
    }
    // Wildcards become codes below 32, which the next step looks for.
    start = TagWildcardConverted(start);
    r.copy_of_tag = TagWildcardConverted(r.copy_of_tag);
    r.compare_string_restW = TagWildcardConverted(r.compare_string_restW);
    const auto wild = std::find_if(start.begin(), start.end(), [](char16_t c) { return c < 32; });
    if (wild == start.end()) {
      r.compare_stringW = start;
    } else {
      const size_t w = static_cast<size_t>(wild - start.begin());
      r.compare_stringW = start.substr(0, w);
      // Only the wildcard before the last character: the compare string is all that is searched.
      if (*wild == kWildAny && w + 2 == start.size()) {
        // "<p*>": a plain prefix tag, ended by its last character.
        r.has_tag_wildcards = false;
      } else {
        r.has_tag_wildcards = true;
        // The part from the wildcard up to the last character. Example: "<h#>" gives the compare
        // string "<h" and a section holding the digits code alone.
        r.wildcard_widestring_section = start.substr(w, start.size() - 1 - w);
      }
    }
    r.tag_comparison_length = static_cast<int32_t>(r.compare_stringW.size());
    if (r.compare_stringW.empty()) continue;  // a tag that starts with its wildcard cannot be searched for
    // Only entries with something to search for get a record; the others keep empty slots.
    prepared[i] = std::move(r);
    FirstArrayOfTags[static_cast<size_t>(k)].push_back(static_cast<int32_t>(i));
  }
}

// Takes 14 pairs of start and end contexts with a type each. Parts of texts are handled when any
// pair has both contexts or a line start is cut.
void TTextTagHandler::SetTextSelectWithin(const std::array<std::u16string, 28>& contexts,
                                          const std::array<uint8_t, 14>& types, int32_t cut_line) {
  for (size_t i = 0; i < contexts.size(); ++i) ftext_select_within_contextsW[i] = TagWildcardConverted(contexts[i]);
  select_within_types = types;
  cut_start_of_text_line = cut_line;
  bool any = cut_line != 0;
  for (size_t p = 0; p < 14; ++p) any = any || (!contexts[2 * p].empty() && !contexts[2 * p + 1].empty());
  HandlingOnlyPartsOfText = any;
}

void TTextTagHandler::ClearTextSelectingWithin() {
  for (auto& c : ftext_select_within_contextsW) c.clear();
  select_within_types.fill(0);
  cut_start_of_text_line = 0;
  HandlingOnlyPartsOfText = false;
}

// --- display ---

template <typename Ch>
std::u16string TTextTagHandler::Above32PointerToWide(const Ch* p, size_t length, uint16_t codepage) {
  std::u16string out;
  for (size_t i = 0; i < length; ++i) {
    // Codes 24 and 25, which MarkUnwantedTags writes over an ignored tag's ends, show as '>' and
    // '<'. Other codes below 32 are dropped. 8-bit units are decoded one at a time in `codepage`.
    const uint32_t c = CodeOf(p[i]);
    if (c == 24) out.push_back(u'>');
    else if (c == 25) out.push_back(u'<');
    else if (c >= 32) {
      if constexpr (sizeof(Ch) == 2) out.push_back(static_cast<char16_t>(c));
      else out += DecodeCodePage(std::string_view(reinterpret_cast<const char*>(p) + i, 1), codepage);
    }
  }
  return out;
}

std::u16string TTextTagHandler::TagToDisplay(size_t n, bool replace_tag_with_Description) const {
  // An index past the list gives an empty string. A description is shown only when asked for and
  // when there is one.
  if (n >= items.size()) return {};
  const TStoredTagRec& t = items[n];
  if (replace_tag_with_Description && !t.description.empty()) return t.description;
  return Above32PointerToWide(t.tag.data(), t.tag.size());
}

namespace {

// Matches `pattern` (wildcard codes allowed) at text[at]; the matched length, or nothing. A run
// of "any" characters is the shortest that lets the rest match, at most `span` long.
template <typename Ch>
std::optional<size_t> MatchAt(const Ch* text, size_t n, size_t at, std::u16string_view pattern, size_t span) {
  // A run of "any" backtracks: for "<a*>" over "<ab>c>" it tries the rest at 'b', then at '>', and
  // returns length 4. Digits are taken greedily and never given back, at least one.
  size_t i = at;
  for (size_t k = 0; k < pattern.size(); ++k) {
    const char16_t p = pattern[k];
    if (p == kWildDigits) {
      const size_t from = i;
      while (i < n && CodeOf(text[i]) >= '0' && CodeOf(text[i]) <= '9') ++i;
      if (i == from) return std::nullopt;
    } else if (p == kWildAny) {
      const std::u16string_view rest = pattern.substr(k + 1);
      // `i + skip` may reach n, so an empty rest matches at the chunk's end.
      for (size_t skip = 0; skip <= span && i + skip <= n; ++skip) {
        if (auto m = MatchAt(text, n, i + skip, rest, span)) return i + skip + *m - at;
      }
      return std::nullopt;
    } else {
      if (i >= n || CodeOf(text[i]) != p) return std::nullopt;
      ++i;
    }
  }
  return i - at;
}

// The next place at or after `from` where `pattern` matches: (position, length), or position n.
template <typename Ch>
std::pair<size_t, size_t> FindPattern(const Ch* text, size_t n, size_t from, std::u16string_view pattern,
                                      size_t span) {
  // A literal first character filters candidate places quickly; a pattern that starts with a
  // wildcard is tried at every place.
  const char16_t first = pattern.empty() ? 0 : pattern[0];
  for (size_t i = from; i < n; ++i) {
    if (first >= 32 && CodeOf(text[i]) != first) continue;
    if (auto m = MatchAt(text, n, i, pattern, span)) return {i, *m};
  }
  return {n, 0};
}

template <typename Ch>
void Overwrite(Ch* text, uint16_t* kinds, size_t from, size_t to, uint16_t k) {
  for (size_t i = from; i < to; ++i) {
    // Text and kind are overwritten together, so the length stays and later passes see spaces of
    // kind `k`.
    text[i] = Ch(' ');
    kinds[i] = k;
  }
}

}  // namespace

// --- parts of texts ---

template <typename Ch>
void TTextTagHandler::HandleOnlyPartsOfText(Ch* text, uint16_t* kinds, size_t n) {
  // A positive cut_start_of_text_line cuts that many units from each line. -1 cuts up to the first
  // letter, and any other negative value up to the first tab. The letter or tab itself stays, and
  // a line without one is left whole. A cut never passes the line end or 100 units.
  constexpr size_t kLongestLineStartCut = 100;
  if (cut_start_of_text_line != 0) {
    size_t line = 0;
    while (line < n) {
      size_t eol = line;
      while (eol < n && CodeOf(text[eol]) != '\n') ++eol;
      size_t cut = 0;
      bool found = true;
      if (cut_start_of_text_line > 0) {
        cut = static_cast<size_t>(cut_start_of_text_line);
      } else {
        size_t j = line;
        if (cut_start_of_text_line == -1) while (j < eol && (kinds[j] & kind::C1_ALPHA) == 0) ++j;
        else while (j < eol && CodeOf(text[j]) != '\t') ++j;
        found = j < eol;
        cut = j - line;
      }
      if (found && cut <= kLongestLineStartCut && line + cut <= n)
        Overwrite(text, kinds, line, std::min(line + cut, eol), kind::C1_CNTRL);
      line = eol + 1;
    }
  }
  // A '*' in a context may cover the whole chunk.
  const size_t span = static_cast<size_t>(std::max<int64_t>(n, 0));
  std::vector<std::pair<size_t, size_t>> keeps;
  bool strict = false;
  for (size_t p = 0; p < 14; ++p) {
    const std::u16string& on = ftext_select_within_contextsW[2 * p];
    const std::u16string& off = ftext_select_within_contextsW[2 * p + 1];
    if (on.empty() || off.empty()) continue;
    const uint8_t type = select_within_types[p];
    // Type 3 blanks the whole chunk even when no context is found.
    if (type == 3) strict = true;
    size_t pos = 0;
    while (pos < n) {
      const auto [a, alen] = FindPattern(text, n, pos, on, span);
      if (a >= n) break;
      const auto [b, blen] = FindPattern(text, n, a + alen, off, span);
      if (b >= n) break;
      const size_t end = b + blen;
      // Type 2 cuts the stretch, both contexts included; the other types keep it, and everything
      // outside the kept stretches is blanked afterwards.
      if (type == 2) {
        Overwrite(text, kinds, a, end, kind::C1_CNTRL);
        ++fparts_of_text_counts.cut_count;
      } else {
        keeps.emplace_back(a, end);
        ++fparts_of_text_counts.keep_count;
      }
      // The search moves on by at least one unit, so a match that ends where it starts still ends
      // the loop.
      pos = std::max(end, a + 1);
    }
  }
  // With only cuts, and no strict pair, nothing more is blanked.
  if (keeps.empty() && !strict) return;
  // Sorted stretches merge as they go. Keeps (10,20) and (15,30) in 40 units blank 0 to 10 and 30
  // to 40.
  std::sort(keeps.begin(), keeps.end());
  size_t at = 0;
  for (const auto& [a, b] : keeps) {
    if (a > at) Overwrite(text, kinds, at, a, kind::C1_CNTRL);
    at = std::max(at, b);
  }
  if (at < n) Overwrite(text, kinds, at, n, kind::C1_CNTRL);
}

// --- kept and excluded tags ---

template <typename Ch>
void TTextTagHandler::CheckBufferForTagFileMarkup(TTagHandleOperation op, bool storing_section_positions, size_t n,
                                                  Ch* text, uint16_t* kinds, int32_t tag_clearing_limit) {
  // Keep marks each kept tag by its kinds and leaves its text. Exclude blanks each excluded tag,
  // from its start through its end part, with KIND_HIDDEN.
  const bool keep = op == TTagHandleOperation::ttho_keep;
  const size_t which = keep ? 0 : 1;
  LogF("tag starter : \"{}\"", ToUtf8(ftag_starter_chars[which]));
  if (ftag_starter_chars[which].empty()) return;
  const auto& prepared = keep ? ArrayOfTagfileTags : ArrayOfTagFileExcludeTags;
  const size_t limit = static_cast<size_t>(std::max(0, tag_clearing_limit));
  int64_t blanked = 0;
  // Tags are searched in list order, so a later tag's kinds win over an earlier one's.
  for (const int32_t index : FirstArrayOfTags[which]) {
    const TextTagRec& t = prepared[static_cast<size_t>(index)];
    // Every kept tag stays a tag; only section and media tags have their positions noted.
    const bool noting = keep && storing_section_positions && (t.is_section_tag || t.FromSwapFile.isMediaTag);
    const std::basic_string<Ch> head = ToWidth<Ch>(t.compare_stringW, Codepage);
    if (head.empty()) continue;
    size_t pos = 0;
    if (!keep) {
      const std::basic_string<Ch> rest = ToWidth<Ch>(t.compare_string_restW, Codepage);
      while (pos < n) {
        const size_t at = FindIn<Ch>(text, n, pos, head);
        if (at >= n) break;
        const size_t end = rest.empty() ? n : FindIn<Ch>(text, n, at + head.size(), rest);
        if (end >= n) {
          pos = at + 1;  // no end tag in the chunk: nothing is removed
          continue;
        }
        // The middle is blanked with both parts: "<script>x</script>" becomes 18 hidden spaces.
        Overwrite(text, kinds, at, end + rest.size(), kind::KIND_HIDDEN);
        ++blanked;
        pos = end + rest.size();
      }
      continue;
    }
    const Ch off = ToWidth<Ch>(std::u16string(1, t.switch_off_wchar), Codepage)[0];
    while (pos < n) {
      const size_t at = FindIn<Ch>(text, n, pos, head);
      if (at >= n) break;
      // The switch-off character must come within tag_clearing_limit units of the start, and never
      // past the chunk's end.
      const size_t window = std::min(limit, n - at);
      size_t e = at + 1;
      while (e < at + window && text[e] != off) ++e;
      const bool closed = e < at + window;
      bool is_tag = closed;
      // With wildcards, the units between the compare string and the switch-off character must
      // match the wildcard section; for "<h#>" over "<h2>" that is "2".
      if (closed && t.has_tag_wildcards) {
        const size_t mid = at + head.size();
        const std::u16string middle = e >= mid ? Above32PointerToWide(text + mid, e - mid, Codepage) : std::u16string();
        is_tag = e >= mid && WildcardMatches(t.wildcard_widestring_section, middle);
      }
      if (is_tag) {
        size_t length = e + 1 - at;
        // The handler may change the length, which is kept within the chunk.
        if (fTagFoundHandler) length = std::min(n - at, fTagFoundHandler(text, at, length, sizeof(Ch) == 2, index));
        // The kind holds the tag's list index plus one.
        for (size_t i = at; i < at + length; ++i) kinds[i] = static_cast<uint16_t>(kind::KIND_TAG + index + 1);
        if (noting && BufsSectionStarts) {
          TSectionStart s;
          s.text = Above32PointerToWide(text + at, length, Codepage);
          // A byte position in the file: 2 bytes a unit for UTF-16 chunks.
          s.position = FileBytePos + static_cast<int64_t>(at) * (CharSize == 2 ? 2 : 1);
          LogF("{} at {}", ToUtf8(s.text), s.position);
          BufsSectionStarts->push_back(std::move(s));
        }
      }
      // The search resumes behind the compare string, not behind the tag.
      pos = at + static_cast<size_t>(std::max(1, t.tag_comparison_length));
    }
  }
  LogF("{} blanked", blanked);
  // Starts are gathered tag by tag, not in text order, so they are sorted by position. Equal
  // positions keep the order they were found in.
  if (keep && storing_section_positions && BufsSectionStarts) {
    std::stable_sort(BufsSectionStarts->begin(), BufsSectionStarts->end(),
                     [](const TSectionStart& a, const TSectionStart& b) { return a.position < b.position; });
  }
}

// --- translation tags ---

template <typename Ch>
int32_t TTextTagHandler::CheckBufferForTranslationTags(Ch* text, uint16_t* kinds, size_t n) {
  int32_t replaced = 0;
  // Each long form keeps its length: its first unit becomes the short form with kind short_C1, and
  // the rest become hidden spaces. A 4-unit long form leaves 1 unit and 3 spaces.
  for (const TTranslateTagRec& t : ArrayOfTranslationTagfileTags) {
    const std::basic_string<Ch> long_form = ToWidth<Ch>(t.long_form, Codepage);
    if (long_form.empty()) continue;
    const Ch short_form = ToWidth<Ch>(std::u16string(1, t.short_form), Codepage)[0];
    size_t pos = 0;
    while (pos < n) {
      const size_t at = FindIn<Ch>(text, n, pos, long_form);
      if (at >= n) break;
      text[at] = short_form;
      kinds[at] = t.short_C1;
      Overwrite(text, kinds, at + 1, at + long_form.size(), kind::KIND_HIDDEN);
      ++replaced;
      // Search resumes right behind the short form.
      pos = at + 1;
    }
  }
  return replaced;
}

// --- ignored tags ---

namespace {

// The end of the ignored tag starting at `at`, or n when there is none: the first `off` within
// the span, with no second `on` before it and no character whose kind fails `fails`.
template <typename Ch, typename Fails>
size_t IgnoredTagEnd(const Ch* text, const uint16_t* kinds, size_t n, size_t at, char16_t on, char16_t off,
                     size_t span, Fails fails) {
  // A start that is already hidden begins no tag.
  if (fails(kinds[at])) return n;
  // The span is cut at the chunk's end.
  const size_t last = at + std::min(span, n - at);
  for (size_t j = at + 1; j < last; ++j) {
    const uint32_t c = CodeOf(text[j]);
    if (fails(kinds[j])) return n;
    if (c == off) return j;
    // A second start before the end: this one is no tag, and the later start is tried on its own.
    // In "<a <b>" only "<b>" is found.
    if (c == on) return n;
  }
  return n;
}

}  // namespace

template <typename Ch>
void TTextTagHandler::BlankUnwantedTags(char16_t switch_on, char16_t switch_off, Ch* text, uint16_t* kinds, size_t n,
                                        int32_t tag_clearing_limit) {
  // 0 means the pair was not given.
  if (switch_on == 0 || switch_off == 0) return;
  const size_t span = static_cast<size_t>(std::max(0, tag_clearing_limit));
  const Ch on = ToWidth<Ch>(std::u16string(1, switch_on), Codepage)[0];
  const Ch off = ToWidth<Ch>(std::u16string(1, switch_off), Codepage)[0];
  // A hidden unit ends the search, so an ignored tag never reaches across text already removed.
  const auto fails = [](uint16_t k) { return (k & kind::KIND_HIDDEN) != 0; };
  for (size_t i = scan::NextChar(text, 0, n, on); i < n; i = scan::NextChar(text, i + 1, n, on)) {
    const size_t e = IgnoredTagEnd(text, kinds, n, i, CodeOf(on), CodeOf(off), span, fails);
    // The blanked start can no longer be found again by the loop.
    if (e < n) Overwrite(text, kinds, i, e + 1, kind::KIND_HIDDEN);
  }
}

template <typename Ch>
void TTextTagHandler::MarkUnwantedTags(char16_t switch_on, char16_t switch_off, Ch* text, uint16_t* kinds, size_t n,
                                       int32_t tag_clearing_limit) {
  if (switch_on == 0 || switch_off == 0) return;
  const size_t span = static_cast<size_t>(std::max(0, tag_clearing_limit));
  const Ch on = ToWidth<Ch>(std::u16string(1, switch_on), Codepage)[0];
  const Ch off = ToWidth<Ch>(std::u16string(1, switch_off), Codepage)[0];
  // Like BlankUnwantedTags, but sentence ends do not stop a tag, and the text stays. Only the
  // kinds become hidden and the ends are replaced, so the tag can still be shown.
  const auto fails = [](uint16_t k) { return (k & kind::KIND_HIDDEN) != 0 && k != kSentenceEnd; };
  for (size_t i = scan::NextChar(text, 0, n, on); i < n; i = scan::NextChar(text, i + 1, n, on)) {
    const size_t e = IgnoredTagEnd(text, kinds, n, i, CodeOf(on), CodeOf(off), span, fails);
    if (e >= n) continue;
    for (size_t j = i; j <= e; ++j) kinds[j] = kind::KIND_HIDDEN;
    // 25 and 24 stand for the tag's ends; Above32PointerToWide shows them as '<' and '>'. The
    // start is replaced, so the loop does not find it again.
    text[i] = Ch(25);
    text[e] = Ch(24);
  }
}

// --- entities ---

int32_t TTextTagHandler::ReplaceHtmlEntities(char16_t* text, size_t n, uint32_t* places) {
  // Without a list yet, a new one holding the built-in entries is used.
  if (!entities) entities = std::make_shared<const TEntityRecList>();
  return ReplaceEntitiesInPlace(text, n, *entities, places);
}

// Every chunk method is a template, explicitly instantiated here for 8-bit and UTF-16 chunks. A
// new template method needs a line here for either width to link.
#define ORVEL_TAG_HANDLER_WIDTH(Ch)                                                                   \
  template void TTextTagHandler::CheckBufferForTextMarkerTags<Ch>(Ch*, uint16_t*, int32_t, size_t);   \
  template int32_t TTextTagHandler::AutoMarkSentenceEnds<Ch>(const Ch*, uint16_t*, int32_t, size_t);  \
  template int32_t TTextTagHandler::AutoMarkParagraphEnds<Ch>(const Ch*, uint16_t*, size_t);           \
  template void TTextTagHandler::BlankOutMidWordPunctuation<Ch>(Ch*, const uint16_t*, uint16_t, uint16_t, size_t); \
  template void TTextTagHandler::HandleOnlyPartsOfText<Ch>(Ch*, uint16_t*, size_t);                   \
  template void TTextTagHandler::CheckBufferForTagFileMarkup<Ch>(TTagHandleOperation, bool, size_t, Ch*, uint16_t*, int32_t); \
  template int32_t TTextTagHandler::CheckBufferForTranslationTags<Ch>(Ch*, uint16_t*, size_t);        \
  template void TTextTagHandler::BlankUnwantedTags<Ch>(char16_t, char16_t, Ch*, uint16_t*, size_t, int32_t); \
  template void TTextTagHandler::MarkUnwantedTags<Ch>(char16_t, char16_t, Ch*, uint16_t*, size_t, int32_t); \
  template std::u16string TTextTagHandler::Above32PointerToWide<Ch>(const Ch*, size_t, uint16_t);

ORVEL_TAG_HANDLER_WIDTH(char)
ORVEL_TAG_HANDLER_WIDTH(char16_t)
#undef ORVEL_TAG_HANDLER_WIDTH

}  // namespace orvel
