// Code pages and UTF-8: Windows code-page numbers mapped to ICU converters, a hand-written UTF-8
// decoder (the hot path of every text read) and cached tables for single-byte code pages.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/locale_internal.h"
#include "platform/locale_scan.h"

namespace orvel {
namespace locale_detail {

namespace {

// A Windows code-page number and the name of the ICU converter it opens.
struct CodePageEntry {
  uint16_t codepage;
  const char* name;
};
// ConverterName searches this list front to back, so the first entry for a number wins. The three
// ISO-2022-JP numbers share one converter, and a lookup by that name finds 50220 first.
constexpr CodePageEntry kCodePages[] = {
    {37, "ibm-37"},          {437, "ibm-437"},        {500, "ibm-500"},        {737, "ibm-737"},
    {775, "ibm-775"},        {850, "ibm-850"},        {852, "ibm-852"},        {855, "ibm-855"},
    {857, "ibm-857"},        {858, "ibm-858"},        {860, "ibm-860"},        {861, "ibm-861"},
    {862, "ibm-862"},        {863, "ibm-863"},        {864, "ibm-864"},        {865, "ibm-865"},
    {866, "ibm-866"},        {869, "ibm-869"},        {874, "windows-874"},    {932, "Shift_JIS"},
    {936, "GBK"},            {949, "windows-949"},    {950, "Big5"},           {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},      {1250, "windows-1250"},  {1251, "windows-1251"},  {1252, "windows-1252"},
    {1253, "windows-1253"},  {1254, "windows-1254"},  {1255, "windows-1255"},  {1256, "windows-1256"},
    {1257, "windows-1257"},  {1258, "windows-1258"},  {10000, "macintosh"},    {10007, "x-mac-cyrillic"},
    {20127, "US-ASCII"},     {20866, "KOI8-R"},       {21866, "KOI8-U"},       {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"},  {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},  {51932, "EUC-JP"},       {51936, "EUC-CN"},       {51949, "EUC-KR"},
    {54936, "GB18030"},      {65001, "UTF-8"},
};

// Replaces each bad byte sequence by one U+FFFD and counts it (the context is a size_t*).
void CountingToU(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                 UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to do
  *err = U_ZERO_ERROR;
  // Writes one replacement unit to the converter's output and counts it. Clearing *err first makes
  // the converter go on after the bad bytes instead of stopping.
  static const UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
  // ICU hands back the context as const void*; it points to the size_t counter that DecodeCodePage
  // registers.
  ++*const_cast<size_t*>(static_cast<const size_t*>(context));
}

// One converter per code page and thread, reset before each use.
UConverter* CachedConverter(uint16_t codepage) {
  // Each converter is opened on first use in a thread and kept for that thread's life. A failed
  // open throws before anything is cached. The reset drops any state left by an earlier
  // conversion, including an unfinished one.
  thread_local std::map<uint16_t, ConverterPtr> cache;
  auto it = cache.find(codepage);
  if (it == cache.end()) it = cache.emplace(codepage, OpenConverter(codepage)).first;
  ucnv_reset(it->second.get());
  return it->second.get();
}

}  // namespace

// A linear search of kCodePages; a number not in the list gives nullptr.
const char* ConverterName(uint16_t codepage) {
  for (const auto& c : kCodePages)
    if (c.codepage == codepage) return c.name;
  return nullptr;
}

// Throws SettingError for an unlisted number, or when ICU cannot open the converter. The
// substitution is set to "?", which EncodeCodePage relies on for characters the code page lacks.
ConverterPtr OpenConverter(uint16_t codepage) {
  const char* name = ConverterName(codepage);
  if (!name) throw SettingError("code page " + std::to_string(codepage) + " is not known");
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr conv(ucnv_open(name, &err));
  if (U_FAILURE(err) || !conv) {
    throw SettingError("code page " + std::to_string(codepage) + " (" + name +
                       ") cannot be opened: " + u_errorName(err));
  }
  ucnv_setSubstChars(conv.get(), "?", 1, &err);
  return conv;
}

// Built once per code page under a mutex and cached, including a nullptr answer for multi-byte
// code pages, so later calls only look it up. An unknown code page throws SettingError from
// OpenConverter and nothing is cached for it.
const std::array<char16_t, 256>* SingleByteTable(uint16_t codepage) {
  static std::mutex mutex;
  static std::map<uint16_t, std::unique_ptr<std::array<char16_t, 256>>> tables;
  std::lock_guard lock(mutex);
  auto it = tables.find(codepage);
  if (it != tables.end()) return it->second.get();
  auto conv = OpenConverter(codepage);
  std::unique_ptr<std::array<char16_t, 256>> table;
  // Only converters that use exactly one byte for every character get a table.
  if (ucnv_getMaxCharSize(conv.get()) == 1 && ucnv_getMinCharSize(conv.get()) == 1) {
    table = std::make_unique<std::array<char16_t, 256>>();
    UErrorCode err = U_ZERO_ERROR;
    // With the stop callback an unmappable byte becomes an error, and the loop turns that error
    // into U+FFFD.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      const char* src = &in;
      UChar out[4];
      UChar* dst = out;
      err = U_ZERO_ERROR;
      ucnv_reset(conv.get());
      // Each byte is converted on its own with flush set. A byte that gives anything other than
      // exactly one unit (no unit, or a pair) becomes U+FFFD.
      ucnv_toUnicode(conv.get(), &dst, out + 4, &src, &in + 1, nullptr, true, &err);
      (*table)[b] = (U_SUCCESS(err) && dst - out == 1) ? out[0] : char16_t{0xFFFD};
    }
  }
  // The pointer is taken before the move. The array lives on the heap, so the pointer stays valid
  // as the map changes.
  auto* result = table.get();
  tables.emplace(codepage, std::move(table));
  return result;
}

}  // namespace locale_detail

using namespace locale_detail;

namespace {

// Lengths of well-formed UTF-8 sequences by lead byte; 0 for a byte that cannot lead.
constexpr std::array<uint8_t, 256> MakeLeadLengths() {
  // C0 and C1 could only start overlong two-byte forms, and F5 to FF would go past U+10FFFF, so
  // these stay 0, as do the continuation bytes 80 to BF.
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 0x80; ++b) t[b] = 1;
  for (int b = 0xC2; b < 0xE0; ++b) t[b] = 2;
  for (int b = 0xE0; b < 0xF0; ++b) t[b] = 3;
  for (int b = 0xF0; b < 0xF5; ++b) t[b] = 4;
  return t;
}
constexpr auto kLeadLength = MakeLeadLengths();

// The decoding itself; with kPlaces each unit's byte offset goes to `places` too (both units of a
// surrogate pair get the offset of their sequence).
template <bool kPlaces>
size_t DecodeUtf8Impl(std::string_view bytes, char16_t* out, size_t* bad, uint32_t* places) {
  // The output never has more units than the input has bytes. One to three bytes give one unit,
  // four bytes give two, and each error gives one unit for at least one byte. This is why callers
  // size `out` to bytes.size().
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* p = begin;
  const auto* end = p + bytes.size();
  char16_t* o = out;
  size_t errors = 0;
  while (p < end) {
    // Runs of ASCII, sixteen bytes at a time.
    while (end - p >= 16) {
      uint64_t v[2];
      std::memcpy(v, p, 16);
      // Any byte with its high bit set ends the fast run, and the rest goes through the
      // byte-by-byte path below.
      if ((v[0] | v[1]) & 0x8080808080808080ULL) break;
      // Two steps of eight widen the sixteen bytes into sixteen units.
      scan::Store(o, scan::Load(p));
      scan::Store(o + 8, scan::Load(p + 8));
      if constexpr (kPlaces) {
        const auto at = static_cast<uint32_t>(p - begin);
        uint32_t* w = places + (o - out);
        for (uint32_t k = 0; k < 16; ++k) w[k] = at + k;
      }
      p += 16;
      o += 16;
    }
    if (p == end) break;
    uint8_t b = *p;
    // The offset is recorded before the unit is written. For an error it is the offset of the bad
    // sequence's first byte.
    if constexpr (kPlaces) places[o - out] = static_cast<uint32_t>(p - begin);
    if (b < 0x80) {
      *o++ = b;
      ++p;
      continue;
    }
    unsigned len = kLeadLength[b];
    // Valid range of the second byte narrows for E0, ED, F0 and F4 (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    uint8_t lo = 0x80, hi = 0xBF;
    // Example: ED A0 80 would encode a surrogate, so A0 is above 9F and only ED is taken. It gives
    // one U+FFFD, and A0 and 80 then give one each as stray bytes.
    if (b == 0xE0) lo = 0xA0;
    else if (b == 0xED) hi = 0x9F;
    else if (b == 0xF0) lo = 0x90;
    else if (b == 0xF4) hi = 0x8F;
    unsigned have = 1;  // bytes of the sequence that are fine so far
    // `have` counts the bytes accepted: the lead byte, the second byte only within [lo, hi], then
    // further continuation bytes up to len. For E2 82 41, have is 2, so one U+FFFD covers E2 82
    // and 41 is read next as ASCII.
    if (len > 1 && p + 1 < end && p[1] >= lo && p[1] <= hi) {
      have = 2;
      while (have < len && p + have < end && (p[have] & 0xC0) == 0x80) ++have;
    }
    // len 0 covers a stray continuation byte and the leads C0, C1 and F5 to FF. have is then 1, so
    // exactly one byte is skipped.
    if (len == 0 || have < len) {
      // One U+FFFD for the longest valid start of a sequence (or for one stray byte).
      *o++ = 0xFFFD;
      ++errors;
      p += have;
      continue;
    }
    char32_t c;
    if (len == 2) {
      c = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    } else if (len == 3) {
      c = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    } else {
      c = ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    }
    p += len;
    if (c < 0x10000) {
      *o++ = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      // The second unit of the pair gets the same offset as the first, which was written before
      // the lead byte was read.
      if constexpr (kPlaces) places[o - out + 1] = places[o - out];
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  if (bad) *bad = errors;
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t DecodeUtf8To(std::string_view bytes, char16_t* out, size_t* bad, uint32_t* places) {
  return places ? DecodeUtf8Impl<true>(bytes, out, bad, places) : DecodeUtf8Impl<false>(bytes, out, bad, nullptr);
}

std::u16string DecodeUtf8(std::string_view bytes, size_t* bad) {
  std::u16string out(bytes.size(), u'\0');  // never more units than bytes
  out.resize(DecodeUtf8To(bytes, out.data(), bad));
  return out;
}

// Keeps only the low byte of each unit, which undoes the widening done by EncodeUnits8.
std::u16string DecodeUnits8(std::u16string_view units, uint16_t codepage) {
  std::string bytes(units.size(), '\0');
  for (size_t i = 0; i < units.size(); ++i) bytes[i] = static_cast<char>(units[i] & 0xFF);
  return DecodeCodePage(bytes, codepage);
}

// A multi-byte code page gives one unit per byte, so one character can take several units.
std::u16string EncodeUnits8(std::u16string_view text, uint16_t codepage) {
  const std::string bytes = EncodeCodePage(text, codepage);
  std::u16string units(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]));
  return units;
}

std::u16string FromUtf8(std::string_view text) { return DecodeUtf8(text); }

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  // Only a first guess: ASCII needs one byte per unit and other BMP text two or three, and the
  // string grows as needed.
  out.reserve(text.size() + text.size() / 2);
  AppendUtf8(text, out);
  return out;
}

void AppendUtf8(std::u16string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;  // a lone surrogate has no UTF-8 form
      }
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Example: é (U+00E9) gives C3 A9; in the three-byte branch, € (U+20AC) gives E2 82 AC.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

const char* CodePageName(uint16_t codepage) { return ConverterName(codepage); }

// Returns an empty list when ICU's detector cannot be opened or fails. Matches whose name is not
// in kCodePages are dropped. A code page appears at most once, with the confidence of its first
// match. A text longer than INT32_MAX bytes is judged by its first INT32_MAX bytes.
std::vector<CodePageGuess> GuessCodePages(std::string_view bytes) {
  struct DetectorCloser {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
  };
  std::vector<CodePageGuess> guesses;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&err));
  if (U_FAILURE(err)) return guesses;
  const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
  ucsdet_setText(detector.get(), bytes.data(), length, &err);
  int32_t found = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &found, &err);
  if (U_FAILURE(err)) return guesses;
  for (int32_t i = 0; i < found; ++i) {
    UErrorCode e = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &e);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &e);
    if (U_FAILURE(e) || name == nullptr) continue;
    // Hebrew in logical order is the same code page for the converter.
    std::string_view n = name;
    if (n == "ISO-8859-8-I") n = "ISO-8859-8";
    // The stateful ISO-2022 encodings are left out as well.
    if (n.starts_with("UTF-") || n.starts_with("ISO-2022")) continue;
    for (const auto& c : kCodePages) {
      if (n != c.name) continue;
      const bool seen = std::any_of(guesses.begin(), guesses.end(),
                                    [&](const CodePageGuess& g) { return g.codepage == c.codepage; });
      if (!seen) guesses.push_back({c.codepage, confidence});
      break;
    }
  }
  return guesses;
}

