// AVX2 variants of the parametric-stereo slot kernels (ps_kernels.h).
//
// They compute the very products and wrapping sums of PsDecorrelateSlot and
// PsMixSlot (ps_mix.cpp), lane by lane; only the order in which independent
// bands are visited changes.
//  - Decorrelation: eight all-pass lanes at a time, real and imaginary parts
//    in separate vectors (the lines are stored by position, then band); each
//    band reads and writes its own line in the scalar order (read A and B,
//    write A, per link; write B2, then read F).
//  - Mixing: every band index K in a lane, with the coefficients of its
//    stereo band picked by permutes; the transient gains stay per band
//    (PsTransientGain).
#include "ps_kernels.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"
#include "ps_internal.h"
#include "ps_tables.h"
#include "ps_types.h"
#include "qmf.h"

namespace kvaac {

namespace {

using namespace kvaac::avx2;

constexpr int32_t kPadded = 72;  // band indices 0..70 and one spare lane

// Coefficients of the all-pass lanes (zero in the idle ones), sign-extended.
struct AllpassCoefs {
  int32_t phase[2][kPsAllpassLanes];    // cos, sin of the fractional delay
  int32_t link[3][5][kPsAllpassLanes];  // per link m: q0..q4
};

AllpassCoefs BuildAllpassCoefs() {
  AllpassCoefs c = {};
  for (int32_t K = 0; K < kPsAllpassBands; ++K) {
    for (int32_t i = 0; i < 2; ++i) c.phase[i][K] = PsPhaseTable[K][i];
    for (int32_t m = 0; m < 3; ++m)
      for (int32_t i = 0; i < 5; ++i) c.link[m][i][K] = PsAllpassTable[K][m][i];
  }
  return c;
}

const AllpassCoefs& Coefs() {
  static const AllpassCoefs kCoefs = BuildAllpassCoefs();
  return kCoefs;
}

// The complex values at p + i * stride (i < 4) as lane pairs (the plain
// delay lines).
KV_AVX2_INLINE V LoadPairs4(const int32_t* p, int32_t stride) {
  const __m128i lo =
      _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p), _mm_loadl_epi64((const __m128i*)(p + stride)));
  const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(p + 2 * stride)),
                                        _mm_loadl_epi64((const __m128i*)(p + 3 * stride)));
  return _mm256_set_m128i(hi, lo);
}

KV_AVX2_INLINE void StorePairs4(int32_t* p, int32_t stride, V v) {
  const __m128i lo = _mm256_castsi256_si128(v);
  _mm_storel_epi64((__m128i*)p, lo);
  _mm_storel_epi64((__m128i*)(p + stride), _mm_unpackhi_epi64(lo, lo));
  const __m128i hi = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64((__m128i*)(p + 2 * stride), hi);
  _mm_storel_epi64((__m128i*)(p + 3 * stride), _mm_unpackhi_epi64(hi, hi));
}

// Eight all-pass lanes from K0: the lines' entries are adjacent by lane, so
// real and imaginary parts go in separate vectors. The last group's idle
// lanes see zero coefficients (their samples are the next bands', unused).
KV_AVX2_INLINE void AllpassGroup(PsState* ps, int32_t K0, const int8_t* idx, const int32_t* xRe, const int32_t* xIm,
                                 V* outRe, V* outIm) {
  const AllpassCoefs& C = Coefs();
  int32_t(*line)[kPsAllpassLanes] = ps->allpassLine;
  const V xr = Load(xRe + K0), xi = Load(xIm + K0);
  const V pc = Load(C.phase[0] + K0), sn = Load(C.phase[1] + K0);
  V rRe = VSub(VMulQ15x16(xr, pc), VMulQ15x16(xi, sn));
  V rIm = VAdd(VMulQ15x16(xi, pc), VMulQ15x16(xr, sn));
  for (int32_t m = 0; m < 3; ++m) {
    int32_t* aReP = line[idx[2 * m]] + K0;
    int32_t* aImP = line[idx[2 * m] + 1] + K0;
    const int32_t* bReP = line[idx[2 * m + 1]] + K0;
    const int32_t* bImP = line[idx[2 * m + 1] + 1] + K0;
    const V ar = Load(aReP), ai = Load(aImP), br = Load(bReP), bi = Load(bImP);
    Store(aReP, rRe);
    Store(aImP, rIm);
    const int32_t(*q)[kPsAllpassLanes] = C.link[m];
    const V q0 = Load(q[0] + K0), q1 = Load(q[1] + K0), q2 = Load(q[2] + K0), q3 = Load(q[3] + K0),
            q4 = Load(q[4] + K0);
    const V nRe = VSub(VAdd(VSub(VAdd(VMulQ15x16(rRe, q2), VMulQ15x16(ar, q0)), VMulQ15x16(ai, q1)), VMulQ15x16(br, q3)),
                       VMulQ15x16(bi, q4));
    const V nIm = VAdd(VAdd(VAdd(VAdd(VMulQ15x16(rIm, q2), VMulQ15x16(ai, q0)), VMulQ15x16(ar, q1)), VMulQ15x16(bi, q3)),
                       VMulQ15x16(br, q4));
    rRe = nRe;
    rIm = nIm;
  }
  *outRe = rRe;
  *outIm = rIm;
}

