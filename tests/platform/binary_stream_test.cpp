/*
 * Checks the byte writer and reader against byte vectors worked out by hand: fields are laid down
 * little-endian with no padding, so each offset is the sum of the sizes before it. ByteWriter
 * appends fields and Take hands over the bytes it built. ByteReader walks a buffer with a position
 * and a block name that is carried into the FileError it throws. The free PutAt and GetAt helpers
 * address one field at an offset inside a fixed-size record. The UTF-16 helpers build text from
 * raw bytes in either byte order.
 */
#include <gtest/gtest.h>

#include "platform/binary_stream.h"

namespace orvel {
namespace {

TEST(ByteStream, WritesLittleEndianFieldsAtHandComputedOffsets) {
  ByteWriter w;
  w.Put<uint8_t>(0xAB);
  w.Put<uint16_t>(0x1234);
  w.Put<int32_t>(-2);
  w.Put<uint64_t>(0x0102030405060708ULL);
  w.PutBool(true);
  w.PutFixedU16(u"ab", 3);
  // Offsets add up as 1 + 2 + 4 + 8 + 1 = 16, so the fixed field starts at byte 16 and the whole
  // buffer is 22 bytes.
  const std::vector<uint8_t> expected = {
      0xAB,                                            // 0: u8
      0x34, 0x12,                                      // 1: u16
      0xFE, 0xFF, 0xFF, 0xFF,                          // 3: i32 -2
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // 7: u64
      0x01,                                            // 15: bool
      'a', 0, 'b', 0, 0, 0,                            // 16: fixed field of 3 units
  };
  EXPECT_EQ(w.Take(), expected);
}

TEST(ByteStream, FixedFieldCutKeepsFinalZero) {
  ByteWriter w;
  // Six units into a field of three: only two characters fit, because the last unit is kept as a
  // zero, and the field is still exactly 6 bytes.
  w.PutFixedU16(u"abcdef", 3);
  std::vector<uint8_t> bytes = w.Take();
  ASSERT_EQ(bytes.size(), 6u);
  ByteReader r(bytes, "field");
  // The read consumes all three units but returns only the text before the zero.
  EXPECT_EQ(r.GetFixedU16(3), u"ab");
  EXPECT_EQ(r.left(), 0u);
}

TEST(ByteStream, ReadsBackWhatWasWritten) {
  ByteWriter w;
  w.Put<int16_t>(-300);
  w.Put<double>(3.25);
  w.Put<uint32_t>(0xDEADBEEF);
  auto bytes = w.Take();
  ByteReader r(bytes, "round trip");
  EXPECT_EQ(r.Get<int16_t>(), -300);
  EXPECT_EQ(r.Get<double>(), 3.25);
  EXPECT_EQ(r.Get<uint32_t>(), 0xDEADBEEFu);
  EXPECT_EQ(r.left(), 0u);
}

TEST(ByteStream, ShortReadNamesTheBlockAndLeavesPosition) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ByteReader r(bytes, "test.lst: header");
  EXPECT_EQ(r.Get<uint16_t>(), 0x0201);
  try {
    r.Get<uint32_t>();
    FAIL() << "a read past the end must throw";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("test.lst: header"), std::string::npos) << e.what();
  }
  // The 4-byte read at position 2 had just one byte left, and the position is unchanged after the
  // throw.
  EXPECT_EQ(r.pos(), 2u);
  // A request of 2^40 bytes is refused, and so is seeking to 4 in a 3-byte buffer.
  EXPECT_THROW(r.Need(uint64_t{1} << 40), FileError);
  EXPECT_THROW(r.Seek(4), FileError);
}

TEST(ByteStream, FieldsByOffsetInARecord) {
  std::vector<uint8_t> record(16, 0xEE);
  PutAt<int32_t>(record, 1, -2);
  // The float's bits 0x3FC00000 appear reversed in the record as 00 00 C0 3F.
  PutAt<float>(record, 5, 1.5f);  // 0x3FC00000
  PutFixedU16At(record, 9, u"abc", 3);  // cut to "ab" and its 0
  const std::vector<uint8_t> expected = {
      0xEE,                    // 0: untouched
      0xFE, 0xFF, 0xFF, 0xFF,  // 1: i32 -2
      0x00, 0x00, 0xC0, 0x3F,  // 5: float 1.5
      'a', 0, 'b', 0, 0, 0,    // 9: fixed field of 3 units
      0xEE,                    // 15: untouched
  };
  EXPECT_EQ(record, expected);
  EXPECT_EQ(GetAt<int32_t>(record, 1), -2);
  EXPECT_EQ(GetAt<float>(record, 5), 1.5f);
  EXPECT_EQ(GetFixedU16At(record, 9, 3), u"ab");
  // Bytes 14 and 15 are the field's last zero and the untouched 0xEE, read little-endian as
  // 0xEE00.
  EXPECT_EQ(GetAt<uint16_t>(record, 14), 0xEE00);
  // A field that would run past the record is refused, never written or read outside it.
  EXPECT_THROW(PutAt<uint32_t>(record, 13, 1u), Error);
  EXPECT_THROW(GetAt<uint64_t>(record, 9), Error);
  EXPECT_THROW(GetAt<uint8_t>(record, 16), Error);
  EXPECT_THROW(PutFixedU16At(record, 12, u"x", 3), Error);
  EXPECT_EQ(record, expected);
}

TEST(ByteStream, Utf16FromBytesInBothOrders) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool big_endian;
    std::u16string text;
  };
  const Case cases[] = {
      {{'a', 0, 0x3D, 0xD8, 0x00, 0xDE}, false, u"a\U0001F600"},  // a pair stays a pair
      {{0, 'a', 0xD8, 0x3D, 0xDE, 0x00}, true, u"a\U0001F600"},
      {{0x34, 0x12, 0x56}, false, u"\u1234"},  // a last odd byte is left out
      {{0x12, 0x34, 0x56}, true, u"\u1234"},
      {{0x56}, false, u""},
      {{}, true, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16FromBytes(c.bytes, c.big_endian), c.text) << c.bytes.size() << " bytes, big " << c.big_endian;
  }
  const uint8_t two[] = {0x01, 0x02};
  // Bytes 01 02 give 0x0201 little-endian and 0x0102 big-endian.
  EXPECT_EQ(Utf16UnitAt(two, false), u'\u0201');
  EXPECT_EQ(Utf16UnitAt(two, true), u'\u0102');
}

}  // namespace
}  // namespace orvel
