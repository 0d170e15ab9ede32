// SBR high-frequency generation: second-order LPC of the low-band subbands
// by the covariance method, chirp (bandwidth) factors per noise band,
// aliasing degrees for the real-valued processing, and the patching that
// copies inverse-filtered low subbands into the replicated range.
//
// The covariance runs on 16-bit block-scaled samples so that every product
// fits a 32-bit word; the filter multiplies the 32-bit samples by 16-bit
// coefficients only.
#include "sbr_hfgen.h"

#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "sbr_hfgen_internal.h"

namespace kvaac {


namespace {

constexpr int32_t kLowBandMax = 32;      // coefficient arrays hold 32 low subbands
constexpr int32_t kTopSubband = 64;      // replicated rows stay below the leakage rows
constexpr int32_t kStabilityLimit = 0x40000000;  // 4.0 in Q28
constexpr int32_t kMaxNoiseBands = 5;

// Magnitude of a word as an unsigned value (0x80000000 stays 0x80000000).
inline uint32_t Magnitude(int32_t x) { return x < 0 ? 0u - (uint32_t)x : (uint32_t)x; }

// 16-bit samples of one row: the upper half of x * 2^s. For s > 0 the block
// scale guarantees |x| * 2^s < 2^28, so the saturating shift never
// saturates and a plain shift gives the same bits.
inline void ToSixteenBits(const int32_t* x, int32_t s, int32_t* y) {
  if (s > 0) {
    for (int32_t c = 0; c < kQmfColumns; ++c) y[c] = WrapShl(x[c], s) >> 16;
  } else {
    const int32_t r = -s;
    for (int32_t c = 0; c < kQmfColumns; ++c) y[c] = Shr32(x[c], r) >> 16;
  }
}

// 2ab of two 16-bit values as a Q31 product. Only (-32768)^2 exceeds the
// word; it saturates like the fractional product of a DSP, which also makes
// the sums it enters saturate and the complex block scale retry.
inline int32_t Term(int32_t a, int32_t b) {
  const int32_t p = a * b;
  return AddSat32(p, p);
}

template <bool kComplex>
void Accumulate(const int32_t* yr, const int32_t* yi, SbrCovariance* cov) {
  int32_t p01r = 0, p01i = 0, p02r = 0, p02i = 0, p11 = 0, p12r = 0, p12i = 0, p22 = 0;
  for (int32_t c = 2; c < kQmfColumns; ++c) {
    const int32_t r0 = yr[c], r1 = yr[c - 1], r2 = yr[c - 2];
    p01r = AddSat32(p01r, Term(r0, r1));
    p02r = AddSat32(p02r, Term(r0, r2));
    p11 = AddSat32(p11, Term(r1, r1));
    p12r = AddSat32(p12r, Term(r1, r2));
    p22 = AddSat32(p22, Term(r2, r2));
    if constexpr (kComplex) {
      const int32_t i0 = yi[c], i1 = yi[c - 1], i2 = yi[c - 2];
      p01r = AddSat32(p01r, Term(i0, i1));
      p02r = AddSat32(p02r, Term(i0, i2));
      p11 = AddSat32(p11, Term(i1, i1));
      p12r = AddSat32(p12r, Term(i1, i2));
      p22 = AddSat32(p22, Term(i2, i2));
      // Im(a * conj(b)) = Im a * Re b - Re a * Im b
      p01i = SubSat32(AddSat32(p01i, Term(i0, r1)), Term(r0, i1));
      p02i = SubSat32(AddSat32(p02i, Term(i0, r2)), Term(r0, i2));
      p12i = SubSat32(AddSat32(p12i, Term(i1, r2)), Term(r1, i2));
    }
  }
  cov->phi01Re = p01r;
  cov->phi01Im = p01i;
  cov->phi02Re = p02r;
  cov->phi02Im = p02i;
  cov->phi11 = p11;
  cov->phi12Re = p12r;
  cov->phi12Im = p12i;
  cov->phi22 = p22;
}

inline int32_t Times8(int32_t x) { return FastShlSat32(x, 3); }

inline bool Unstable(int32_t alpha) { return alpha >= kStabilityLimit || alpha <= -kStabilityLimit; }

}  // namespace

namespace {

// Block-scale exponent of the subband: NormSigned32 of the largest magnitude.
// The OR of the magnitudes has the same leading bit; only 0x80000000 sets
// bit 31, and it stands for the largest magnitude.
int32_t BlockNorm(const int32_t* re, const int32_t* im) {
  uint32_t bits = 0;
  for (int32_t c = 0; c < kQmfColumns; ++c) bits |= Magnitude(re[c]);
  if (im != nullptr) {
    for (int32_t c = 0; c < kQmfColumns; ++c) bits |= Magnitude(im[c]);
  }
  const int32_t peak = (bits & 0x80000000u) != 0 ? INT32_MAX : (int32_t)bits;
  return FastNormSigned32(peak);
}

// The saturating accumulation, retried at lower scales while a sum saturates.
void CovarianceSaturating(const int32_t* re, const int32_t* im, int32_t n, SbrCovariance* cov) {
  int32_t yr[kQmfColumns];
  if (im == nullptr) {
    ToSixteenBits(re, n - 3, yr);
    Accumulate<false>(yr, nullptr, cov);
    return;
  }
  int32_t yi[kQmfColumns];
  int32_t s = n > 4 ? n - 4 : 0;
  for (;;) {
    ToSixteenBits(re, s, yr);
    ToSixteenBits(im, s, yi);
    Accumulate<true>(yr, yi, cov);
    const bool saturated = cov->phi22 == INT32_MAX || cov->phi12Re == INT32_MAX || cov->phi01Re == INT32_MAX;
    // Below a shift of -16 the samples are 0 or -1 and no sum can saturate,
    // so the retry ends long before the bound.
    if (!saturated || s < -32) break;
    s -= 5;
  }
}

// 16-bit samples for the exact sums; the shift s is at least -3.
inline void ToInt16(const int32_t* x, int32_t s, int16_t* y) {
  if (s >= 0) {
    for (int32_t c = 0; c < kQmfColumns; ++c) y[c] = (int16_t)(WrapShl(x[c], s) >> 16);
  } else {
    const int32_t r = -s;
    for (int32_t c = 0; c < kQmfColumns; ++c) y[c] = (int16_t)((x[c] >> r) >> 16);
  }
}

// Exact sums when the samples satisfy |y| <= 2^12 (real) or 2^11 (complex):
// a term 2ab is then at most 2^25 (2^23), and each sum of 38 (76) terms
// stays below 2^31, so no partial sum saturates and the saturating sums are
// the plain ones. phi(1,1), phi(2,2) and phi(1,2) are the lag-0 and lag-1
// sums over columns shifted by one, so they follow from the others by their
// end terms.
void CovarianceExactReal(const int16_t* y, SbrCovariance* cov) {
  int32_t l0 = 0, l1 = 0, l2 = 0;
  for (int32_t c = 1; c < kQmfColumns - 1; ++c) l0 += (int32_t)y[c] * y[c];
  for (int32_t c = 2; c < kQmfColumns; ++c) l1 += (int32_t)y[c] * y[c - 1];
  for (int32_t c = 2; c < kQmfColumns; ++c) l2 += (int32_t)y[c] * y[c - 2];
  const int32_t last = kQmfColumns - 1;
  cov->phi11 = 2 * l0;
  cov->phi22 = 2 * (l0 - (int32_t)y[last - 1] * y[last - 1] + (int32_t)y[0] * y[0]);
  cov->phi01Re = 2 * l1;
  cov->phi12Re = 2 * (l1 - (int32_t)y[last] * y[last - 1] + (int32_t)y[1] * y[0]);
  cov->phi02Re = 2 * l2;
  cov->phi01Im = cov->phi02Im = cov->phi12Im = 0;
}

void CovarianceExactComplex(const int16_t* yr, const int16_t* yi, SbrCovariance* cov) {
  int32_t e0 = 0, l1r = 0, l1i = 0, l2r = 0, l2i = 0;
  for (int32_t c = 1; c < kQmfColumns - 1; ++c) e0 += (int32_t)yr[c] * yr[c] + (int32_t)yi[c] * yi[c];
  for (int32_t c = 2; c < kQmfColumns; ++c) {
    l1r += (int32_t)yr[c] * yr[c - 1] + (int32_t)yi[c] * yi[c - 1];
    l1i += (int32_t)yi[c] * yr[c - 1] - (int32_t)yr[c] * yi[c - 1];
  }
  for (int32_t c = 2; c < kQmfColumns; ++c) {
    l2r += (int32_t)yr[c] * yr[c - 2] + (int32_t)yi[c] * yi[c - 2];
    l2i += (int32_t)yi[c] * yr[c - 2] - (int32_t)yr[c] * yi[c - 2];
  }
  auto power = [&](int32_t c) { return (int32_t)yr[c] * yr[c] + (int32_t)yi[c] * yi[c]; };
  auto lagRe = [&](int32_t c) { return (int32_t)yr[c] * yr[c - 1] + (int32_t)yi[c] * yi[c - 1]; };
  auto lagIm = [&](int32_t c) { return (int32_t)yi[c] * yr[c - 1] - (int32_t)yr[c] * yi[c - 1]; };
  const int32_t last = kQmfColumns - 1;
  cov->phi11 = 2 * e0;
  cov->phi22 = 2 * (e0 - power(last - 1) + power(0));
  cov->phi01Re = 2 * l1r;
  cov->phi01Im = 2 * l1i;
  cov->phi12Re = 2 * (l1r - lagRe(last) + lagRe(1));
  cov->phi12Im = 2 * (l1i - lagIm(last) + lagIm(1));
  cov->phi02Re = 2 * l2r;
  cov->phi02Im = 2 * l2i;
}

}  // namespace

void ComputeSbrCovariancePlain(const int32_t* re, const int32_t* im, SbrCovariance* cov) {
  CovarianceSaturating(re, im, BlockNorm(re, im), cov);
}

void ComputeSbrCovariance(const int32_t* re, const int32_t* im, SbrCovariance* cov) {
  // Every magnitude is below 2^(31 - n): the real scale n - 3 leaves
  // |y| <= 2^12, the complex scale n - 4 (n >= 4) |y| <= 2^11.
  const int32_t n = BlockNorm(re, im);
  int16_t yr[kQmfColumns];
  if (im == nullptr) {
    ToInt16(re, n - 3, yr);
    CovarianceExactReal(yr, cov);
    return;
  }
  if (n < 4) {
    CovarianceSaturating(re, im, n, cov);
    return;
  }
  int16_t yi[kQmfColumns];
  ToInt16(re, n - 4, yr);
  ToInt16(im, n - 4, yi);
  CovarianceExactComplex(yr, yi, cov);
}

int32_t SbrQuotientQ28(int32_t a, int32_t b, int32_t negate) {
  if (b == 0) return 0;
  const int32_t na = FastNormSigned32(a);
  const int32_t nb = FastNormSigned32(b);
  // DivQ31 wants its divisor in [0x3FFF0000, 0x7FFFFFFF]: a positive b
  // normalised lands in [0x40000000, 0x7FFFFFFF]; a negative one is divided
  // by its normalised magnitude and the quotient's sign flipped.
  int32_t divisor = FastShlSat32(b, nb);
  if (divisor < 0) {
    divisor = SubSat32(0, divisor);
    negate = !negate;
  }
  int32_t q = FastDivQ31(FastShlSat32(a, na - 1), divisor);
  if (negate) q = WrapNeg(q);
  return FastShlSat32(q, nb - na - 2);
}

void SbrLpcSubband(const SbrCovariance* cov, int32_t complexMode, SbrLpcCoefficients* out) {
  const int32_t p01r = cov->phi01Re, p01i = cov->phi01Im;
  const int32_t p02r = cov->phi02Re, p02i = cov->phi02Im;
  const int32_t p11 = cov->phi11, p22 = cov->phi22;
  const int32_t p12r = cov->phi12Re, p12i = cov->phi12Im;
  int32_t a0r = 0, a0i = 0, a1r = 0, a1i = 0, refl = 0;

  if (complexMode) {
    const int32_t d = SubSat32(SubSat32(MulQ31(p22, p11), MulQ31(p12r, p12r)), MulQ31(p12i, p12i));
    if (d != 0) {
      const int32_t nr = SubSat32(SubSat32(MulQ31(p01r, p12r), MulQ31(p01i, p12i)), MulQ31(p02r, p11));
      const int32_t ni = SubSat32(AddSat32(MulQ31(p01r, p12i), MulQ31(p01i, p12r)), MulQ31(p02i, p11));
      a1r = SbrQuotientQ28(nr, d, 0);
      a1i = SbrQuotientQ28(ni, d, 0);
    }
    if (p11 != 0) {
      // alpha0 = -(phi01 + alpha1 * conj(phi12)) / phi11
      const int32_t ar =
          AddSat32(AddSat32(p01r, Times8(MulQ31(p12r, a1r))), Times8(MulQ31(p12i, a1i)));
      const int32_t ai =
          SubSat32(AddSat32(p01i, Times8(MulQ31(p12r, a1i))), Times8(MulQ31(p12i, a1r)));
      a0r = SbrQuotientQ28(ar, p11, 1);
      a0i = SbrQuotientQ28(ai, p11, 1);
    }
    if (Unstable(a0r) || Unstable(a1r)) a0r = a0i = a1r = a1i = 0;
  } else {
    const int32_t d = AddSat32(MulQ31(p22, p11), WrapNeg(MulQ31(p12r, p12r)));
    if (d != 0) {
      const int32_t num = AddSat32(MulQ31(p01r, p12r), WrapNeg(MulQ31(p02r, p11)));
      a1r = SbrQuotientQ28(num, d, 0);
    }
    if (p11 != 0) {
      const int32_t a = AddSat32(p01r, Times8(MulQ31(p12r, a1r)));
      a0r = SbrQuotientQ28(a, p11, 1);
      refl = SbrQuotientQ28(p01r, p11, 1);
      if (refl > (1 << 28)) refl = 1 << 28;
      if (refl < -(1 << 28)) refl = -(1 << 28);
      refl = WrapShl(refl, 2);
    }
    // The reflection coefficient survives an unstable predictor.
    if (Unstable(a0r) || Unstable(a1r)) a0r = a1r = 0;
  }
  out->alpha0Re = a0r;
  out->alpha0Im = a0i;
  out->alpha1Re = a1r;
  out->alpha1Im = a1i;
  out->reflection = refl;
}

void SbrLpc(const SbrKernels* kernels, const int32_t* matrix, int32_t k0, int32_t complexMode, SbrScratch* scratch) {
  auto& gen = scratch->gen;
  for (int32_t k = 0; k < kLowBandMax; ++k) {
    gen.alpha0Re[k] = gen.alpha0Im[k] = gen.alpha1Re[k] = gen.alpha1Im[k] = 0;
    gen.reflection[k] = 0;
  }
  if (k0 > kLowBandMax) k0 = kLowBandMax;
  for (int32_t k = 1; k < k0; ++k) {
    const int32_t* re = matrix + k * kQmfColumns;
    SbrCovariance cov;
    kernels->covariance(re, complexMode ? re + kQmfImagOffset : nullptr, &cov);
    SbrLpcCoefficients lpc;
    SbrLpcSubband(&cov, complexMode, &lpc);
    gen.alpha0Re[k] = lpc.alpha0Re;
    gen.alpha0Im[k] = lpc.alpha0Im;
    gen.alpha1Re[k] = lpc.alpha1Re;
    gen.alpha1Im[k] = lpc.alpha1Im;
    gen.reflection[k] = lpc.reflection;
  }
}

void SbrChirp(SbrChannelState* state, const SbrFrameData* frameData, SbrScratch* scratch) {
  int32_t* bw = scratch->gen.bw;
  for (int32_t i = 0; i < 8; ++i) bw[i] = 0;
  uint8_t* prevMode = SbrPrevInvfMode(state);
  int16_t* prevBw = SbrPrevBw(state);
  const int32_t numBands = state->N_Q < kMaxNoiseBands ? state->N_Q : kMaxNoiseBands;
  for (int32_t i = 0; i < numBands; ++i) {
    const int32_t mode = frameData->invfMode[i];
    const int32_t prev = prevMode != nullptr ? prevMode[i] : 0;
    const int32_t old = prevBw != nullptr ? prevBw[i] : 0;
    int32_t target;
    switch (mode) {
      case 0: target = prev == 1 ? 19660 : 0; break;       // off; 0.6 right after low
      case 1: target = prev == 0 ? 19660 : 24576; break;   // low: 0.6 right after off, else 0.75
      case 2: target = 29491; break;                       // mid: 0.9
      default: target = 32112; break;                      // strong: 0.98
    }
    // Falling: 0.25 old + 0.75 new; otherwise 0.90625 new + 0.09375 old.
    int32_t v = target < old ? (old * 8192 + target * 24576) >> 15 : (target * 29696 + old * 3072) >> 15;
    if (v < 512) v = 0;
    bw[i] = v;
    if (prevBw != nullptr) prevBw[i] = (int16_t)v;
    if (prevMode != nullptr) prevMode[i] = (uint8_t)mode;
  }
}

void SbrAliasDegree(SbrScratch* scratch, int32_t k0) {
  int32_t* r = scratch->gen.reflection;
  uint32_t* deg = scratch->gen.deg;
  if (k0 > kLowBandMax) k0 = kLowBandMax;
  for (int32_t k = 0; k < kLowBandMax; ++k) deg[k] = 0;
  r[0] = 0;
  // 1 - r^2 in UQ31 for r in Q30.
  auto oneMinusSquare = [](int32_t x) { return 0x80000000u - 4u * (uint32_t)MulQ31(x, x); };
  for (int32_t k = 2; k < k0; ++k) {
    if ((k & 1) == 0) {
      if (r[k] < 0) {
        if (r[k - 1] < 0) {
          deg[k] = 0x80000000u;
          if (r[k - 2] > 0) deg[k - 1] = oneMinusSquare(r[k - 1]);
        } else if (r[k - 2] > 0) {
          deg[k] = oneMinusSquare(r[k - 1]);
        }
      }
    } else if (r[k] > 0) {
      if (r[k - 1] > 0) {
        deg[k] = 0x80000000u;
        if (r[k - 2] < 0) deg[k - 1] = oneMinusSquare(r[k - 1]);
      } else if (r[k - 2] < 0) {
        deg[k] = oneMinusSquare(r[k - 1]);
      }
    }
  }
}

namespace {

// Columns a row span of the filters takes at once; longer spans (none in
// the matrix) go by pieces.
constexpr int32_t kFilterSpan = 40;

}  // namespace

void SbrHfFilterComplex(const int32_t* srcRe, const int32_t* srcIm, int32_t* dstRe, int32_t* dstIm, int32_t first,
                        int32_t end, int32_t eR, int32_t eI, int32_t gR, int32_t gI) {
  // The span's outputs into a local block first: the source (possibly the
  // destination row itself) is read before any write to it, and the loop
  // over the columns vectorises.
  const int16_t er = (int16_t)eR, ei = (int16_t)eI, gr = (int16_t)gR, gi = (int16_t)gI;
  if (end - first > kFilterSpan) {
    // Back to front, so that every piece reads sources not yet written.
    SbrHfFilterComplex(srcRe, srcIm, dstRe, dstIm, end - kFilterSpan, end, eR, eI, gR, gI);
    SbrHfFilterComplex(srcRe, srcIm, dstRe, dstIm, first, end - kFilterSpan, eR, eI, gR, gI);
    return;
  }
  const int32_t n = end - first;
  int32_t outRe[kFilterSpan], outIm[kFilterSpan];
  for (int32_t j = 0; j < n; ++j) {
    const int32_t c = first + j;
    const int32_t r0 = srcRe[c], r1 = srcRe[c - 1], r2 = srcRe[c - 2];
    const int32_t i0 = srcIm[c], i1 = srcIm[c - 1], i2 = srcIm[c - 2];
    const int32_t sr = WrapSub(WrapAdd(WrapSub(MulQ15x16Pieces(r1, er), MulQ15x16Pieces(i1, ei)), MulQ15x16Pieces(r2, gr)),
                               MulQ15x16Pieces(i2, gi));
    const int32_t si = WrapAdd(WrapAdd(WrapAdd(MulQ15x16Pieces(i1, er), MulQ15x16Pieces(r1, ei)), MulQ15x16Pieces(i2, gr)),
                               MulQ15x16Pieces(r2, gi));
    outRe[j] = WrapAdd(r0, WrapShl(sr, 3));
    outIm[j] = WrapAdd(i0, WrapShl(si, 3));
  }
  for (int32_t j = 0; j < n; ++j) {
    dstRe[first + j] = outRe[j];
    dstIm[first + j] = outIm[j];
  }
}

void SbrHfFilterReal(const int32_t* src, int32_t* dst, int32_t first, int32_t end, int32_t e, int32_t g) {
  const int16_t ev = (int16_t)e, gv = (int16_t)g;
  if (end - first > kFilterSpan) {
    SbrHfFilterReal(src, dst, end - kFilterSpan, end, e, g);
    SbrHfFilterReal(src, dst, first, end - kFilterSpan, e, g);
    return;
  }
  const int32_t n = end - first;
  int32_t out[kFilterSpan];
  for (int32_t j = 0; j < n; ++j) {
    const int32_t c = first + j;
    out[j] = WrapAdd(WrapAdd(src[c], WrapShl(MulQ15x16Pieces(src[c - 2], gv), 3)), WrapShl(MulQ15x16Pieces(src[c - 1], ev), 3));
  }
  for (int32_t j = 0; j < n; ++j) dst[first + j] = out[j];
}

void SbrHfGenerate(const SbrKernels* kernels, SbrChannelState* state, const SbrFrameData* frameData, int32_t* matrix,
                               int32_t* highBandRow, SbrScratch* scratch) {
  const bool complexMode = state->highQuality != 0;
  const int32_t k0 = state->f_master[0] < kLowBandMax ? state->f_master[0] : kLowBandMax;

  SbrLpc(kernels, matrix, k0, complexMode, scratch);
  SbrChirp(state, frameData, scratch);
  if (!complexMode) {
    SbrAliasDegree(scratch, k0);
    // Subbands no patch reaches (a dropped short last patch) read as free of
    // aliasing rather than as stale scratch.
    for (int32_t k = 0; k < kTopSubband; ++k) scratch->patchedDeg[k] = 0;
  }

  // Columns of the frame's span shifted by the two-slot adjustment offset;
  // borders of damaged frames may be out of order or beyond the matrix.
  const int32_t numEnv = frameData->numEnvelopes < 5 ? frameData->numEnvelopes : 5;
  int32_t cFirst = 2 * frameData->envelopeBorder[0] + 2;
  int32_t cEnd = 2 * frameData->envelopeBorder[numEnv] + 2;
  if (cEnd > kQmfColumns) cEnd = kQmfColumns;
  if (cFirst > cEnd) cFirst = cEnd;

  if (state->f_TableHighIndex >= sizeof(state->f_master)) return;
  const int32_t kx = SbrKx(state);
  const int32_t numPatches = state->numPatches < 5 ? state->numPatches : 5;
  const auto& gen = scratch->gen;
  const int32_t* bw = gen.bw;
  constexpr int32_t kMaxReplicated = (int32_t)sizeof(state->noiseBandOfSubband);

  int32_t h = 0;
  for (int32_t i = 0; i < numPatches; ++i) {
    const int32_t width = state->patchNumSubbands[i];
    const int32_t start = state->patchStartSubband[i];
    for (int32_t j = 0; j < width; ++j, ++h) {
      if (kx + h >= kTopSubband || h >= kMaxReplicated) return;
      const int32_t p = start + j;
      if (p >= kTopSubband) continue;  // damaged patch list: the row stays cleared
      const int32_t band = state->noiseBandOfSubband[h] < kMaxNoiseBands ? state->noiseBandOfSubband[h]
                                                                          : kMaxNoiseBands - 1;
      const int32_t b = bw[band];
      const int32_t b2 = WrapMul(WrapMul(b, b), 2);  // 2 bw^2 in Q31
      const bool lpc = p < kLowBandMax;
      const int32_t* srcRe = matrix + p * kQmfColumns;
      int32_t* dstRe = highBandRow + h * kQmfColumns;

      if (complexMode) {
        const int32_t eR = FastMulQ15x16(lpc ? gen.alpha0Re[p] : 0, b) >> 16;
        const int32_t eI = FastMulQ15x16(lpc ? gen.alpha0Im[p] : 0, b) >> 16;
        const int32_t gR = MulQ31(lpc ? gen.alpha1Re[p] : 0, b2) >> 16;
        const int32_t gI = MulQ31(lpc ? gen.alpha1Im[p] : 0, b2) >> 16;
        if (cFirst >= cEnd) continue;
        kernels->hfFilterComplex(srcRe, srcRe + kQmfImagOffset, dstRe, dstRe + kQmfImagOffset, cFirst, cEnd, eR, eI,
                                 gR, gI);
      } else {
        scratch->patchedDeg[kx + h] = (j == 0 || !lpc) ? 0u : gen.deg[p];
        const int32_t e = FastMulQ15x16(lpc ? gen.alpha0Re[p] : 0, b) >> 16;
        const int32_t g = MulQ31(lpc ? gen.alpha1Re[p] : 0, b2) >> 16;
        if (cFirst >= cEnd) continue;
        kernels->hfFilterReal(srcRe, dstRe, cFirst, cEnd, e, g);
      }
    }
  }
}

}  // namespace kvaac