// Four plain delay bands from line entry d (lines kPsDelayLineWords apart):
// the stored values out, the samples in.
KV_AVX2_INLINE void DelayGroup(int32_t* d, const int32_t* xRe, const int32_t* xIm, int32_t* dRe, int32_t* dIm) {
  constexpr int32_t S = kPsDelayLineWords;
  const V old = LoadPairs4(d, S);
  const __m128i re4 = _mm_loadu_si128((const __m128i*)xRe), im4 = _mm_loadu_si128((const __m128i*)xIm);
  StorePairs4(d, S, _mm256_set_m128i(_mm_unpackhi_epi32(re4, im4), _mm_unpacklo_epi32(re4, im4)));
  const __m128i a0 = _mm_shuffle_epi32(_mm256_castsi256_si128(old), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i a1 = _mm_shuffle_epi32(_mm256_extracti128_si256(old, 1), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128((__m128i*)dRe, _mm_unpacklo_epi64(a0, a1));
  _mm_storeu_si128((__m128i*)dIm, _mm_unpackhi_epi64(a0, a1));
}

KV_AVX2_INLINE int32_t ClampLocal(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

KV_AVX2_INLINE void DecorrelateSlot(PsState* ps, const PsMixConfig* c, const int32_t* xRe, const int32_t* xIm,
                                    int32_t* dRe, int32_t* dIm) {
  // All lanes' links first, then the outputs written and the decorrelated
  // values read, in the per-sample order for every line.
  const int8_t* idx = ps->linkIndex;
  static_assert(kPsAllpassLanes == 32, "all-pass lanes by eights");
  V rRe[4], rIm[4];
  for (int32_t g = 0; g < 4; ++g) AllpassGroup(ps, 8 * g, idx, xRe, xIm, rRe + g, rIm + g);
  int32_t(*line)[kPsAllpassLanes] = ps->allpassLine;
  const int32_t pOut = idx[kPsLinkB2], pF = idx[kPsLinkF];
  for (int32_t g = 0; g < 4; ++g) {
    Store(line[pOut] + 8 * g, rRe[g]);
    Store(line[pOut + 1] + 8 * g, rIm[g]);
  }
  // Lanes 30 and 31 land on band indices 30 and 31, which the plain delays
  // then write.
  for (int32_t g = 0; g < 4; ++g) {
    Store(dRe + 8 * g, Load(line[pF] + 8 * g));
    Store(dIm + 8 * g, Load(line[pF + 1] + 8 * g));
  }

  // Plain delays, four bands at a time while they share their position.
  const int32_t shortDelay = ClampLocal(c->shortDelayBand, kPsAllpassBands, kPsBandIndices);
  const int32_t pLong = ps->longDelayIndex;
  int32_t K = kPsAllpassBands;
  while (K < kPsBandIndices) {
    const int32_t p = K < shortDelay ? pLong : 0;
    const int32_t runEnd = K < shortDelay ? shortDelay : kPsBandIndices;
    for (; K + 4 <= runEnd; K += 4)
      DelayGroup(ps->delayLine[K - kPsAllpassBands] + p, xRe + K, xIm + K, dRe + K, dIm + K);
    for (; K < runEnd; ++K) {
      int32_t* d = ps->delayLine[K - kPsAllpassBands] + p;
      dRe[K] = d[0];
      dIm[K] = d[1];
      d[0] = xRe[K];
      d[1] = xIm[K];
    }
  }
}

// Stereo band of each band index K (hybrid bands 0..9, then QMF bands q >= 3
// as K = q + 7), the spare lane 71 in band 19.
struct BandMap {
  int32_t band[kPadded];
};
constexpr int8_t kQmfBandStart[13] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};  // stereo bands 8..19, end
constexpr BandMap MakeBandMap() {
  BandMap m = {};
  constexpr int8_t kOfHybrid[kPsHybridBands] = {1, 0, 0, 1, 2, 3, 4, 5, 6, 7};
  for (int32_t K = 0; K < kPsHybridBands; ++K) m.band[K] = kOfHybrid[K];
  for (int32_t b = 0; b < 12; ++b)
    for (int32_t q = kQmfBandStart[b]; q < kQmfBandStart[b + 1]; ++q) m.band[q + 7] = b + 8;
  m.band[kPadded - 1] = 19;
  return m;
}
constexpr BandMap kBandOf = MakeBandMap();
constexpr int8_t kHybridRow[kPsHybridBands] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2};

// table[band[K]] for the eight K of a vector, table holding 24 words (bands
// 0..19 and padding).
KV_AVX2_INLINE V PickByBand(const int32_t* table, V band) {
  const V p0 = _mm256_permutevar8x32_epi32(Load(table), band);
  const V p1 = _mm256_permutevar8x32_epi32(Load(table + 8), band);
  const V p2 = _mm256_permutevar8x32_epi32(Load(table + 16), band);
  const V m8 = _mm256_cmpgt_epi32(band, Set1(7)), m16 = _mm256_cmpgt_epi32(band, Set1(15));
  return _mm256_blendv_epi8(_mm256_blendv_epi8(p0, p1, m8), p2, m16);
}

inline int32_t Add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// FastNormSigned32 in each lane: the exponent of x ^ (x >> 31) as a float,
// its bits below the top one cleared first so that the conversion cannot
// round up to the next power of two; 31 for 0 and -1.
KV_AVX2_INLINE V VNormSigned(V x) {
  V y = _mm256_xor_si256(x, _mm256_srai_epi32(x, 31));
  y = _mm256_andnot_si256(_mm256_srli_epi32(y, 1), y);
  const V e = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(y)), 23);
  return _mm256_min_epi32(VSub(Set1(157), e), Set1(31));
}

// The 15-bit seed floor(0x1FFF8000 / h) of FastDivQ31 for h in [0x4000,
// 0x7FFF], by a double division (exact: the quotient is at least 2^-15 away
// from the next integer).
KV_AVX2_INLINE V VDivSeed(V h) {
  const __m256d n = _mm256_set1_pd(536838144.0);
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(n, _mm256_cvtepi32_pd(_mm256_castsi256_si128(h))));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_div_pd(n, _mm256_cvtepi32_pd(_mm256_extracti128_si256(h, 1))));
  return _mm256_set_m128i(hi, lo);
}

// PsTransientGain for stereo bands b0..b0+7 (lanes of `valid` only written
// back): their detector states updated, the gains G (Q31) returned.
KV_AVX2_INLINE V TransientGains(PsState* ps, const PsMixConfig* c, int32_t b0, V power, V valid) {
  const V peakPower = _mm256_maskload_epi32(ps->peakPower + b0, valid);
  const V smoothPower0 = _mm256_maskload_epi32(ps->smoothPower + b0, valid);
  const V smoothPeak0 = _mm256_maskload_epi32(ps->smoothPeak + b0, valid);
  const VFactor alpha = Split(Set1(c->alpha));
  const V peak = _mm256_max_epi32(VMulQ31(peakPower, Split(Set1(c->peakDecay))), power);
  const V smoothPower = VAdd(smoothPower0, VMulQ31(VSub(power, smoothPower0), alpha));
  const V smoothPeak = VAdd(smoothPeak0, VMulQ31(VSub(peak, smoothPeak0), alpha));
  const V t = _mm256_slli_epi32(VMulQ31(VSub(smoothPeak, smoothPower), Split(Set1(0x60000000))), 1);
  const V transient =
      _mm256_and_si256(_mm256_cmpgt_epi32(t, smoothPower), _mm256_cmpgt_epi32(t, _mm256_setzero_si256()));
  V g = Set1(0x7FFFFFFF);
  if (!_mm256_testz_si256(transient, transient)) {
    const V nx = VNormSigned(smoothPower), ny = VNormSigned(t);
    const V num = _mm256_blendv_epi8(_mm256_sllv_epi32(smoothPower, VSub(nx, Set1(1))),
                                     _mm256_srai_epi32(smoothPower, 1), _mm256_cmpeq_epi32(nx, _mm256_setzero_si256()));
    // FastDivQ31(num, t << ny): the divisor lies in [2^30, 2^31).
    const V den = _mm256_sllv_epi32(t, ny);
    const V seed = VDivSeed(_mm256_or_si256(_mm256_srai_epi32(den, 16), Set1(0x4000)));
    const V d = VSub(Set1(0x7FFFFFFF), VMulQ15x16(den, seed));
    V q = _mm256_slli_epi32(VMulQ31(num, Split(VMulQ15x16(d, seed))), 2);
    const V shift = VAdd(VSub(ny, nx), Set1(1));
    q = _mm256_blendv_epi8(_mm256_srav_epi32(q, VSub(_mm256_setzero_si256(), shift)), _mm256_sllv_epi32(q, shift),
                           _mm256_cmpgt_epi32(shift, _mm256_setzero_si256()));
    g = _mm256_blendv_epi8(g, q, transient);
  }
  _mm256_maskstore_epi32(ps->peakPower + b0, valid, peak);
  _mm256_maskstore_epi32(ps->smoothPower + b0, valid, smoothPower);
  _mm256_maskstore_epi32(ps->smoothPeak + b0, valid, smoothPeak);
  return g;
}

}  // namespace

void PsDecorrelateSlotAvx2(PsState* ps, const PsMixConfig* c, const int32_t* xRe, const int32_t* xIm, int32_t* dRe,
                           int32_t* dIm) {
  if (c->nrAllpass != kPsAllpassBands) {
    PsDecorrelateSlot(ps, c, xRe, xIm, dRe, dIm);
    return;
  }
  DecorrelateSlot(ps, c, xRe, xIm, dRe, dIm);
}

void PsMixSlotAvx2(PsState* ps, const PsMixConfig* c, int32_t slot, int32_t* qmfMatrix, int32_t* rightColumn,
                   const int32_t* hybrid, const int16_t* delta) {
  int32_t* mRe = qmfMatrix;
  int32_t* mIm = qmfMatrix + kQmfImagOffset;
  int32_t* rcRe = rightColumn;
  int32_t* rcIm = rightColumn + kQmfRows;
  const int32_t* hRe = hybrid + slot;
  const int32_t* hIm = hybrid + kPsHybridBands * kPsSlots + slot;

  alignas(32) int32_t xRe[kPadded], xIm[kPadded], dRe[kPadded], dIm[kPadded];
  for (int32_t hb = 0; hb < kPsHybridBands; ++hb) {
    xRe[hb] = hRe[hb * kPsSlots];
    xIm[hb] = hIm[hb * kPsSlots];
  }
  for (int32_t q = kQmfBandStart[0]; q < kQmfBandStart[12]; ++q) {
    xRe[q + 7] = mRe[q * kQmfColumns + slot + 2];
    xIm[q + 7] = mIm[q * kQmfColumns + slot + 2];
  }
  xRe[kPadded - 1] = xIm[kPadded - 1] = 0;
  PsDecorrelateSlotAvx2(ps, c, xRe, xIm, dRe, dIm);
  dRe[kPadded - 1] = dIm[kPadded - 1] = 0;

  // Coefficients of the slot, then the band powers and transient gains.
  // H += delta (wrapping 16-bit sums), four bands at a time: their sixteen
  // increments regrouped by coefficient.
  alignas(32) int32_t h[4][24];
  static_assert(kPsStereoBands % 4 == 0, "stereo bands by fours");
  const V byCoefficient = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                           11, 4, 5, 12, 13, 6, 7, 14, 15);
  for (int32_t b = 0; b < kPsStereoBands; b += 4) {
    const V d =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_loadu_si256((const V*)(delta + 4 * b)), byCoefficient),
                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i lo = _mm256_castsi256_si128(d), hi = _mm256_extracti128_si256(d, 1);
    const __m128i inc[4] = {lo, _mm_unpackhi_epi64(lo, lo), hi, _mm_unpackhi_epi64(hi, hi)};
    for (int32_t k = 0; k < 4; ++k) {
      const __m128i x = _mm_add_epi16(_mm_loadl_epi64((const __m128i*)(ps->H[k] + b)), inc[k]);
      _mm_storel_epi64((__m128i*)(ps->H[k] + b), x);
      _mm_storeu_si128((__m128i*)(h[k] + b), _mm_cvtepi16_epi32(x));
    }
  }
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t b = kPsStereoBands; b < 24; ++b) h[k][b] = 0;
  alignas(32) int32_t power[kPadded];
  for (int32_t K = 0; K < kPadded; K += 8) Store(power + K, VAdd(VSquareQ31(Load(xRe + K)), VSquareQ31(Load(xIm + K))));
  alignas(32) int32_t bandPower[24] = {};
  bandPower[0] = Add(power[1], power[2]);
  bandPower[1] = Add(power[0], power[3]);
  for (int32_t b = 2; b < 8; ++b) bandPower[b] = power[b + 2];
  for (int32_t b = 8; b < kPsStereoBands; ++b) {
    int32_t sum = 0;
    for (int32_t K = kQmfBandStart[b - 8] + 7; K < kQmfBandStart[b - 7] + 7; ++K) sum = Add(sum, power[K]);
    bandPower[b] = sum;
  }
  for (int32_t b = 0; b < 24; b += 8) {
    const V valid = _mm256_cmpgt_epi32(Set1(kPsStereoBands - b), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const V g = _mm256_srai_epi32(TransientGains(ps, c, b, Load(bandPower + b), valid), 16);
    for (int32_t k = 2; k < 4; ++k) {
      const V x = _mm256_srai_epi32(_mm256_mullo_epi32(Load(h[k] + b), g), 15);
      Store(h[k] + b, _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16));
    }
  }

  // Mixing of every band index.
  alignas(32) int32_t lRe[kPadded], lIm[kPadded], rRe[kPadded], rIm[kPadded];
  for (int32_t K = 0; K < kPadded; K += 8) {
    const V band = Load(kBandOf.band + K);
    const V h0 = PickByBand(h[0], band), h1 = PickByBand(h[1], band);
    const V h2 = PickByBand(h[2], band), h3 = PickByBand(h[3], band);
    const V xr = Load(xRe + K), xi = Load(xIm + K), dr = Load(dRe + K), di = Load(dIm + K);
    Store(lRe + K, _mm256_srai_epi32(VAdd(VMulQ15x16(xr, h0), VMulQ15x16(dr, h2)), 1));
    Store(lIm + K, _mm256_srai_epi32(VAdd(VMulQ15x16(xi, h0), VMulQ15x16(di, h2)), 1));
    Store(rRe + K, _mm256_srai_epi32(VAdd(VMulQ15x16(xr, h1), VMulQ15x16(dr, h3)), 1));
    Store(rIm + K, _mm256_srai_epi32(VAdd(VMulQ15x16(xi, h1), VMulQ15x16(di, h3)), 1));
  }

  // Hybrid synthesis: every hybrid band adds into its QMF row.
  for (int32_t hb = 0; hb < kPsHybridBands; ++hb) {
    const int32_t row = kHybridRow[hb];
    mRe[row * kQmfColumns + slot] = Add(mRe[row * kQmfColumns + slot], lRe[hb]);
    mIm[row * kQmfColumns + slot] = Add(mIm[row * kQmfColumns + slot], lIm[hb]);
    rcRe[row] = Add(rcRe[row], rRe[hb]);
    rcIm[row] = Add(rcIm[row], rIm[hb]);
  }
  // QMF bands 3..63.
  constexpr int32_t q0 = kQmfBandStart[0], q1 = kQmfBandStart[12];
  for (int32_t q = q0; q < q1; ++q) {
    mRe[q * kQmfColumns + slot] = lRe[q + 7];
    mIm[q * kQmfColumns + slot] = lIm[q + 7];
  }
  int32_t q = q0;
  for (; q + 8 <= q1; q += 8) {
    Store(rcRe + q, Load(rRe + q + 7));
    Store(rcIm + q, Load(rIm + q + 7));
  }
  for (; q < q1; ++q) {
    rcRe[q] = rRe[q + 7];
    rcIm[q] = rIm[q + 7];
  }
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
