// SBR HF adjustment: per envelope, the transmitted energies, noise floors and
// sinusoid flags are mapped onto the replicated subbands, the energy actually
// generated there is measured, and gains, noise levels and sinusoid levels
// (G, Q_M, S_M) are derived, limited per limiter band and compensated by a
// boost factor. Low-power processing then smooths the gains across groups of
// aliased subbands. HF assembly (sbr_assemble.cpp) applies the levels.
//
// Everything is 32-bit: quotients are normalised DivU32Q32 fractions,
// products keep their high word, and the binary exponent of every quantity is
// tracked as a separate integer. The shift counts that fall out of the
// exponent arithmetic can be large or negative; they only ever reach the
// clamping shift primitives (ShlSatU32, ShrU32, ShrRoundU32, in their
// loop-free forms of fixed_point_fast.h), never a C++ shift operator.
#include "sbr_hfadj.h"

#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "sbr_hfadj_internal.h"
#include "sbr_noise_tables.h"

namespace kvaac {


namespace {

constexpr int32_t kMaxBands = 48;       // per-subband arrays, high-resolution bands
constexpr int32_t kMaxLowBands = 24;    // f_TableLow holds 25 edges
constexpr int32_t kMaxNoiseBands = 5;
constexpr int32_t kMaxLimiterBands = 48;  // f_TableLim holds 49 edges
constexpr int32_t kTopRow = 64;         // replicated rows stay below row 64
constexpr int32_t kMaxEnvelopes = 5;
constexpr uint32_t kOneQ31 = 0x80000000u;
constexpr int32_t kMaxExtraLevelShift = 12;  // gains up to 2^12 times the format's range

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x * 2^CLZ(x): x normalised to [2^31, 2^32), or 0.
inline uint32_t Norm(uint32_t x) { return x == 0 ? 0u : x << __builtin_clz(x); }

inline uint32_t Magnitude(int32_t x) { return x < 0 ? 0u - (uint32_t)x : (uint32_t)x; }

inline uint32_t CapU32(uint64_t x) { return x > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)x; }

// Band edges of envelope l's resolution and their count.
struct BandTable {
  const uint8_t* edges;
  int32_t count;
};

BandTable EnvelopeBands(const SbrChannelState* state, const SbrAdjRange& range, const SbrFrameData* fd,
                        int32_t l) {
  if (fd->freqRes[l] != 0) return {range.fHigh, range.fHigh != nullptr ? range.numHigh : 0};
  return {state->f_TableLow, Clamp(state->N_low, 0, kMaxLowBands)};
}

// Subband range [lo, hi) of absolute edges relative to kx, inside [0, M).
inline void BandSpan(int32_t a, int32_t b, const SbrAdjRange& range, int32_t* lo, int32_t* hi) {
  *lo = Clamp(a - range.kx, 0, range.M);
  *hi = Clamp(b - range.kx, 0, range.M);
}

// Column range of envelope l: c0 = 2 t_E[l] + 2 over 2 (t_E[l+1] - t_E[l])
// columns, cut to the matrix (reversed borders give none).
inline void EnvelopeColumns(const SbrFrameData* fd, int32_t l, int32_t* c0, int32_t* n) {
  const int32_t first = 2 * fd->envelopeBorder[l] + 2;
  int32_t end = 2 * fd->envelopeBorder[l + 1] + 2;
  if (end > kQmfColumns) end = kQmfColumns;
  *c0 = first < kQmfColumns ? first : kQmfColumns;
  *n = end > first ? end - first : 0;
}

// Levels from squared levels: an odd pre-shift k keeps the square root's
// exponent whole.
struct Level {
  uint32_t root;
  int32_t shift;
};

inline Level SqrtBoosted(uint32_t value, uint32_t boost, bool oddShift) {
  const int32_t c = FastCountLeadingZeros32(value);
  const bool cMinus1Odd = ((c - 1) & 1) != 0;
  // Largest odd (or even) k not above c - 1: value * 2^k stays below 2^31.
  const int32_t k = oddShift ? (cMinus1Odd ? c - 1 : c - 2) : (cMinus1Odd ? c - 2 : c - 1);
  const uint32_t y = MulHighU32(FastShlSatU32(value, k), boost);
  return {(uint32_t)FastSqrtQ31((int32_t)y), oddShift ? (k - 3) >> 1 : k >> 1};
}

}  // namespace

