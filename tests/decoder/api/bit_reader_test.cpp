/*
 * Checks the bit reader in two ways: fixed cases with hand-worked values, and random operations
 * run in step with a slow model that fetches one bit at a time. Both read most significant bit
 * first and return zeros beyond the buffer. After each random operation the reader's position, its
 * end detection and the agreement of its counters are compared with the model, so a wrong step
 * shows at once rather than in a later read.
 */
#include "base_layer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace kvaac;

namespace {

// Plain bit-by-bit model of the reader: bits beyond the buffer are zero.
struct ModelReader {
  // Held by reference, so the vector must outlive the model and its copies.
  const std::vector<uint8_t>& data;
  int64_t bit = 0;
  uint32_t Bit(int64_t i) const {
    const int64_t byte = i >> 3;
    if (byte >= (int64_t)data.size()) return 0;
    // Bit 0 is the top bit of byte 0; bit 11 is byte 1 shifted right by 4.
    return (data[byte] >> (7 - (i & 7))) & 1u;
  }
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 1) | Bit(bit++);
    return v;
  }
};

// A buffer allocated with exactly `n` bytes, so that AddressSanitizer catches
// any fetch outside it.
std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& v) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[v.size() ? v.size() : 1]);
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

TEST(BitReader, EdgeCases) {
  const uint8_t ff[] = {0xFF, 0xF1};
  BitReader r;
  InitBitReader(&r, ff, 2);
  EXPECT_EQ(GetBits(&r, 0), 0u);
  EXPECT_EQ(r.bytePos, 0);
  EXPECT_EQ(r.bitPos, 0);
  EXPECT_EQ(r.consumed, 0);
  EXPECT_EQ(GetBits(&r, 12), 0xFFFu);
  EXPECT_EQ(r.bytePos, 1);
  EXPECT_EQ(r.bitPos, 4);
  // 12 bits end inside the second byte, which counts as consumed in full: 2 bytes.
  EXPECT_EQ(BytesConsumed(&r), 2);

  const uint8_t four[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  InitBitReader(&r, four, 5);
  EXPECT_EQ(ShowBits(&r, 32), 0x12345678u);
  EXPECT_EQ(r.consumed, 0);
  EXPECT_EQ(GetBits(&r, 32), 0x12345678u);
  EXPECT_EQ(r.bytePos, 4);
  EXPECT_EQ(r.bitPos, 0);

  // A 32-bit field that spans five bytes.
  InitBitReader(&r, four, 5);
  GetBits(&r, 4);
  EXPECT_EQ(GetBits(&r, 32), 0x23456789u);

  InitBitReader(&r, four, 5);
  GetBits(&r, 3);
  ByteAlign(&r);
  EXPECT_EQ(r.consumed, 8);
  ByteAlign(&r);
  EXPECT_EQ(r.consumed, 8);

  ResetBitReader(&r);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.length, 0);
}

TEST(BitReader, PastTheEndReadsZeroAndIsDetectable) {
  const std::vector<uint8_t> v = {0xAB, 0xCD, 0xEF};
  auto buf = ExactCopy(v);
  BitReader r;
  InitBitReader(&r, buf.get(), 3);
  EXPECT_EQ(GetBits(&r, 20), 0xABCDEu);
  EXPECT_FALSE(PastEnd(&r));
  // 28 of 24 bits are now consumed.
  EXPECT_EQ(GetBits(&r, 8), 0xF0u);  // the last 4 bits, then zeros
  EXPECT_TRUE(PastEnd(&r));
  EXPECT_EQ(GetBits(&r, 32), 0u);
  EXPECT_GT(r.bytePos, r.length);
  // A skip far beyond the end stays beyond it and keeps the counters consistent.
  SkipBits(&r, 0x7FFFFFF0);
  // 60 bits were consumed before the skip, so the plain sum, 2147483692, exceeds the 32-bit signed
  // maximum.
  EXPECT_TRUE(PastEnd(&r));
  EXPECT_EQ(r.consumed, 8 * r.bytePos + r.bitPos);
  EXPECT_EQ(GetBits(&r, 16), 0u);

  // An empty or missing buffer reads zeros.
  InitBitReader(&r, nullptr, 10);
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(GetBits(&r, 32), 0u);
  EXPECT_TRUE(PastEnd(&r));
}

TEST(BitReader, RandomOperationsMatchBitModel) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> v(rng() % 40);
    for (auto& b : v) b = (uint8_t)rng();
    auto buf = ExactCopy(v);
    BitReader r;
    InitBitReader(&r, buf.get(), (int32_t)v.size());
    ModelReader m{v};
    for (int op = 0; op < 60; ++op) {
      const int kind = rng() % 10;
      if (kind < 6) {
        const int n = rng() % 33;
        // The model is copied for the peek, so only the GetBits comparison below advances it.
        ASSERT_EQ(ShowBits(&r, n), ModelReader(m).Get(n));
        ASSERT_EQ(GetBits(&r, n), m.Get(n));
      } else if (kind < 9) {
        const int n = rng() % 70;
        SkipBits(&r, n);
        m.bit += n;
      } else {
        ByteAlign(&r);
        // Rounds up to a whole byte: 13 becomes 16, and 16 stays.
        m.bit = (m.bit + 7) & ~7ll;
      }
      ASSERT_EQ(r.consumed, 8 * r.bytePos + r.bitPos);
      ASSERT_EQ(r.consumed, m.bit);
      // Strictly greater: having read exactly the last bit is not past the end.
      ASSERT_EQ(PastEnd(&r), m.bit > 8 * (int64_t)v.size());
    }
  }
}

}  // namespace
