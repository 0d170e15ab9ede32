// AVX2 variants of the QMF banks (see qmf.h and transform_kernels.h).
//
// The AVX2 banks compute the very same products and sums as the scalar banks
// of qmf.cpp: every lane runs the scalar steps one for one (MulQ31 and
// MulQ15x16 included), so only the order in which independent values are
// visited and the memory layout change. Wrapping sums of products (the
// windowing) are regrouped freely: they are exact modulo 2^32.
//  - Transforms of the analysis banks, the real synthesis banks and the
//    32-band complex synthesis run eight slots at a time, one slot per lane
//    (the matrix holds consecutive slots in consecutive words of a row).
//  - The 64-band complex synthesis (also called for single slots) runs one
//    slot at a time with its two DCT-IV side by side: the first three FFT
//    stages work on blocks of eight points, one block per lane (four blocks
//    of each transform), then a transpose puts each block in a vector for
//    the last two stages and the post-twiddle.
#include "transform_avx2.h"

#if KVAAC_X86_SIMD

#include <cstring>

#include "fixed_point_avx2.h"
#include "qmf.h"
#include "qmf_tables.h"

namespace kvaac {

namespace {

constexpr int32_t kSlots = 10;  // slots of a circular synthesis or analysis state

constexpr int Log2(int n) { return n <= 1 ? 0 : 1 + Log2(n / 2); }

inline int32_t NextPosition(int32_t pos) { return pos == kSlots - 1 ? 0 : pos + 1; }

template <int N>
const int32_t* Dct4Twiddles() {
  if constexpr (N == 64) return QmfDct4Twiddle64;
  else if constexpr (N == 32) return QmfDct4Twiddle32;
  else if constexpr (N == 16) return QmfDct4Twiddle16;
  else if constexpr (N == 8) return QmfDct4Twiddle8;
  else return QmfDct4Twiddle4;
}

#define KV_AVX2_LAMBDA __attribute__((always_inline))

using namespace kvaac::avx2;
using kvaac::avx2::Split;    // joined by the scalar-factor overloads below
using kvaac::avx2::VMulQ31;

KV_AVX2_INLINE V Load16(const int16_t* p) { return _mm256_loadu_si256((const V*)p); }
KV_AVX2_INLINE void Store16(int16_t* p, V v) { _mm256_storeu_si256((V*)p, v); }
KV_AVX2_INLINE V VNeg(V a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
KV_AVX2_INLINE V VHalf(V a) { return _mm256_srai_epi32(a, 1); }

KV_AVX2_INLINE V VHalfSum(V a, V b) {
  return VAdd(VAdd(VHalf(a), VHalf(b)), _mm256_and_si256(_mm256_or_si256(a, b), Set1(1)));
}
KV_AVX2_INLINE V VHalfDiff(V a, V b) {
  return VAdd(VSub(VHalf(a), VHalf(b)), _mm256_and_si256(_mm256_andnot_si256(b, a), Set1(1)));
}
template <bool kHalve>
KV_AVX2_INLINE V VSum(V a, V b) { return kHalve ? VHalfSum(a, b) : VAdd(a, b); }
template <bool kHalve>
KV_AVX2_INLINE V VDiff(V a, V b) { return kHalve ? VHalfDiff(a, b) : VSub(a, b); }

// (w + 0x8000) >> 16 in each lane.
KV_AVX2_INLINE V VRound16(V w) { return _mm256_srai_epi32(VAdd(w, Set1(0x8000)), 16); }

// Split and VMulQ31 with the factor b in every lane.
KV_AVX2_INLINE VFactor Split(int32_t b) { return Split(Set1(b)); }
KV_AVX2_INLINE V VMulQ31(V a, int32_t b) { return VMulQ31(a, Split(b)); }

// Words of 8 lanes (values in 16-bit range) to 16-bit samples, clamped to
// +-32767, stored at pcm[j * stride].
KV_AVX2_INLINE void StorePcm8(V v, int16_t* pcm, int32_t stride) {
  v = _mm256_max_epi32(_mm256_min_epi32(v, Set1(32767)), Set1(-32767));
  const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  if (stride == 1) {
    _mm_storeu_si128((__m128i*)pcm, p);
  } else {
    alignas(16) int16_t t[8];
    _mm_store_si128((__m128i*)t, p);
    for (int j = 0; j < 8; ++j) pcm[j * stride] = t[j];
  }
}

// QmfBitReverse32 as a compile-time table, so that unrolled loops index
// their registers directly.
struct BitReverseTable5 {
  uint8_t v[32];
  constexpr BitReverseTable5() : v() {
    for (int i = 0; i < 32; ++i)
      for (int b = 0; b < 5; ++b) v[i] = (uint8_t)(v[i] | ((i >> b) & 1) << (4 - b));
  }
};
constexpr BitReverseTable5 kBitReverse5;

// ------------------------------------------------ transforms, one slot per lane
//
// Fft, Dct4, Dct2 and Dct3 above with a vector for every word.

template <int M, bool kHalve, int Size = 2>
KV_AVX2_INLINE void VFft(V* re, V* im) {
  if constexpr (Size <= M) {
    constexpr int kHalf = Size / 2;
    constexpr int kStep = 64 / Size;
    const int32_t* T = QmfFftTwiddle32;
    for (int b = 0; b < M; b += Size) {
      V* xr = re + b;
      V* xi = im + b;
      auto butterfly = [&](int j, V tr, V ti) KV_AVX2_LAMBDA {
        const V ar = xr[j], ai = xi[j];
        xr[j] = VSum<kHalve>(ar, tr);
        xi[j] = VSum<kHalve>(ai, ti);
        xr[j + kHalf] = VDiff<kHalve>(ar, tr);
        xi[j + kHalf] = VDiff<kHalve>(ai, ti);
      };
      auto rotated = [&](int j) KV_AVX2_LAMBDA {
        const VFactor c = Split(T[j * kStep]), s = Split(T[j * kStep + 1]);
        const V hr = xr[j + kHalf], hi = xi[j + kHalf];
        butterfly(j, VAdd(VMulQ31(hr, c), VMulQ31(hi, s)), VSub(VMulQ31(hi, c), VMulQ31(hr, s)));
      };
      butterfly(0, xr[kHalf], xi[kHalf]);
      if constexpr (kHalf >= 2) {
        constexpr int q = kHalf / 2;
        for (int j = 1; j < q; ++j) rotated(j);
        butterfly(q, xi[q + kHalf], VNeg(xr[q + kHalf]));
        for (int j = q + 1; j < kHalf; ++j) rotated(j);
      }
    }
    VFft<M, kHalve, Size * 2>(re, im);
  }
}

template <int N, bool kHalve>
KV_AVX2_INLINE void VDct4(const V* in, V* out) {
  if constexpr (N == 1) {
    out[0] = VMulQ31(in[0], QmfDct4Small[2]);
  } else if constexpr (N == 2) {
    const VFactor c = Split(QmfDct4Small[0]), s = Split(QmfDct4Small[1]);
    const V a = in[0], b = in[1];
    out[0] = VSum<kHalve>(VMulQ31(a, c), VMulQ31(b, s));
    out[1] = VDiff<kHalve>(VMulQ31(a, s), VMulQ31(b, c));
  } else {
    constexpr int M = N / 2;
    const int32_t* T = Dct4Twiddles<N>();
    V re[M], im[M];
    for (int n = 0; n < M; ++n) {
      const V a = in[2 * n], b = in[N - 1 - 2 * n];
      const VFactor c = Split(T[2 * n]), s = Split(T[2 * n + 1]);
      const int r = kBitReverse5.v[n] >> (5 - Log2(M));
      re[r] = VSum<kHalve>(VMulQ31(a, c), VMulQ31(b, s));
      im[r] = VDiff<kHalve>(VMulQ31(b, c), VMulQ31(a, s));
    }
    VFft<M, kHalve>(re, im);
    for (int k = 0; k < M; ++k) {
      const VFactor c = Split(T[2 * k]), s = Split(T[2 * k + 1]);
      out[2 * k] = VAdd(VMulQ31(re[k], c), VMulQ31(im[k], s));
      out[N - 1 - 2 * k] = VSub(VMulQ31(re[k], s), VMulQ31(im[k], c));
    }
  }
}

template <int N>
KV_AVX2_INLINE void VDct2(const V* v, V* out) {
  if constexpr (N == 1) {
    out[0] = v[0];
  } else {
    constexpr int H = N / 2;
    V e[H], o[H];
    for (int k = 0; k < H; ++k) {
      e[k] = VAdd(v[k], v[N - 1 - k]);
      o[k] = VSub(v[k], v[N - 1 - k]);
    }
    VDct2<H>(e, e);
    VDct4<H, false>(o, o);
    for (int s = 0; s < H; ++s) {
      out[2 * s] = e[s];
      out[2 * s + 1] = o[s];
    }
  }
}

template <int N>
KV_AVX2_INLINE void VDct3(const V* z, V* X) {
  if constexpr (N == 1) {
    X[0] = z[0];
  } else {
    constexpr int H = N / 2;
    V e[H], o[H];
    for (int r = 0; r < H; ++r) {
      e[r] = z[2 * r];
      o[r] = z[2 * r + 1];
    }
    VDct3<H>(e, e);
    VDct4<H, true>(o, o);
    for (int k = 0; k < H; ++k) {
      X[k] = VHalfSum(e[k], o[k]);
      X[N - 1 - k] = VHalfDiff(e[k], o[k]);
    }
  }
}

// Out-of-line instances (the recursion stays inline within each).
void VDct4x32Halving(V* x) { VDct4<32, true>(x, x); }
void VDct3x32(V* x) { VDct3<32>(x, x); }
void VDct2x32(V* x) { VDct2<32>(x, x); }
void VDct2x64(V* x) {
  // Dct2<64> with its halves out of line.
  V e[32], o[32];
  for (int k = 0; k < 32; ++k) {
    e[k] = VAdd(x[k], x[63 - k]);
    o[k] = VSub(x[k], x[63 - k]);
  }
  VDct2x32(e);
  VDct4<32, false>(o, o);
  for (int s = 0; s < 32; ++s) {
    x[2 * s] = e[s];
    x[2 * s + 1] = o[s];
  }
}

// ---------------------------------------------------------------- analysis

// AnalysisFold on 8-word rows: the slot's samples into block pos, then
// u[32 h + i] = sum over the blocks b of parity h of MulQ15x16(w[32 b + i], x_b[31 - i]).
KV_AVX2_INLINE void VAnalysisFold(int16_t* state, int32_t pos, const int16_t* pcm, int32_t stride, int32_t* u) {
  int16_t* block = state + 32 * pos;
  if (stride == 1) {
    _mm256_storeu_si256((V*)block, _mm256_loadu_si256((const V*)pcm));
    _mm256_storeu_si256((V*)(block + 16), _mm256_loadu_si256((const V*)(pcm + 16)));
  } else if (stride == 2) {
    // Every other sample of pcm[0..62], read by eight-sample loads that stay
    // within those 63 (the last one starts at 55 and takes its odd samples).
    const __m128i even = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i odd = _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    auto part = [&](int offset, const __m128i& mask) KV_AVX2_LAMBDA {
      return _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(pcm + offset)), mask);
    };
    for (int q = 0; q < 3; ++q)
      _mm_storeu_si128((__m128i*)(block + 8 * q), _mm_unpacklo_epi64(part(16 * q, even), part(16 * q + 8, even)));
    _mm_storeu_si128((__m128i*)(block + 24), _mm_unpacklo_epi64(part(48, even), part(55, odd)));
  } else {
    for (int n = 0; n < 32; ++n) block[n] = pcm[n * stride];
  }
  V acc[8];
  for (int i = 0; i < 8; ++i) acc[i] = _mm256_setzero_si256();
  int32_t p = pos;
  for (int b = 0; b < kSlots; ++b) {
    const int16_t* x = state + 32 * p;
    const int32_t* w = QmfAnalysisWindow + 32 * b;
    V* a = acc + 4 * (b & 1);
    for (int c = 0; c < 4; ++c) {
      // Lanes i = 8c..8c+7 take x[31 - i]: samples 24 - 8c..31 - 8c reversed.
      const V xs = VReverse(_mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)(x + 24 - 8 * c))));
      a[c] = VAdd(a[c], VMulQ15x16(Load(w + 8 * c), xs));
    }
    p = p == 0 ? kSlots - 1 : p - 1;
  }
  for (int i = 0; i < 8; ++i) Store(u + 8 * i, acc[i]);
}