void ComputeSbrAdjRange(const SbrChannelState* state, SbrAdjRange* range) {
  range->fHigh = nullptr;
  range->numHigh = 0;
  range->kx = 0;
  range->M = 0;
  constexpr int32_t kMasterEntries = (int32_t)sizeof(state->f_master);
  const int32_t index = state->f_TableHighIndex;
  if (index >= kMasterEntries) return;
  const int32_t numHigh = Clamp(state->N_high, 0, kMasterEntries - 1 - index);
  const uint8_t* fHigh = SbrTableHigh(state);
  const int32_t kx = fHigh[0];
  range->fHigh = fHigh;
  range->numHigh = numHigh;
  range->kx = kx;
  // kx beyond the subbands leaves nothing to replicate.
  range->M = kx >= kTopRow ? 0 : Clamp(fHigh[numHigh] - kx, 0, kMaxBands < kTopRow - kx ? kMaxBands : kTopRow - kx);
}

void SbrMapEnvelope(const SbrChannelState* state, const SbrFrameData* fd, int32_t l,
                                SbrScratch* scratch) {
  auto& adj = scratch->adj;
  SbrAdjRange range;
  ComputeSbrAdjRange(state, &range);
  for (int32_t m = 0; m < kMaxBands; ++m) {
    adj.eOrigMapped[m] = 0;
    adj.qOrigMapped[m] = 0;
    adj.sIndexMapped[m] = 0;
    adj.sMapped[m] = 0;
  }
  if (range.M == 0) return;
  const BandTable bands = EnvelopeBands(state, range, fd, l);

  // Envelope energies onto the subbands of their bands.
  for (int32_t i = 0; i < bands.count; ++i) {
    int32_t lo, hi;
    BandSpan(bands.edges[i], bands.edges[i + 1], range, &lo, &hi);
    const uint32_t e = (uint32_t)fd->envelope[l][i];
    for (int32_t m = lo; m < hi; ++m) adj.eOrigMapped[m] = e;
  }

  // Noise floors: the floor whose time span contains the envelope. Both
  // floors are tested whatever L_Q is; with one floor the second test reads
  // t_Q[2] and cannot match an envelope of a valid grid.
  const int32_t tStart = fd->envelopeBorder[l], tEnd = fd->envelopeBorder[l + 1];
  const int32_t numNoise = Clamp(state->N_Q, 0, kMaxNoiseBands);
  for (int32_t nb = 0; nb < numNoise; ++nb) {
    const int32_t lo = Clamp(state->f_TableNoise[nb], 0, range.M);
    const int32_t hi = Clamp(state->f_TableNoise[nb + 1], 0, range.M);
    uint32_t q = 0;
    for (int32_t f = 0; f < 2; ++f) {
      if (tStart >= fd->noiseBorder[f] && fd->noiseBorder[f + 1] >= tEnd) q = (uint32_t)fd->noiseFloor[f][nb];
    }
    for (int32_t m = lo; m < hi; ++m) adj.qOrigMapped[m] = q;
  }

  // Sinusoids: one in the middle subband of each flagged high-resolution
  // band, from the transient envelope on, or from the start when the band
  // already carried one at the end of the previous frame.
  if (fd->addHarmonicFlag == 0 || range.fHigh == nullptr) return;
  const uint8_t* prev = SbrPrevAddHarmonic(state);
  const bool prevFlag = state->prevAddHarmonicFlag != 0 && prev != nullptr;
  const bool fromTransient = l >= fd->transientEnvelope;  // l_A = -1 is reached by every envelope
  for (int32_t i = 0; i < range.numHigh; ++i) {
    const bool active = fromTransient || (prevFlag && prev[i] != 0);
    if (!active) continue;
    const int32_t middle = ((int32_t)range.fHigh[i] + range.fHigh[i + 1]) >> 1;
    int32_t lo, hi;
    BandSpan(range.fHigh[i], range.fHigh[i + 1], range, &lo, &hi);
    const int32_t m = middle - range.kx;
    if (m >= lo && m < hi) adj.sIndexMapped[m] = fd->addHarmonic[i];
  }
  for (int32_t i = 0; i < bands.count; ++i) {
    int32_t lo, hi;
    BandSpan(bands.edges[i], bands.edges[i + 1], range, &lo, &hi);
    uint8_t any = 0;
    for (int32_t m = lo; m < hi; ++m) any |= adj.sIndexMapped[m] == 1 ? 1 : 0;
    for (int32_t m = lo; m < hi; ++m) adj.sMapped[m] = any;
  }
}

