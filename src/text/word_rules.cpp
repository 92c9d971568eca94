#include "text/word_rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/locale_scan.h"
#include "platform/errors.h"
#include "platform/plain_text.h"
#include "platform/user_file.h"
#include "platform/word_segmenter.h"
#include "text/format_detect.h"

namespace orvel {

namespace {

constexpr uint16_t kWordBits = kind::C1_ALPHA | kind::C1_DIGIT;

// A character the word walk takes as part of a word. Structure marks and hidden characters never
// are; a kept tag character continues a word whatever its tag number's bits.
bool IsWordKind(uint16_t k) {
  if (kind::IsStructureMark(k) || k == kind::KIND_HIDDEN) return false;
  if ((k & 0xF800) == kind::KIND_TAG) return true;
  return (k & kWordBits) != 0 || k == kind::KIND_IN_WORD;
}
bool IsDigitKind(uint16_t k) { return (k & kind::C1_DIGIT) != 0 && (k & 0x0800) == 0; }
// An ordinary letter or digit where a word cut out of an unspaced run begins.
bool IsWordStart(uint16_t k) { return (k & (0xF800 | kind::WORD_START)) == kind::WORD_START; }
bool IsLowerLetter(uint16_t k) {
  return (k & kind::C1_ALPHA) && (k & kind::C1_LOWER) && (k & 0x8800) == 0;
}

// A permitted symbol at `i` continues a word when it stands within one (or at its start or end
// when those are allowed).
void MarkIfWithin(uint16_t* kinds, size_t n, size_t i, bool allowed_at_end, bool allowed_at_start) {
  if ((kinds[i] & 0x0800) != 0) return;  // hidden or marked characters keep their kinds
  const bool before = i > 0 && IsWordKind(kinds[i - 1]);
  const bool after = i + 1 < n && IsWordKind(kinds[i + 1]);
  if ((before && after) || (allowed_at_start && after) || (allowed_at_end && before)) kinds[i] = kind::KIND_IN_WORD;
}

}  // namespace

void SetZeroWidthJoiners(const char16_t* text, uint16_t* kinds, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == u'\u200D') kinds[i] = kind::KIND_IN_WORD;
    else if (text[i] == u'\u200C') kinds[i] = kind::KIND_ZWNJ;
  }
}

template <typename Ch>
void HandleMiddleCharsInNumbers(const Ch* text, uint16_t* kinds, size_t n, bool number_middle_chars) {
  if (!number_middle_chars || n < 3) return;
  // Digits are rare: find each one a block at a time and look at the character after it.
  for (size_t d = scan::NextKindWith(kinds, 0, n - 2, kind::C1_DIGIT); d + 2 < n;
       d = scan::NextKindWith(kinds, d + 1, n - 2, kind::C1_DIGIT)) {
    const size_t i = d + 1;
    const uint32_t c = CodeOf(text[i]);
    const bool middle = c == '.' || c == ',' || (c == 0xA0 && sizeof(Ch) == 2) || c == 0x202F;
    if (middle && IsDigitKind(kinds[i - 1]) && IsDigitKind(kinds[i + 1])) kinds[i] = kind::KIND_IN_WORD;
  }
}

template <typename Ch>
void HandleMiddleChars(const Ch* text, uint16_t* kinds, size_t n, std::basic_string_view<Ch> allowables,
                       bool allowed_at_end, bool allowed_at_start) {
  if (allowables.empty()) return;
  // One bit per character code, so the pass costs a lookup per character, not a search.
  constexpr size_t kCodes = sizeof(Ch) == 1 ? 256 : 65536;
  std::vector<uint64_t> wanted(kCodes / 64);
  for (Ch a : allowables) {
    const uint32_t c = CodeOf(a);
    wanted[c >> 6] |= uint64_t{1} << (c & 63);
  }
  const auto is_wanted = [&](size_t i) {
    const uint32_t c = CodeOf(text[i]);
    return ((wanted[c >> 6] >> (c & 63)) & 1) != 0;
  };
  // Up to eight symbols (the usual case is four) are looked for a block at a time, with the
  // list padded by repeating its first symbol; more are looked up one character at a time.
  constexpr size_t kBlockSymbols = 8;
  const size_t count = allowables.size();
  scan::Lanes symbols[kBlockSymbols];
  for (size_t s = 0; s < kBlockSymbols; ++s)
    symbols[s] = scan::Splat(static_cast<uint16_t>(CodeOf(allowables[s < count ? s : 0])));
  const auto block = [&](size_t b) {
    const scan::Lanes v = scan::Load(text + b);
    auto hit = (v == symbols[0]) | (v == symbols[1]) | (v == symbols[2]) | (v == symbols[3]);
    if (count > 4) hit |= (v == symbols[4]) | (v == symbols[5]) | (v == symbols[6]) | (v == symbols[7]);
    return hit;
  };
  const auto any_symbol = [&](size_t) { return scan::Splat(1); };
  if (count > kBlockSymbols) {
    for (size_t i = scan::NextWhere(0, n, any_symbol, is_wanted); i < n;
         i = scan::NextWhere(i + 1, n, any_symbol, is_wanted))
      MarkIfWithin(kinds, n, i, allowed_at_end, allowed_at_start);
    return;
  }
  for (size_t i = scan::NextWhere(0, n, block, is_wanted); i < n; i = scan::NextWhere(i + 1, n, block, is_wanted))
    MarkIfWithin(kinds, n, i, allowed_at_end, allowed_at_start);
}