// Folds eight slots from pos on into u[n] (lane s: slot s), n = 0..63.
KV_AVX2_INLINE void VAnalysisFold8(int16_t* state, int32_t* pos, const int16_t* pcm, int32_t stride, V* u) {
  alignas(32) int32_t rows[8][64];
  for (int s = 0; s < 8; ++s) {
    VAnalysisFold(state, *pos, pcm + 32 * s * stride, stride, rows[s]);
    *pos = NextPosition(*pos);
  }
  for (int g = 0; g < 8; ++g) {
    V* t = u + 8 * g;
    for (int s = 0; s < 8; ++s) t[s] = Load(rows[s] + 8 * g);
    Transpose8(t);
  }
}

}  // namespace

void QmfAnalysisRealAvx2(int16_t* state, uint8_t* position, const int16_t* pcm, int32_t pcmStride, int32_t* re) {
  int32_t pos = *position % kSlots;
  for (int32_t l0 = 0; l0 < 32; l0 += 8) {
    V u[64], z[32];
    VAnalysisFold8(state, &pos, pcm + 32 * l0 * pcmStride, pcmStride, u);
    z[0] = VHalf(u[48]);
    for (int q = 1; q < 16; ++q) z[q] = VAdd(VHalf(u[48 + q]), VHalf(u[48 - q]));
    for (int q = 16; q < 32; ++q) z[q] = VSub(VHalf(u[48 - q]), VHalf(u[q - 16]));
    VDct3x32(z);
    for (int k = 0; k < 32; ++k) Store(re + k * kQmfColumns + 8 + l0, z[k]);
  }
  *position = (uint8_t)pos;
}