int32_t SbrEnergyBlock(int32_t* re, int32_t rows, int32_t n, int32_t complexMode, uint32_t* sums) {
  // Block exponent from the real samples only.
  uint32_t bits = 0;
  for (int32_t m = 0; m < rows; ++m) {
    const int32_t* x = re + m * kQmfColumns;
    for (int32_t j = 0; j < n; ++j) bits |= Magnitude(x[j]);
  }
  const int32_t norm = FastNormSigned32((int32_t)bits);
  int32_t s;
  if (complexMode != 0) {
    s = norm >= 4 ? norm - 3 : norm - 2;
  } else {
    s = norm < 3 ? 0 : norm - 2;
  }

  // Rescale in place: the later stages and the assembly remove 2^s again.
  // The left shift is a plain one; the exponent leaves the real parts two or
  // three bits of headroom.
  const int32_t parts = complexMode != 0 ? 2 : 1;
  for (int32_t part = 0; part < parts; ++part) {
    int32_t* base = re + part * kQmfImagOffset;
    for (int32_t m = 0; m < rows; ++m) {
      int32_t* x = base + m * kQmfColumns;
      if (s > 0) {
        for (int32_t j = 0; j < n; ++j) x[j] = WrapShl(x[j], s);
      } else if (s < 0) {
        for (int32_t j = 0; j < n; ++j) x[j] >>= -s;
      }
    }
  }

  // The saturating sum of non-negative terms is the exact sum capped.
  for (int32_t m = 0; m < rows; ++m) {
    const int32_t* x = re + m * kQmfColumns;
    uint64_t sum = 0;
    if (complexMode != 0) {
      const int32_t* y = x + kQmfImagOffset;
      for (int32_t j = 0; j < n; ++j) sum += (uint64_t)FastSquareQ31(x[j]) + FastSquareQ31(y[j]);
    } else {
      for (int32_t j = 0; j < n; ++j) sum += FastSquareQ31(x[j]);
    }
    sums[m] = CapU32(sum);
  }
  return s;
}

int32_t SbrEstimateEnergy(const SbrKernels* kernels, const SbrChannelState* state, const SbrFrameData* fd, int32_t l,
                          int32_t* highBandRow, SbrScratch* scratch) {
  auto& adj = scratch->adj;
  for (int32_t m = 0; m < kMaxBands; ++m) adj.eCurr[m] = 0;
  SbrAdjRange range;
  ComputeSbrAdjRange(state, &range);
  const int32_t M = range.M;
  const bool complexMode = state->highQuality != 0;
  int32_t c0, n;
  EnvelopeColumns(fd, l, &c0, &n);
  if (M == 0) n = 0;

  uint32_t sums[kMaxBands];
  const int32_t s = kernels->energyBlock(highBandRow + c0, M, n, complexMode ? 1 : 0, sums);

  // Mean energy per subband over the envelope's time slots.
  const uint32_t d = FastDivU16(1, (uint32_t)(fd->envelopeBorder[l + 1] - fd->envelopeBorder[l]));
  for (int32_t m = 0; m < M; ++m) adj.eCurr[m] = MulU32x16(complexMode ? sums[m] >> 1 : sums[m], d);

  // Without frequency interpolation every subband of a band gets the band's
  // mean energy.
  if (state->bs_interpol_freq == 0 && M > 0) {
    const BandTable bands = EnvelopeBands(state, range, fd, l);
    for (int32_t i = 0; i < bands.count; ++i) {
      int32_t lo, hi;
      BandSpan(bands.edges[i], bands.edges[i + 1], range, &lo, &hi);
      if (hi <= lo) continue;
      uint32_t sum = 0;
      for (int32_t m = lo; m < hi; ++m) sum = FastAddSatU32(sum, adj.eCurr[m]);
      const uint32_t mean = MulU32x16(sum, FastDivU16(1, (uint32_t)(bands.edges[i + 1] - bands.edges[i])));
      for (int32_t m = lo; m < hi; ++m) adj.eCurr[m] = mean;
    }
  }
  return s;
}

