#pragma once
// Rules that rewrite a chunk's character kinds so that the word walk cuts words right. Each is
// one forward pass in place; templates over the character type (char or char16_t), instantiated
// for both in word_rules.cpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/locale.h"

namespace orvel {
class WordSegmenter;
class UserWords;
}

namespace orvel {

// The character code of one unit (8-bit units read as unsigned).
template <typename Ch>
constexpr uint32_t CodeOf(Ch c) {
  return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(c));
}

// A marker, tag or symbol in a chunk's own width: 8-bit chunks are in `codepage`.
template <typename Ch>
std::basic_string<Ch> ToWidth(const std::u16string& s, uint16_t codepage) {
  if constexpr (sizeof(Ch) == 2) {
    (void)codepage;
    return s;
  } else {
    return EncodeCodePage(s, codepage);
  }
}

// U+200D gets 0x0200 (continues a word), U+200C gets 0x0300 (a letter).
void SetZeroWidthJoiners(const char16_t* text, uint16_t* kinds, size_t n);

// With `number_middle_chars`: ".", ",", U+00A0 and U+202F standing between two digits get
// 0x0200, so 3.14 and 1,000,000 stay one word. Without it nothing changes.
template <typename Ch>
void HandleMiddleCharsInNumbers(const Ch* text, uint16_t* kinds, size_t n, bool number_middle_chars);

// A permitted symbol gets 0x0200 when it stands between two word characters (letter or digit,
// or a symbol already given 0x0200); with `allowed_at_start` also when it begins a word (a word
// character follows), with `allowed_at_end` also when it ends one (a word character precedes).
template <typename Ch>
void HandleMiddleChars(const Ch* text, uint16_t* kinds, size_t n, std::basic_string_view<Ch> allowables,
                       bool allowed_at_end, bool allowed_at_start);

// Characters at the start of `kinds` that the word walk would take as continuing a word already
// begun (the rest of a word carried over from the last chunk).
size_t ContinuedWordLength(const uint16_t* kinds, size_t n);

// Each lower-case letter that begins a word, and the run of lower-case letters after it, gets
// 0x0008 (a space), so only words starting with a capital or digit remain.
void CutLowerCaseKinds(uint16_t* kinds, size_t n);

// Between `tag` and `closing` (fewer than `max_between` characters apart) every character that is
// not a letter gets 0x0302, joining the words into one unit.
template <typename Ch>
void JoinMultiWordUnitKinds(const Ch* text, uint16_t* kinds, size_t n, std::basic_string_view<Ch> tag,
                            std::basic_string_view<Ch> closing, int32_t max_between);

// Words in scripts written without spaces. A run is a stretch of plain letters (no tag, mark or
// hidden kinds) of Han, Hiragana, Katakana, Thai, Lao, Khmer or Myanmar, with the combining marks
// and shared signs that follow such a letter: [start, end) in UTF-16 units.
struct UnspacedRun {
  uint32_t start, end;
};
// The runs of a UTF-16 chunk, in order. Units below U+0E00 are passed over a block at a time.
void FindUnspacedRuns(std::u16string_view text, const uint16_t* kinds, std::vector<UnspacedRun>& runs);
// Where the segmenter begins a word inside each run (chunk positions, in increasing order), the
// user's words (when given) kept whole.
void CutUnspacedRuns(std::u16string_view text, std::span<const UnspacedRun> runs, WordSegmenter& segmenter,
                     std::vector<uint32_t>& cuts, const UserWords* words = nullptr);
// The user's word list of unspaced scripts: one word a line (UTF-8, UTF-16 or 8-bit text in
// `codepage`), blanks around a word and empty lines ignored, a line starting with ";" a comment.
// Throws Error (never FileError, which would skip only a text) naming the file when it cannot be
// read.
std::shared_ptr<const UserWords> ReadUserWords(const std::filesystem::path& file, uint16_t codepage);

// Whether a text whose runs the dictionary cuts `cuts` times still needs cutting: a text already
// written with spaces between its words has runs of one word each, which are seldom cut.
bool LooksUnsegmented(size_t runs, size_t cuts);
// Gives kind::WORD_START to the character at each cut, and to the first character of a run or
// of what follows it where a letter or digit of another kind touches the run ("iPhone" in
// "用iPhone拍"). The text is not changed.
void MarkWordStarts(uint16_t* kinds, size_t n, std::span<const UnspacedRun> runs, std::span<const uint32_t> cuts);

// The closing form of a tag: "<mwu>" -> "</mwu>"; a tag without "<" gets a "/" in front.
std::u16string SameTagButSwitchedOff(std::u16string_view tag);

// Position of `pattern` in text[from, n), with case; n when absent.
template <typename Ch>
size_t FindIn(const Ch* text, size_t n, size_t from, std::basic_string_view<Ch> pattern);

}  // namespace orvel
