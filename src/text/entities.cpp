/*
 * Replaces HTML-style entities in decoded UTF-16 text in place. Numeric forms use decimal or hex;
 * named forms are looked up in an entity list. When a places array is given, the byte offset of
 * each output unit is kept aligned with the text. Lists come from built-in defaults and user files
 * of "&name value" lines. EntityListFor caches one list per file path, modification time and size.
 */
#include "text/entities.h"

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/plain_text.h"
#include "platform/settings.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

constexpr size_t kLongestEntityName = 40;  // characters collected after "&" before giving up

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
int HexValue(char16_t c) {
  if (IsDigit(c)) return c - u'0';
  const char16_t u = AsciiUpper(c);
  return u >= u'A' && u <= u'F' ? u - u'A' + 10 : -1;
}

// Zero, values above U+10FFFF and surrogate code points are all rejected.
bool ValidCodePoint(uint64_t v) { return v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

}  // namespace

void TEntityRecList::LoadUpDefaults() {
  Clear();
  static constexpr std::pair<const char16_t*, int32_t> kBuiltIn[] = {
      {u"&gt;", 62}, {u"&lt;", 60}, {u"&ast;", 42}, {u"&amp;", 38}, {u"&quot;", 34}, {u"&apos;", 39}, {u"&nbsp;", 160}};
  for (const auto& [human, ch] : kBuiltIn) {
    TEntity_rec r;
    r.human = human;
    r.len = static_cast<int32_t>(r.human.size());
    r.char_num = ch;
    items_.push_back(std::move(r));
  }
}

