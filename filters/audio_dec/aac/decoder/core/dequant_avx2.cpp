// AVX2 variant of the band kernel of inverse quantisation (see dequant.h).
#include "dequant.h"

#include "cpu_features.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"
#include "quant_tables.h"

namespace kvaac {

// Eight values at a time where all their magnitudes are below 256 (the table
// read, the shift and MulQ31 in each lane, step for step as the scalar
// kernel); any other group of eight goes through DequantizeRun, in order.
int32_t DequantizeValuesAvx2(int32_t* x, int32_t count, const BandScale& b) {
  const avx2::VFactor R = avx2::Split(_mm256_set1_epi32(b.r));
  const __m128i shift = _mm_cvtsi32_si128(b.s);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i q = _mm256_loadu_si256((const __m256i*)(x + i));
    if (_mm256_testz_si256(q, q)) continue;
    const __m256i a = _mm256_abs_epi32(q);
    if (!_mm256_testz_si256(a, _mm256_set1_epi32(~0xFF))) {
      if (DequantizeRun(x, i, i + 8, b) < 0) return -1;
      continue;
    }
    __m256i v = _mm256_srli_epi32(_mm256_i32gather_epi32((const int*)Pow43Table, a, 4), 5);
    v = b.up ? _mm256_sll_epi32(v, shift) : _mm256_srl_epi32(v, shift);  // v >= 0: logical = arithmetic
    const __m256i y = avx2::VMulQ31(v, R);
    // The value's sign: WrapNeg(y) for q < 0.
    const __m256i qs = _mm256_srai_epi32(q, 31);
    _mm256_storeu_si256((__m256i*)(x + i), _mm256_sub_epi32(_mm256_xor_si256(y, qs), qs));
  }
  return DequantizeRun(x, i, count, b);
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