void QmfAnalysisComplexAvx2(int16_t* state, uint8_t* position, const int16_t* pcm, int32_t pcmStride, int32_t* re,
                            int32_t* im) {
  int32_t pos = *position % kSlots;
  for (int32_t l0 = 0; l0 < 32; l0 += 8) {
    V u[64], c[32], s[32];
    VAnalysisFold8(state, &pos, pcm + 32 * l0 * pcmStride, pcmStride, u);
    c[0] = VAdd(VHalf(u[1]), VHalf(u[0]));
    s[31] = VSub(VHalf(u[1]), VHalf(u[0]));
    for (int m = 1; m < 32; ++m) {
      c[m] = VSub(VHalf(u[m + 1]), VHalf(u[64 - m]));
      s[31 - m] = VAdd(VHalf(u[m + 1]), VHalf(u[64 - m]));
    }
    VDct4x32Halving(c);
    VDct4x32Halving(s);
    for (int k = 0; k < 32; k += 2) {
      const V c0 = Set1(QmfRotation64[k]), s0 = Set1(QmfRotation64[63 - k]);
      const V c1 = Set1(QmfRotation64[k + 1]), s1 = Set1(QmfRotation64[62 - k]);
      Store(re + k * kQmfColumns + 8 + l0, VSub(VMulQ15x16(c[k], c0), VMulQ15x16(s[k], s0)));
      Store(im + k * kQmfColumns + 8 + l0, VAdd(VMulQ15x16(c[k], s0), VMulQ15x16(s[k], c0)));
      Store(re + (k + 1) * kQmfColumns + 8 + l0, VAdd(VMulQ15x16(c[k + 1], c1), VMulQ15x16(s[k + 1], s1)));
      Store(im + (k + 1) * kQmfColumns + 8 + l0, VSub(VMulQ15x16(c[k + 1], s1), VMulQ15x16(s[k + 1], c1)));
    }
  }
  *position = (uint8_t)pos;
}

// ---------------------------------------------------------------- complex synthesis

namespace {

// A complex bank's output from its sum of products: doubled, rounded by 2^15, clamped.
KV_AVX2_INLINE V WindowedSample(V acc) {
  const V r = _mm256_srai_epi32(VAdd(_mm256_slli_epi32(acc, 1), Set1(0x4000)), 15);
  return _mm256_max_epi32(_mm256_min_epi32(r, Set1(32767)), Set1(-32767));
}

// WindowComplex<B>: pairs of ages (m, m + 1) interleaved, so that one
// multiply-add of 16-bit pairs sums two taps; the doubling of the products
// moves after the (wrapping) sum.
template <int B>
KV_AVX2_INLINE void VWindowComplex(const int16_t* state, int32_t pos, const int16_t* taps, int16_t* pcm,
                                   int32_t stride) {
  const int16_t* rows[kSlots];
  int32_t p = pos;
  for (int m = 0; m < kSlots; ++m) {
    rows[m] = state + 2 * B * p + B * (m & 1);
    p = p == 0 ? kSlots - 1 : p - 1;
  }
  for (int c = 0; c < B; c += 16) {
    V lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int m = 0; m < kSlots; m += 2) {
      const V a = Load16(rows[m] + c), b = Load16(rows[m + 1] + c);
      const V ta = Load16(taps + B * m + c), tb = Load16(taps + B * (m + 1) + c);
      lo = VAdd(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), _mm256_unpacklo_epi16(ta, tb)));
      hi = VAdd(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), _mm256_unpackhi_epi16(ta, tb)));
    }
    // lo holds outputs c + 0..3 and c + 8..11, hi c + 4..7 and c + 12..15.
    const V samples = _mm256_packs_epi32(WindowedSample(lo), WindowedSample(hi));  // outputs c..c + 15 in order
    if (stride == 1) {
      Store16(pcm + c, samples);
    } else {
      alignas(32) int16_t t[16];
      Store16(t, samples);
      for (int j = 0; j < 16; ++j) pcm[(c + j) * stride] = t[j];
    }
  }
}

