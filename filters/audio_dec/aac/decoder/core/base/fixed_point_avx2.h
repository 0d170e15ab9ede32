// Eight-lane AVX2 forms of the fixed-point primitives and the lane helpers the
// exact AVX2 kernels share.
//
// Each lane computes exactly what the scalar primitive of fixed_point.h
// computes for its word, so a vector kernel built from these stays bit-exact
// with the scalar one. Only the *_avx2.cpp files, which the build compiles
// with AVX2 code generation on x86-64, include this header (see
// cpu_features.h); elsewhere it declares nothing.
#pragma once

#include "cpu_features.h"

#if KVAAC_X86_SIMD

#if !defined(__AVX2__)
#error "fixed_point_avx2.h belongs to files compiled with AVX2 code generation (*_avx2.cpp)"
#endif

#include <immintrin.h>

#include <cstdint>

namespace kvaac {

#define KV_AVX2_INLINE __attribute__((always_inline)) inline

namespace avx2 {

// Eight 32-bit words.
using V = __m256i;

// Eight words from p (any alignment).
KV_AVX2_INLINE V Load(const int32_t* p) { return _mm256_loadu_si256((const V*)p); }
// Eight words to p (any alignment).
KV_AVX2_INLINE void Store(int32_t* p, V v) { _mm256_storeu_si256((V*)p, v); }
// x in every lane.
KV_AVX2_INLINE V Set1(int32_t x) { return _mm256_set1_epi32(x); }
// WrapAdd in each lane.
KV_AVX2_INLINE V VAdd(V a, V b) { return _mm256_add_epi32(a, b); }
// WrapSub in each lane.
KV_AVX2_INLINE V VSub(V a, V b) { return _mm256_sub_epi32(a, b); }
// v where the lane's mask is 0, -v (wrapping) where it is -1.
KV_AVX2_INLINE V VNegWhere(V v, V mask) { return _mm256_sub_epi32(_mm256_xor_si256(v, mask), mask); }
// The lanes in reverse order.
KV_AVX2_INLINE V VReverse(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// A factor of many products, split once into magnitude halves as MulQ31 takes it.
struct VFactor {
  V b, bh, bl;
};
// b with |b|'s high and low halves, per lane.
KV_AVX2_INLINE VFactor Split(V b) {
  const V B = _mm256_abs_epi32(b);  // |INT32_MIN| stays 0x80000000, as 0u - b does
  return {b, _mm256_srai_epi32(B, 16), _mm256_and_si256(B, Set1(0xFFFF))};
}

// MulQ31 in each lane: sign of a ^ b, magnitudes, the three partial products
// with their arithmetic shifts, wrapping sums, conditional negation.
KV_AVX2_INLINE V VMulQ31(V a, const VFactor& f) {
  const V sign = _mm256_srai_epi32(_mm256_xor_si256(a, f.b), 31);
  const V A = _mm256_abs_epi32(a);
  const V ah = _mm256_srai_epi32(A, 16), al = _mm256_and_si256(A, Set1(0xFFFF));
  V r = _mm256_srai_epi32(_mm256_mullo_epi32(ah, f.bl), 15);
  r = VAdd(r, _mm256_slli_epi32(_mm256_mullo_epi32(ah, f.bh), 1));
  r = VAdd(r, _mm256_srai_epi32(_mm256_mullo_epi32(al, f.bh), 15));
  return VNegWhere(r, sign);
}

// MulQ15x16 in each lane, v the 16-bit factors sign-extended to words.
KV_AVX2_INLINE V VMulQ15x16(V a, V v) {
  const V lo = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srai_epi32(a, 1), Set1(0x7FFF)), v), 14);
  return VAdd(lo, _mm256_slli_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(a, 16), v), 1));
}

// FastSquareQ31 (MulQ31(x, x), 0x80000000 for INT32_MIN) in each lane.
KV_AVX2_INLINE V VSquareQ31(V x) {
  const V a = _mm256_abs_epi32(x);
  const V hi = _mm256_srai_epi32(a, 16), lo = _mm256_and_si256(a, Set1(0xFFFF));
  const V hh = _mm256_slli_epi32(_mm256_mullo_epi32(hi, hi), 1);
  return VAdd(hh, _mm256_slli_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(hi, lo), 15), 1));
}

// Transposes eight rows of eight words in place: r[i] lane j <- r[j] lane i.
KV_AVX2_INLINE void Transpose8(V* r) {
  const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace avx2

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
