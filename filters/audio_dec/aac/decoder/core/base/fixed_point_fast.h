// Faster formulations of fixed_point.h primitives for the band-replication
// and parametric-stereo hot paths. Each gives exactly the bits of the
// primitive it is named after, for every input (tests/decoder/core/
// fixed_point_fast_test.cpp compares them exhaustively where the domain
// allows, else on large random sets with the edge values): the bit loops of
// the plain versions become a count-leading-zeros instruction, one hardware
// division or one comparison against the saturation bound.
//
// MulQ15x16 has a one-product form (FastMulQ15x16) with the same bits; the
// remaining primitives (MulQ31, MulHighU32, AddSat32, ...)
// have no loops and are used from fixed_point.h as they are. At the end,
// forms for loops the compiler vectorises: products from 16-bit pieces
// (MulQ15x16Pieces, SquareQ31Pieces) and MulQ31 by split factors
// (MulQ31Lane).
#pragma once

#include <cstdint>

#include "fixed_point.h"

namespace kvaac {

// CountLeadingZeros32: 32 for 0.
inline int32_t FastCountLeadingZeros32(uint32_t a) { return a == 0 ? 32 : __builtin_clz(a); }

// NormSigned32: redundant sign bits, 31 for 0 and -1.
inline int32_t FastNormSigned32(int32_t a) { return __builtin_clrsb(a); }

// ShlSatU32: the loop saturates exactly when a >= 2^(32 - n).
inline uint32_t FastShlSatU32(uint32_t a, int32_t n) {
  if (n <= 0) return n <= -32 ? 0u : a >> -n;
  if (n >= 32) return a == 0 ? 0u : 0xFFFFFFFFu;
  return a > (0xFFFFFFFFu >> n) ? 0xFFFFFFFFu : a << n;
}

// ShrU32.
inline uint32_t FastShrU32(uint32_t a, int32_t n) {
  if (n < 0) return FastShlSatU32(a, n < -32 ? 32 : -n);
  return n >= 32 ? 0u : a >> n;
}

// ShrRoundU32.
inline uint32_t FastShrRoundU32(uint32_t a, int32_t n) {
  if (n <= 0) return FastShlSatU32(a, n < -32 ? 32 : -n);
  if (n > 31) return 0;
  return (a >> n) + ((a >> (n - 1)) & 1u);
}

// ShlSat32: saturates exactly when a > INT32_MAX >> n or a < INT32_MIN >> n.
inline int32_t FastShlSat32(int32_t a, int32_t n) {
  if (n <= 0) return n <= -31 ? (a >> 31) : (a >> -n);
  if (n > 31) n = 31;
  if (a > (INT32_MAX >> n)) return INT32_MAX;
  if (a < (INT32_MIN >> n)) return INT32_MIN;
  return WrapShl(a, n);
}

// Shr32.
inline int32_t FastShr32(int32_t a, int32_t n) {
  if (n < 0) return FastShlSat32(a, n < -32 ? 32 : -n);
  return n >= 31 ? (a >> 31) : (a >> n);
}

// ShrRound32.
inline int32_t FastShrRound32(int32_t a, int32_t n) {
  if (n > 31) return 0;
  if (n <= 0) return FastShr32(a, n);
  return WrapAdd(a >> n, (int32_t)(((uint32_t)a >> (n - 1)) & 1u));
}

// DivU16: the restoring division of the plain version is floor(num 2^16 / den).
inline uint32_t FastDivU16(uint32_t num, uint32_t den) {
  num &= 0xFFFF;
  den &= 0xFFFF;
  if (num > den || den == 0 || num == 0) return 0;
  if (num == den) return 0xFFFF;
  return (num << 16) / den;
}

// DivU32Q32: the 16-bit seed floor(0x7FFF 2^16 / bh) by one division.
inline uint32_t FastDivU32Q32(uint32_t a, uint32_t b) {
  const uint32_t bh = b >> 16, bl = b & 0xFFFF;
  const uint32_t s = bh < 0x7FFF ? 0u : (bh == 0x7FFF ? 0xFFFFu : 0x7FFF0000u / bh);
  const uint32_t e = bh * s + ((bl * s) >> 16);
  const uint32_t f = ~e;
  const uint32_t r = (((f & 0xFFFF) * s) >> 16) + (f >> 16) * s;
  return MulHighU32(a, r) << 2;
}

// DivQ31: the 15-bit seed floor(0x3FFF 2^15 / h) by one division.
inline int32_t FastDivQ31(int32_t a, int32_t b) {
  const int32_t h = b >> 16;
  const int32_t s = h < 0x3FFF ? -1 : (h == 0x3FFF ? 0x7FFF : (int32_t)(0x1FFF8000u / (uint32_t)h));
  const int32_t e = MulQ15x16(b, s);
  const int32_t d = SubSat32(0x7FFFFFFF, e);
  const int32_t g = MulQ15x16(d, s);
  return WrapShl(MulQ31(a, g), 2);
}

// SqrtQ31.
inline int32_t FastSqrtQ31(int32_t a) {
  if (a <= 0) return 0;
  const int32_t e = FastNormSigned32(a) & ~1;
  const int32_t m = WrapShl(a, e);
  const int32_t i = m >> 25;
  const int32_t f = (m >> 10) & 0x7FFF;
  const int32_t t0 = SqrtInterpTable[i - 16], t1 = SqrtInterpTable[i - 15];
  const int32_t r = WrapAdd(WrapShl(t0, 16), WrapMul(WrapMul(t1 - t0, f), 2));
  return r >> (e / 2);
}

// MulQ31(x, x) as an unsigned word (0x80000000 for INT32_MIN), without
// branches: both cross partial products are the same.
inline uint32_t FastSquareQ31(int32_t x) {
  const uint32_t a = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
  const int32_t hi = (int32_t)a >> 16, lo = (int32_t)(a & 0xFFFF);
  return 2u * (uint32_t)WrapMul(hi, hi) + 2u * (uint32_t)(WrapMul(hi, lo) >> 15);
}

// MulQ15x16 as one 64-bit product: with L = (a >> 1) & 0x7FFF,
// (a & ~1) = 2^16 hi(a) + 2 L, so (a & ~1) v / 2^15 = 2 hi(a) v + L v / 2^14,
// whose floor is the plain sum (the first term is an integer); |a v| < 2^46,
// and the low 32 bits are the plain wrapping sum.
inline int32_t FastMulQ15x16(int32_t a, int32_t b) {
  return (int32_t)(uint32_t)(uint64_t)(((int64_t)(a & ~1) * (int16_t)(uint16_t)((uint32_t)b & 0xFFFF)) >> 15);
}

// a + b saturated, without branches.
inline int32_t FastAddSat32(int32_t a, int32_t b) {
  const int32_t s = WrapAdd(a, b);
  const int32_t bound = (int32_t)(0x7FFFFFFFu + ((uint32_t)a >> 31));  // INT32_MAX, or INT32_MIN for a < 0
  return ((a ^ b) >= 0 && (s ^ a) < 0) ? bound : s;
}

// a + b saturated to 0xFFFFFFFF, without branches.
inline uint32_t FastAddSatU32(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return s < a ? 0xFFFFFFFFu : s;
}

// MulQ31(a, b) for a factor b fixed over a loop: the halves and sign of its
// magnitude worked out once (MakeQ31Factor), the sign applied without
// branches, so that loops of it vectorise.
struct Q31Factor {
  int32_t high;  // hi(|b|)
  int32_t low;   // lo(|b|)
  int32_t sign;  // -1 for b < 0, else 0
};

inline Q31Factor MakeQ31Factor(int32_t b) {
  const uint32_t m = b < 0 ? 0u - (uint32_t)b : (uint32_t)b;
  return {(int32_t)m >> 16, (int32_t)(m & 0xFFFF), b >> 31};
}

inline int32_t FastMulQ31By(int32_t a, const Q31Factor& b) {
  const int32_t sa = a >> 31;
  const uint32_t m = (uint32_t)(a ^ sa) - (uint32_t)sa;
  const int32_t ah = (int32_t)m >> 16, al = (int32_t)(m & 0xFFFF);
  const int32_t r =
      WrapAdd(WrapAdd(WrapMul(ah, b.low) >> 15, WrapMul(2, WrapMul(ah, b.high))), WrapMul(al, b.high) >> 15);
  const int32_t neg = sa ^ b.sign;
  return WrapSub(r ^ neg, neg);
}

// MulQ15x16(a, v) from two 16 x 16-bit products: hi(a) v and the next 15
// bits of a, (a >> 1) & 0x7FFF, times v, floored by 2^14 (the sum wraps). The
// same bits as FastMulQ15x16; loops of it vectorise with 16-bit multiplies,
// which SSE2 has (it has no 32-bit or signed 64-bit one).
inline int32_t MulQ15x16Pieces(int32_t a, int16_t v) {
  const int16_t hi = (int16_t)((uint32_t)a >> 16), lo = (int16_t)((a >> 1) & 0x7FFF);
  return (int32_t)((uint32_t)(((int32_t)lo * v) >> 14) + ((uint32_t)((int32_t)hi * v) << 1));
}

// FastSquareQ31 from 16 x 16-bit unsigned products of the magnitude's halves
// (the high half is at most 0x8000), for loops that vectorise the same way.
inline uint32_t SquareQ31Pieces(int32_t x) {
  const uint32_t a = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
  const uint16_t hi = (uint16_t)(a >> 16), lo = (uint16_t)a;
  return 2u * ((uint32_t)hi * hi) + 2u * (((uint32_t)hi * lo) >> 15);
}

// MulQ31 in a form for loops over lanes whose factors vary: the same bits for
// every input, without branches, and with two multiplications instead of
// three, one of them 32 x 32 -> 64 bits (which vector units have natively;
// SSE2 has no 32-bit multiplication to spare).
//
// MulQ31's magnitude ((ah bl) >> 15) + 2 ah bh + ((al bh) >> 15) takes its
// first two terms as (ah |b|) >> 15: 2 ah bh 2^15 is a multiple of 2^15, so
// the truncation is the same. The halves are those of the magnitudes as
// unsigned words, where MulQ31 takes the high half of INT32_MIN's magnitude
// as -32768: every term of such an operand, and so the whole sum, then has
// the other sign, which the sign rule below accounts for by counting
// INT32_MIN as positive.

// A factor b split once for the products of a loop.
struct Q31LaneFactor {
  uint32_t magnitude;  // |b| as an unsigned word (2^31 for INT32_MIN)
  uint32_t high;       // magnitude >> 16
  int32_t sign;        // -1 for b < 0 other than INT32_MIN, else 0
};

inline Q31LaneFactor MakeQ31LaneFactor(int32_t b) {
  const int32_t s = b >> 31;
  const uint32_t m = ((uint32_t)b ^ (uint32_t)s) - (uint32_t)s;
  return {m, m >> 16, s ^ ((int32_t)m >> 31)};
}

// MulQ31(a, b) for the split factor b.
inline int32_t MulQ31Lane(int32_t a, const Q31LaneFactor& b) {
  const int32_t sa = a >> 31;
  const uint32_t m = ((uint32_t)a ^ (uint32_t)sa) - (uint32_t)sa;
  const uint32_t r = (uint32_t)(((uint64_t)(m >> 16) * b.magnitude) >> 15) + (((m & 0xFFFFu) * b.high) >> 15);
  const uint32_t neg = (uint32_t)(sa ^ ((int32_t)m >> 31) ^ b.sign);
  return (int32_t)((r ^ neg) - neg);
}

// MulQ31(a, b) for two words that both vary from lane to lane.
inline int32_t MulQ31Lane(int32_t a, int32_t b) { return MulQ31Lane(a, MakeQ31LaneFactor(b)); }

}  // namespace kvaac