// Both DCT-IV of one 64-band slot from 64 contiguous real and imaginary band
// values (each shifted left by shift), and the slot's 128 state values w.
void VSlotTransform64(int16_t* w, const int32_t* re, const int32_t* im, int32_t shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  // Pre-twiddle of points n = 4m + i of the DCT of the real parts c[k] = re[k]
  // (lanes i) and of the imaginary parts s[63 - k] = im[k] (lanes 4 + i): with
  // a = in[2n] and b = in[63 - 2n]. Point n lands at FFT position
  // 8 r2(i) + r3(m) (r2, r3: 2- and 3-bit reversals): block r2(i), element r3(m).
  V xr[8], xi[8];
  const V idxA = _mm256_setr_epi32(0, 2, 4, 6, 7, 5, 3, 1), idxB = _mm256_setr_epi32(7, 5, 3, 1, 0, 2, 4, 6);
  for (int m = 0; m < 8; ++m) {
    const V X = _mm256_sll_epi32(Load(re + 8 * m), count), Y = _mm256_sll_epi32(Load(im + 8 * m), count);
    const V Xr = _mm256_sll_epi32(Load(re + 56 - 8 * m), count), Yr = _mm256_sll_epi32(Load(im + 56 - 8 * m), count);
    // c[8m + 2i] = X[2i], s[8m + 2i] = Yr[7 - 2i]; c[63 - 8m - 2i] = Xr[7 - 2i], s[63 - 8m - 2i] = Y[2i].
    const V a = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(X, Yr, 0xAA), idxA);
    const V b = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(Y, Xr, 0xAA), idxB);
    const VFactor c = Split(_mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(QmfDct4Cos64 + 4 * m))));
    const VFactor s = Split(_mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(QmfDct4Sin64 + 4 * m))));
    const int e = kBitReverse5.v[m] >> 2;  // 3-bit reversal
    xr[e] = VAdd(VMulQ31(a, c), VMulQ31(b, s));
    xi[e] = VSub(VMulQ31(b, c), VMulQ31(a, s));
  }
  // FFT stages of 2, 4 and 8 points within every block (one block per lane).
  auto butterfly = [&](int j, int h, V tr, V ti) KV_AVX2_LAMBDA {
    const V ar = xr[j], ai = xi[j];
    xr[j] = VAdd(ar, tr);
    xi[j] = VAdd(ai, ti);
    xr[h] = VSub(ar, tr);
    xi[h] = VSub(ai, ti);
  };
  for (int j = 0; j < 8; j += 2) butterfly(j, j + 1, xr[j + 1], xi[j + 1]);
  for (int g = 0; g < 8; g += 4) {
    butterfly(g, g + 2, xr[g + 2], xi[g + 2]);
    butterfly(g + 1, g + 3, xi[g + 3], VNeg(xr[g + 3]));
  }
  {
    auto rotated = [&](int j, int t) KV_AVX2_LAMBDA {
      const VFactor c = Split(QmfFftTwiddle32[t]), s = Split(QmfFftTwiddle32[t + 1]);
      const V hr = xr[j + 4], hi = xi[j + 4];
      butterfly(j, j + 4, VAdd(VMulQ31(hr, c), VMulQ31(hi, s)), VSub(VMulQ31(hi, c), VMulQ31(hr, s)));
    };
    butterfly(0, 4, xr[4], xi[4]);
    rotated(1, 8);
    butterfly(2, 6, xi[6], VNeg(xr[6]));
    rotated(3, 24);
  }
  // Vector L now holds block r2(L & 3) of transform L >> 2, element by lane.
  Transpose8(xr);
  Transpose8(xi);
  // Stages of 16 and 32 points: lane j of the upper vector meets twiddle j,
  // except the exact ones (1 and -i) that the scalar butterflies take apart.
  auto stage = [&](int lo, int up, const VFactor& c, const VFactor& s, bool minusIAtLane0, bool minusIAtLane4) KV_AVX2_LAMBDA {
    const V hr = xr[up], hi = xi[up];
    V tr = VAdd(VMulQ31(hr, c), VMulQ31(hi, s));
    V ti = VSub(VMulQ31(hi, c), VMulQ31(hr, s));
    if (minusIAtLane0) {
      tr = _mm256_blend_epi32(tr, hi, 0x01);
      ti = _mm256_blend_epi32(ti, VNeg(hr), 0x01);
    } else {
      tr = _mm256_blend_epi32(tr, hr, 0x01);
      ti = _mm256_blend_epi32(ti, hi, 0x01);
    }
    if (minusIAtLane4) {
      tr = _mm256_blend_epi32(tr, hi, 0x10);
      ti = _mm256_blend_epi32(ti, VNeg(hr), 0x10);
    }
    butterfly(lo, up, tr, ti);
  };
  {
    const VFactor c = Split(Load(QmfFftCos16)), s = Split(Load(QmfFftSin16));
    for (int t = 0; t < 8; t += 4) {
      stage(t + 0, t + 2, c, s, false, true);  // blocks 0 and 1
      stage(t + 1, t + 3, c, s, false, true);  // blocks 2 and 3
    }
  }
  {
    const VFactor c0 = Split(Load(QmfFftCos32)), s0 = Split(Load(QmfFftSin32));
    const VFactor c1 = Split(Load(QmfFftCos32 + 8)), s1 = Split(Load(QmfFftSin32 + 8));
    for (int t = 0; t < 8; t += 4) {
      stage(t + 0, t + 1, c0, s0, false, false);  // blocks 0 and 2: twiddles 0..7
      stage(t + 2, t + 3, c1, s1, true, false);   // blocks 1 and 3: twiddles 8..15
    }
  }
  // Post-twiddle of block a (points k = 8a + lane): E = out[2k], O = out[63 - 2k].
  V ce[4], co[4], se[4], so[4];
  for (int a = 0; a < 4; ++a) {
    const VFactor c = Split(Load(QmfDct4Cos64 + 8 * a)), s = Split(Load(QmfDct4Sin64 + 8 * a));
    const int L = kBitReverse5.v[a] >> 3;  // 2-bit reversal
    ce[a] = VAdd(VMulQ31(xr[L], c), VMulQ31(xi[L], s));
    co[a] = VSub(VMulQ31(xr[L], s), VMulQ31(xi[L], c));
    se[a] = VAdd(VMulQ31(xr[4 + L], c), VMulQ31(xi[4 + L], s));
    so[a] = VSub(VMulQ31(xr[4 + L], s), VMulQ31(xi[4 + L], c));
  }
  // w[2k] = S[2k] - C[2k], w[2k + 1] = -(S + C)[2k + 1] with 2k + 1 = 63 - 2(31 - k),
  // w[64 + 2k] = (C - S)[63 - 2k], w[65 + 2k] = (C + S)[62 - 2k] = (C + S)[2(31 - k)].
  for (int a = 0; a < 4; ++a) {
    const V even0 = VRound16(VSub(se[a], ce[a]));
    const V odd0 = VReverse(VRound16(VNeg(VAdd(so[3 - a], co[3 - a]))));
    const V even1 = VRound16(VSub(co[a], so[a]));
    const V odd1 = VReverse(VRound16(VAdd(ce[3 - a], se[3 - a])));
    Store16(w + 16 * a, _mm256_blend_epi16(even0, _mm256_slli_epi32(odd0, 16), 0xAA));
    Store16(w + 64 + 16 * a, _mm256_blend_epi16(even1, _mm256_slli_epi32(odd1, 16), 0xAA));
  }
}