bool TEntityRecList::AddIfFormatOK(std::u16string_view entry) {
  const size_t gap = entry.find_first_of(u" \t");
  // The name must be at least two characters ("&" plus one) and be followed by a space or tab
  // before its value.
  if (entry.empty() || entry[0] != u'&' || gap == std::u16string_view::npos || gap < 2) return false;
  std::u16string_view value = entry.substr(gap);
  while (!value.empty() && (value.front() == u' ' || value.front() == u'\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) value.remove_suffix(1);
  uint64_t code = 0;
  // A single non-digit character is its own code ("&x; é" maps to é). A surrogate pair combines
  // into one code point. Anything else must be decimal digits ("&euro; 8364" gives 8364). An empty
  // value leaves 0 and is rejected.
  if (value.size() == 1 && !IsDigit(value[0])) {
    code = value[0];
  } else if (value.size() == 2 && value[0] >= 0xD800 && value[0] <= 0xDBFF && value[1] >= 0xDC00 && value[1] <= 0xDFFF) {
    code = 0x10000 + ((value[0] - 0xD800) << 10) + (value[1] - 0xDC00);
  } else if (!value.empty()) {
    for (char16_t c : value) {
      if (!IsDigit(c)) return false;
      code = code * 10 + (c - u'0');
      // Checked after each digit, so a long run of digits cannot overflow.
      if (code > 0x10FFFF) return false;
    }
  }
  if (!ValidCodePoint(code)) return false;
  TEntity_rec r;
  r.human = std::u16string(entry.substr(0, gap));
  r.len = static_cast<int32_t>(r.human.size());
  r.char_num = static_cast<int32_t>(code);
  items_.push_back(std::move(r));
  return true;
}

bool TEntityRecList::LoadedFromFile(const fs::path& filename) {
  std::error_code ec;
  if (!fs::exists(filename, ec)) return false;
  std::optional<std::u16string> text;
  try {
    text = ReadUserTextFile(filename, 1252);
  } catch (const Error& e) {
    throw FileError(filename.string(), std::string("the entity file could not be read (") + e.what() + ")");
  }
  if (!text) return true;
  TEntityRecList user;
  user.Clear();
  int32_t quotes = 0;
  // Entries failing the format check are counted in `bad_lines` rather than stopping the load.
  for (const auto& e : SplitUserFileEntries(*text, quotes))
    if (!user.AddIfFormatOK(e)) ++bad_lines;
  // User entries go ahead of the existing ones, so Lookup, which returns the first match, prefers
  // them.
  items_.insert(items_.begin(), user.items_.begin(), user.items_.end());
  return true;
}

std::optional<char32_t> TEntityRecList::Lookup(std::u16string_view human) const {
  for (const auto& r : items_)
    if (SameNoCase(r.human, human)) return static_cast<char32_t>(r.char_num);
  return std::nullopt;
}

std::shared_ptr<const TEntityRecList> EntityListFor(const fs::path& file) {
  const fs::path name = file.empty() ? SettingsStore::DefaultPath().parent_path() / "html_entities.txt" : file;
  std::error_code ec;
  const auto when = fs::last_write_time(name, ec);
  const auto size = ec ? std::uintmax_t{0} : fs::file_size(name, ec);
  // A change to the file's date or size makes a new key, so an edited file is loaded again; a
  // missing file keys on zeros and gets a list loaded without it.
  const std::string key = fmt::format("{}\n{}\n{}", name.string(), ec ? 0 : when.time_since_epoch().count(),
                                      ec ? 0 : size);
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TEntityRecList>> lists;
  std::lock_guard lock(mutex);
  if (auto it = lists.find(key); it != lists.end()) return it->second;
  auto list = std::make_shared<TEntityRecList>();
  if (!ec) list->LoadedFromFile(name);
  lists[key] = list;
  return list;
}

int32_t ReplaceEntitiesInPlace(char16_t* text, size_t n, const TEntityRecList& entities, uint32_t* places) {
  int32_t replaced = 0;
  // `w` writes and `i` reads. Every entity is at least as long as the one or two units it puts
  // ("&#" plus a digit is three), so writes never overtake reads.
  size_t w = 0;
  size_t i = 0;
  // A character put for an entity stands where the entity's "&" stood; one moved down keeps
  // its own place.
  auto put = [&](char32_t c, size_t from) {
    if (c > 0xFFFF) {
      c -= 0x10000;
      // Both halves of a surrogate pair take the place of the entity's "&".
      if (places) places[w] = places[w + 1] = places[from];
      text[w++] = static_cast<char16_t>(0xD800 + (c >> 10));
      text[w++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      if (places) places[w] = places[from];
      text[w++] = static_cast<char16_t>(c);
    }
  };
  const auto keep = [&] {
    if (places) places[w] = places[i];
    text[w++] = text[i++];
  };
  while (i < n) {
    if (text[i] != u'&') {
      keep();
      continue;
    }
    size_t j = i + 1;
    if (j < n && text[j] == u'#') {
      ++j;
      const bool hex = j < n && (text[j] == u'x' || text[j] == u'X');
      if (hex) ++j;
      const size_t digits_from = j;
      uint64_t v = 0;
      // Accumulation stops once the value exceeds U+10FFFF, so the product fits in 64 bits and
      // ValidCodePoint then rejects it. Example: "&#x41;" gives 4*16+1 = 65, which is put as "A"
      // with the ";" consumed.
      while (j < n && (hex ? HexValue(text[j]) >= 0 : IsDigit(text[j])) && v <= 0x10FFFF) {
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(hex ? HexValue(text[j]) : text[j] - u'0');
        ++j;
      }
      // On an invalid or empty number, control falls to keep(), which copies only the "&" and
      // rescans what follows as plain text.
      if (j > digits_from && ValidCodePoint(v)) {
        if (j < n && text[j] == u';') ++j;
        put(static_cast<char32_t>(v), i);
        i = j;
        ++replaced;
        continue;
      }
    } else {
      // The name up to and including the first space or ";".
      while (j < n && j - i <= kLongestEntityName && text[j] != u';' && text[j] != u' ' && text[j] != u'&' &&
             text[j] != u'<')
        ++j;
      if (j < n && (text[j] == u';' || text[j] == u' ')) {
        // The lookup includes the terminating ";" or space, so "&amp;" matches the built-in
        // "&amp;" and puts character 38.
        if (const auto c = entities.Lookup(std::u16string_view(text + i, j + 1 - i))) {
          put(*c, i);
          i = j + 1;
          ++replaced;
          continue;
        }
      }
    }
    keep();
  }
  // The units freed at the end are zeros (no text) at the chunk's end.
  for (size_t k = w; k < n; ++k) {
    text[k] = 0;
    // Requires `places` to hold n+1 entries: the freed units take the place of the chunk's end.
    if (places) places[k] = places[n];
  }
  return replaced;
}

}  // namespace orvel
