/*
 * Reads the user's tag files (tags to keep, tags to exclude, tags to translate) into lists, saves
 * each list to a binary file in a temporary folder and loads it back. The colour and wildcard
 * helpers serve the parsing and the matching of tags. Reading a file runs
 * ReadFromUserSpecifiedFile, which splits the text into entries and hands each one to the list's
 * own AddEntryText; the kept list then pairs start and end tags. Each read resets the counters for
 * bad lines and quotes. The saved form starts with a negated count and a version, and ReadFixed
 * relies on that version to know which fields follow. EnsureTagListFiles keeps one process-wide
 * key of file names, times and sizes, so the files are parsed again only when one of them changes.
 */
#include "text/tag_lists.h"

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/plain_text.h"
#include "platform/user_file.h"
#include "platform/locale.h"
#include "platform/runtime.h"
#include "platform/safe_save.h"
#include "platform/settings.h"
#include "platform/string_io.h"
#include "shell/run_context.h"
#include "text/format_detect.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// The version written is the larger of this and the list's fVersion. Version 0 records end after
// their colours.
constexpr int32_t kListFileVersion = 1;
// At most this many warnings are shown per file; any bad entries beyond it are only counted in a
// closing summary.
constexpr int kReportedBadLines = 5;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0; }
// Each of these ends the current entry and any comment, as ReadUserTextFile's splitter treats
// them.
bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v' || c == 0x2029; }

std::u16string Trimmed(std::u16string_view s) { return std::u16string(TrimmedBlanks(s)); }

// For example "Dark Gray" becomes "DARKGRAY", the form the colour table is keyed by.
std::u16string AsciiUpperNoSpaces(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s)
    if (!IsBlank(c)) out.push_back(AsciiUpper(c));
  return out;
}

// Finds `what` in `s` without regard to ASCII case.
size_t FindNoCase(std::u16string_view s, std::u16string_view what, size_t from = 0) {
  // An empty needle never matches. A `from` past the end loops zero times and returns npos.
  if (what.empty() || s.size() < what.size()) return std::u16string_view::npos;
  for (size_t i = from; i + what.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && AsciiUpper(s[i + k]) == AsciiUpper(what[k])) ++k;
    if (k == what.size()) return i;
  }
  return std::u16string_view::npos;
}

// Takes a switch "key" followed by a quoted value out of `entry`. Returns false on an unclosed
// quote; `found` says whether the switch was there.
bool TakeQuotedSwitch(std::u16string& entry, std::u16string_view key, std::u16string& value, bool& found) {
  found = false;
  // Finds the first occurrence anywhere in the entry, ignoring case, so the leading space in keys
  // such as " /colour=" keeps a switch from matching inside a word.
  const size_t at = FindNoCase(entry, key);
  if (at == std::u16string::npos) return true;
  found = true;
  size_t q = at + key.size();
  while (q < entry.size() && IsBlank(entry[q])) ++q;
  // The switch is present but no quote follows it: `found` stays true and false is returned, which
  // callers report as an unclosed value.
  if (q >= entry.size() || entry[q] != u'"') return false;
  size_t close = entry.find(u'"', q + 1);
  if (close == std::u16string::npos) return false;
  value = entry.substr(q + 1, close - q - 1);
  size_t end = close + 1;
  // A second quoted colour joined by " ON ".
  if (key.find(u"col") != std::u16string_view::npos) {
    const size_t on = FindNoCase(entry, u" ON ", end);
    if (on == end) {
      size_t q2 = on + 4;
      while (q2 < entry.size() && IsBlank(entry[q2])) ++q2;
      if (q2 < entry.size() && entry[q2] == u'"') {
        const size_t close2 = entry.find(u'"', q2 + 1);
        if (close2 == std::u16string::npos) return false;
        value += u" ON " + entry.substr(q2 + 1, close2 - q2 - 1);
        end = close2 + 1;
      }
    }
  }
  // Removes the key through the last closing quote, so later switches and the bare tag are parsed
  // from what remains.
  entry.erase(at, end - at);
  return true;
}

// Only the first occurrence is removed, and no value is read after it.
bool TakeFlag(std::u16string& entry, std::u16string_view key) {
  const size_t at = FindNoCase(entry, key);
  if (at == std::u16string::npos) return false;
  entry.erase(at, key.size());
  return true;
}

