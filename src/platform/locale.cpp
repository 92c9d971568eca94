// Language ids, upper-casing, canonical composition and collation over ICU.
#include "platform/locale.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "platform/errors.h"
#include "platform/locale_internal.h"
#include "platform/locale_scan.h"

namespace orvel {

using namespace locale_detail;

// --- language ids ---
namespace locale_detail {

// Asks ICU for the locale id of a Windows language id. An unknown id or an ICU failure gives an
// empty string, which callers take to mean the language is unknown.
std::string LocaleOfLcid(uint32_t lcid) {
  char buf[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(lcid, buf, sizeof buf, &err);
  if (U_FAILURE(err) || n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

namespace {
// Runs one of ICU's uloc_get* extractors on `locale` into a stack buffer. A failure or an empty
// part gives an empty string.
std::string Part(const std::string& locale, int32_t (*get)(const char*, char*, int32_t, UErrorCode*)) {
  char buf[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = get(locale.c_str(), buf, sizeof buf, &err);
  if (U_FAILURE(err) || n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}
std::string LanguageOf(const std::string& locale) { return Part(locale, uloc_getLanguage); }
// The script the language is written in, explicit or most likely ("Cyrl" for "ru").
std::string ScriptOf(const std::string& locale) {
  std::string script = Part(locale, uloc_getScript);
  if (!script.empty()) return script;
  char buf[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  // With no explicit script, the locale is expanded with its likely subtags and the script is read
  // from that. A failure there gives an empty script.
  uloc_addLikelySubtags(locale.c_str(), buf, sizeof buf, &err);
  if (U_FAILURE(err)) return {};
  return Part(buf, uloc_getScript);
}
bool OneOf(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}
}  // namespace

bool IsTurkic(uint32_t lcid) {
  // Callers upper-case word by word with the same language: remember the last answer.
  thread_local uint32_t last_lcid = 0xFFFFFFFF;
  thread_local bool last = false;
  if (lcid != last_lcid) {
    auto lang = LanguageOf(LocaleOfLcid(lcid));
    last = lang == "tr" || lang == "az";
    last_lcid = lcid;
  }
  return last;
}

}  // namespace locale_detail

namespace {

// Checks the script first and the language lists second. So "sr_Cyrl" gets 1251 although "sr" is
// also in the 1250 list, while "sr_Latn" falls through to 1250. Anything unmatched gets 1252.
uint16_t AnsiCodePageOf(const std::string& locale) {
  const std::string lang = LanguageOf(locale);
  const std::string script = ScriptOf(locale);
  if (script == "Cyrl") return 1251;
  if (script == "Grek") return 1253;
  if (script == "Hebr") return 1255;
  if (script == "Arab") return 1256;
  if (script == "Thai") return 874;
  if (script == "Jpan" || lang == "ja") return 932;
  if (script == "Kore" || lang == "ko") return 949;
  if (script == "Hant") return 950;
  if (script == "Hans") return 936;
  if (OneOf(lang, {"cs", "sk", "pl", "hu", "sl", "hr", "ro", "sq", "bs", "sr", "hsb", "dsb"})) return 1250;
  if (OneOf(lang, {"tr", "az", "uz"})) return 1254;
  if (OneOf(lang, {"et", "lv", "lt"})) return 1257;
  if (lang == "vi") return 1258;
  return 1252;
}

// Builds a LanguageInfo from both ids. The English display name is copied for at most 255 units;
// when ICU fails, the name stays empty instead of throwing.
LanguageInfo InfoFor(uint32_t lcid, const std::string& locale) {
  LanguageInfo info;
  info.lcid = lcid;
  info.locale = locale;
  UChar name[256] = {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_getDisplayName(locale.c_str(), "en", name, 256, &err);
  if (U_SUCCESS(err) && n > 0) info.name.assign(name, static_cast<size_t>(std::min(n, 255)));
  info.ansi_codepage = AnsiCodePageOf(locale);
  return info;
}

// Accepts a decimal number, or a hexadecimal one after "0x" or "0X", that fits 32 bits. An empty
// string, any other character or an overflow gives false, and the caller then reads the text as a
// tag. "0x" alone has size 2, so it is read as decimal and fails on 'x'. "1033" gives 1033, and
// "0x409" gives 1033 too.
bool ParseNumber(const std::string& s, uint32_t& out) {
  if (s.empty()) return false;
  int base = 10;
  size_t start = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    start = 2;
  }
  uint64_t v = 0;
  for (size_t i = start; i < s.size(); ++i) {
    int d;
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (std::isdigit(ch)) d = ch - '0';
    else if (base == 16 && std::isxdigit(ch)) d = std::tolower(ch) - 'a' + 10;
    else return false;
    v = v * base + static_cast<uint64_t>(d);
    // Checked after each digit, so v*base stays well inside 64 bits. "4294967296" fails here.
    if (v > 0xFFFFFFFFu) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Throws SettingError when ICU has no locale for the id.
LanguageInfo LanguageForLcid(uint32_t lcid) {
  std::string locale = LocaleOfLcid(lcid);
  if (locale.empty()) throw SettingError("language id " + std::to_string(lcid) + " is not known");
  return InfoFor(lcid, locale);
}

// Text that parses as a number is taken as an LCID. Any other text is read as a BCP-47 tag, with
// underscores turned into hyphens so that "en_GB" parses like "en-GB".
LanguageInfo LanguageFor(const std::string& tag_or_lcid) {
  uint32_t lcid = 0;
  if (ParseNumber(tag_or_lcid, lcid)) return LanguageForLcid(lcid);
  std::string tag = tag_or_lcid;
  for (auto& ch : tag)
    if (ch == '_') ch = '-';
  char buf[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t parsed = 0;
  uloc_forLanguageTag(tag.c_str(), buf, sizeof buf, &parsed, &err);
  // The whole tag must be consumed. A trailing part that ICU cannot read makes the tag invalid
  // rather than being dropped quietly.
  if (U_FAILURE(err) || parsed != static_cast<int32_t>(tag.size()) || buf[0] == 0) {
    throw SettingError("language \"" + tag_or_lcid + "\" is not a language tag");
  }
  std::string locale = buf;
  // uloc_getLCID gives 0 when ICU knows no Windows id for the locale.
  lcid = uloc_getLCID(locale.c_str());
  if (lcid == 0) {
    // A region we have no id for ("en-SE"): fall back to the language alone.
    lcid = uloc_getLCID(LanguageOf(locale).c_str());
  }
  if (lcid == 0) throw SettingError("language \"" + tag_or_lcid + "\" is not known");
  return InfoFor(lcid, locale);
}

// An id with no locale gives false. Otherwise the check looks at the script (Arabic, Hebrew, Thai,
// Devanagari) or at the language (Vietnamese).
bool LanguageHasCombiningCharacters(uint32_t lcid) {
  std::string locale = LocaleOfLcid(lcid);
  if (locale.empty()) return false;
  std::string script = ScriptOf(locale);
  return script == "Arab" || script == "Hebr" || script == "Thai" || script == "Deva" ||
         LanguageOf(locale) == "vi";
}

// --- upper-casing ---
namespace {

// Maps every BMP unit to one unit, built from u_toupper: 65536 entries of two bytes each, 128 KiB
// in all.
struct UpperTable {
  std::array<char16_t, 65536> map;
  UpperTable() {
    for (char32_t c = 0; c < 65536; ++c) {
      auto up = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
      // One unit for one: a BMP character whose upper case is supplementary stays.
      map[c] = up <= 0xFFFF ? static_cast<char16_t>(up) : static_cast<char16_t>(c);
    }
    // Surrogate units map to themselves, so a table lookup never alters half of a pair;
    // UpperCaseInPlace handles pairs on their own.
    for (char32_t c = 0xD800; c <= 0xDFFF; ++c) map[c] = static_cast<char16_t>(c);
  }
};
const std::array<char16_t, 65536>& Upper() {
  // A function-local static: it is built on first use, and C++ makes that first construction
  // thread-safe.
  static const UpperTable table;
  return table.map;
}

// One unsigned compare does the range test. Below 0xD800 the subtraction wraps to a large value,
// so only 0xD800 to 0xDFFF give less than 0x800.
inline bool IsSurrogate(char16_t c) { return static_cast<uint16_t>(c - 0xD800) < 0x800; }

}  // namespace

// Walks the text in blocks of scan::kBlock units. An all-ASCII block is upper-cased with lane
// arithmetic. Any other block, and a tail shorter than a block, goes unit by unit through the
// table, with surrogate pairs decoded and passed to u_toupper. The length never changes.
void UpperCaseInPlace(std::span<char16_t> text, uint32_t lcid) {
  const auto& table = Upper();
  const bool turkic = IsTurkic(lcid);
  const size_t n = text.size();
  const scan::Lanes non_ascii = scan::Splat(0xFF80);
  size_t i = 0;
  while (i < n) {
    // Eight ASCII characters at once (not for Turkic, whose i has a non-ASCII capital): a lane
    // holds a-z when c + 0x1F reaches 0x80 and c + 0x05 does not, and then loses 0x20.
    if (!turkic && i + scan::kBlock <= n) {
      const scan::Lanes v = scan::Load(text.data() + i);
      if (!scan::Any(v & non_ascii)) {
        // For 'a' (0x61): 0x61+0x1F = 0x80 has bit 7 and 0x61+0x05 = 0x66 does not, so the lane
        // gets 0x80, which is shifted to 0x20 and subtracted to give 'A' (0x41). For '{' (0x7B)
        // both sums have bit 7, so nothing changes. Lanes are 16 bits and hold values below 0x80,
        // so no carry crosses lanes.
        const scan::Lanes lower = ((v + 0x1F) & ~(v + 0x05)) & 0x80;
        scan::Store(text.data() + i, v - (lower >> 2));
        i += scan::kBlock;
        continue;
      }
    }
    // Otherwise the block one character at a time, through the table.
    const size_t end = std::min(n, i + scan::kBlock);
    for (; i < end; ++i) {
      char16_t c = text[i];
      if (!IsSurrogate(c)) [[likely]] {
        text[i] = table[c];
        // Applied after the table: the table gives plain 'I' for 'i', and here that becomes U+0130
        // instead.
        if (turkic && c == u'i') [[unlikely]] text[i] = char16_t{0x0130};
        continue;
      }
      // A high surrogate followed by a low one is decoded, upper-cased as a whole and written back
      // into the same two units. If the upper case lies in the BMP it would need one unit, so the
      // pair is left as it is. A lone surrogate is passed over unchanged.
      if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        auto up = static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
        if (up >= 0x10000 && up <= 0x10FFFF) {
          up -= 0x10000;
          text[i] = static_cast<char16_t>(0xD800 + (up >> 10));
          text[i + 1] = static_cast<char16_t>(0xDC00 + (up & 0x3FF));
        }
        // Skips the low unit. It may lie past the block's end; the outer loop then continues from
        // there.
        ++i;
      }
    }
  }
}

std::u16string UpperCased(std::u16string_view text, uint32_t lcid) {
  std::u16string s(text);
  UpperCaseInPlace(s, lcid);
  return s;
}

// Full lower-casing through u_strToLower, which may change the length. Only Turkic languages pass
// their locale; others pass an empty locale id. The buffer starts 8 units longer than the text. On
// overflow ICU reports the needed size, and the call is repeated with exactly that.
std::u16string LowerCased(std::u16string_view text, uint32_t lcid) {
  const auto len = static_cast<int32_t>(text.size());
  // ICU takes int32_t lengths, so a text whose size does not survive the cast is refused.
  if (static_cast<size_t>(len) != text.size()) throw Error("text too long to lower-case");
  const std::string locale = IsTurkic(lcid) ? LocaleOfLcid(lcid) : std::string();
  std::u16string out(text.size() + 8, u'\0');
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(), len, locale.c_str(), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    // Any other ICU failure gives back the text unchanged instead of throwing.
    if (U_FAILURE(err)) return std::u16string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

namespace {

// For a single-byte code page: each byte's upper case as a byte of the same code page, or the
// byte itself when the upper case is missing there.
const std::array<char, 256>* UpperTable8(uint16_t codepage, bool turkic) {
  static std::mutex mutex;
  static std::map<std::pair<uint16_t, bool>, std::array<char, 256>> tables;
  // A multi-byte code page has no byte table, so nullptr sends the caller through UTF-16.
  const auto* chars = SingleByteTable(codepage);
  if (!chars) return nullptr;
  // Tables are built once per (code page, Turkic) pair and kept. std::map nodes never move, so a
  // returned pointer stays valid after the lock is released.
  std::lock_guard lock(mutex);
  auto key = std::make_pair(codepage, turkic);
  auto it = tables.find(key);
  if (it != tables.end()) return &it->second;
  std::array<char, 256> t{};
  std::map<char16_t, uint8_t> back;  // the first byte standing for each character
  // Filled from 255 down, so when two bytes decode to the same character, the lowest byte wins.
  for (int b = 255; b >= 0; --b) back[(*chars)[b]] = static_cast<uint8_t>(b);
  for (int b = 0; b < 256; ++b) {
    t[b] = static_cast<char>(b);
    char16_t c = (*chars)[b];
    // An undefined byte stays itself.
    if (c == 0xFFFD) continue;
    char16_t up = (turkic && c == u'i') ? char16_t{0x0130} : Upper()[c];
    auto found = back.find(up);
    if (up != c && found != back.end()) t[b] = static_cast<char>(found->second);
  }
  return &tables.emplace(key, t).first->second;
}

}  // namespace

void UpperCaseInPlace8(std::span<char> text, uint16_t codepage, uint32_t lcid) {
  const bool turkic = IsTurkic(lcid);
  // A single-byte code page needs one table lookup per byte.
  if (const auto* table = UpperTable8(codepage, turkic)) {
    for (auto& ch : text) ch = (*table)[static_cast<uint8_t>(ch)];
    return;
  }
  // Multi-byte code pages: through UTF-16, kept only when the byte length is unchanged.
  std::u16string wide = DecodeCodePage(std::string_view(text.data(), text.size()), codepage);
  UpperCaseInPlace(wide, lcid);
  std::string back = EncodeCodePage(wide, codepage);
  // Otherwise the text is left untouched, so byte positions in it stay valid.
  if (back.size() == text.size()) std::copy(back.begin(), back.end(), text.begin());
}

// --- canonical composition ---
std::u16string ComposeCanonical(std::u16string_view text) {
  // Gets ICU's shared NFC instance; when it cannot be loaded, the call throws Error.
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) throw Error(std::string("canonical composition is not available: ") + u_errorName(err));
  auto len = static_cast<int32_t>(text.size());
  if (static_cast<size_t>(len) != text.size()) throw Error("text too long to compose");
  // Most text is already composed: a quick check avoids the copy through the normaliser.
  int32_t ok = unorm2_spanQuickCheckYes(nfc, text.data(), len, &err);
  if (U_FAILURE(err)) throw Error(std::string("canonical composition failed: ") + u_errorName(err));
  // The whole text passed the quick check, so it is returned as a copy without normalising.
  if (ok == len) return std::u16string(text);
  // Starts with room for 16 more units than the input. On overflow ICU gives the needed length;
  // the buffer is resized to exactly that and the call repeated.
  std::u16string result(text.size() + 16, u'\0');
  int32_t n = 0;
  for (;;) {
    err = U_ZERO_ERROR;
    n = unorm2_normalize(nfc, text.data(), len, result.data(), static_cast<int32_t>(result.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      result.resize(static_cast<size_t>(n));
      continue;
    }
    break;
  }
  if (U_FAILURE(err)) throw Error(std::string("canonical composition failed: ") + u_errorName(err));
  result.resize(static_cast<size_t>(n));
  return result;
}

// --- collation ---
struct Collator::Impl {
  struct Closer {
    void operator()(UCollator* c) const { ucol_close(c); }
  };
  std::unique_ptr<UCollator, Closer> coll;
};

// Opens an ICU collator for the locale of `lcid`, and throws SettingError when ICU cannot open
// one.
Collator::Collator(uint32_t lcid, bool case_sensitive) : impl_(std::make_unique<Impl>()) {
  std::string locale = LocaleOfLcid(lcid);
  UErrorCode err = U_ZERO_ERROR;
  impl_->coll.reset(ucol_open(locale.c_str(), &err));
  if (U_FAILURE(err) || !impl_->coll) {
    throw SettingError("no collation for language id " + std::to_string(lcid) + ": " + u_errorName(err));
  }
  // Tertiary strength tells case apart. Secondary strength keeps accent differences but ignores
  // case.
  ucol_setStrength(impl_->coll.get(), case_sensitive ? UCOL_TERTIARY : UCOL_SECONDARY);
}

Collator::~Collator() = default;

// Starts with four bytes per unit plus 16. ucol_getSortKey returns the full key length even when
// the buffer is too short, so one resize and a second call are enough. A result of 0 means failure
// and gives an empty key.
std::string Collator::SortKey(std::u16string_view text) const {
  std::string key(text.size() * 4 + 16, '\0');
  auto len = static_cast<int32_t>(text.size());
  for (;;) {
    int32_t n = ucol_getSortKey(impl_->coll.get(), text.data(), len,
                                reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (n <= 0) return {};
    if (static_cast<size_t>(n) > key.size()) {
      key.resize(static_cast<size_t>(n));
      continue;
    }
    key.resize(static_cast<size_t>(n) - 1);  // without the final 0: keys compare with memcmp
    return key;
  }
}

void Collator::AppendSortKey(std::u16string_view text, std::string& out) const {
  // Most keys fit a small buffer on the stack; appending from there spares clearing room in `out`
  // that the key then overwrites.
  uint8_t local[256];
  const auto len = static_cast<int32_t>(text.size());
  const int32_t n = ucol_getSortKey(impl_->coll.get(), text.data(), len, local, static_cast<int32_t>(sizeof local));
  // A failure appends nothing.
  if (n <= 0) return;
  if (static_cast<size_t>(n) <= sizeof local) {
    out.append(reinterpret_cast<const char*>(local), static_cast<size_t>(n) - 1);  // without the final 0, as SortKey
    return;
  }
  // A key longer than the 256-byte buffer is computed again in full by SortKey.
  out += SortKey(text);
}

// Maps ICU's less, equal and greater results to -1, 0 and 1. The collator's strength applies, so
// with case ignored "a" and "A" compare as 0.
int Collator::Compare(std::u16string_view a, std::u16string_view b) const {
  auto r = ucol_strcoll(impl_->coll.get(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                        static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace orvel