size_t ContinuedWordLength(const uint16_t* kinds, size_t n) {
  // As the walk continues a word: hidden and tag characters, letters and digits (defined), and
  // exactly 0x0200.
  const auto continues = [](uint16_t k) {
    if (kind::IsStructureMark(k)) return false;
    if ((k & 0xF800) == kind::KIND_HIDDEN) return true;
    return k == kind::KIND_IN_WORD || ((k & kind::C1_DEFINED) && (k & kWordBits));
  };
  size_t i = 0;
  while (i < n && continues(kinds[i])) {
    ++i;
    if (i < n && IsWordStart(kinds[i])) break;  // a word cut out of an unspaced run begins here
  }
  return i;
}

void CutLowerCaseKinds(uint16_t* kinds, size_t n) {
  constexpr uint16_t kBreak = kind::C1_BLANK | kind::C1_SPACE | kind::C1_CNTRL | kind::C1_PUNCT;
  size_t i = 0;
  while (i < n) {
    if (IsLowerLetter(kinds[i]) && (i == 0 || kind::IsStructureMark(kinds[i - 1]) ||
                                    (kinds[i - 1] & kBreak) != 0 || IsWordStart(kinds[i]))) {
      while (i < n && IsLowerLetter(kinds[i])) kinds[i++] = kind::KIND_CUT;
    } else {
      ++i;
    }
  }
}

namespace {

// A letter the word walk takes as a plain one: no tag, mark, hidden or word-start bits, no digit.
inline bool IsPlainLetter(uint16_t k) {
  constexpr uint16_t kMask = 0xF800 | kind::WORD_START | kind::C1_DEFINED | kind::C1_ALPHA | kind::C1_DIGIT;
  return (k & kMask) == (kind::C1_DEFINED | kind::C1_ALPHA);
}
// A letter or digit that may begin a word (an ordinary kind, not a tag, mark or hidden one).
inline bool CanStartWord(uint16_t k) {
  return (k & 0xF800) == 0 && (k & kind::C1_DEFINED) != 0 && (k & kWordBits) != 0;
}

// The unspaced class of the character at i (a surrogate pair by its code point) and its length.
inline UnspacedClass ClassAt(std::u16string_view text, size_t i, size_t& units) {
  const char16_t c = text[i];
  units = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    units = 2;
    return UnspacedClassOf(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
  }
  return UnspacedClassOfUnit(c);
}

}  // namespace

void FindUnspacedRuns(std::u16string_view text, const uint16_t* kinds, std::vector<UnspacedRun>& runs) {
  runs.clear();
  const size_t n = text.size();
  const char16_t* t = text.data();
  const scan::Lanes first = scan::Splat(kFirstUnspacedUnit);
  const auto block = [&](size_t b) { return scan::Load(t + b) >= first; };
  const auto one = [&](size_t b) { return t[b] >= kFirstUnspacedUnit; };
  size_t i = scan::NextWhere(0, n, block, one);
  while (i < n) {
    size_t units = 1;
    if (ClassAt(text, i, units) == UnspacedClass::core && IsPlainLetter(kinds[i])) {
      const size_t start = i;
      i += units;
      while (i < n && IsPlainLetter(kinds[i]) && ClassAt(text, i, units) != UnspacedClass::none) i += units;
      runs.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(i)});
    } else {
      i += units;
    }
    i = scan::NextWhere(i, n, block, one);
  }
}

