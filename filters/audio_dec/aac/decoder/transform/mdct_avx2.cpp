// AVX2 variants of the FFT and the inverse MDCT (see mdct.h and
// transform_kernels.h).
//
// They compute the very same products and sums as the scalar kernels of
// mdct.cpp, eight butterflies or rotations at a time: a lane runs the scalar
// steps one for one (MulQ31 included), so only the order in which independent
// points are visited and the memory layout change. They keep the FFT in split
// form (all real parts, then all imaginary parts) and read the twiddles of
// each stage from a table laid out by butterfly index. Calls with other sizes
// or tables than the decoder's go to the scalar kernels.
#include "transform_avx2.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"
#include "mdct.h"
#include "transform_tables.h"

namespace kvaac {

namespace {

using namespace kvaac::avx2;
using kvaac::avx2::VMulQ31;  // joined by the overload below

KV_AVX2_INLINE V VMulQ31(V a, V b) { return VMulQ31(a, Split(b)); }

// Words 0, 2, 4, ... 14 and 1, 3, 5, ... 15 of the 16 words at p.
KV_AVX2_INLINE V EvenWords(const int32_t* p) {
  const __m256 lo = _mm256_castsi256_ps(Load(p)), hi = _mm256_castsi256_ps(Load(p + 8));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8);
}
KV_AVX2_INLINE V OddWords(const int32_t* p) {
  const __m256 lo = _mm256_castsi256_ps(Load(p)), hi = _mm256_castsi256_ps(Load(p + 8));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8);
}
// Words 15, 13, 11, ... 1 of the 16 words at p.
KV_AVX2_INLINE V OddWordsReversed(const int32_t* p) {
  const __m256 lo = _mm256_castsi256_ps(Load(p)), hi = _mm256_castsi256_ps(Load(p + 8));
  const V s = _mm256_castps_si256(_mm256_shuffle_ps(hi, lo, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(5, 4, 1, 0, 7, 6, 3, 2));
}
// Stores (re[i], im[i]) pairs, i = 0..7, to the 16 words at p.
KV_AVX2_INLINE void StoreInterleaved(int32_t* p, V re, V im) {
  const V lo = _mm256_unpacklo_epi32(re, im), hi = _mm256_unpackhi_epi32(re, im);
  Store(p, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(p + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Twiddles of the FFT stages that join halves of d = 8 .. 256 points, by
// butterfly index j = 0 .. d-1 at entry d + j: the cosine h and sine G of the
// angle of k = j (j < d/2) or k = d - j (j > d/2), and h - G. Entries j = 0
// and j = d/2 (twiddles 1 and -j) are unused.
struct FftStageTwiddles {
  int32_t h[512], g[512], hg[512];
};

FftStageTwiddles BuildStageTwiddles(const int32_t* C) {
  FftStageTwiddles t{};
  for (int32_t d = 8; d <= 256; d *= 2) {
    const int32_t step = 256 / d;
    for (int32_t j = 1; j < d; ++j) {
      if (j == d / 2) continue;
      const int32_t k = j < d / 2 ? j : d - j;
      t.h[d + j] = C[step * k];
      t.g[d + j] = C[128 - step * k];
      t.hg[d + j] = (int32_t)((uint32_t)t.h[d + j] - (uint32_t)t.g[d + j]);  // WrapSub
    }
  }
  return t;
}

// FftCosTable is constant-initialised, so this may read it during dynamic initialisation.
const FftStageTwiddles kStageTwiddles = BuildStageTwiddles(FftCosTable);

constexpr int32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Stages 1 to 3 of eight groups at once: re[i], im[i] hold point i of the
// groups, one group per lane; the steps are FftFirstStages'.
KV_AVX2_INLINE void FirstStagesX8(V* re, V* im, const VFactor& K) {
  V qr[8], qi[8];
  for (int h = 0; h < 2; ++h) {
    const int b = 4 * h;
    const V a0r = VAdd(re[b], re[b + 1]), a0i = VAdd(im[b], im[b + 1]);
    const V a1r = VSub(re[b], re[b + 1]), a1i = VSub(im[b], im[b + 1]);
    const V a2r = VAdd(re[b + 2], re[b + 3]), a2i = VAdd(im[b + 2], im[b + 3]);
    const V a3r = VSub(re[b + 2], re[b + 3]), a3i = VSub(im[b + 2], im[b + 3]);
    qr[b] = VAdd(a0r, a2r);
    qi[b] = VAdd(a0i, a2i);
    qr[b + 2] = VSub(a0r, a2r);
    qi[b + 2] = VSub(a0i, a2i);
    qr[b + 1] = VAdd(a1r, a3i);
    qi[b + 1] = VSub(a1i, a3r);
    qr[b + 3] = VSub(a1r, a3i);
    qi[b + 3] = VAdd(a1i, a3r);
  }
  re[0] = VAdd(qr[0], qr[4]);
  im[0] = VAdd(qi[0], qi[4]);
  re[4] = VSub(qr[0], qr[4]);
  im[4] = VSub(qi[0], qi[4]);

  const V m = VMulQ31(qr[5], K), o = VMulQ31(qi[5], K);
  re[1] = VAdd(VAdd(qr[1], m), o);
  im[1] = VSub(VAdd(qi[1], o), m);
  re[5] = VSub(VSub(qr[1], m), o);
  im[5] = VSub(VAdd(qi[1], m), o);

  re[2] = VAdd(qr[2], qi[6]);
  im[2] = VSub(qi[2], qr[6]);
  re[6] = VSub(qr[2], qi[6]);
  im[6] = VAdd(qi[2], qr[6]);

  const V w = VMulQ31(qr[7], K), A = VMulQ31(qi[7], K);
  re[3] = VSub(VAdd(qr[3], A), w);
  im[3] = VSub(VSub(qi[3], A), w);
  re[7] = VSub(VAdd(qr[3], w), A);
  im[7] = VAdd(VAdd(qi[3], A), w);
}

// Stages 1 to 3 of an n-point split FFT whose input point p is source point
// reverse(p) (n = 2^b, b-bit reversal): the eight groups of a pass are those
// whose (b-3)-bit reversed numbers are 8q .. 8q+7, so that point i of all of
// them is one contiguous row of the source.
void FirstStagesFromNatural(const int32_t* srcRe, const int32_t* srcIm, int32_t* re, int32_t* im, int32_t n) {
  const VFactor K = Split(_mm256_set1_epi32(FftCosTable[64]));
  const int32_t n8 = n / 8;
  const int32_t shift = n == 512 ? 2 : n == 128 ? 4 : 5;  // 8 - (b - 3)
  for (int32_t q = 0; q < n / 64; ++q) {
    V vr[8], vi[8];
    for (int i = 0; i < 8; ++i) {
      vr[i] = Load(srcRe + kReverse3[i] * n8 + 8 * q);
      vi[i] = Load(srcIm + kReverse3[i] * n8 + 8 * q);
    }
    FirstStagesX8(vr, vi, K);
    Transpose8(vr);
    Transpose8(vi);
    for (int L = 0; L < 8; ++L) {
      const int32_t g = BitReverseTable[(8 * q + L) << shift];
      Store(re + 8 * g, vr[L]);
      Store(im + 8 * g, vi[L]);
    }
  }
}

// Stages 1 to 3 in place on an n-point split FFT already in bit-reversed order.
void FirstStagesInPlace(int32_t* re, int32_t* im, int32_t n) {
  const VFactor K = Split(_mm256_set1_epi32(FftCosTable[64]));
  for (int32_t q = 0; q < n / 64; ++q) {
    V vr[8], vi[8];
    for (int L = 0; L < 8; ++L) {
      vr[L] = Load(re + 64 * q + 8 * L);
      vi[L] = Load(im + 64 * q + 8 * L);
    }
    Transpose8(vr);
    Transpose8(vi);
    FirstStagesX8(vr, vi, K);
    Transpose8(vr);
    Transpose8(vi);
    for (int L = 0; L < 8; ++L) {
      Store(re + 64 * q + 8 * L, vr[L]);
      Store(im + 64 * q + 8 * L, vi[L]);
    }
  }
}

// The stage joining halves of d = 8 points: one vector per group holds
// butterflies j = 0..7, kinds mixed. With sigma = +1 for k = j (j = 1..3) and
// -1 for k = d - j (j = 5..7), both butterfly forms of FftRadix2 read
// re = p2 + sigma p1, t = p3 - p1 + sigma p2 with p3 taken of yr + sigma yi;
// j = 0 and j = 4 take their twiddle-free results.
void Stage8(const int32_t* inRe, const int32_t* inIm, int32_t* outRe, int32_t* outIm, int32_t n) {
  const VFactor H = Split(Load(kStageTwiddles.h + 8)), G = Split(Load(kStageTwiddles.g + 8));
  const VFactor HG = Split(Load(kStageTwiddles.hg + 8));
  const V sigma = _mm256_setr_epi32(0, 0, 0, 0, 0, -1, -1, -1);
  for (int32_t g = 0; g < n; g += 16) {
    const V xr = Load(inRe + g), xi = Load(inIm + g), yr = Load(inRe + g + 8), yi = Load(inIm + g + 8);
    const V p1 = VMulQ31(yr, H), p2 = VMulQ31(yi, G);
    const V p3 = VMulQ31(VAdd(yr, VNegWhere(yi, sigma)), HG);
    V re = VAdd(p2, VNegWhere(p1, sigma));
    V t = VAdd(VSub(p3, p1), VNegWhere(p2, sigma));
    re = _mm256_blend_epi32(re, yr, 0x01);
    t = _mm256_blend_epi32(t, yi, 0x01);
    re = _mm256_blend_epi32(re, yi, 0x10);
    t = _mm256_blend_epi32(t, VSub(_mm256_setzero_si256(), yr), 0x10);
    Store(outRe + g, VAdd(xr, re));
    Store(outIm + g, VAdd(xi, t));
    Store(outRe + g + 8, VSub(xr, re));
    Store(outIm + g + 8, VSub(xi, t));
  }
}

// Butterflies j0 .. j0+7 of every group of a stage joining halves of d >= 16
// points. kFirstKind: k = j (j < d/2), else k = d - j; kEdge: lane 0 is j = 0
// (first kind) or j = d/2 (second kind), whose twiddle is 1 or -j.
template <bool kFirstKind, bool kEdge>
KV_AVX2_INLINE void StageColumn(const int32_t* inRe, const int32_t* inIm, int32_t* outRe, int32_t* outIm, int32_t n,
                                int32_t d, int32_t j0) {
  const VFactor H = Split(Load(kStageTwiddles.h + d + j0)), G = Split(Load(kStageTwiddles.g + d + j0));
  const VFactor HG = Split(Load(kStageTwiddles.hg + d + j0));
  for (int32_t g = j0; g < n; g += 2 * d) {
    const V xr = Load(inRe + g), xi = Load(inIm + g), yr = Load(inRe + g + d), yi = Load(inIm + g + d);
    const V l = VMulQ31(yr, H), m = VMulQ31(yi, G);
    V re, t;
    if constexpr (kFirstKind) {
      t = VSub(VAdd(VMulQ31(VAdd(yi, yr), HG), m), l);
      re = VAdd(l, m);
      if constexpr (kEdge) {
        re = _mm256_blend_epi32(re, yr, 0x01);
        t = _mm256_blend_epi32(t, yi, 0x01);
      }
    } else {
      t = VSub(VMulQ31(VSub(yr, yi), HG), VAdd(m, l));
      re = VSub(m, l);
      if constexpr (kEdge) {
        re = _mm256_blend_epi32(re, yi, 0x01);
        t = _mm256_blend_epi32(t, VSub(_mm256_setzero_si256(), yr), 0x01);
      }
    }
    Store(outRe + g, VAdd(xr, re));
    Store(outIm + g, VAdd(xi, t));
    Store(outRe + g + d, VSub(xr, re));
    Store(outIm + g + d, VSub(xi, t));
  }
}

void Stage(const int32_t* inRe, const int32_t* inIm, int32_t* outRe, int32_t* outIm, int32_t n, int32_t d) {
  if (d == 8) {
    Stage8(inRe, inIm, outRe, outIm, n);
    return;
  }
  const int32_t half = d / 2;
  StageColumn<true, true>(inRe, inIm, outRe, outIm, n, d, 0);
  for (int32_t j0 = 8; j0 < half; j0 += 8) StageColumn<true, false>(inRe, inIm, outRe, outIm, n, d, j0);
  StageColumn<false, true>(inRe, inIm, outRe, outIm, n, d, half);
  for (int32_t j0 = half + 8; j0 < d; j0 += 8) StageColumn<false, false>(inRe, inIm, outRe, outIm, n, d, j0);
}

void FftSplit(int32_t* data, int32_t n) {
  alignas(32) int32_t re[512], im[512];
  for (int32_t i = 0; i < n; i += 8) {
    Store(re + i, EvenWords(data + 2 * i));
    Store(im + i, OddWords(data + 2 * i));
  }
  FirstStagesInPlace(re, im, n);
  for (int32_t d = 8; d < n; d *= 2) Stage(re, im, re, im, n, d);
  for (int32_t i = 0; i < n; i += 8) StoreInterleaved(data + 2 * i, Load(re + i), Load(im + i));
}

// Imdct with the FFT in split form: pre-rotation in natural order into work,
// stages 1-3 (taking the bit reversal along) into coefs, the middle stages in
// place, the last stage back into work, post-rotation into coefs.
void ImdctSplit(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables) {
  const int32_t M = N / 2;
  const int32_t* Cr = tables->rotCos;
  const int32_t* Sr = tables->rotSin;
  int32_t* preRe = work;
  int32_t* preIm = work + M;

  // 1. Pre-rotation, k = k0 .. k0+7: a = coefs[2k], b = coefs[N - 1 - 2k].
  for (int32_t k0 = 0; k0 < M; k0 += 8) {
    const V a = EvenWords(coefs + 2 * k0);
    const V b = OddWordsReversed(coefs + N - 2 * k0 - 16);
    const V c = Load(Cr + k0), s = Load(Sr + k0);
    const V e = VMulQ31(b, c);
    const V f = VMulQ31(a, s);
    const V g = VMulQ31(VSub(a, b), VSub(c, s));
    Store(preRe + k0, VSub(e, f));
    Store(preIm + k0, VAdd(VAdd(e, f), g));
  }

  // 2. FFT.
  int32_t* re = coefs;
  int32_t* im = coefs + M;
  FirstStagesFromNatural(preRe, preIm, re, im, M);
  for (int32_t d = 8; d < M / 2; d *= 2) Stage(re, im, re, im, M, d);
  int32_t* outRe = work;
  int32_t* outIm = work + M;
  Stage(re, im, outRe, outIm, M, M / 2);

  // 3. Post-rotation of FFT point (M - k) mod M into coefs[2k], coefs[2k + 1].
  for (int32_t k0 = 0; k0 < M; k0 += 8) {
    V vr, vi;
    if (k0 == 0) {
      const V order = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
      vr = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(Load(outRe + M - 8), order), _mm256_set1_epi32(outRe[0]), 1);
      vi = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(Load(outIm + M - 8), order), _mm256_set1_epi32(outIm[0]), 1);
    } else {
      vr = VReverse(Load(outRe + M - k0 - 7));
      vi = VReverse(Load(outIm + M - k0 - 7));
    }
    const V c = Load(Cr + k0), s = Load(Sr + k0);
    const V e = VMulQ31(vr, c);
    const V f = VMulQ31(vi, s);
    const V g = VMulQ31(VSub(vi, vr), VSub(c, s));
    StoreInterleaved(coefs + 2 * k0, VSub(e, f), VAdd(VAdd(e, f), g));
  }
}

}  // namespace

void FftRadix2Avx2(int32_t* data, int32_t n, const int32_t* cosTable) {
  // The vector stages read their twiddles from the layout of FftCosTable.
  if (cosTable == FftCosTable && (n == 512 || n == 128 || n == 64)) return FftSplit(data, n);
  FftRadix2(data, n, cosTable);
}

void ImdctAvx2(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables) {
  if (tables->fftCos == FftCosTable && tables->bitReverse == BitReverseTable && (N == 1024 || N == 128))
    return ImdctSplit(coefs, work, N, tables);
  Imdct(coefs, work, N, tables);
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