// Slots [l0, l0 + 8) of band values at re[k * rowStride + l] as eight
// contiguous 64-word rows.
KV_AVX2_INLINE void GatherSlots8(const int32_t* re, int32_t rowStride, int32_t (*rows)[64]) {
  for (int g = 0; g < 8; ++g) {
    V t[8];
    for (int k = 0; k < 8; ++k) t[k] = Load(re + (8 * g + k) * rowStride);
    Transpose8(t);
    for (int s = 0; s < 8; ++s) Store(rows[s] + 8 * g, t[s]);
  }
}

// The 32-band bank's transforms of eight slots (lane s: band values at
// re[k * rowStride + s]), each slot's 64 state values to rows[s].
void VSlotTransform32x8(const int32_t* re, const int32_t* im, int32_t rowStride, int32_t shift,
                                int16_t (*rows)[64]) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  V a[32], b[32];
  for (int k = 0; k < 32; ++k) {
    const V xr = _mm256_sll_epi32(Load(re + k * rowStride), count);
    const V xi = _mm256_sll_epi32(Load(im + k * rowStride), count);
    const V cs = Set1(QmfRotation64[k]), sn = Set1(QmfRotation64[63 - k]);
    a[k] = VSub(VMulQ15x16(xr, cs), VMulQ15x16(xi, sn));
    const V y = VAdd(VMulQ15x16(xr, sn), VMulQ15x16(xi, cs));
    b[k] = (k & 1) == 0 ? y : VNeg(y);
  }
  VDct2x32(a);
  VDct2x32(b);
  V w[64];
  w[0] = VRound16(VNeg(a[0]));
  for (int t = 1; t < 32; ++t) w[t] = VRound16(VSub(b[32 - t], a[t]));
  w[32] = VRound16(b[0]);
  for (int t = 33; t < 64; ++t) w[t] = VRound16(VAdd(a[64 - t], b[t - 32]));
  for (int g = 0; g < 64; g += 16) {
    Transpose8(w + g);
    Transpose8(w + g + 8);
    for (int s = 0; s < 8; ++s) {
      // Values g..g+7 and g+8..g+15 of slot s, in order.
      const V p = _mm256_permute4x64_epi64(_mm256_packs_epi32(w[g + s], w[g + 8 + s]), 0xD8);
      Store16(rows[s] + g, p);
    }
  }
}

}  // namespace

