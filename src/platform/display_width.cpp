#include "platform/display_width.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace orvel {

namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

int AsciiWidth(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F ? 0 : 1;
}

int CodePointWidth(UChar32 c) {
  if (c < 0) return 1;  // a malformed byte: shown as one replacement character
  if (c < 0x80) return AsciiWidth(static_cast<char>(c));
  const int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR || type == U_CONTROL_CHAR) {
    return 0;
  }
  // The vowels and final consonants of a Hangul syllable written in jamo join the leading one.
  const int hst = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
  if (hst == U_HST_VOWEL_JAMO || hst == U_HST_TRAILING_JAMO) return 0;
  const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

// The width of the cluster utf8[from, to): the widths of its characters added up, as terminals
// count them, except that what a zero-width joiner ties on and the second half of a flag add
// nothing (the sequence shows as one picture), and an emoji presentation selector makes it two.
int ClusterWidth(std::string_view utf8, size_t from, size_t to) {
  int width = 0;
  bool emoji = false;
  UChar32 previous = 0;
  auto i = static_cast<int32_t>(from);
  const auto end = static_cast<int32_t>(to);
  while (i < end) {
    UChar32 c;
    U8_NEXT(utf8.data(), i, end, c);
    const bool regional = c >= 0x1F1E6 && c <= 0x1F1FF;
    const bool tied = previous == 0x200D || (regional && previous >= 0x1F1E6 && previous <= 0x1F1FF);
    if (c == 0xFE0F) emoji = true;
    else if (!tied) width += CodePointWidth(c);
    previous = regional && tied ? 0 : c;
  }
  return emoji ? std::max(width, 2) : width;
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// Walks the grapheme clusters of `utf8`, calling `each(from, to, width)`; stops when it returns
// false. One break iterator per thread, made once.
template <typename Each>
void ForEachCluster(std::string_view utf8, Each each) {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> breaks = [] {
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
    return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(U_SUCCESS(err) ? b : nullptr);
  }();
  UErrorCode err = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &err);
  if (breaks && U_SUCCESS(err)) ubrk_setUText(breaks.get(), &text, &err);
  if (!breaks || U_FAILURE(err)) {
    // No break iterator: every code point is a cluster of its own.
    int32_t i = 0;
    const auto n = static_cast<int32_t>(utf8.size());
    while (i < n) {
      const int32_t from = i;
      UChar32 c;
      U8_NEXT(utf8.data(), i, n, c);
      if (!each(static_cast<size_t>(from), static_cast<size_t>(i), CodePointWidth(c))) break;
    }
    utext_close(&text);
    return;
  }
  int32_t from = ubrk_first(breaks.get());
  for (int32_t to = ubrk_next(breaks.get()); to != UBRK_DONE; from = to, to = ubrk_next(breaks.get())) {
    const auto a = static_cast<size_t>(from), b = static_cast<size_t>(to);
    if (!each(a, b, ClusterWidth(utf8, a, b))) break;
  }
  utext_close(&text);
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) {
  if (IsAscii(utf8)) {
    size_t n = 0;
    for (char c : utf8) n += static_cast<size_t>(AsciiWidth(c));
    return n;
  }
  size_t n = 0;
  ForEachCluster(utf8, [&](size_t, size_t, int w) {
    n += static_cast<size_t>(w);
    return true;
  });
  return n;
}

size_t PrefixFittingWidth(std::string_view utf8, size_t columns) {
  if (IsAscii(utf8)) {
    size_t used = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
      used += static_cast<size_t>(AsciiWidth(utf8[i]));
      if (used > columns) return i;
    }
    return utf8.size();
  }
  size_t used = 0, fits = 0;
  ForEachCluster(utf8, [&](size_t, size_t to, int w) {
    if (used + static_cast<size_t>(w) > columns) return false;
    used += static_cast<size_t>(w);
    fits = to;
    return true;
  });
  return fits;
}

}  // namespace orvel