// True when the number is listed and its converter opens on this thread; opening also caches the
// converter. A failed open gives false instead of the SettingError.
bool CodePageKnown(uint16_t codepage) {
  if (!ConverterName(codepage)) return false;
  try {
    (void)CachedConverter(codepage);
    return true;
  } catch (const SettingError&) {
    return false;
  }
}

// 65001 goes to the UTF-8 decoder. A multi-byte code page returns kNeedsConverter without writing
// anything. A single-byte code page gives exactly one unit per byte, so the return value is
// bytes.size(), and each U+FFFD unit is counted in `bad`.
size_t DecodeCodePageTo(std::string_view bytes, uint16_t codepage, char16_t* out, size_t* bad) {
  if (codepage == 65001) return DecodeUtf8To(bytes, out, bad);
  const auto* table = SingleByteTable(codepage);
  if (!table) return kNeedsConverter;
  size_t errors = 0;
  size_t i = 0;
  // Code pages that keep ASCII as it is (nearly all but EBCDIC) take runs of it eight at a time.
  bool keeps_ascii = true;
  // Checks that bytes 0 to 7F decode to themselves. EBCDIC pages such as 37 and 500 fail this
  // check and take the plain loop below.
  for (size_t b = 0; b < 0x80 && keeps_ascii; ++b) keeps_ascii = (*table)[b] == b;
  if (keeps_ascii) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const scan::Lanes high = scan::Splat(0x80);
    while (i < bytes.size()) {
      if (i + scan::kBlock <= bytes.size()) {
        const scan::Lanes v = scan::Load(p + i);
        if (!scan::Any(v & high)) {
          scan::Store(out + i, v);
          i += scan::kBlock;
          continue;
        }
      }
      const size_t end = std::min(bytes.size(), i + scan::kBlock);
      for (; i < end; ++i) {
        char16_t c = (*table)[p[i]];
        errors += (c == 0xFFFD);
        out[i] = c;
      }
    }
  }
  // When ASCII is not kept, this loop starts with i at 0. When it is kept, i is already at the end
  // here.
  for (; i < bytes.size(); ++i) {
    char16_t c = (*table)[static_cast<uint8_t>(bytes[i])];
    errors += (c == 0xFFFD);
    out[i] = c;
  }
  if (bad) *bad = errors;
  return bytes.size();
}

