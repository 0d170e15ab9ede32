// AVX2 variant of the energy estimation's block kernel (sbr_kernels.h,
// SbrEnergyBlock in sbr_hfadj_internal.h): eight columns of a row per block,
// the magnitudes' OR for the block exponent, then one pass that rescales the
// block in place and sums each row's squares exactly in 64-bit lanes.
#include "sbr_kernels.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"
#include "qmf.h"
#include "sbr_hfadj_internal.h"

namespace kvaac {

namespace {

using namespace kvaac::avx2;

constexpr int32_t kBlocks = (kQmfColumns + 7) / 8;

// The eight squares of v (unsigned words) added into four 64-bit lanes.
KV_AVX2_INLINE V AddSquares(V acc, V v) {
  const V sq = VSquareQ31(v);
  acc = _mm256_add_epi64(acc, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(sq)));
  return _mm256_add_epi64(acc, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(sq, 1)));
}

}  // namespace

int32_t SbrEnergyBlockAvx2(int32_t* re, int32_t rows, int32_t n, int32_t complexMode, uint32_t* sums) {
  if (n < 0 || n > kQmfColumns || rows < 0) return SbrEnergyBlock(re, rows, n, complexMode, sums);
  const int32_t blocks = (n + 7) / 8;
  V mask[kBlocks];
  for (int32_t k = 0; k < blocks; ++k)
    mask[k] = _mm256_cmpgt_epi32(Set1(n - 8 * k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));

  V bits = _mm256_setzero_si256();
  for (int32_t m = 0; m < rows; ++m)
    for (int32_t k = 0; k < blocks; ++k)
      bits = _mm256_or_si256(bits, _mm256_abs_epi32(_mm256_maskload_epi32(re + m * kQmfColumns + 8 * k, mask[k])));
  __m128i b4 = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
  b4 = _mm_or_si128(b4, _mm_shuffle_epi32(b4, _MM_SHUFFLE(1, 0, 3, 2)));
  b4 = _mm_or_si128(b4, _mm_shuffle_epi32(b4, _MM_SHUFFLE(2, 3, 0, 1)));
  const int32_t norm = __builtin_clrsb(_mm_cvtsi128_si32(b4));
  int32_t s;
  if (complexMode != 0) {
    s = norm >= 4 ? norm - 3 : norm - 2;
  } else {
    s = norm < 3 ? 0 : norm - 2;
  }

  const __m128i left = _mm_cvtsi32_si128(s > 0 ? s : 0), right = _mm_cvtsi32_si128(s < 0 ? -s : 0);
  const int32_t parts = complexMode != 0 ? 2 : 1;
  for (int32_t m = 0; m < rows; ++m) {
    V acc = _mm256_setzero_si256();
    for (int32_t part = 0; part < parts; ++part) {
      int32_t* x = re + part * kQmfImagOffset + m * kQmfColumns;
      for (int32_t k = 0; k < blocks; ++k) {
        V v = _mm256_maskload_epi32(x + 8 * k, mask[k]);
        if (s != 0) {
          v = _mm256_sra_epi32(_mm256_sll_epi32(v, left), right);
          _mm256_maskstore_epi32(x + 8 * k, mask[k], v);
        }
        acc = AddSquares(acc, v);
      }
    }
    __m128i a2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    a2 = _mm_add_epi64(a2, _mm_unpackhi_epi64(a2, a2));
    const uint64_t sum = (uint64_t)_mm_cvtsi128_si64(a2);
    sums[m] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
  }
  return s;
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