int32_t SbrCalcGains(const SbrChannelState* state, int32_t noNoise, int32_t s, SbrScratch* scratch) {
  auto& adj = scratch->adj;
  bool saturated = false;
  SbrAdjRange range;
  ComputeSbrAdjRange(state, &range);
  const int32_t M = range.M;
  for (int32_t m = M; m < kMaxBands; ++m) adj.g[m] = adj.qM[m] = adj.sM[m] = 0;
  // Energies carry 2^(2s) from the block scale; R folds it into the exponents.
  const int32_t R = 2 * s + 18;
  const uint32_t one = FastShlSatU32(1u, 2 * s - 11);

  // Squared levels per subband. Unsigned arithmetic throughout: 1 + Q wraps
  // like the 32-bit word it is (only coupled noise floors come near).
  for (int32_t m = 0; m < M; ++m) {
    const uint32_t E = adj.eOrigMapped[m], Q = adj.qOrigMapped[m], C = adj.eCurr[m];
    const uint32_t q1 = Q + 0x2000000u;  // 1 + Q in Q25
    const int32_t g = FastCountLeadingZeros32(q1);
    const int32_t h = FastCountLeadingZeros32(E);
    const uint32_t r = FastDivU32Q32(FastShlSatU32(E, h - 1), Norm(q1));  // E / (1 + Q)
    adj.sM[m] = FastShlSatU32((uint32_t)adj.sIndexMapped[m] * r, g - h - 3);

    // 1 + E_Curr, the one in the block-scaled energy units (plain addition).
    uint32_t W = 0;
    int32_t nw = 0;
    if (C != 0) {
      const uint32_t w = one + C;
      nw = FastCountLeadingZeros32(w);
      W = Norm(w);
    }
    const int32_t nq = FastCountLeadingZeros32(Q);
    const uint32_t r2 = MulHighU32(r, Norm(Q));  // E Q / (1 + Q)
    uint32_t g2;
    if (adj.sMapped[m] == 0) {
      if (noNoise) {
        const uint32_t t = FastShlSatU32(E, h - 1);
        g2 = C == 0 ? FastShrRoundU32(FastDivU32Q32(t, kOneQ31), h - 20)
                    : FastShrRoundU32(FastDivU32Q32(t, W), h - R - nw + 40);
      } else {
        g2 = C == 0 ? FastShrRoundU32(FastDivU32Q32(r >> 1, kOneQ31), h - g - 14)
                    : FastShrRoundU32(FastDivU32Q32(r >> 1, W), h - R - g - nw + 46);
      }
    } else {
      g2 = C == 0 ? FastShrRoundU32(FastDivU32Q32(r2 >> 1, kOneQ31), h - g + nq - 21)
                  : FastShrRoundU32(FastDivU32Q32(r2 >> 1, W), h - R - g + nq - nw + 39);
    }
    adj.g[m] = g2;
    adj.qM[m] = FastShrRoundU32(r2, h - g - 3 + nq);
    saturated |= g2 == 0xFFFFFFFFu;
  }

  // Limiter and boost per limiter band.
  const int32_t numLim = Clamp(state->N_L, 0, kMaxLimiterBands);
  const int32_t gainSetting = state->bs_limiter_gains;
  for (int32_t b = 0; b < numLim; ++b) {
    const int32_t lo = Clamp(state->f_TableLim[b], 0, M);
    const int32_t hi = Clamp(state->f_TableLim[b + 1], 0, M);
    if (hi <= lo) continue;  // empty or reversed band: nothing to limit

    // Energy sum, scaled down by 2^z until it no longer saturates (48 terms
    // fit after six halvings at most).
    uint32_t sumE = 0;
    int32_t z = 0;
    for (;;) {
      sumE = 0;
      for (int32_t m = lo; m < hi; ++m) sumE = FastAddSatU32(sumE, FastShrU32(adj.eOrigMapped[m], z));
      if (sumE != 0xFFFFFFFFu || z >= 32) break;
      ++z;
    }
    uint32_t sumC = 0;
    for (int32_t m = lo; m < hi; ++m) sumC = FastAddSatU32(sumC, adj.eCurr[m]);
    const int32_t nE = FastCountLeadingZeros32(sumE) - 1;
    const uint32_t T = FastShlSatU32(sumE, nE);
    const int32_t x = nE - z;

    // Largest gain allowed in the band.
    uint32_t gm;
    int32_t e;
    if (sumC == 0) {
      gm = FastDivU32Q32(T, kSbrSubstituteDenominator);
      e = x - 11;
    } else {
      const int32_t cC = FastCountLeadingZeros32(sumC);
      gm = FastDivU32Q32(T, Norm(sumC));
      e = x - cC + 41;
    }
    if (gainSetting < 3) {
      gm = MulHighU32(gm, SbrLimiterGainSq[gainSetting]);
      e -= 1;
    } else {
      e -= 67;  // no limit: the maximum saturates
    }
    const uint32_t g2max = FastShrU32(gm, e - R);

    for (int32_t m = lo; m < hi; ++m) {
      const uint32_t g2 = adj.g[m];
      if (g2 <= g2max) continue;
      const int32_t a = FastCountLeadingZeros32(g2max), c = FastCountLeadingZeros32(g2);
      const uint32_t qm2 = adj.qM[m];
      const int32_t q = FastCountLeadingZeros32(qm2);
      const uint32_t ratio = FastDivU32Q32(FastShlSatU32(g2max, a - 1), Norm(g2));
      adj.qM[m] = FastShrRoundU32(MulHighU32(ratio, Norm(qm2)), a - 1 - c + q);
      adj.g[m] = g2max;
    }

    // Energy after limiting, for the boost.
    uint32_t A = 0;
    for (int32_t m = lo; m < hi; ++m) {
      const uint32_t C = adj.eCurr[m], g2 = adj.g[m];
      const int32_t cc = FastCountLeadingZeros32(C), cg = FastCountLeadingZeros32(g2);
      A = FastAddSatU32(A, FastShrRoundU32(MulHighU32(Norm(C), Norm(g2)), cc + R - 39 + cg));
      if (adj.sM[m] != 0) {
        A = FastAddSatU32(A, FastShrRoundU32(adj.sM[m], 5));
      } else if (!noNoise) {
        A = FastAddSatU32(A, FastShrRoundU32(adj.qM[m], 4));
      }
    }
    uint32_t boost;
    int32_t be;
    if (A == 0) {
      boost = FastDivU32Q32(T, kSbrSubstituteDenominator);
      be = x - 11;
    } else {
      const int32_t cA = FastCountLeadingZeros32(A);
      boost = FastDivU32Q32(T, Norm(A));
      be = x - cA + 34;
    }
    boost = FastShrRoundU32(boost, be - 30);
    if (boost > kSbrBoostCapLimit) boost = kSbrBoostCap;

    // Boosted levels.
    for (int32_t m = lo; m < hi; ++m) {
      const Level lg = SqrtBoosted(adj.g[m], boost, true);
      adj.g[m] = FastShrRoundU32(lg.root, lg.shift);
      const Level lq = SqrtBoosted(adj.qM[m], boost, true);
      adj.qM[m] = FastShrRoundU32(lq.root, lq.shift + 1);
      const Level ls = SqrtBoosted(adj.sM[m], boost, false);
      adj.sM[m] = FastShrRoundU32(ls.root, ls.shift);
      saturated |= (adj.g[m] | adj.qM[m] | adj.sM[m]) >= 0x80000000u;
    }
  }
  return saturated ? 1 : 0;
}

