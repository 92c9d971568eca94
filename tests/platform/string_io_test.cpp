/*
 * Checks the byte forms that string_io writes and reads: length-prefixed strings in UTF-16 or in
 * an 8-bit code page, raw blocks and short strings. Exact byte vectors fix the written form. A
 * round trip through ByteWriter and ByteReader checks that each reader takes back just what its
 * writer produced. Malformed input must fail with a FileError whose message carries the name given
 * to the reader.
 */
#include <gtest/gtest.h>

#include "platform/string_io.h"

namespace orvel {
namespace {

TEST(StringIo, Utf16FormBytes) {
  ByteWriter w;
  WriteAString(w, u"h\u00e9", true);
  const std::vector<uint8_t> expected = {0x02, 0x02, 0x00, 0x00, 0x00, 0x68, 0x00, 0xE9, 0x00};
  EXPECT_EQ(w.Take(), expected);
}

TEST(StringIo, EightBitFormUsesTheCodePage) {
  ByteWriter w;
  WriteAString(w, u"\u0434\u0430", false, 1251);  // "да" in windows-1251
  const std::vector<uint8_t> expected = {0x01, 0x02, 0x00, 0x00, 0x00, 0xE4, 0xE0};
  EXPECT_EQ(w.Take(), expected);
}

TEST(StringIo, BlockAndShortStringBytes) {
  ByteWriter w;
  const uint8_t block[] = {0xFF, 0x00, 0x7F};
  WriteUnknownLengthPointer(w, block);
  WriteShortString(w, "ok");
  const std::vector<uint8_t> expected = {0x03, 0x03, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x7F, 0x02, 'o', 'k'};
  EXPECT_EQ(w.Take(), expected);
}

TEST(StringIo, RoundTripsEveryForm) {
  ByteWriter w;
  const std::u16string word = u"na\u00efve \U00010400";
  WriteAString(w, word, true);
  WriteAString(w, u"", true);
  WriteAString(w, u"caf\u00e9", false, 1252);
  WriteAString(w, u"\u017e\u2014\u4e2d", false, 1250);  // CJK is not in 1250: becomes '?'
  WriteAString8(w, std::string("\x80\x81", 2));
  const std::vector<uint8_t> block = {1, 2, 3, 4};
  WriteUnknownLengthPointer(w, block);
  // 300 bytes go in, but the reader below gets back only the first 255, so the writer cuts an
  // over-long short string rather than failing.
  WriteShortString(w, std::string(300, 'x'));
  auto bytes = w.Take();

  ByteReader r(bytes, "strings");
  EXPECT_EQ(ReadAString(r, true), word);
  EXPECT_EQ(ReadAString(r, true), u"");
  EXPECT_EQ(ReadAString(r, false, 1252), u"caf\u00e9");
  EXPECT_EQ(ReadAString(r, false, 1250), u"\u017e\u2014?");
  EXPECT_EQ(ReadAString8(r), std::string("\x80\x81", 2));
  EXPECT_EQ(ReadUnknownLengthPointer(r), block);
  EXPECT_EQ(ReadShortString(r), std::string(255, 'x'));
  // Nothing left over shows that each read consumed exactly the bytes its matching write produced,
  // no more and no fewer.
  EXPECT_EQ(r.left(), 0u);

  // Save-load-save gives the same bytes.
  ByteReader again(bytes, "strings");
  ByteWriter w2;
  WriteAString(w2, ReadAString(again, true), true);
  WriteAString(w2, ReadAString(again, true), true);
  // Each UTF-16 string here takes 5 header bytes plus two bytes per code unit. The word has 8
  // units (six letters and space, plus a surrogate pair), so 5 + 16 = 21, and the empty string
  // adds 5, giving 26.
  const size_t first_two = (5 + 2 * word.size()) + 5;
  EXPECT_EQ(w2.Take(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(first_two)));
}

TEST(StringIo, ShortStringCutsOnACharacterBoundary) {
  ByteWriter w;
  std::string text(254, 'a');
  text += "\xC3\xA9";  // é straddles byte 255
  WriteShortString(w, text);
  auto bytes = w.Take();
  ByteReader r(bytes, "short");
  // The two-byte character would end at byte 256, past the 255-byte limit, so it is dropped whole
  // and only the 254 'a' remain, never a lone lead byte.
  EXPECT_EQ(ReadShortString(r), std::string(254, 'a'));
}

struct BadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int which;  // 0 UTF-16 string, 1 8-bit string, 2 block, 3 short string
};

TEST(StringIo, RefusesLengthsBeyondTheData) {
  const BadCase cases[] = {
      {"utf16 count too big", {0x02, 0x03, 0x00, 0x00, 0x00, 'a', 0, 'b', 0}, 0},
      {"utf16 huge count", {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 0},
      {"8-bit count too big", {0x01, 0x05, 0x00, 0x00, 0x00, 'a'}, 1},
      {"block count too big", {0x03, 0x00, 0x00, 0x00, 0x80}, 2},
      {"short string too long", {0x09, 'a', 'b'}, 3},
      {"header cut", {0x02, 0x01, 0x00}, 0},
      {"wrong form", {0x01, 0x01, 0x00, 0x00, 0x00, 'a', 0}, 0},
  };
  for (const auto& c : cases) {
    // The reader's label carries the case name, and the catch below requires it to appear in the
    // error message.
    ByteReader r(c.bytes, std::string("list.lst: ") + c.name);
    try {
      switch (c.which) {
        case 0: ReadAString(r, true); break;
        case 1: ReadAString(r, false, 1252); break;
        case 2: ReadUnknownLengthPointer(r); break;
        default: ReadShortString(r); break;
      }
      // Getting here means the reader accepted bytes whose stated length or form does not fit the
      // data.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvel
