// Character kinds: ICU general categories turned into the CTYPE1 bits once, into a table of
// 65,536 entries for UTF-16 units and one of 256 entries per 8-bit code page.
#include <algorithm>
#include <map>
#include <mutex>

#include <unicode/uchar.h>

#include "platform/locale.h"
#include "platform/locale_internal.h"
#include "platform/locale_scan.h"

namespace orvel {

using namespace kind;

uint16_t KindOfCodePoint(char32_t c) {
  if (c > 0x10FFFF) return 0;
  if (c >= 0xD800 && c <= 0xDFFF) return C1_DEFINED;  // a surrogate on its own
  uint16_t k = 0;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UNASSIGNED: return 0;
    case U_UPPERCASE_LETTER: k = C1_UPPER | C1_ALPHA; break;
    case U_LOWERCASE_LETTER: k = C1_LOWER | C1_ALPHA; break;
    case U_TITLECASE_LETTER: k = C1_UPPER | C1_ALPHA; break;
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: k = C1_ALPHA; break;
    // Combining marks count as letters so that words in decomposed form are not split.
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK: k = C1_ALPHA; break;
    case U_DECIMAL_DIGIT_NUMBER: k = C1_DIGIT; break;
    case U_LETTER_NUMBER: k = C1_ALPHA; break;  // Roman numerals and the like
    case U_OTHER_NUMBER: k = C1_PUNCT; break;   // superscripts, fractions
    case U_SPACE_SEPARATOR: k = C1_SPACE | C1_BLANK; break;
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: k = C1_SPACE; break;
    case U_CONTROL_CHAR:
      if (c == u'\t') k = C1_SPACE | C1_BLANK;
      else if (c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C) k = C1_SPACE | C1_CNTRL;
      else k = C1_CNTRL;
      break;
    // Format characters (soft hyphen, joiners) stay inside a word but cannot start one.
    case U_FORMAT_CHAR: k = 0; break;
    case U_PRIVATE_USE_CHAR: k = 0; break;
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: k = C1_PUNCT; break;
    default: k = 0; break;
  }
  if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')) k |= C1_XDIGIT;
  return k | C1_DEFINED;
}

namespace {

struct Utf16Table {
  std::array<uint16_t, 65536> kinds;
  Utf16Table() {
    for (char32_t c = 0; c < 65536; ++c) kinds[c] = KindOfCodePoint(c);
  }
};

const std::array<uint16_t, 65536>& Utf16Kinds() {
  static const Utf16Table table;  // built once, on first use
  return table.kinds;
}

inline bool IsSurrogate(char16_t c) { return static_cast<uint16_t>(c - 0xD800) < 0x800; }

}  // namespace

void ComputeKindsUtf16(std::u16string_view text, uint16_t* kinds) {
  const auto& table = Utf16Kinds();
  const size_t n = text.size();
  const char16_t* t = text.data();
  const scan::Lanes top_bits = scan::Splat(0xF800);
  const scan::Lanes surrogate = scan::Splat(0xD800);
  size_t i = 0;
  while (i < n) {
    // Eight units without a surrogate: eight plain lookups, no test between them.
    if (i + scan::kBlock <= n && !scan::Any((scan::Load(t + i) & top_bits) == surrogate)) {
      const char16_t* p = t + i;
      uint16_t* k = kinds + i;
      k[0] = table[p[0]], k[1] = table[p[1]], k[2] = table[p[2]], k[3] = table[p[3]];
      k[4] = table[p[4]], k[5] = table[p[5]], k[6] = table[p[6]], k[7] = table[p[7]];
      i += scan::kBlock;
      continue;
    }
    const size_t end = std::min(n, i + scan::kBlock);
    for (; i < end; ++i) {
      char16_t c = t[i];
      if (!IsSurrogate(c)) {
        kinds[i] = table[c];
        continue;
      }
      // A pair gets the kind of its whole code point in both units.
      if (c <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
        char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (t[i + 1] - 0xDC00);
        kinds[i] = kinds[i + 1] = KindOfCodePoint(cp);
        ++i;
      } else {
        kinds[i] = C1_DEFINED;
      }
    }
  }
}

namespace {

// Kinds of each byte of a single-byte code page, cached per code page.
const std::array<uint16_t, 256>* KindTable8(uint16_t codepage) {
  static std::mutex mutex;
  static std::map<uint16_t, std::array<uint16_t, 256>> tables;
  const auto* chars = locale_detail::SingleByteTable(codepage);
  if (!chars) return nullptr;
  std::lock_guard lock(mutex);
  auto it = tables.find(codepage);
  if (it == tables.end()) {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      char16_t c = (*chars)[b];
      t[b] = c == 0xFFFD ? uint16_t{0} : Utf16Kinds()[c];
    }
    it = tables.emplace(codepage, t).first;
  }
  return &it->second;
}

}  // namespace

void ComputeKinds8(std::string_view text, uint16_t codepage, uint16_t* kinds) {
  if (const auto* table = KindTable8(codepage)) {
    for (size_t i = 0; i < text.size(); ++i) kinds[i] = (*table)[static_cast<uint8_t>(text[i])];
    return;
  }
  // Multi-byte code pages: every byte of a character gets that character's kind.
  auto conv = locale_detail::OpenConverter(codepage);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  const char* begin = text.data();
  const char* src = begin;
  const char* end = begin + text.size();
  while (src < end) {
    const char* from = src;
    err = U_ZERO_ERROR;
    UChar32 c = ucnv_getNextUChar(conv.get(), &src, end, &err);
    uint16_t k = U_SUCCESS(err) ? KindOfCodePoint(static_cast<char32_t>(c)) : uint16_t{0};
    if (src <= from) src = from + 1;  // always move on, one byte at least
    for (const char* p = from; p < src; ++p) kinds[p - begin] = k;
    if (U_FAILURE(err)) ucnv_reset(conv.get());
  }
}

}  // namespace orvel