void CutUnspacedRuns(std::u16string_view text, std::span<const UnspacedRun> runs, WordSegmenter& segmenter,
                     std::vector<uint32_t>& cuts, const UserWords* words) {
  cuts.clear();
  for (const UnspacedRun& r : runs) {
    const size_t before = cuts.size();
    segmenter.Cuts(text.substr(r.start, r.end - r.start), cuts, words);
    for (size_t k = before; k < cuts.size(); ++k) cuts[k] += r.start;
  }
}

std::shared_ptr<const UserWords> ReadUserWords(const std::filesystem::path& file, uint16_t codepage) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadUserFile(file, "user word list", kWordListFileLimit);
  } catch (const FileError& e) {
    throw Error(std::string("user word list ") + e.what());
  }
  const std::u16string text = DecodeTextBytes(bytes, codepage);
  std::vector<std::u16string> words;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string_view word = TrimmedBlanks(std::u16string_view(text).substr(at, end - at));
    if (!word.empty() && word.front() != u';') words.emplace_back(word);
    at = end + 1;
  }
  return std::make_shared<const UserWords>(words);
}

bool LooksUnsegmented(size_t runs, size_t cuts) { return runs > 0 && 2 * cuts >= runs; }

void MarkWordStarts(uint16_t* kinds, size_t n, std::span<const UnspacedRun> runs, std::span<const uint32_t> cuts) {
  for (const uint32_t c : cuts)
    if (c < n) kinds[c] |= kind::WORD_START;
  // Where a run touches a word of another script or a number, the two are separate words too.
  for (const UnspacedRun& r : runs) {
    if (r.start > 0 && CanStartWord(kinds[r.start - 1])) kinds[r.start] |= kind::WORD_START;
    if (r.end < n && CanStartWord(kinds[r.end])) kinds[r.end] |= kind::WORD_START;
  }
}

template <typename Ch>
size_t FindIn(const Ch* text, size_t n, size_t from, std::basic_string_view<Ch> pattern) {
  if (pattern.empty() || from >= n || pattern.size() > n - from) return n;
  const Ch* end = text + n;
  const Ch* p = std::search(text + from, end, pattern.begin(), pattern.end());
  return p == end ? n : static_cast<size_t>(p - text);
}

template <typename Ch>
void JoinMultiWordUnitKinds(const Ch* text, uint16_t* kinds, size_t n, std::basic_string_view<Ch> tag,
                            std::basic_string_view<Ch> closing, int32_t max_between) {
  if (tag.empty()) return;
  size_t pos = 0;
  while (true) {
    const size_t at = FindIn(text, n, pos, tag);
    if (at >= n) return;
    const size_t inner = at + tag.size();
    const size_t close = FindIn(text, n, inner, closing);
    if (close < n && static_cast<int64_t>(close - inner) < max_between) {
      for (size_t i = inner; i < close; ++i)
        if ((kinds[i] & kind::C1_ALPHA) == 0) kinds[i] = kind::KIND_JOINED;
      pos = close + closing.size();
    } else {
      pos = inner;
    }
  }
}

std::u16string SameTagButSwitchedOff(std::u16string_view tag) {
  std::u16string out(tag);
  if (!out.empty() && out[0] == u'<') out.insert(1, u"/");
  else out.insert(0, u"/");
  return out;
}

template void HandleMiddleCharsInNumbers<char>(const char*, uint16_t*, size_t, bool);
template void HandleMiddleCharsInNumbers<char16_t>(const char16_t*, uint16_t*, size_t, bool);
template void HandleMiddleChars<char>(const char*, uint16_t*, size_t, std::string_view, bool, bool);
template void HandleMiddleChars<char16_t>(const char16_t*, uint16_t*, size_t, std::u16string_view, bool, bool);
template void JoinMultiWordUnitKinds<char>(const char*, uint16_t*, size_t, std::string_view, std::string_view, int32_t);
template void JoinMultiWordUnitKinds<char16_t>(const char16_t*, uint16_t*, size_t, std::u16string_view,
                                               std::u16string_view, int32_t);
template size_t FindIn<char>(const char*, size_t, size_t, std::string_view);
template size_t FindIn<char16_t>(const char16_t*, size_t, size_t, std::u16string_view);

}  // namespace orvel
