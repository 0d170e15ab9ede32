// AVX2 variants of the generation's row kernels (sbr_kernels.h,
// sbr_hfgen_internal.h): eight columns at a time, one column per lane, the
// taps x[-1] and x[-2] read at the columns one and two before. Every block of
// the row is computed before any is stored (the source row may be the
// destination), with the products and wrapping sums of the scalar rows.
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
KV_AVX2_INLINE V Lanes(int32_t left) { return _mm256_cmpgt_epi32(Set1(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }

// Eight words from p, those of lanes outside mask read as 0.
KV_AVX2_INLINE V LoadPart(const int32_t* p, V mask) { return _mm256_maskload_epi32(p, mask); }

}  // namespace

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