void SbrConcealGains(const SbrChannelState* state, SbrScratch* scratch) {
  auto& adj = scratch->adj;
  // A negative count (never set by the driver) reads as 0.
  const int32_t count = state->lostFrameCount < 0 ? 0 : state->lostFrameCount;
  const int32_t att = count < 4 ? SbrConcealAttenuation[count] : 0;
  for (int32_t m = 0; m < kMaxBands; ++m) {
    adj.qM[m] = 0;
    adj.sM[m] = 0;
    // The gain word goes through the signed Q31 product as it is.
    adj.g[m] = (uint32_t)MulQ31((int32_t)adj.g[m], att);
  }
}

void SbrLpGainSmooth(const SbrChannelState* state, int32_t s, SbrScratch* scratch) {
  auto& adj = scratch->adj;
  SbrAdjRange range;
  ComputeSbrAdjRange(state, &range);
  const int32_t kx = range.kx, k2 = range.kx + range.M;
  const uint32_t* deg = scratch->patchedDeg;  // by absolute subband; k2 <= 64

  auto smooth = [&](int32_t kStart, int32_t kEnd) {
    // Energy-weighted mean of the squared gains over the group.
    uint32_t c = 0, d = 0;
    for (int32_t k = kStart; k < kEnd; ++k) {
      const uint32_t G = adj.g[k - kx], C = adj.eCurr[k - kx];
      const int32_t a = FastCountLeadingZeros32(G), b = FastCountLeadingZeros32(C);
      const uint32_t u = Norm(G);
      c = FastAddSatU32(c, FastShrRoundU32(MulHighU32(MulHighU32(u, u), Norm(C)), b - 10 + 2 * a));
      d = FastAddSatU32(d, C);
    }
    const int32_t ec = FastCountLeadingZeros32(c);
    const uint32_t F = FastShlSatU32(c, ec - 1);
    uint32_t mean;
    int32_t hm;
    if (d == 0) {
      mean = FastDivU32Q32(F, kSbrSubstituteDenominator);
      hm = 2 * s + ec - 21;
    } else {
      mean = FastDivU32Q32(F, Norm(d));
      hm = 2 * s + ec - FastCountLeadingZeros32(d) + 31;
    }

    // Squared gains pulled toward the mean by the aliasing degree (the
    // larger of this and the next subband's); kept in g until rescaled.
    uint32_t o = 0;
    for (int32_t k = kStart; k < kEnd; ++k) {
      const int32_t m = k - kx;
      uint32_t t = deg[k];
      if (k < k2 - 1 && deg[k + 1] >= t) t = deg[k + 1];
      const uint32_t G = adj.g[m];
      const uint32_t u = Norm(G);
      const uint32_t g2 = FastShrRoundU32(MulHighU32(MulHighU32(u, u), kOneQ31 - t), 2 * FastCountLeadingZeros32(G) - 3) +
                          FastShrRoundU32(MulHighU32(t, mean), hm - 2 * s - 25);
      const uint32_t C = adj.eCurr[m];
      o = FastAddSatU32(o, FastShrRoundU32(MulHighU32(g2, Norm(C)), FastCountLeadingZeros32(C) - 8));
      adj.g[m] = g2;
    }

    // Rescale so that the group keeps its energy.
    if (o == 0) o = 1;
    uint32_t q = FastDivU32Q32(F, Norm(o));
    const int32_t y = (ec - 1) - FastCountLeadingZeros32(o);
    int32_t p = y + 32;
    if ((p & 1) == 0) {
      p = y + 31;
      q >>= 1;
    }
    const int32_t shift = ((p + 23) >> 1) - 28;
    for (int32_t k = kStart; k < kEnd; ++k) {
      const int32_t m = k - kx;
      adj.g[m] = FastShrRoundU32((uint32_t)FastSqrtQ31((int32_t)(MulHighU32(adj.g[m], q) >> 2)), shift);
    }
  };

  // Groups: runs of subbands whose upper neighbour is aliased and that carry
  // no sinusoid band. The subband ending a run joins the group unless it
  // carries a sinusoid band.
  int32_t start = -1;
  for (int32_t k = kx; k < k2 - 1; ++k) {
    const bool qualifies = deg[k + 1] != 0 && adj.sMapped[k - kx] == 0;
    if (qualifies) {
      if (start < 0) start = k;
    } else if (start >= 0) {
      smooth(start, adj.sMapped[k - kx] == 0 ? k + 1 : k);
      start = -1;
    }
  }
  if (start >= 0) smooth(start, k2);
}

