/*
 * Pins the byte layout of the fixed-width coders: most significant byte first, whatever the host's
 * own order. Results are held against literal bytes as well as decoded again, because an encoder
 * and decoder that shared a wrong order would still agree with each other.
 */
#include "common/coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CodingTest, FixedWidthsLieMostSignificantByteFirst) {
  uint8_t b[9] = {};
  EncodeFixed16BE(b + 1, 0x0102);  // unaligned on purpose
  EXPECT_EQ(std::memcmp(b + 1, "\x01\x02", 2), 0);
  EXPECT_EQ(DecodeFixed16BE(b + 1), 0x0102);
  EncodeFixed32BE(b + 1, 0xC4544CC2u);
  EXPECT_EQ(std::memcmp(b + 1, "\xC4\x54\x4C\xC2", 4), 0);
  EXPECT_EQ(DecodeFixed32BE(b + 1), 0xC4544CC2u);
  EncodeFixed64BE(b + 1, 0x0102030405060708ull);
  EXPECT_EQ(std::memcmp(b + 1, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  EXPECT_EQ(DecodeFixed64BE(b + 1), 0x0102030405060708ull);
  for (uint32_t v : {0u, 1u, 0x80u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
    EncodeFixed32BE(b, v);
    EXPECT_EQ(DecodeFixed32BE(b), v);
  }
}

TEST(CodingTest, PutAppendsToStringsAndByteVectors) {
  std::string s = "x";
  PutFixed16BE(&s, 0xABCD);
  PutFixed32BE(&s, 0x01020304u);
  PutFixed64BE(&s, 1);
  // The explicit length, 1 + 2 + 4 + 8 = 15, keeps the zero bytes; without it the string would end
  // at the first NUL.
  EXPECT_EQ(s, std::string("x\xAB\xCD\x01\x02\x03\x04\0\0\0\0\0\0\0\x01", 15));
  std::vector<uint8_t> v;
  PutFixed32BE(&v, 0x203u);
  EXPECT_EQ(v, (std::vector<uint8_t>{0, 0, 2, 3}));
}

TEST(CodingTest, BigEndianGivesTheFileImageOfANativeField) {
  const uint32_t native = 0x11223344u;
  const uint32_t image = BigEndian(native);
  uint8_t bytes[4];
  std::memcpy(bytes, &image, 4);
  EXPECT_EQ(DecodeFixed32BE(bytes), native);
  EXPECT_EQ(BigEndian(image), native);
  const uint16_t small = BigEndian(uint16_t{0x0A0B});
  std::memcpy(bytes, &small, 2);
  EXPECT_EQ(DecodeFixed16BE(bytes), 0x0A0B);
  // The signed form must swap the same bits as the unsigned one: -2 is 0xFFFFFFFE.
  EXPECT_EQ(BigEndian(int32_t{-2}), static_cast<int32_t>(BigEndian(0xFFFFFFFEu)));
}

}  // namespace