struct NamedColour {
  const char16_t* name;
  uint32_t rgb;  // 0xRRGGBB as written on the web
};

// Aliases share a value (AQUA/CYAN, FUCHSIA/MAGENTA); NameToWebColour converts to Windows order on
// lookup.
constexpr NamedColour kColours[] = {
    {u"BLACK", 0x000000},      {u"WHITE", 0xFFFFFF},     {u"RED", 0xFF0000},        {u"GREEN", 0x008000},
    {u"BLUE", 0x0000FF},       {u"YELLOW", 0xFFFF00},    {u"NAVY", 0x000080},       {u"MAROON", 0x800000},
    {u"PURPLE", 0x800080},     {u"TEAL", 0x008080},      {u"OLIVE", 0x808000},      {u"GRAY", 0x808080},
    {u"SILVER", 0xC0C0C0},     {u"LIME", 0x00FF00},      {u"AQUA", 0x00FFFF},       {u"CYAN", 0x00FFFF},
    {u"FUCHSIA", 0xFF00FF},    {u"MAGENTA", 0xFF00FF},   {u"ORANGE", 0xFFA500},     {u"PINK", 0xFFC0CB},
    {u"BROWN", 0xA52A2A},      {u"IVORY", 0xFFFFF0},     {u"DARKSEAGREEN", 0x8FBC8F}, {u"ORCHID", 0xDA70D6},
    {u"DARKGRAY", 0xA9A9A9},   {u"MEDIUMGRAY", 0xA0A0A4}, {u"LIGHTGRAY", 0xD3D3D3}, {u"GOLD", 0xFFD700},
    {u"VIOLET", 0xEE82EE},     {u"INDIGO", 0x4B0082},    {u"DARKBLUE", 0x00008B},   {u"DARKRED", 0x8B0000},
    {u"DARKGREEN", 0x006400},  {u"SKYBLUE", 0x87CEEB},   {u"LIGHTBLUE", 0xADD8E6},  {u"LIGHTGREEN", 0x90EE90},
    {u"LIGHTYELLOW", 0xFFFFE0}, {u"BEIGE", 0xF5F5DC},    {u"TAN", 0xD2B48C},        {u"CORAL", 0xFF7F50},
    {u"SALMON", 0xFA8072},     {u"CRIMSON", 0xDC143C},   {u"KHAKI", 0xF0E68C},      {u"LAVENDER", 0xE6E6FA},
    {u"TURQUOISE", 0x40E0D0},  {u"CHOCOLATE", 0xD2691E}, {u"STEELBLUE", 0x4682B4},  {u"ROYALBLUE", 0x4169E1},
};

int32_t WindowsRgb(uint32_t web) {
  // Swaps the red and blue bytes: orange 0xFFA500 becomes 0x00A5FF.
  return static_cast<int32_t>(((web & 0xFF) << 16) | (web & 0xFF00) | ((web >> 16) & 0xFF));
}

// Parses "#123" (decimal) or "#x7B" (hexadecimal) into a UTF-16 unit.
std::optional<char16_t> NumberNotation(std::u16string_view s) {
  if (s.size() < 2 || s[0] != u'#') return std::nullopt;
  const bool hex = s[1] == u'x' || s[1] == u'X';
  const size_t from = hex ? 2 : 1;
  // A lone "#" or "#x" has no digits and is refused.
  if (from >= s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const char16_t c = s[i];
    uint32_t d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (hex && AsciiUpper(c) >= u'A' && AsciiUpper(c) <= u'F') d = AsciiUpper(c) - u'A' + 10;
    else return std::nullopt;
    v = v * (hex ? 16 : 10) + d;
    // Checked after each digit so the value never grows past one UTF-16 unit: "#65535" passes,
    // "#x10000" fails.
    if (v > 0xFFFF) return std::nullopt;
  }
  // Zero and surrogate halves are refused, since neither is a character on its own.
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char16_t>(v);
}

void WriteAtomically(const fs::path& target, const std::vector<uint8_t>& bytes) { SaveFileAtomically(target, bytes); }

