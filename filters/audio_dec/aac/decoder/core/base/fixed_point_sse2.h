// MulQ31 (and MulQ15x16, at the end) on four 32-bit lanes with SSE2
// (x86-64's baseline), for the lane kernels of the scalar tables. SSE2 has no 32-bit multiply, so the three
// partial products of MulQ31 come from the 16x16-bit multiply-adds of pmaddwd
// instead: with m = |a| (2^31 for INT32_MIN) the upper half of a lane, read as
// a signed 16-bit word, is ah exactly (0x8000 is -32768 there too), and the
// lower half al is made signed by flipping its top bit (al - 32768). Then, for
// a factor magnitude with halves bh, bl,
//   (ah bl) >> 15 = (ah (bl - 32768)) >> 15 + ah
//   (al bh) >> 15 = ((al - 32768) bh) >> 15 + bh
// (the moved terms are multiples of 2^15), and each product is one pmaddwd
// with a zero in the other word of the factor, so no sum of two products can
// overflow. The sum and the sign are MulQ31's, wrapping: every lane gives the
// bits of kvaac::MulQ31 for every pair of words (fixed_point_fast_test.cpp).
//
// Declares nothing where __SSE2__ is not defined. The functions are forced
// inline, so that none is emitted out of line in a file compiled for another
// instruction set.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>

namespace kvaac {
namespace sse2 {

#define KV_SSE2_INLINE __attribute__((always_inline)) inline

// A factor of MulQ31 in each lane, split once: the 16-bit word pairs
// (low, high) each product takes, the constant bh and the sign mask.
struct Q31FactorX4 {
  __m128i hh;    // (0, bh): ah bh
  __m128i hl;    // (0, bl - 32768): ah (bl - 32768)
  __m128i lh;    // (bh, 0): (al - 32768) bh
  __m128i high;  // bh
  __m128i sign;  // -1 where b < 0
};

// The factors b, one a lane.
KV_SSE2_INLINE Q31FactorX4 MakeQ31FactorX4(__m128i b) {
  const __m128i sign = _mm_srai_epi32(b, 31);
  const __m128i m = _mm_sub_epi32(_mm_xor_si128(b, sign), sign);
  return {_mm_and_si128(m, _mm_set1_epi32((int32_t)0xFFFF0000u)),
          _mm_xor_si128(_mm_slli_epi32(m, 16), _mm_set1_epi32(INT32_MIN)), _mm_srli_epi32(m, 16),
          _mm_srai_epi32(m, 16), sign};
}

// The factor b in every lane.
KV_SSE2_INLINE Q31FactorX4 MakeQ31FactorX4(int32_t b) { return MakeQ31FactorX4(_mm_set1_epi32(b)); }

// MulQ31(a, b) in each lane, b the lane's factor.
KV_SSE2_INLINE __m128i MulQ31ByX4(__m128i a, const Q31FactorX4& f) {
  const __m128i sa = _mm_srai_epi32(a, 31);
  const __m128i m = _mm_sub_epi32(_mm_xor_si128(a, sa), sa);
  const __m128i ms = _mm_xor_si128(m, _mm_set1_epi32(0x8000));  // words (al - 32768, ah)
  const __m128i hh = _mm_slli_epi32(_mm_madd_epi16(ms, f.hh), 1);
  const __m128i hl = _mm_srai_epi32(_mm_madd_epi16(ms, f.hl), 15);
  const __m128i lh = _mm_srai_epi32(_mm_madd_epi16(ms, f.lh), 15);
  const __m128i r = _mm_add_epi32(_mm_add_epi32(hh, _mm_srai_epi32(m, 16)),
                                  _mm_add_epi32(_mm_add_epi32(hl, lh), f.high));
  const __m128i neg = _mm_xor_si128(sa, f.sign);
  return _mm_sub_epi32(_mm_xor_si128(r, neg), neg);
}

// MulQ15x16(a, b) in each lane, vv holding the lane's 16-bit factor v in both
// halves: (((a >> 1) & 0x7FFF) v) >> 14 + 2 (a >> 16) v, one pmaddwd for each
// product (the other word of a masked off).
KV_SSE2_INLINE __m128i MulQ15x16X4(__m128i a, __m128i vv) {
  const __m128i low = _mm_and_si128(_mm_srli_epi32(a, 1), _mm_set1_epi32(0x7FFF));
  const __m128i high = _mm_and_si128(a, _mm_set1_epi32((int32_t)0xFFFF0000u));
  return _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(low, vv), 14), _mm_slli_epi32(_mm_madd_epi16(high, vv), 1));
}

}  // namespace sse2
}  // namespace kvaac

#endif  // __SSE2__