void QmfSynthesisComplexAvx2(uint8_t* state, uint8_t* pos, int32_t* reIn, int32_t* imIn, int32_t rowStride,
                             int32_t slots, int32_t bands, int32_t shift, int32_t limit, int32_t* reBase,
                             int32_t* imBase, int16_t* pcm, int32_t channels) {
  const int32_t B = bands == 64 ? 64 : 32;
  const int32_t* re = reIn;
  const int32_t* im = imIn;
  if (limit < B) {
    // The band-limit copies of every slot first, in slot order: a slot's copy
    // writes only its own base column, which only its own transform reads.
    int32_t* limRe = reBase != nullptr ? reBase : reIn;
    int32_t* limIm = imBase != nullptr ? imBase : imIn;
    for (int32_t l = 0; l < slots; ++l) {
      for (int32_t k = 0; k < limit; ++k) {
        limRe[k * rowStride + l] = reIn[k * rowStride + l];
        limIm[k * rowStride + l] = imIn[k * rowStride + l];
      }
      for (int32_t k = limit < 0 ? 0 : limit; k < B; ++k) {
        limRe[k * rowStride + l] = 0;
        limIm[k * rowStride + l] = 0;
      }
    }
    re = limRe;
    im = limIm;
  }
  int16_t* s16 = reinterpret_cast<int16_t*>(state);
  int32_t p = *pos % kSlots;
  int32_t l = 0;
  if (B == 64) {
    alignas(32) int32_t rowsRe[8][64], rowsIm[8][64];
    for (; l < slots; ++l) {
      const int32_t* r;
      const int32_t* i;
      if (rowStride == 1) {
        r = re + l;
        i = im + l;
      } else {
        const int32_t s = l & 7;
        if (s == 0) {
          if (slots - l >= 8) {
            GatherSlots8(re + l, rowStride, rowsRe);
            GatherSlots8(im + l, rowStride, rowsIm);
          } else {
            for (int32_t t = 0; t < slots - l; ++t)
              for (int k = 0; k < 64; ++k) {
                rowsRe[t][k] = re[k * rowStride + l + t];
                rowsIm[t][k] = im[k * rowStride + l + t];
              }
          }
        }
        r = rowsRe[s];
        i = rowsIm[s];
      }
      VSlotTransform64(s16 + 128 * p, r, i, shift);
      VWindowComplex<64>(s16, p, QmfSynthesisWindowComplex64, pcm + 64 * l * channels, channels);
      p = NextPosition(p);
    }
  } else {
    alignas(32) int16_t rows[8][64];
    for (; l + 8 <= slots; l += 8) {
      VSlotTransform32x8(re + l, im + l, rowStride, shift, rows);
      for (int s = 0; s < 8; ++s) {
        std::memcpy(s16 + 64 * p, rows[s], sizeof(rows[s]));
        VWindowComplex<32>(s16, p, QmfSynthesisWindowComplex32, pcm + 32 * (l + s) * channels, channels);
        p = NextPosition(p);
      }
    }
    if (l < slots) {
      // The slots after the last batch of eight through the scalar bank (the
      // band limit is applied already).
      *pos = (uint8_t)p;
      QmfSynthesisComplex(state, pos, const_cast<int32_t*>(re) + l, const_cast<int32_t*>(im) + l, rowStride,
                          slots - l, 32, shift, 32, nullptr, nullptr, pcm + 32 * l * channels, channels);
      return;
    }
  }
  *pos = (uint8_t)p;
}

