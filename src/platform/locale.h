#pragma once
// The locale layer over ICU: character kinds, code pages, language identifiers, upper-casing,
// canonical composition and collation. Kinds come from lookup tables built once, never from one
// ICU call per character.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Character-kind bits (the classic CTYPE1 flags) and the whole values the tool writes itself.
namespace kind {
inline constexpr uint16_t C1_UPPER = 0x0001;
inline constexpr uint16_t C1_LOWER = 0x0002;
inline constexpr uint16_t C1_DIGIT = 0x0004;
inline constexpr uint16_t C1_SPACE = 0x0008;
inline constexpr uint16_t C1_PUNCT = 0x0010;
inline constexpr uint16_t C1_CNTRL = 0x0020;
inline constexpr uint16_t C1_BLANK = 0x0040;
inline constexpr uint16_t C1_XDIGIT = 0x0080;
inline constexpr uint16_t C1_ALPHA = 0x0100;
inline constexpr uint16_t C1_DEFINED = 0x0200;

inline constexpr uint16_t KIND_NONE = 0x0000;       // never part of a word
inline constexpr uint16_t KIND_CUT = 0x0008;        // a space: ends a word
inline constexpr uint16_t KIND_IN_WORD = 0x0200;    // continues a word, cannot start one
inline constexpr uint16_t KIND_ZWNJ = 0x0300;       // zero-width non-joiner: a letter
inline constexpr uint16_t KIND_JOINED = 0x0302;     // joins the words of a multi-word unit
inline constexpr uint16_t KIND_HIDDEN = 0x0800;     // hidden tag character
inline constexpr uint16_t KIND_TAG = 0x0800;        // + n (1..0x7FF): kept tag number n
inline constexpr uint16_t KIND_MARK_REST = 0x8800;  // rest of a structure mark
inline constexpr uint16_t KIND_MARK = 0x8800;       // + code (14..21): structure mark
// Added to the kind of a letter or digit where a word begins although no blank stands before it
// (words cut out of a run of an unspaced script): the word walk ends the word before it there.
inline constexpr uint16_t WORD_START = 0x0400;

// A structure mark or the rest of one: its low bits hold a code, not character classes, so no
// rule may read them as letter, digit, space or punctuation bits.
constexpr bool IsStructureMark(uint16_t k) { return (k & 0x8000) != 0; }
}  // namespace kind

// Kinds of every UTF-16 unit of `text` into `kinds` (same length). A surrogate pair gets the kind
// of its whole code point in both units; a lone surrogate gets C1_DEFINED only.
void ComputeKindsUtf16(std::u16string_view text, uint16_t* kinds);
// Kinds of 8-bit text in `codepage` (each byte classified as the character it stands for).
void ComputeKinds8(std::string_view text, uint16_t codepage, uint16_t* kinds);
// Kind of one code point (for tests and for single characters such as translation short forms).
uint16_t KindOfCodePoint(char32_t c);

// Language identifiers.
struct LanguageInfo {
  uint32_t lcid = 0;
  std::string locale;          // ICU locale id, e.g. "ru_RU"
  std::u16string name;         // English display name, e.g. "Russian (Russia)"
  uint16_t ansi_codepage = 0;  // the language's 8-bit code page (1252 when it has none)
};
// From a BCP-47 tag ("tr", "ru-RU", "en_GB") or a decimal or 0x-hex LCID. Throws SettingError
// when the language is unknown.
LanguageInfo LanguageFor(const std::string& tag_or_lcid);
LanguageInfo LanguageForLcid(uint32_t lcid);
// True when the language writes with combining characters that need canonical composition.
bool LanguageHasCombiningCharacters(uint32_t lcid);

// Code pages (Windows numbers: 1252, 1251, 866, 20866 KOI8-R, 28595 ISO-8859-5, 932, ...).
// Decoding never fails: an unmappable byte becomes U+FFFD. `bad` (when given) counts them.
// `places` (when given) gets the byte offset of every unit's character in `bytes`, and one more
// entry: the length of `bytes`.
std::u16string DecodeCodePage(std::string_view bytes, uint16_t codepage, size_t* bad = nullptr,
                              std::vector<uint32_t>* places = nullptr);
