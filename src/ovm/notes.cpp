/*
 * Builds the notes lines that a result carries. StartStandardNotes empties the vector and writes,
 * in a fixed order, the list type, an optional batch number and message, a "for USER on WHEN,
 * VERSION" line and then tab-indented lines on file counts, formats, code pages, header cuts,
 * mark-up, loaded lists and text settings. The other functions only append lines after that: a
 * timing line, indented detail lines, or a dated user line followed by a procedure and a message.
 * Where no user or time is given, CurrentUserName and NowText supply them.
 */
#include "ovm/notes.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/local_time.h"
#include "platform/locale.h"

namespace orvel {

std::string CurrentUserName() {
  // The USER environment variable is used only when it is set and not empty. Otherwise the
  // password database entry for the real uid is used, and "unknown" when neither gives a name.
  if (const char* u = std::getenv("USER"); u && *u) return u;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return "unknown";
}

std::string NowText() { return LocalTimeText(); }

const char* TextFormatName(size_t code) {
  // The index is the text format code. Codes 5 and 6 carry no descriptive name.
  static const char* const kNames[9] = {"unknown", "plain ASCII", "8-bit in a code page", "UTF-8", "UTF-16",
                                        "format 5", "format 6", "zipped", "UTF-16 big-endian"};
  // Any code of 9 or more maps to "unknown" instead of reading past the table.
  return code < 9 ? kNames[code] : "unknown";
}

namespace {

std::string CodePageLabel(uint16_t codepage) {
  const char* name = CodePageName(codepage);
  // When CodePageName gives null, only the number is shown, e.g. "code page 1234".
  return name ? fmt::format("{} (code page {})", name, codepage) : fmt::format("code page {}", codepage);
}

std::string CodePageLine(const CodePageUse& u) {
  // A single figure is shown when both bounds agree: least = most = 80 gives "confidence 80 of
  // 100", while 60 and 90 give "confidence 60 to 90 of 100".
  const std::string sure = u.least == u.most ? fmt::format("confidence {} of 100", u.most)
                                             : fmt::format("confidence {} to {} of 100", u.least, u.most);
  std::string why;
  switch (u.how) {
    case CodePageChoice::How::named: why = "named by the settings"; break;
    case CodePageChoice::How::detected: why = "decided by the charset detector, " + sure; break;
    case CodePageChoice::How::language:
      // For a code page taken from the language, a positive most is read as the detector having
      // agreed.
      why = u.most > 0 ? "the language's; the charset detector agreed, " + sure
                       : "the language's; the charset detector had no guess";
      break;
    case CodePageChoice::How::unsure:
      why = fmt::format("the language's; the charset detector was unsure, best guess {} with {}",
                        CodePageName(u.guess) ? CodePageName(u.guess) : std::to_string(u.guess), sure);
      break;
  }
  // Two texts give, for example, "\t2 8-bit texts read as <label>: named by the settings".
  return fmt::format("\t{} {} read as {}: {}", u.texts, u.texts == 1 ? "8-bit text" : "8-bit texts",
                     CodePageLabel(u.codepage), why);
}

}  // namespace

std::string ReadableMarker(const std::u16string& marker) {
  std::string out;
  // The escapes work on UTF-8 bytes. Multi-byte characters pass through unchanged, since none of
  // their bytes is below 0x80.
  for (char c : ToUtf8(marker)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which is undefined behaviour.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// AddTextSettingsLines reads this table by each marker's position in text_markers, so that list
// may hold at most eight markers.
const char* kMarkNames[8] = {"sentence start", "sentence end", "paragraph start", "paragraph end",
                             "heading start", "heading end", "section start", "section end"};

const char* TagTreatmentName(uint8_t treatment) {
  switch (treatment) {
    case 0: return "tags removed";
    case 1: return "words kept with their tags";
    case 2: return "tags counted instead of words";
    case 3: return "only words with a kept tag";
    default: return "unknown";
  }
}

// How mark-up was handled: the tags ignored, the tag lists, the parts of texts kept or cut.
void AddMarkupLines(std::vector<std::string>& notes, const StandardNotesInfo& info) {
  // info.text must not be null; StartStandardNotes checks it before calling.
  const TTextsett_rec32& t = *info.text;
  // The ignored-tags line is written only when both the start and the end markers are set.
  if (!t.ignore_tag_starts.empty() && !t.ignore_tag_ends.empty()) {
    notes.push_back(fmt::format("\ttags ignored: from {} to {}, at most {} characters; tag treatment {} ({})",
                                ReadableMarker(t.ignore_tag_starts), ReadableMarker(t.ignore_tag_ends),
                                info.ignore_tags_span, t.tag_treatment, TagTreatmentName(t.tag_treatment)));
  }
  for (const auto& list : info.tag_lists) {
    notes.push_back(fmt::format("\ttags {}: {} from {}", list.kind, list.tags, list.file));
  }
  // The parts-cut and parts-kept counts appear only when positive, and only under the contexts
  // heading.
  if (info.selecting_within) {
    notes.push_back("\tselecting within contexts:");
    for (const auto& c : info.contexts) notes.push_back("\t\t" + c);
    if (info.parts_cut > 0) notes.push_back(fmt::format("\t\tparts cut: {}", info.parts_cut));
    if (info.parts_kept > 0) notes.push_back(fmt::format("\t\tparts kept: {}", info.parts_kept));
  }
}

void AddTextSettingsLines(std::vector<std::string>& notes, const StandardNotesInfo& info) {
  // Needs a non-null info.text, which StartStandardNotes checks before calling.
  const TTextsett_rec32& t = *info.text;
  notes.push_back(fmt::format("\tcurrent settings: language {} (LCID {})", ToUtf8(t.language_name), t.lcid));
  // Without source texts, only the language line and the file count are written.
  if (!info.reads_source_texts) {
    notes.push_back(fmt::format("\tfiles to process: {}", info.total_files));
    return;
  }
  // The two flags select the position: both give "anywhere", and neither gives "in the middle".
  const char* where = t.allowed_at_start && t.allowed_at_end ? "anywhere"
                      : t.allowed_at_start                    ? "at the start"
                      : t.allowed_at_end                      ? "at the end"
                                                              : "in the middle";
  notes.push_back(fmt::format("\tsymbols treated as word characters: {} ({})", ToUtf8(t.allowables), where));
  notes.push_back(fmt::format("\tnumbers included: {}", t.numbers_included ? "true" : "false"));
  notes.push_back(fmt::format("\thyphens separate words: {}", t.hyphens_separate_words ? "true" : "false"));
  for (size_t i = 0; i < t.text_markers.size(); ++i) {
    const auto& m = t.text_markers[i];
    // An empty marker reads "not marked", the literal u"auto" is shown as it is, and any other
    // marker has its controls escaped.
    const std::string what = m.empty() ? "not marked" : m == u"auto" ? "auto" : ReadableMarker(m);
    notes.push_back(fmt::format("\t{} marked by: {}", kMarkNames[i], what));
  }
}

}  // namespace

void StartStandardNotes(std::vector<std::string>& notes, const StandardNotesInfo& info) {
  // Earlier notes are discarded, so this call must come before any of the Add functions.
  notes.clear();
  notes.push_back(info.list_type_name);
  if (info.batch_mode) notes.push_back(fmt::format("# {}", info.batch_number));
  if (!info.message.empty()) notes.push_back(info.message);
  // The user name is upper-cased whether it was given or looked up. The version is cut to its
  // first 51 characters; substr leaves shorter text whole.
  notes.push_back(fmt::format("for {} on {}, {}", Upper(info.user.empty() ? CurrentUserName() : info.user),
                              info.when.empty() ? NowText() : info.when, info.version.substr(0, 51)));
  if (info.total_files > 0) notes.push_back(fmt::format("\ttotal files: {}", info.total_files));
  // One line is written per format code with a non-zero count, e.g. files_by_format[3] = 2 gives
  // "\t2 UTF-8 texts".
  for (size_t f = 0; f < info.files_by_format.size(); ++f) {
    if (info.files_by_format[f] > 0) {
      notes.push_back(fmt::format("\t{} {} {}", info.files_by_format[f], TextFormatName(f),
                                  info.files_by_format[f] == 1 ? "text" : "texts"));
    }
  }
  if (info.converted_to_unicode > 0) {
    notes.push_back(fmt::format("\t{} {} converted to UTF-16", info.converted_to_unicode,
                                info.converted_to_unicode == 1 ? "text" : "texts"));
  }
  // HTML, zip, temporary-copy, UTF-8 repair, code-page, header and mark-up lines appear only when
  // source texts are read.
  if (info.reads_source_texts) {
    if (info.html_texts > 0) notes.push_back(fmt::format("\t{} HTML texts", info.html_texts));
    if (info.zipped_texts > 0) notes.push_back(fmt::format("\t{} zipped texts", info.zipped_texts));
    if (info.temp_copies > 0) notes.push_back(fmt::format("\t{} copied to the temporary folder", info.temp_copies));
    if (info.invalid_utf8_replaced > 0) {
      notes.push_back(fmt::format("\t{} invalid UTF-8 sequences replaced in {} texts", info.invalid_utf8_replaced,
                                  info.texts_with_invalid_utf8));
    }
    for (const CodePageUse& u : info.code_pages) notes.push_back(CodePageLine(u));
    if (!info.end_of_header_marker.empty()) {
      notes.push_back(fmt::format("\theader end = {} (cut in {} texts)", ReadableMarker(info.end_of_header_marker),
                                  info.header_cuts));
    }
    if (info.text != nullptr) AddMarkupLines(notes, info);
  }
  // The loaded lists are shown whether or not source texts are read.
  for (const auto& [kind, file] : info.loaded_lists) notes.push_back(fmt::format("\t{} list: {}", kind, file));
  if (info.text) AddTextSettingsLines(notes, info);
}

bool AddATimingNote(std::vector<std::string>& notes, const std::string& list_type_name, double seconds) {
  // The time is rounded to whole milliseconds, with negatives taken as 0. For 125.37 s this gives
  // 125370 ms, then ms 370, s 5 and minutes 2, and the line "took 02:05". For 3.25 s it gives
  // "took 3.2 seconds", since the tenths are truncated. For 0.15 s (150 ms) it returns false.
  const auto total_ms = static_cast<int64_t>(std::llround(std::max(0.0, seconds) * 1000.0));
  const int64_t ms = total_ms % 1000;
  const int64_t total_s = total_ms / 1000;
  const int64_t s = total_s % 60;
  // For example, 3700 s gives minutes 61, shown as "61:40".
  const int64_t minutes = total_s / 60;  // hours folded in
  std::string took;
  if (minutes > 0) took = fmt::format("took {:02d}:{:02d}", minutes, s);
  else if (s > 0) took = fmt::format("took {}.{} seconds", s, ms / 100);
  else if (ms > 200) took = fmt::format("took {} ms", ms);
  else return false;
  notes.push_back(fmt::format("\t{} ({})", list_type_name, took));
  return true;
}

void AddNoteDetails(std::vector<std::string>& notes, const std::vector<std::string>& lines, int tabs) {
  bool first = true;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    // Empty lines are skipped and do not use up the first line's smaller indent. With tabs = 0
    // every line gets no tab.
    const int n = first ? std::max(tabs - 1, 0) : tabs;
    notes.push_back(std::string(static_cast<size_t>(std::max(n, 0)), '\t') + line);
    first = false;
  }
}

void AddOneDuringMainComputationNote(std::vector<std::string>& notes, const std::string& message) {
  // An empty message adds nothing; any other message gets a single tab.
  if (!message.empty()) notes.push_back("\t" + message);
}

void AddOneLaterNote(std::vector<std::string>& notes, const std::string& message, const std::string& procedure,
                     const std::string& when, const std::string& user) {
  // An empty message adds nothing at all, not even the dated line.
  if (message.empty()) return;
  notes.push_back(fmt::format("{} ({})", when.empty() ? NowText() : when, user.empty() ? CurrentUserName() : user));
  // An empty procedure is skipped, so only the date line and the message remain.
  AddOneDuringMainComputationNote(notes, procedure);
  AddOneDuringMainComputationNote(notes, message);
}

}  // namespace orvel