// The read is capped at kTagFileLimit bytes.
std::vector<uint8_t> ReadAll(const fs::path& file) {
  return ReadUserFile(file, "tag file", kTagFileLimit);
}

// The field order must match ReadTagItem: fixed part, tag, description.
void WriteTagItem(ByteWriter& w, const TStoredTagRec& t) {
  t.WriteFixed(w);
  WriteAString(w, t.tag, true);
  WriteAString(w, t.description, true);
}

TStoredTagRec ReadTagItem(ByteReader& r, int32_t version) {
  TStoredTagRec t = TStoredTagRec::ReadFixed(r, version);
  t.tag = ReadAString(r, true);
  t.description = ReadAString(r, true);
  return t;
}

}  // namespace

// --- records ---

void TStoredTagRec::WriteFixed(ByteWriter& w) const {
  // Byte layout of the fixed part; ReadFixed reads the same fields in the same order.
  w.Put<uint8_t>(static_cast<uint8_t>(tag_type));
  w.Put<int16_t>(partner);
  w.PutBool(isMediaTag);
  w.Put<int32_t>(foreground_colour);
  w.Put<int32_t>(background_colour);
  w.PutBool(added.isTagForTagStringOnlyDisplay);
  w.PutBytes(added.bools);
  w.PutBytes(added.extras);
}

TStoredTagRec TStoredTagRec::ReadFixed(ByteReader& r, int32_t version) {
  TStoredTagRec t;
  const uint8_t type = r.Get<uint8_t>();
  // Stored type values above 3 fall back to unique_tag instead of producing an out-of-range
  // enumerator.
  t.tag_type = type <= 3 ? static_cast<TTag_OnOffUnique>(type) : TTag_OnOffUnique::unique_tag;
  t.partner = r.Get<int16_t>();
  t.isMediaTag = r.GetBool();
  t.foreground_colour = r.Get<int32_t>();
  t.background_colour = r.Get<int32_t>();
  // Version 0 records stop here, and the added fields keep their defaults.
  if (version == 0) return t;
  t.added.isTagForTagStringOnlyDisplay = r.GetBool();
  // Read as fixed sizes of 7 and 64 bytes.
  const auto bools = r.GetBytes(7);
  std::copy(bools.begin(), bools.end(), t.added.bools.begin());
  const auto extras = r.GetBytes(64);
  std::copy(extras.begin(), extras.end(), t.added.extras.begin());
  return t;
}

// --- wildcards ---

std::u16string TagWildcardConverted(std::u16string_view tag) {
  // WildcardMatches expects patterns in this converted form, where '*' and '#' have become the
  // kWildAny and kWildDigits codes.
  std::u16string out(tag);
  for (char16_t& c : out) {
    if (c == u'*') c = kWildAny;
    else if (c == u'#') c = kWildDigits;
  }
  return out;
}

bool WildcardMatches(std::u16string_view p, std::u16string_view t) {
  // The set of text positions each pattern character can reach, one character after another:
  // time |p| x |t| and no recursion, so a user's "*a*a*a...b" or thousands of "*" neither hang
  // nor overflow the stack.
  std::vector<uint8_t> now(t.size() + 1, 0), next(t.size() + 1, 0);
  // now[k] is set when the pattern so far can consume exactly the first k text characters;
  // position 0 is reachable before any pattern character.
  now[0] = 1;
  for (const char16_t c : p) {
    std::fill(next.begin(), next.end(), uint8_t{0});
    bool any = false;
    // An any-run wildcard reaches every position at or after a reached one, including that
    // position itself (an empty run), with no length limit here.
    if (c == kWildAny) {
      bool reached = false;
      for (size_t k = 0; k <= t.size(); ++k) {
        reached = reached || now[k];
        next[k] = reached;
      }
      any = reached;
    } else if (c == kWildDigits) {
      bool in_run = false;  // inside a run of digits that started at a reached position
      for (size_t k = 0; k < t.size(); ++k) {
        in_run = (in_run || now[k]) && t[k] >= u'0' && t[k] <= u'9';
        if (in_run) {
          next[k + 1] = 1;
          any = true;
        }
      }
    } else {
      for (size_t k = 0; k < t.size(); ++k)
        if (now[k] && t[k] == c) {
          next[k + 1] = 1;
          any = true;
        }
    }
    // Stops early once no text position is reachable.
    if (!any) return false;
    now.swap(next);
  }
  // A match must consume the whole text, so an empty pattern matches only empty text.
  return now[t.size()] != 0;
}

