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
  w.PutFixedU16(u"abcdef", 3);
  std::vector<uint8_t> bytes = w.Take();
  ASSERT_EQ(bytes.size(), 6u);
  ByteReader r(bytes, "field");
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
  EXPECT_EQ(r.pos(), 2u);
  EXPECT_THROW(r.Need(uint64_t{1} << 40), FileError);
  EXPECT_THROW(r.Seek(4), FileError);
}

}  // namespace
}  // namespace orvel
