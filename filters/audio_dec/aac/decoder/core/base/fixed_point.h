// Fixed-point arithmetic primitives of the decoder.
//
// Every multiplication, division, square root, normalisation and shift whose
// exact result reaches the output goes through these functions, so that all
// stages truncate and saturate the same way. None uses a 64-bit intermediate:
// 32x32 products are assembled from 16x16 partial products and, where noted,
// the lowest partial product is dropped. Keep the bits identical when
// optimising; tests/decoder/core/fixed_point_test.cpp checks them against an
// independent 64-bit formulation.
//
// Notation: Qn is a signed word x standing for x / 2^n; UQn the same unsigned.
// hi(w) = w >> 16 (arithmetic for signed, logical for unsigned), lo(w) = w & 0xFFFF.
// Arithmetic not marked saturating wraps modulo 2^32.
#pragma once

#include <cstdint>

namespace kvaac {

// Unsigned wrap-around helpers: signed overflow is undefined in C++, the
// primitives' wrap-around is not.
inline int32_t WrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t WrapSub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t WrapMul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t WrapNeg(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
// Left shift of a signed word as bits (n in 0..31), modulo 2^32.
inline int32_t WrapShl(int32_t a, int n) { return (int32_t)((uint32_t)a << n); }

// 49-entry square-root interpolation table: round(32768*sqrt((k+16)/64)), last entry 0x7FFF.
extern const int16_t SqrtInterpTable[49];

// Redundant sign bits of a: the left shift bringing a into [2^30, 2^31) (or its negative mirror); 31 for 0 and -1.
inline int32_t NormSigned32(int32_t a) {
  uint32_t x = a >= 0 ? (uint32_t)a : ~(uint32_t)a;
  if (x == 0) return 31;
  int32_t n = 0;
  if (x < 0x00010000u) { x <<= 16; n += 16; }
  if (x < 0x01000000u) { x <<= 8; n += 8; }
  if (x < 0x10000000u) { x <<= 4; n += 4; }
  if (x < 0x40000000u) { x <<= 2; n += 2; }
  if (x < 0x80000000u) { n += 1; }
  return n - 1;  // 31 - floor(log2 x) - 1
}

// Leading zero bits of a; 32 for 0.
inline int32_t CountLeadingZeros32(uint32_t a) {
  if (a == 0) return 32;
  int32_t n = 0;
  if (a < 0x00010000u) { a <<= 16; n += 16; }
  if (a < 0x01000000u) { a <<= 8; n += 8; }
  if (a < 0x10000000u) { a <<= 4; n += 4; }
  if (a < 0x40000000u) { a <<= 2; n += 2; }
  if (a < 0x80000000u) { n += 1; }
  return n;
}

// a*b / 2^31 in sign-magnitude, truncated toward zero, lo*lo partial product dropped.
inline int32_t MulQ31(int32_t a, int32_t b) {
  const bool neg = (a < 0) != (b < 0);
  const uint32_t A = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
  const uint32_t B = b < 0 ? 0u - (uint32_t)b : (uint32_t)b;
  const int32_t ah = (int32_t)A >> 16, al = (int32_t)(A & 0xFFFF);
  const int32_t bh = (int32_t)B >> 16, bl = (int32_t)(B & 0xFFFF);
  const int32_t r = WrapAdd(WrapAdd(WrapMul(ah, bl) >> 15, WrapMul(2, WrapMul(ah, bh))), WrapMul(al, bh) >> 15);
  return neg ? WrapNeg(r) : r;
}

// a*b / 2^24 in sign-magnitude, truncated toward zero (all four partial products).
inline int32_t MulShr24(int32_t a, int32_t b) {
  const bool neg = (a < 0) != (b < 0);
  const uint32_t A = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
  const uint32_t B = b < 0 ? 0u - (uint32_t)b : (uint32_t)b;
  const int32_t ah = (int32_t)A >> 16, al = (int32_t)(A & 0xFFFF);
  const int32_t bh = (int32_t)B >> 16, bl = (int32_t)(B & 0xFFFF);
  const int32_t ll = (int32_t)(((uint32_t)al * (uint32_t)bl) >> 24);
  int32_t r = WrapAdd(ll, WrapMul(ah, bl) >> 8);
  r = WrapAdd(r, WrapShl(WrapMul(ah, bh), 8));
  r = WrapAdd(r, WrapMul(al, bh) >> 8);
  return neg ? WrapNeg(r) : r;
}

// a*v / 2^15 with v the signed low 16 bits of b; two's complement, floor on the low partial, bit 0 of a unused.
inline int32_t MulQ15x16(int32_t a, int32_t b) {
  const int32_t v = (int16_t)(uint16_t)((uint32_t)b & 0xFFFF);
  const int32_t lo = WrapMul((a >> 1) & 0x7FFF, v) >> 14;
  return WrapAdd(lo, WrapMul(2, WrapMul(a >> 16, v)));
}

// a*b / 2^32 unsigned, lo*lo partial product dropped, modulo 2^32.
inline uint32_t MulHighU32(uint32_t a, uint32_t b) {
  const uint32_t ah = a >> 16, al = a & 0xFFFF, bh = b >> 16, bl = b & 0xFFFF;
  return ah * bh + ((ah * bl) >> 16) + ((al * bh) >> 16);
}

// a*v / 2^16 with v the low 16 bits of b, unsigned, modulo 2^32.
inline uint32_t MulU32x16(uint32_t a, uint32_t b) {
  const uint32_t v = b & 0xFFFF;
  return (a >> 16) * v + (((a & 0xFFFF) * v) >> 16);
}

// a + b saturated to [INT32_MIN, INT32_MAX].
inline int32_t AddSat32(int32_t a, int32_t b) {
  const int32_t s = WrapAdd(a, b);
  if (((a ^ b) >= 0) && ((s ^ a) < 0)) return a < 0 ? INT32_MIN : INT32_MAX;
  return s;
}

// a - b saturated to [INT32_MIN, INT32_MAX].
inline int32_t SubSat32(int32_t a, int32_t b) {
  const int32_t d = WrapSub(a, b);
  if (((a ^ b) < 0) && ((d ^ a) < 0)) return a < 0 ? INT32_MIN : INT32_MAX;
  return d;
}

// a + b saturated to 0xFFFFFFFF.
inline uint32_t AddSatU32(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return (s < a || s < b) ? 0xFFFFFFFFu : s;
}

// floor(num * 2^16 / den) on the low 16 bits of both, for num < den; 0xFFFF for num == den; 0 for num > den, den == 0 or num == 0.
inline uint32_t DivU16(uint32_t num, uint32_t den) {
  num &= 0xFFFF;
  den &= 0xFFFF;
  if (num > den || den == 0 || num == 0) return 0;
  if (num == den) return 0xFFFF;
  uint32_t q = 0, r = num;
  for (int i = 0; i < 16; ++i) {
    q = (q << 1) & 0xFFFF;
    r <<= 1;
    if (r >= den) { r -= den; q += 1; }
  }
  return q;
}

// a / b in UQ32 for b >= 0x7FFF0000 and a < b (one Newton step on a 16-bit seed); 0 for smaller b.
inline uint32_t DivU32Q32(uint32_t a, uint32_t b) {
  const uint32_t bh = b >> 16, bl = b & 0xFFFF;
  uint32_t s;
  if (bh < 0x7FFF) {
    s = 0;
  } else if (bh == 0x7FFF) {
    s = 0xFFFF;
  } else {
    uint32_t q = 0, r = 0x7FFF;
    for (int i = 0; i < 16; ++i) {
      q = (q << 1) & 0xFFFF;
      r <<= 1;
      if (r >= bh) { r -= bh; q += 1; }
    }
    s = q;
  }
  const uint32_t e = bh * s + ((bl * s) >> 16);
  const uint32_t f = ~e;
  const uint32_t r = (((f & 0xFFFF) * s) >> 16) + (f >> 16) * s;
  return MulHighU32(a, r) << 2;
}

// a / b in Q31 for b in [0x3FFF0000, 0x7FFFFFFF] and |a| < b (one Newton step on a 15-bit seed).
inline int32_t DivQ31(int32_t a, int32_t b) {
  const int32_t h = b >> 16;
  int32_t s;
  if (h < 0x3FFF) {
    s = -1;
  } else if (h == 0x3FFF) {
    s = 0x7FFF;
  } else {
    int32_t q = 0, r = 0x3FFF;
    for (int i = 0; i < 15; ++i) {
      q = (int16_t)(uint16_t)(((uint32_t)q << 1) & 0xFFFF);
      r <<= 1;
      if (r >= h) { r -= h; q = (int16_t)(uint16_t)(((uint32_t)q + 1) & 0xFFFF); }
    }
    s = q;
  }
  const int32_t e = MulQ15x16(b, s);
  const int32_t d = SubSat32(0x7FFFFFFF, e);
  const int32_t g = MulQ15x16(d, s);
  return WrapShl(MulQ31(a, g), 2);
}

inline int32_t Shr32(int32_t a, int32_t n);

// a * 2^n saturated to [INT32_MIN, INT32_MAX]; n <= 0 shifts right arithmetically (count clamped to 32).
inline int32_t ShlSat32(int32_t a, int32_t n) {
  if (n <= 0) return Shr32(a, -(n < -32 ? -32 : n));
  if (n > 31) n = 31;  // after 31 doublings any non-zero a has saturated
  for (int32_t i = 0; i < n; ++i) {
    if (a > 0x3FFFFFFF) return INT32_MAX;
    if (a < -0x40000000) return INT32_MIN;
    a = WrapShl(a, 1);
  }
  return a;
}

// Arithmetic a >> n; n >= 31 gives 0 or -1; n < 0 is ShlSat32 by -n (count clamped to 32).
inline int32_t Shr32(int32_t a, int32_t n) {
  if (n < 0) return ShlSat32(a, -(n < -32 ? -32 : n));
  if (n >= 31) return a < 0 ? -1 : 0;
  return a >> n;
}

// Arithmetic a >> n rounded half up (adds bit n-1); 0 for n > 31.
inline int32_t ShrRound32(int32_t a, int32_t n) {
  if (n > 31) return 0;
  const int32_t r = Shr32(a, n);
  if (n > 0 && (((uint32_t)a >> (n - 1)) & 1u)) return WrapAdd(r, 1);
  return r;
}

// a * 2^n saturated to 0xFFFFFFFF; n <= 0 shifts right logically (count clamped to 32).
inline uint32_t ShlSatU32(uint32_t a, int32_t n) {
  if (n <= 0) {
    const int32_t m = -(n < -32 ? -32 : n);
    return m >= 32 ? 0u : a >> m;
  }
  if (n > 32) n = 32;  // after 32 doublings any non-zero a has saturated
  for (int32_t i = 0; i < n; ++i) {
    if (a >= 0x80000000u) return 0xFFFFFFFFu;
    a <<= 1;
  }
  return a;
}

// Logical a >> n; 0 for n >= 32; n < 0 is ShlSatU32 by -n (count clamped to 32).
inline uint32_t ShrU32(uint32_t a, int32_t n) {
  if (n < 0) return ShlSatU32(a, -(n < -32 ? -32 : n));
  if (n >= 32) return 0;
  return a >> n;
}

// Logical a >> n rounded half up; 0 for n > 31; n < 0 is ShlSatU32 by -n.
inline uint32_t ShrRoundU32(uint32_t a, int32_t n) {
  if (n < 0) return ShlSatU32(a, -(n < -32 ? -32 : n));
  if (n > 31) return 0;
  uint32_t r = a >> n;
  if (n > 0 && ((a >> (n - 1)) & 1u)) r += 1;
  return r;
}

// sqrt(a / 2^31) in Q31 by table interpolation; 0 for a <= 0.
inline int32_t SqrtQ31(int32_t a) {
  if (a <= 0) return 0;
  const int32_t e = NormSigned32(a) & ~1;
  const int32_t m = WrapShl(a, e);
  const int32_t i = m >> 25;
  const int32_t f = (m >> 10) & 0x7FFF;
  const int32_t t0 = SqrtInterpTable[i - 16], t1 = SqrtInterpTable[i - 15];
  const int32_t r = WrapAdd(WrapShl(t0, 16), WrapMul(WrapMul(t1 - t0, f), 2));
  return r >> (e / 2);
}

}  // namespace kvaac
