/*
 * Checks that NonTextKind, given a file's opening bytes and the format FileBufferType detects in
 * them, returns an empty string for any text and a named kind for anything else. Each case pairs
 * bytes with the expected answer: texts in several forms, including UTF-16 and text with a few
 * zero bytes, then archives, documents, images, the OVWL list file, random noise and 8-bit data
 * full of zero bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/format_detect.h"
#include "text/non_text.h"

namespace orvel {
namespace {

// Passing the detector's format along with the bytes is what lets UTF-16 text pass while 8-bit
// data with the same share of zero bytes does not.
std::string KindOf(const std::string& bytes) {
  const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return NonTextKind(b, FileBufferType(b));
}

std::string Utf16Le(const std::u16string& s, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t c : s) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

// Decided with the format detector's view: UTF-16 text, whose ASCII letters each carry a zero
// byte, is a text; the same share of zero bytes in 8-bit data is not.
TEST(NonText, TextsAndWhatIsNotOne) {
  std::string noise;
  std::mt19937 rng(11);
  // A fixed seed gives the same 4096 noise bytes on every run, so a failure can be repeated.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>(rng()));
  std::string zeros_in_8bit;
  // 1600 bytes, half of them zero, as in UTF-16 of ASCII, yet the expected answer is binary data.
  for (int i = 0; i < 400; ++i) zeros_in_8bit += std::string("ab\0\0", 4);
  // The length argument keeps the embedded zero bytes; with the 45 zeros added, the buffer is 57
  // bytes.
  std::string ovwl("OVWL\0\0\0\0\x01\0\0\0", 12);
  ovwl += std::string(45, '\0');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain words, a tab\tand lines\r\n", ""},
      {"caf\xC3\xA9 cr\xC3\xA8me \x0C page two\x1A", ""},
      {Utf16Le(u"UTF-16 text without a mark, long enough to be seen as such by the detector", false), ""},
      {Utf16Le(u"\u0393\u03B5\u03B9\u03AC \u03C3\u03BF\u03C5 \u03BA\u03CC\u03C3\u03BC\u03B5", true), ""},
      {std::string("Short\0text with\0 a few zero bytes\0", 35), ""},
      {"OVWL is also how this text starts, with no zero byte", ""},
      {"PK\x03\x04\x14\0\0\0", "a zip archive (or an office document)"},
      {"\x1F\x8B\x08\0", "a gzip archive"},
      {"%PDF-1.7\n", "a PDF document"},
      {"\x89PNG\r\n\x1A\n", "a PNG image"},
      {ovwl, "an Orvel list or index file"},
      {noise, "binary data"},
      {zeros_in_8bit, "binary data"},
  };
  // On failure only the first 20 bytes are printed, since some cases are kilobytes of binary.
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(KindOf(bytes), kind) << bytes.substr(0, 20);
}

}  // namespace
}  // namespace orvel