// --- colours ---

std::optional<int32_t> NameToWebColour(std::u16string_view name_in) {
  const std::u16string name = Trimmed(name_in);
  // "#RRGGBB" is read as web-order hexadecimal; any other length or a non-hex digit falls through
  // to the name lookup, or fails.
  if (name.size() == 7 && name[0] == u'#') {
    uint32_t v = 0;
    for (size_t i = 1; i < 7; ++i) {
      const char16_t c = AsciiUpper(name[i]);
      if (c >= u'0' && c <= u'9') v = v * 16 + (c - u'0');
      else if (c >= u'A' && c <= u'F') v = v * 16 + (c - u'A' + 10);
      else return std::nullopt;
    }
    return WindowsRgb(v);
  }
  std::u16string key = AsciiUpperNoSpaces(name);
  // Aliases are mapped to table names. DOLLARGREEN is returned directly because its red and blue
  // bytes are equal, so no swap is needed. Hyphens are not removed, hence the key "GREY-GREEN".
  if (key == u"CREAM") key = u"IVORY";
  else if (key == u"DOLLARGREEN") return 0xC0DCC0;
  else if (key == u"GREY-GREEN") key = u"DARKSEAGREEN";
  else if (key == u"LIGHTPURPLE") key = u"ORCHID";
  else if (key == u"GREY" || key == u"DARKGREY" || key == u"MEDIUMGREY") key.replace(key.size() - 4, 4, u"GRAY");
  for (const auto& c : kColours)
    if (key == c.name) return WindowsRgb(c.rgb);
  return std::nullopt;
}

// --- user files ---

std::vector<std::u16string> SplitUserFileEntries(std::u16string_view text, int32_t& quotes) {
  // An entry ends at a line break or at a comma outside quotes. `quotes` is a running count across
  // the whole file, and an odd count means a comma is inside a quoted value.
  std::vector<std::u16string> out;
  std::u16string cur;
  bool skipping_comment = false;
  auto flush = [&] {
    std::u16string e = Trimmed(cur);
    cur.clear();
    if (e.empty()) return;
    // An entry beginning with ';' is a comment: it is dropped, and the rest of its line is
    // skipped.
    if (e[0] == u';') {
      skipping_comment = true;
      return;
    }
    out.push_back(std::move(e));
  };
  for (char16_t c : text) {
    if (IsLineBreak(c)) {
      // A line break always ends a pending entry and any comment, so a comment never spans lines.
      if (!skipping_comment) flush();
      cur.clear();
      skipping_comment = false;
      continue;
    }
    if (skipping_comment) continue;
    if (c == u'"') ++quotes;
    if (c == u',' && quotes % 2 == 0) {
      flush();
      continue;
    }
    // A comment starts where an entry starts with ";".
    if (c == u';' && Trimmed(cur).empty()) {
      skipping_comment = true;
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  // Flushes the last entry when the text does not end with a line break.
  if (!skipping_comment) flush();
  return out;
}

std::optional<std::u16string> ReadUserTextFile(const fs::path& file, uint16_t codepage) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  const std::vector<uint8_t> bytes = ReadAll(file);
  // A missing file or one shorter than two bytes yields no text.
  if (bytes.size() < 2) return std::nullopt;
  return DecodeTextBytes(bytes, codepage);
}

// --- the base list ---

bool TBaseSwapList::ReadFromUserSpecifiedFile(const fs::path& filename) {
  // Counters are reset per file, so the warning limit and the quote parity start afresh for each
  // read.
  bad_lines = 0;
  quotes = 0;
  fWrong_Format_strs = 0;
  std::error_code ec;
  // Returns false only for a missing file; a file that yields no entries still returns true.
  if (!fs::exists(filename, ec)) return false;
  file_being_read_ = filename.string();
  const auto text = ReadUserTextFile(filename, Codepage);
  if (text) {
    for (auto& e : SplitUserFileEntries(*text, quotes)) AddEntryText(std::move(e));
  }
  // The summary appears only when more bad entries were found than were warned about one by one.
  if (bad_lines > kReportedBadLines)
    Say(fmt::format("{}: {} bad entries in all in this {} file", file_being_read_, bad_lines, CurrentTagType));
  file_being_read_.clear();
  return true;
}

void TBaseSwapList::Say(std::string message) const {
  // With no run context the message is kept in `unsaid`. The const_cast lets the const Say append
  // to it.
  if (run != nullptr) run->Report(message);
  else const_cast<TBaseSwapList*>(this)->unsaid.push_back(std::move(message));
}

// Every bad entry is counted, but only the first kReportedBadLines produce a warning.
void TBaseSwapList::TryToFuss(std::u16string_view entry, std::string_view cause) {
  ++bad_lines;
  if (fWrong_Format_strs >= kReportedBadLines) return;
  ++fWrong_Format_strs;
  Say(fmt::format("warning: {}{}the entry \"{}\" is not in the form of {} ({}); it is left out",
                            file_being_read_, file_being_read_.empty() ? "" : ": ", ToUtf8(entry), CurrentTagType,
                            cause.empty() ? "wrong form" : cause));
}

std::vector<uint8_t> TBaseSwapList::SaveToBytes() const {
  ByteWriter w;
  const size_t n = Count();
  // The count is written negated to mark that a version follows, so it must fit in int32 before
  // negation.
  if (n > static_cast<size_t>(INT32_MAX)) throw Error(CurrentTagType + ": too many tags to save");
  w.Put<int32_t>(-static_cast<int32_t>(n));
  w.Put<int32_t>(std::max(kListFileVersion, fVersion));
  for (size_t i = 0; i < n; ++i) SaveItem(w, i);
  return w.Take();
}

void TBaseSwapList::LoadFromBytes(std::span<const uint8_t> bytes, const std::string& what) {
  Clear();
  ByteReader r(bytes, what);
  int32_t count = r.Get<int32_t>();
  int32_t version = 0;
  // A negative count means a version follows; a non-negative count is a version 0 file with no
  // version field. INT32_MIN cannot be negated, so it is refused.
  if (count < 0) {
    version = r.Get<int32_t>();
    if (count == INT32_MIN) throw FileError(what, "the tag count is not valid");
    count = -count;
  }
  // Each item takes at least its fixed part; refuse a count the bytes cannot hold.
  if (static_cast<uint64_t>(count) * 4 > r.left()) throw FileError(what, "the tag count overruns the file");
  const int32_t keep_version = fVersion;
  // ReadItem reads with fVersion, so the file's version is set while reading. On failure the old
  // version is restored and the list cleared, so no half-read list remains.
  fVersion = version;
  try {
    for (int32_t i = 0; i < count; ++i) ReadItem(r);
  } catch (...) {
    fVersion = keep_version;
    Clear();
    throw;
  }
  // Keeps the higher version so that a later save does not lower it.
  fVersion = std::max(keep_version, version);
}

bool TBaseSwapList::SavedToTempfile() const {
  try {
    // Failures are reported through Say and turn into a false result instead of an exception.
    WriteAtomically(TempFilename(), SaveToBytes());
    return true;
  } catch (const Error& e) {
    Say(e.what());
    return false;
  }
}

bool TBaseSwapList::LoadFromTempFile() {
  const fs::path file = TempFilename();
  std::error_code ec;
  // No temporary file leaves the list empty.
  if (!fs::exists(file, ec)) {
    Clear();
    return false;
  }
  try {
    const auto bytes = ReadAll(file);
    LoadFromBytes(bytes, file.string());
    return true;
  } catch (const Error& e) {
    Clear();
    Say(e.what());
    return false;
  }
}

// --- kept tags ---

TTagsToKeepList::TTagsToKeepList(uint32_t anLCID, uint16_t aCodepage) : TBaseSwapList(anLCID, aCodepage) {
  CurrentTagType = "tags to keep";
}

void TTagsToKeepList::AddEntryText(std::u16string entry) {
  // The entry is edited as switches are removed, so the text as written is kept for messages.
  const std::u16string as_written = entry;
  TStoredTagRec t;
  std::u16string colour, description;
  bool has_colour = false, has_colour2 = false, has_description = false;
  // Any unclosed quoted value rejects the whole entry. Both colour spellings write into the same
  // string, so when both are given the second one wins.
  if (!TakeQuotedSwitch(entry, u" /colour=", colour, has_colour) ||
      !TakeQuotedSwitch(entry, u" /color=", colour, has_colour2) ||
      !TakeQuotedSwitch(entry, u" /description", description, has_description)) {
    TryToFuss(as_written, "a quoted value is not closed");
    return;
  }
  if (TakeFlag(entry, u" /play media")) t.isMediaTag = true;
  if (TakeFlag(entry, u" /tagstring_only")) t.added.isTagForTagStringOnlyDisplay = true;
  // "fg ON bg" is split at " ON "; with no background, kDefaultTagBackground is used.
  if (has_colour || has_colour2) {
    std::u16string fg = colour, bg;
    const size_t on = FindNoCase(colour, u" ON ");
    if (on != std::u16string::npos) {
      fg = colour.substr(0, on);
      bg = colour.substr(on + 4);
    }
    const auto f = NameToWebColour(fg);
    const auto b = bg.empty() ? std::optional<int32_t>(kDefaultTagBackground) : NameToWebColour(bg);
    if (!f || !b) {
      TryToFuss(as_written, "unknown colour");
      return;
    }
    t.foreground_colour = *f;
    t.background_colour = *b;
    // A colour on itself could not be read: show it black on white.
    if (t.foreground_colour == t.background_colour) {
      t.foreground_colour = kColourBlack;
      t.background_colour = kColourWhite;
    }
  }
  if (has_description) t.description = description;
  t.tag = Trimmed(entry);
  // Entries shorter than three characters, such as "<>", are dropped without being counted as bad.
  if (t.tag.size() < 3) return;
  if (t.tag.front() != u'<' || t.tag.back() != u'>') {
    bool add = false;
    // With errors on and a run context, the user is asked, and the default is No. Otherwise the
    // entry counts as bad without a warning.
    if (!errors_off) {
      add = run != nullptr && run->Ask(fmt::format("{}\"{}\" does not look like a tag: include it anyway?",
                                    file_being_read_.empty() ? "" : file_being_read_ + ": ", ToUtf8(t.tag)),
                        Answer::No) == Answer::Yes;
    }
    if (!add) {
      ++bad_lines;
      return;
    }
  }
  items.push_back(std::move(t));
}

void TTagsToKeepList::ReadItem(ByteReader& r) { items.push_back(ReadTagItem(r, fVersion)); }
void TTagsToKeepList::SaveItem(ByteWriter& w, size_t index) const { WriteTagItem(w, items.at(index)); }

fs::path TTagsToKeepList::TempFilename() const {
  return (folder.empty() ? TempFolder() : folder) / "tags_to_keep.dat";
}

bool TTagsToKeepList::ReadFromUserSpecifiedFile(const fs::path& filename) {
  if (!TBaseSwapList::ReadFromUserSpecifiedFile(filename)) return false;
  // Partners are worked out once the whole file has been read, because a tag's partner may come
  // later in the file.
  CheckTagPartners();
  return true;
}

void TTagsToKeepList::CheckTagPartners() {
  // Tags are grouped by their skeleton (the tag without spaces, "*" and "/"), so that a file of
  // many thousands of tags takes linear time, not one comparison per pair.
  std::unordered_map<std::u16string, std::vector<size_t>> groups;
  for (size_t i = 0; i < items.size(); ++i) {
    std::u16string skeleton;
    for (char16_t c : items[i].tag)
      if (c != u' ' && c != u'*' && c != u'/') skeleton.push_back(c);
    groups[std::move(skeleton)].push_back(i);
  }
  // A tag containing '/' is an end tag; any other is a start tag.
  auto type_of = [&](size_t i) {
    return items[i].tag.find(u'/') == std::u16string::npos ? TTag_OnOffUnique::on_tag : TTag_OnOffUnique::off_tag;
  };
  for (const auto& [skeleton, members] : groups) {
    // A tag with no other member in its group keeps its type and partner unchanged.
    if (members.size() < 2) continue;
    // Each tag's partner is the first tag of the group of the other type (start or end tag).
    std::optional<size_t> first_on, first_off;
    for (size_t i : members) {
      items[i].tag_type = type_of(i);
      auto& first = items[i].tag_type == TTag_OnOffUnique::on_tag ? first_on : first_off;
      if (!first) first = i;
    }
    for (size_t i : members) {
      const auto& other = items[i].tag_type == TTag_OnOffUnique::on_tag ? first_off : first_on;
      // The stored partner is 16 bits: a tag beyond that has none rather than a wrong one.
      if (other && items[i].partner < 0 && *other <= static_cast<size_t>(INT16_MAX)) {
        items[i].partner = static_cast<int16_t>(*other);
      }
    }
  }
}

int32_t TTagsToKeepList::IndexOf(const TStoredTagRec& tag) const {
  // Uses TStoredTagRec's equality and returns the first match, or -1.
  const auto it = std::find(items.begin(), items.end(), tag);
  return it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
}

// --- excluded tags ---

TTagsToDeleteList::TTagsToDeleteList(uint32_t anLCID, uint16_t aCodepage) : TBaseSwapList(anLCID, aCodepage) {
  CurrentTagType = "tags to exclude";
}

void TTagsToDeleteList::AddEntryText(std::u16string entry) {
  const std::u16string as_written = entry;
  TStoredTagRec t;
  std::u16string description;
  bool has_description = false;
  // Only a description switch is read here; colour and media switches stay in the tag text.
  if (!TakeQuotedSwitch(entry, u" /description", description, has_description)) {
    TryToFuss(as_written, "a quoted value is not closed");
    return;
  }
  t.tag = Trimmed(entry);
  // The entry must hold an end tag, so any '/' is required. Each excluded tag is stored as one
  // start–middle–end unit.
  if (t.tag.find(u'/') == std::u16string::npos) {
    TryToFuss(as_written, "a start tag followed by its end tag, such as <note>*</note>");
    return;
  }
  t.description = description;
  t.tag_type = TTag_OnOffUnique::on_middle_and_off_again_tag;
  items.push_back(std::move(t));
}

void TTagsToDeleteList::ReadItem(ByteReader& r) { items.push_back(ReadTagItem(r, fVersion)); }
void TTagsToDeleteList::SaveItem(ByteWriter& w, size_t index) const { WriteTagItem(w, items.at(index)); }

fs::path TTagsToDeleteList::TempFilename() const {
  return (folder.empty() ? TempFolder() : folder) / "tags_to_exclude.dat";
}

int32_t TTagsToDeleteList::IndexOf(const TStoredTagRec& tag) const {
  const auto it = std::find(items.begin(), items.end(), tag);
  return it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
}

// --- translation tags ---

TTagsToTranslateList::TTagsToTranslateList(uint32_t anLCID, uint16_t aCodepage) : TBaseSwapList(anLCID, aCodepage) {
  CurrentTagType = "tags to translate";
}

void TTagsToTranslateList::AddEntryText(std::u16string entry) {
  // Splits at the last space or tab, so the long form may itself contain spaces. For example
  // "&nbsp; #160" gives the long form "&nbsp;" and the short form U+00A0.
  const size_t space = entry.find_last_of(u" \t");
  if (space == std::u16string::npos) {
    TryToFuss(entry, "a long form, a space and the character that replaces it");
    return;
  }
  const std::u16string long_form = Trimmed(std::u16string_view(entry).substr(0, space));
  const std::u16string short_text = entry.substr(space + 1);
  std::optional<char16_t> short_form;
  // A single character is taken literally, so "#" alone stands for '#'; anything longer must be a
  // #number.
  if (short_text.size() == 1) short_form = short_text[0];
  else short_form = NumberNotation(short_text);
  if (long_form.empty() || !short_form) {
    TryToFuss(entry, "a long form, a space and one character or #number");
    return;
  }
  TTranslateTagRec t;
  t.long_form = long_form;
  t.short_form = *short_form;
  // The character's kind is computed once here and is also what gets saved.
  t.short_C1 = KindOfCodePoint(*short_form);
  items.push_back(std::move(t));
}

void TTagsToTranslateList::ReadItem(ByteReader& r) {
  TTranslateTagRec t;
  // Field order must match SaveItem. Translation records do not depend on the version.
  t.short_form = static_cast<char16_t>(r.Get<uint16_t>());
  t.short_C1 = r.Get<uint16_t>();
  t.long_form = ReadAString(r, true);
  items.push_back(std::move(t));
}

void TTagsToTranslateList::SaveItem(ByteWriter& w, size_t index) const {
  const TTranslateTagRec& t = items.at(index);
  w.Put<uint16_t>(static_cast<uint16_t>(t.short_form));
  w.Put<uint16_t>(t.short_C1);
  WriteAString(w, t.long_form, true);
}

fs::path TTagsToTranslateList::TempFilename() const {
  return (folder.empty() ? TempFolder() : folder) / "entity_tags.dat";
}

int32_t TTagsToTranslateList::IndexOf(const TTranslateTagRec& tag) const {
  const auto it = std::find(items.begin(), items.end(), tag);
  return it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
}

// --- from the settings to the list files ---

void PrepareTagListFiles(SettingsStore& store, RunContext* run) {
  StoreValues& v = store.values();
  const TTextsett_rec32 text = store.GetTextSettings();
  // An empty file name is skipped and leaves `wanted` as it was. A missing file gives a warning
  // and 0. Otherwise `wanted` becomes the number of entries saved, or 0 if the save failed.
  auto prepare = [&](TBaseSwapList& list, const std::string& file, int32_t& wanted) {
    if (file.empty()) return;
    if (!list.ReadFromUserSpecifiedFile(file)) {
      list.Say(fmt::format("warning: {}: the {} file does not exist; no {} are used", file,
                           list.CurrentTagType, list.CurrentTagType));
      wanted = 0;
      return;
    }
    wanted = list.SavedToTempfile() ? static_cast<int32_t>(list.Count()) : 0;
  };
  // Fresh lists built from the text settings' LCID and code page. Only their saved files outlive
  // this call.
  TTagsToKeepList keep(text.lcid, text.ansi_codepage);
  TTagsToDeleteList exclude(text.lcid, text.ansi_codepage);
  TTagsToTranslateList translate(text.lcid, text.ansi_codepage);
  // Errors are on, so entries that do not look like tags are put to the user.
  keep.errors_off = exclude.errors_off = translate.errors_off = false;
  keep.run = exclude.run = translate.run = run;
  prepare(keep, v.tags_keep_file, v.tags_wanted);
  prepare(exclude, v.tags_exclude_file, v.tags_exclude_wanted);
  prepare(translate, v.tags_translate_file, v.tags_translate_wanted);
}

void EnsureTagListFiles(SettingsStore& store, RunContext* run) {
  // Shared by all calls in the process; the mutex guards the remembered key and the preparation
  // itself.
  static std::mutex mutex;
  static std::string prepared;
  const StoreValues& v = store.values();
  // When no file is named nothing is prepared, and the remembered key is left unchanged.
  if (v.tags_keep_file.empty() && v.tags_exclude_file.empty() && v.tags_translate_file.empty()) return;
  // Each file by name, time of change and size: an edited file is read again.
  std::string key;
  for (const std::string* file : {&v.tags_keep_file, &v.tags_exclude_file, &v.tags_translate_file}) {
    std::error_code ec;
    // A file whose time or size cannot be read enters the key as zeros; size is not asked for once
    // the time has failed.
    const auto when = file->empty() ? fs::file_time_type{} : fs::last_write_time(*file, ec);
    const auto size = file->empty() || ec ? std::uintmax_t{0} : fs::file_size(*file, ec);
    key += fmt::format("{}\t{}\t{}\n", *file, ec ? 0 : when.time_since_epoch().count(), ec ? 0 : size);
  }
  // The comparison and the preparation both run under the lock, so concurrent callers never
  // prepare the same files twice at once.
  std::lock_guard lock(mutex);
  if (key == prepared) return;
  PrepareTagListFiles(store, run);
  // The key is stored only after preparation returns, so if PrepareTagListFiles throws, the next
  // call tries again.
  prepared = key;
}

}  // namespace orvel