// UTF-8 and single-byte code pages decode into a buffer of one unit per byte. Other code pages go
// through the cached ICU converter with the counting callback.
std::u16string DecodeCodePage(std::string_view bytes, uint16_t codepage, size_t* bad, std::vector<uint32_t>* places) {
  if (codepage == 65001 || SingleByteTable(codepage)) {
    std::u16string out(bytes.size(), u'\0');
    if (places) places->resize(bytes.size() + 1);
    const size_t n = codepage == 65001 ? DecodeUtf8To(bytes, out.data(), bad, places ? places->data() : nullptr)
                                       : DecodeCodePageTo(bytes, codepage, out.data(), bad);
    out.resize(n);
    if (places) {
      // A single-byte code page gives one unit per byte, so unit i stands at byte i.
      if (codepage != 65001)
        for (size_t i = 0; i < n; ++i) (*places)[i] = static_cast<uint32_t>(i);
      (*places)[n] = static_cast<uint32_t>(bytes.size());
      places->resize(n + 1);
    }
    return out;
  }
  UConverter* conv = CachedConverter(codepage);
  size_t errors = 0;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, CountingToU, &errors, nullptr, nullptr, &err);
  // Starts 16 units above the byte count. On overflow the buffer doubles and the loop calls again,
  // and the converter continues from where src and dst stopped.
  std::u16string out(bytes.size() + 16, u'\0');
  // The converter gives each unit the offset of its source bytes from where the call began.
  std::vector<int32_t> offsets(places ? out.size() : 0);
  const char* src = bytes.data();
  const char* src_end = src + bytes.size();
  size_t written = 0;
  for (;;) {
    UChar* dst = out.data() + written;
    const auto began = static_cast<int32_t>(src - bytes.data());
    int32_t* off = places ? offsets.data() + written : nullptr;
    err = U_ZERO_ERROR;
    ucnv_toUnicode(conv, &dst, out.data() + out.size(), &src, src_end, off, true, &err);
    const size_t now = static_cast<size_t>(dst - out.data());
    if (places)
      for (size_t i = written; i < now; ++i) offsets[i] = offsets[i] < 0 ? -1 : offsets[i] + began;
    written = now;
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      if (places) offsets.resize(out.size());
      continue;
    }
    break;
  }
  // Any error other than overflow throws. Bad bytes do not end up here, because the callback
  // clears their error.
  if (U_FAILURE(err)) {
    throw Error("decoding code page " + std::to_string(codepage) + " failed: " + u_errorName(err));
  }
  out.resize(written);
  if (bad) *bad = errors;
  if (places) {
    // Offsets never go back, and a unit without one stands where the one before it does.
    places->resize(written + 1);
    // Example: offsets 0, -1, 3 give places 0, 0, 3, followed by the byte length. Each offset is
    // also capped at the byte length.
    uint32_t last = 0;
    for (size_t i = 0; i < written; ++i) {
      if (offsets[i] >= 0) last = std::max(last, std::min(static_cast<uint32_t>(offsets[i]),
                                                          static_cast<uint32_t>(bytes.size())));
      (*places)[i] = last;
    }
    (*places)[written] = static_cast<uint32_t>(bytes.size());
  }
  return out;
}

// 65001 uses ToUtf8. Any other code page uses its cached converter, whose "?" substitution from
// OpenConverter replaces characters the code page lacks. The first buffer allows the converter's
// maximum bytes per unit plus 16; on overflow it doubles and the conversion continues.
std::string EncodeCodePage(std::u16string_view text, uint16_t codepage) {
  if (codepage == 65001) return ToUtf8(text);
  UConverter* conv = CachedConverter(codepage);
  std::string out(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(conv)) + 16, '\0');
  const UChar* src = text.data();
  const UChar* src_end = src + text.size();
  size_t written = 0;
  UErrorCode err = U_ZERO_ERROR;
  for (;;) {
    char* dst = out.data() + written;
    err = U_ZERO_ERROR;
    ucnv_fromUnicode(conv, &dst, out.data() + out.size(), &src, src_end, nullptr, true, &err);
    written = static_cast<size_t>(dst - out.data());
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  // An ICU failure other than overflow throws Error.
  if (U_FAILURE(err)) {
    throw Error("encoding to code page " + std::to_string(codepage) + " failed: " + u_errorName(err));
  }
  out.resize(written);
  return out;
}

}  // namespace orvel
