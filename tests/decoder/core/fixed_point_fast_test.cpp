// The fast primitives of fixed_point_fast.h against the plain ones of
// fixed_point.h: exhaustive over the divisions' seed operands and the shift
// counts, and over a large random set of words of every magnitude with the
// edge values (0, +-1, powers of two and their neighbours, the extremes).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base_layer.h"

using namespace kvaac;

namespace {

// Words of every bit length and both signs, with the edge values first.
std::vector<uint32_t> Words(uint32_t seed, int count) {
  std::vector<uint32_t> v = {0u, 1u, 2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0xFFFFFFFEu};
  // Each bit adds seven words around plus and minus 2^b, which with the nine above makes 233 edge
  // words. Unsigned arithmetic lets the top bit wrap instead of overflowing.
  for (int b = 0; b < 32; ++b) {
    const uint32_t p = 1u << b;
    v.insert(v.end(), {p, p - 1, p + 1, ~p, 0u - p, 0u - p - 1, 0u - p + 1});
  }
  // The shift count is random as well, so short words are drawn as readily as long ones; the fixed
  // seed repeats the same words on each run.
  std::mt19937 rng(seed);
  while ((int)v.size() < count) v.push_back(rng() >> (rng() % 32));
  // Negates every other word of the second half. A count of 300 starts this at index 150, among
  // the edge words, where it turns one edge word into another.
  for (size_t i = v.size() / 2; i < v.size(); i += 2) v[i] = 0u - v[i];
  return v;
}

TEST(FixedPointFast, CountsAndNorms) {
  for (uint32_t a : Words(1, 1 << 20)) {
    ASSERT_EQ(FastCountLeadingZeros32(a), CountLeadingZeros32(a)) << a;
    ASSERT_EQ(FastNormSigned32((int32_t)a), NormSigned32((int32_t)a)) << a;
    ASSERT_EQ(FastSqrtQ31((int32_t)a), SqrtQ31((int32_t)a)) << a;
    // The words include 0x80000000, so the square must match MulQ31 for INT32_MIN too.
    ASSERT_EQ(FastSquareQ31((int32_t)a), (uint32_t)MulQ31((int32_t)a, (int32_t)a)) << a;
  }
}

TEST(FixedPointFast, ShiftsOverEveryCount) {
  const std::vector<uint32_t> words = Words(2, 1 << 15);
  // The range crosses +-31 and +-32, where a plain C++ shift of a 32-bit word stops being defined.
  for (int32_t n = -40; n <= 40; ++n) {
    for (uint32_t a : words) {
      const int32_t s = (int32_t)a;
      ASSERT_EQ(FastShlSatU32(a, n), ShlSatU32(a, n)) << a << " " << n;
      ASSERT_EQ(FastShrU32(a, n), ShrU32(a, n)) << a << " " << n;
      ASSERT_EQ(FastShrRoundU32(a, n), ShrRoundU32(a, n)) << a << " " << n;
      ASSERT_EQ(FastShlSat32(s, n), ShlSat32(s, n)) << s << " " << n;
      ASSERT_EQ(FastShr32(s, n), Shr32(s, n)) << s << " " << n;
      ASSERT_EQ(FastShrRound32(s, n), ShrRound32(s, n)) << s << " " << n;
    }
  }
  // INT32_MIN cannot be negated in 32 bits, so code that flips the sign of a count must limit it
  // first; INT32_MIN + 1 is the lowest count that can be flipped.
  for (int32_t n : {INT32_MIN, INT32_MIN + 1, -1000, 1000, INT32_MAX}) {
    for (uint32_t a : Words(3, 2000)) {
      const int32_t s = (int32_t)a;
      ASSERT_EQ(FastShlSatU32(a, n), ShlSatU32(a, n));
      ASSERT_EQ(FastShrU32(a, n), ShrU32(a, n));
      ASSERT_EQ(FastShrRoundU32(a, n), ShrRoundU32(a, n));
      ASSERT_EQ(FastShlSat32(s, n), ShlSat32(s, n));
      ASSERT_EQ(FastShr32(s, n), Shr32(s, n));
      ASSERT_EQ(FastShrRound32(s, n), ShrRound32(s, n));
    }
  }
}

TEST(FixedPointFast, SaturatingSums) {
  const std::vector<uint32_t> words = Words(4, 1 << 11);
  for (uint32_t a : words) {
    for (uint32_t b : words) {
      ASSERT_EQ(FastAddSat32((int32_t)a, (int32_t)b), AddSat32((int32_t)a, (int32_t)b)) << a << " " << b;
      ASSERT_EQ(FastAddSatU32(a, b), AddSatU32(a, b)) << a << " " << b;
    }
  }
}

TEST(FixedPointFast, DivU16OverEveryDenominator) {
  std::mt19937 rng(5);
  for (uint32_t den = 0; den < 0x10000; ++den) {
    // At den 0, den - 1 wraps to 0xFFFFFFFF, and the + 1 in the modulus avoids a remainder by
    // zero.
    for (uint32_t num : {0u, 1u, 2u, den - 1, den, den + 1, den >> 1, (uint32_t)rng(), (uint32_t)rng() % (den + 1)}) {
      // The high halves are ignored by both.
      const uint32_t hi = rng() & 0xFFFF0000u;
      ASSERT_EQ(FastDivU16(num | hi, den | (hi >> 3)), DivU16(num | hi, den | (hi >> 3))) << num << " " << den;
    }
  }
}

TEST(FixedPointFast, DivisionsOverEverySeed) {
  std::mt19937 rng(6);
  for (uint32_t h = 0; h < 0x10000; ++h) {
    for (int i = 0; i < 24; ++i) {
      // The first two rounds take the ends of the interval that shares the upper half h, the
      // others random points in it.
      const uint32_t low = i == 0 ? 0u : (i == 1 ? 0xFFFFu : rng() & 0xFFFF);
      const uint32_t b = (h << 16) | low;
      // The first four rounds alternate between 0 and b - 1, the largest dividend below the
      // divisor.
      const uint32_t a = i < 4 ? (i & 1 ? b - 1 : 0u) : (uint32_t)rng() >> (rng() % 8);
      ASSERT_EQ(FastDivU32Q32(a, b), DivU32Q32(a, b)) << a << " " << b;
      // Halving a first keeps it within 31 bits, so the sign change cannot overflow.
      const int32_t sa = (int32_t)(a >> 1) * (i & 2 ? -1 : 1);
      ASSERT_EQ(FastDivQ31(sa, (int32_t)b), DivQ31(sa, (int32_t)b)) << sa << " " << b;
      // b turns negative as an int32_t once h reaches 0x8000; b >> 1 has a clear sign bit, so
      // these h also give a non-negative divisor.
      ASSERT_EQ(FastDivQ31(sa, (int32_t)(b >> 1)), DivQ31(sa, (int32_t)(b >> 1))) << sa << " " << (b >> 1);
    }
  }
}

TEST(FixedPointFast, Q15ProductAsOne64BitProduct) {
  const std::vector<uint32_t> words = Words(7, 1 << 11);
  for (uint32_t a : words) {
    for (uint32_t b : words) {
      ASSERT_EQ(FastMulQ15x16((int32_t)a, (int32_t)b), MulQ15x16((int32_t)a, (int32_t)b)) << a << " " << b;
    }
  }
  // Every 16-bit factor against words of every magnitude.
  for (uint32_t v = 0; v < 0x10000; ++v) {
    for (uint32_t a : Words(8, 300)) {
      const uint32_t b = v | (a << 16);  // MulQ15x16 ignores the upper half
      ASSERT_EQ(FastMulQ15x16((int32_t)a, (int32_t)b), MulQ15x16((int32_t)a, (int32_t)b)) << a << " " << v;
    }
  }
}

TEST(FixedPointFast, ProductsByAFixedFactor) {
  const std::vector<uint32_t> words = Words(7, 1 << 11);
  for (uint32_t b : words) {
    // One prepared factor serves the whole inner loop, as a caller with a constant multiplier
    // would use it.
    const Q31Factor f = MakeQ31Factor((int32_t)b);
    for (uint32_t a : words) ASSERT_EQ(FastMulQ31By((int32_t)a, f), MulQ31((int32_t)a, (int32_t)b)) << a << " " << b;
  }
}

}  // namespace
