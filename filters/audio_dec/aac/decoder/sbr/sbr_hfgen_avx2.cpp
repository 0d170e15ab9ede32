// AVX2 variants of the generation's kernels (sbr_kernels.h,
// sbr_hfgen_internal.h).
//  - Filter rows: eight columns at a time, one column per lane, the taps
//    x[-1] and x[-2] read at the columns one and two before. Every block of
//    the row is computed before any is stored (the source row may be the
//    destination), with the products and wrapping sums of the scalar rows.
//  - Covariance: the exact path of ComputeSbrCovariance (the block scale
//    keeps every sum below 2^31, so the sums are plain and their order is
//    free) with the lag products of sixteen 16-bit columns per block summed
//    in pairs; blocks within 2^-4 of full scale take the scalar saturating
//    accumulation.
#include "sbr_kernels.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"
#include "qmf.h"
#include "sbr_hfgen_internal.h"

namespace kvaac {

namespace {

using namespace kvaac::avx2;

constexpr int32_t kBlocks = (kQmfColumns + 7) / 8;

// Lanes below `left` of a block.
KV_AVX2_INLINE V Lanes(int32_t left) {
  return _mm256_cmpgt_epi32(Set1(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight words from p, those of lanes outside mask read as 0.
KV_AVX2_INLINE V LoadPart(const int32_t* p, V mask) { return _mm256_maskload_epi32(p, mask); }

// |x| OR-ed over the 40 columns of a row, into bits.
KV_AVX2_INLINE V OrMagnitudes(V bits, const int32_t* x) {
  for (int32_t k = 0; k < kQmfColumns; k += 8) bits = _mm256_or_si256(bits, _mm256_abs_epi32(Load(x + k)));
  return bits;
}

KV_AVX2_INLINE int32_t HorizontalOr(V v) {
  __m128i b = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  b = _mm_or_si128(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2)));
  b = _mm_or_si128(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(b);
}

KV_AVX2_INLINE int32_t HorizontalSum(V v) {
  __m128i b = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  b = _mm_add_epi32(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2)));
  b = _mm_add_epi32(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(b);
}

// The 16-bit samples of a row (ToInt16 of sbr_hfgen.cpp, s >= -3) at
// y[0..39], zeros at y[40..63].
KV_AVX2_INLINE void ToSamples(const int32_t* x, int32_t s, int16_t* y) {
  const __m128i left = _mm_cvtsi32_si128(s >= 0 ? s : 0), right = _mm_cvtsi32_si128(s >= 0 ? 16 : 16 - s);
  V w[6];
  for (int32_t k = 0; k < 5; ++k) w[k] = _mm256_sra_epi32(_mm256_sll_epi32(Load(x + 8 * k), left), right);
  w[5] = _mm256_setzero_si256();
  // The words lie in the 16-bit range: the packing is exact; it interleaves
  // the 128-bit halves, which the permute puts back in order.
  for (int32_t k = 0; k < 3; ++k)
    _mm256_storeu_si256((V*)(y + 16 * k), _mm256_permute4x64_epi64(_mm256_packs_epi32(w[2 * k], w[2 * k + 1]), 0xD8));
  _mm256_storeu_si256((V*)(y + 48), _mm256_setzero_si256());
}

// Sum over c in [first, first + 48) of a[c] b[c - lag] (a, b zero from 40
// on), in eight word lanes: the pair sums of the 16-bit products are exact.
KV_AVX2_INLINE V LagProducts(const int16_t* a, const int16_t* b, int32_t first, int32_t lag) {
  V acc = _mm256_setzero_si256();
  for (int32_t k = 0; k < 48; k += 16)
    acc = VAdd(acc, _mm256_madd_epi16(_mm256_loadu_si256((const V*)(a + first + k)),
                                      _mm256_loadu_si256((const V*)(b + first - lag + k))));
  return acc;
}

}  // namespace

void ComputeSbrCovarianceAvx2(const int32_t* re, const int32_t* im, SbrCovariance* cov) {
  V bits = OrMagnitudes(_mm256_setzero_si256(), re);
  if (im != nullptr) bits = OrMagnitudes(bits, im);
  const int32_t peakBits = HorizontalOr(bits);
  const int32_t n = __builtin_clrsb(peakBits < 0 ? INT32_MAX : peakBits);
  if (im != nullptr && n < 4) {
    ComputeSbrCovariance(re, im, cov);
    return;
  }
  // Every sum below runs over columns [1, 39) (power) or [2, 40) (lags 1, 2),
  // the words from column 40 on being zero; the column-39 power comes off.
  alignas(32) int16_t yr[64], yi[64];
  const int32_t last = kQmfColumns - 1;
  if (im == nullptr) {
    ToSamples(re, n - 3, yr);
    const int32_t l0 = HorizontalSum(LagProducts(yr, yr, 1, 0)) - (int32_t)yr[last] * yr[last];
    const int32_t l1 = HorizontalSum(LagProducts(yr, yr, 2, 1));
    const int32_t l2 = HorizontalSum(LagProducts(yr, yr, 2, 2));
    cov->phi11 = 2 * l0;
    cov->phi22 = 2 * (l0 - (int32_t)yr[last - 1] * yr[last - 1] + (int32_t)yr[0] * yr[0]);
    cov->phi01Re = 2 * l1;
    cov->phi12Re = 2 * (l1 - (int32_t)yr[last] * yr[last - 1] + (int32_t)yr[1] * yr[0]);
    cov->phi02Re = 2 * l2;
    cov->phi01Im = cov->phi02Im = cov->phi12Im = 0;
    return;
  }
  ToSamples(re, n - 4, yr);
  ToSamples(im, n - 4, yi);
  auto power = [&](int32_t c) { return (int32_t)yr[c] * yr[c] + (int32_t)yi[c] * yi[c]; };
  auto lagRe = [&](int32_t c) { return (int32_t)yr[c] * yr[c - 1] + (int32_t)yi[c] * yi[c - 1]; };
  auto lagIm = [&](int32_t c) { return (int32_t)yi[c] * yr[c - 1] - (int32_t)yr[c] * yi[c - 1]; };
  const int32_t e0 = HorizontalSum(VAdd(LagProducts(yr, yr, 1, 0), LagProducts(yi, yi, 1, 0))) - power(last);
  const int32_t l1r = HorizontalSum(VAdd(LagProducts(yr, yr, 2, 1), LagProducts(yi, yi, 2, 1)));
  const int32_t l1i = HorizontalSum(VSub(LagProducts(yi, yr, 2, 1), LagProducts(yr, yi, 2, 1)));
  const int32_t l2r = HorizontalSum(VAdd(LagProducts(yr, yr, 2, 2), LagProducts(yi, yi, 2, 2)));
  const int32_t l2i = HorizontalSum(VSub(LagProducts(yi, yr, 2, 2), LagProducts(yr, yi, 2, 2)));
  cov->phi11 = 2 * e0;
  cov->phi22 = 2 * (e0 - power(last - 1) + power(0));
  cov->phi01Re = 2 * l1r;
  cov->phi01Im = 2 * l1i;
  cov->phi12Re = 2 * (l1r - lagRe(last) + lagRe(1));
  cov->phi12Im = 2 * (l1i - lagIm(last) + lagIm(1));
  cov->phi02Re = 2 * l2r;
  cov->phi02Im = 2 * l2i;
}

void SbrHfFilterComplexAvx2(const int32_t* srcRe, const int32_t* srcIm, int32_t* dstRe, int32_t* dstIm, int32_t first,
                            int32_t end, int32_t eR, int32_t eI, int32_t gR, int32_t gI) {
  const int32_t n = end - first;
  if (n <= 0) return;
  if (n > kBlocks * 8) {
    SbrHfFilterComplex(srcRe, srcIm, dstRe, dstIm, first, end, eR, eI, gR, gI);
    return;
  }
  // The factors as MulQ15x16 takes them: their low 16 bits, sign-extended.
  const V er = Set1((int16_t)eR), ei = Set1((int16_t)eI), gr = Set1((int16_t)gR), gi = Set1((int16_t)gI);
  V outRe[kBlocks], outIm[kBlocks];
  const int32_t blocks = (n + 7) / 8;
  for (int32_t k = 0; k < blocks; ++k) {
    const int32_t c = first + 8 * k;
    const V mask = Lanes(n - 8 * k);
    const V r0 = LoadPart(srcRe + c, mask), r1 = LoadPart(srcRe + c - 1, mask), r2 = LoadPart(srcRe + c - 2, mask);
    const V i0 = LoadPart(srcIm + c, mask), i1 = LoadPart(srcIm + c - 1, mask), i2 = LoadPart(srcIm + c - 2, mask);
    const V sr = VSub(VAdd(VSub(VMulQ15x16(r1, er), VMulQ15x16(i1, ei)), VMulQ15x16(r2, gr)), VMulQ15x16(i2, gi));
    const V si = VAdd(VAdd(VAdd(VMulQ15x16(i1, er), VMulQ15x16(r1, ei)), VMulQ15x16(i2, gr)), VMulQ15x16(r2, gi));
    outRe[k] = VAdd(r0, _mm256_slli_epi32(sr, 3));
    outIm[k] = VAdd(i0, _mm256_slli_epi32(si, 3));
  }
  for (int32_t k = 0; k < blocks; ++k) {
    const int32_t c = first + 8 * k;
    const V mask = Lanes(n - 8 * k);
    _mm256_maskstore_epi32(dstRe + c, mask, outRe[k]);
    _mm256_maskstore_epi32(dstIm + c, mask, outIm[k]);
  }
}

void SbrHfFilterRealAvx2(const int32_t* src, int32_t* dst, int32_t first, int32_t end, int32_t e, int32_t g) {
  const int32_t n = end - first;
  if (n <= 0) return;
  if (n > kBlocks * 8) {
    SbrHfFilterReal(src, dst, first, end, e, g);
    return;
  }
  const V ev = Set1((int16_t)e), gv = Set1((int16_t)g);
  V out[kBlocks];
  const int32_t blocks = (n + 7) / 8;
  for (int32_t k = 0; k < blocks; ++k) {
    const int32_t c = first + 8 * k;
    const V mask = Lanes(n - 8 * k);
    const V x0 = LoadPart(src + c, mask), x1 = LoadPart(src + c - 1, mask), x2 = LoadPart(src + c - 2, mask);
    out[k] = VAdd(VAdd(x0, _mm256_slli_epi32(VMulQ15x16(x2, gv), 3)), _mm256_slli_epi32(VMulQ15x16(x1, ev), 3));
  }
  for (int32_t k = 0; k < blocks; ++k) _mm256_maskstore_epi32(dst + 8 * k + first, Lanes(n - 8 * k), out[k]);
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