void SbrHfAdjust(const SbrKernels* kernels, SbrChannelState* state, const SbrFrameData* frameData, int32_t* highBandRow,
                             SbrScratch* scratch) {
  const int32_t numEnv = Clamp(frameData->numEnvelopes, 0, kMaxEnvelopes);
  const int32_t lA = frameData->transientEnvelope;
  auto& adj = scratch->adj;
  // A frame whose energies carry the exponent 2Y (louder than the 32-bit
  // energy format) gets levels that stand for 2^Y times their value. Its
  // generated band may also be too weak for the gains to fit their words (the
  // 32-bit squared gain ends at 64x): each such envelope then takes its
  // energies down by further factors of 4 until no squared level, limit or
  // level saturates, which doubles the gain range each time. Frames within
  // the format keep the format's range.
  const int32_t frameShift = frameData->energyShift >> 1;
  for (int32_t l = 0; l < numEnv; ++l) {
    SbrMapEnvelope(state, frameData, l, scratch);
    const int32_t s = SbrEstimateEnergy(kernels, state, frameData, l, highBandRow, scratch);
    const int32_t noNoise = (l == lA || l == state->prevTransientEnvelope) ? 1 : 0;
    int32_t levelShift = frameShift;
    const bool saturated = SbrCalcGains(state, noNoise, s, scratch) != 0;
    if (frameShift > 0 && saturated) {
      for (int32_t extra = 1; extra <= kMaxExtraLevelShift; ++extra) {
        for (int32_t m = 0; m < kMaxBands; ++m) adj.eOrigMapped[m] >>= 2;
        levelShift = frameShift + extra;
        if (SbrCalcGains(state, noNoise, s, scratch) == 0) break;
      }
    }
    // The gain and noise histories follow the levels to their scale
    // (saturating where a louder envelope's levels do not fit a quieter one's).
    if (levelShift != state->historyLevelShift) {
      const int32_t down = levelShift - state->historyLevelShift;
      uint32_t* histories[2] = {SbrGainHistory(state), SbrNoiseHistory(state)};
      for (uint32_t* h : histories) {
        if (h == nullptr) continue;
        for (int32_t i = 0; i < kMaxBands * 4; ++i) h[i] = FastShrU32(h[i], down);
      }
      state->historyLevelShift = (uint8_t)levelShift;
    }
    if (state->concealmentFrame != 0) SbrConcealGains(state, scratch);
    if (state->highQuality == 0) SbrLpGainSmooth(state, s, scratch);
    SbrAssemble(kernels, state, adj.g, adj.qM, adj.sM, highBandRow, frameData->envelopeBorder[l],
                            frameData->envelopeBorder[l + 1], lA, l, s, levelShift);
    state->smoothingHistoryReset = 0;  // the histories hold real values from here on
  }

  // History for the next frame.
  state->prevAddHarmonicFlag = frameData->addHarmonicFlag;
  uint8_t* prev = SbrPrevAddHarmonic(state);
  if (frameData->addHarmonicFlag != 0 && prev != nullptr) {
    const int32_t numHigh = Clamp(state->N_high, 0, kMaxBands);
    for (int32_t i = 0; i < numHigh; ++i) prev[i] = frameData->addHarmonic[i];
  }
  state->prevTransientEnvelope = lA == frameData->numEnvelopes ? 0 : -1;
}

}  // namespace kvaac