// ---------------------------------------------------------------- real synthesis

namespace {

// One output of the real banks for eight slots: the Q31 products of the ten
// ages' transform values (age m at column offset -m, even ages from ce, odd
// ones from co) and their taps (tap of age m at taps[B m]), rounded by 2^14.
KV_AVX2_INLINE V VRealOutput(const int32_t* ce, const int32_t* co, const int32_t* taps, int B) {
  V even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  for (int m = 0; m < kSlots; m += 2) {
    even = VAdd(even, VMulQ31(Load(ce - m), taps[B * m]));
    odd = VAdd(odd, VMulQ31(Load(co - m - 1), taps[B * (m + 1)]));
  }
  return _mm256_srai_epi32(VAdd(VAdd(even, odd), Set1(8192)), 14);
}

// Eight slots at a time, one per lane: the transforms D of the frame's slots
// and of the nine before it as columns of cols[k][9 + l] (slot l), so that the
// windowing of eight slots reads eight consecutive words for every age.
template <int B>
KV_AVX2_INLINE void VSynthesisReal(uint8_t* state, const int32_t* re, int16_t* pcm, int32_t channels, uint8_t* pos) {
  constexpr int H = B / 2;
  constexpr int kStride = 48;
  const int32_t* taps = B == 64 ? QmfSynthesisWindowReal64 : QmfSynthesisWindowReal32;
  int32_t* s32 = reinterpret_cast<int32_t*>(state);
  const int32_t p0 = *pos % kSlots;
  alignas(32) int32_t cols[B][kStride];
  // The nine slots before the frame (ages 1..9 of its first slot).
  for (int a = 1; a <= 9; ++a) {
    const int32_t* d = s32 + B * ((p0 + kSlots - a) % kSlots);
    for (int k = 0; k < B; ++k) cols[k][9 - a] = d[k];
  }
  for (int l0 = 0; l0 < 32; l0 += 8) {
    V d[B];
    for (int k = 0; k < B; ++k) d[k] = Load(re + k * kQmfColumns + 2 + l0);
    if constexpr (B == 64) VDct2x64(d);
    else VDct2x32(d);
    for (int k = 0; k < B; ++k) Store(&cols[k][9 + l0], d[k]);
  }
  for (int l0 = 0; l0 < 32; l0 += 8) {
    for (int j0 = 0; j0 < B; j0 += 8) {
      V out[8];
      for (int jj = 0; jj < 8; ++jj) {
        // Even ages read D[H - j] (j < H) or D[j - H], odd ages D[H + j] or D[(B - (j - H)) mod B].
        const int j = j0 + jj;
        const int kEven = j < H ? H - j : j - H;
        const int kOdd = j < H ? H + j : (B - (j - H)) & (B - 1);
        out[jj] = VRealOutput(&cols[kEven][9 + l0], &cols[kOdd][9 + l0], taps + j, B);
      }
      Transpose8(out);
      for (int s = 0; s < 8; ++s) StorePcm8(out[s], pcm + (B * (l0 + s) + j0) * channels, channels);
    }
  }
  // The last ten slots back into the ring, slot l at row (p0 + l) mod 10.
  for (int l = 22; l < 32; ++l) {
    int32_t* d = s32 + B * ((p0 + l) % kSlots);
    for (int k = 0; k < B; ++k) d[k] = cols[k][9 + l];
  }
  *pos = (uint8_t)((p0 + 32) % kSlots);
}

}  // namespace

void QmfSynthesisReal64Avx2(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  VSynthesisReal<64>(state, re, pcm, pcmStride, pos);
}
void QmfSynthesisReal32Avx2(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  VSynthesisReal<32>(state, re, pcm, pcmStride, pos);
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