// Encoding replaces a character the code page lacks with '?'.
std::string EncodeCodePage(std::u16string_view text, uint16_t codepage);
// UTF-8 decoding; invalid sequences become U+FFFD and are counted in `bad`.
std::u16string DecodeUtf8(std::string_view bytes, size_t* bad = nullptr);
// The same decoding into a buffer the caller keeps and reuses. `out` has room for bytes.size()
// units, which is always enough for UTF-8 and single-byte code pages; the units written are
// returned. A multi-byte code page gives kNeedsConverter and writes nothing: use DecodeCodePage.
inline constexpr size_t kNeedsConverter = static_cast<size_t>(-1);
// With `places` (room for as many entries as `out`) each unit's byte offset in `bytes` is written
// too; both units of a surrogate pair get the offset of their sequence.
size_t DecodeUtf8To(std::string_view bytes, char16_t* out, size_t* bad = nullptr, uint32_t* places = nullptr);
size_t DecodeCodePageTo(std::string_view bytes, uint16_t codepage, char16_t* out, size_t* bad = nullptr);
// Words of an 8-bit list are kept in UTF-16 strings, one unit per byte of the code page. Their
// text, decoded from `codepage`; and the reverse, `text` encoded in `codepage` one byte a unit
// ('?' for a character the code page lacks).
std::u16string DecodeUnits8(std::u16string_view units, uint16_t codepage);
std::u16string EncodeUnits8(std::u16string_view text, uint16_t codepage);
std::string ToUtf8(std::u16string_view text);
// Appends the UTF-8 form of `text` to `out` (as ToUtf8, without a string of its own).
void AppendUtf8(std::u16string_view text, std::string& out);
std::u16string FromUtf8(std::string_view text);  // for names and settings; same as DecodeUtf8
// True when `codepage` is known to the converter.
bool CodePageKnown(uint16_t codepage);
// The converter's name of a code page ("windows-1251", "KOI8-R"); nullptr when it has none.
const char* CodePageName(uint16_t codepage);

// What ICU's charset detector makes of 8-bit text: the code pages it finds likely, best first,
// each with its confidence (0 to 100). Only code pages the converter knows, single- or multi-byte
// (Shift_JIS, GB18030, ...); never UTF-8 or UTF-16, which the format detector decides.
struct CodePageGuess {
  uint16_t codepage = 0;
  int32_t confidence = 0;
};
std::vector<CodePageGuess> GuessCodePages(std::string_view bytes);

// Upper-cases in place, one unit for one: each code point's simple upper case with the
// language's special cases (Turkish and Azeri i to dotted capital I). A character whose upper
// case is longer stays as it is, so the kinds keep matching the text.
void UpperCaseInPlace(std::span<char16_t> text, uint32_t lcid);
void UpperCaseInPlace8(std::span<char> text, uint16_t codepage, uint32_t lcid);
std::u16string UpperCased(std::u16string_view text, uint32_t lcid);
// The full lower case of `text` under the language's rules (for reports; may change the length).
std::u16string LowerCased(std::u16string_view text, uint32_t lcid);

// Canonical composition (NFC).
std::u16string ComposeCanonical(std::u16string_view text);

// Locale comparison with sort keys. A Collator is made once per list; SortKey is computed once
// per entry and keys compare with memcmp.
class Collator {
 public:
  // `case_sensitive` false compares at primary+secondary strength (case ignored).
  Collator(uint32_t lcid, bool case_sensitive = true);
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;
  std::string SortKey(std::u16string_view text) const;
  // Appends the sort key of `text` to `out` (the same bytes SortKey gives), without a string of
  // its own: for making many keys into one buffer.
  void AppendSortKey(std::u16string_view text, std::string& out) const;
  int Compare(std::u16string_view a, std::u16string_view b) const;  // <0, 0, >0

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel
