// Parametric-stereo synthesis: per time slot and stereo band, a decorrelated
// copy of the mono signal (fractional delay and three all-pass links, or a
// plain delay in the upper bands) is mixed with the mono signal into left and
// right by 2x2 matrices interpolated from the IID/ICC parameters; the
// decorrelated part is attenuated on transients. Both channels then go
// through the complex QMF synthesis into interleaved stereo PCM.
//
// Band indices K: hybrid bands 0..9, then QMF band q >= 3 as K = q + 7.
// All-pass lines hold complex entries as (re, im) word pairs addressed by
// even word positions (stored position by position, the bands side by side);
// four regions of a line serve the three links:
// link m writes its input at A_m and reads it back d_m slots later, and its
// output (the next link's input) is read at B_m from the same region. The
// last link writes at B2 and the decorrelated value is read at F, two slots
// later.
#include <algorithm>
#include <cstring>
#include <utility>

#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "ps.h"
#include "ps_internal.h"
#include "ps_kernels.h"
#include "ps_tables.h"
#include "ps_types.h"
#include "qmf.h"

namespace kvaac {


namespace {

// The decorrelator and the transient detector count in QMF slots and keep
// the standard's constants at every band-replication rate: the longer slots
// of the lower rates change neither the link delays, nor the split between
// all-pass and plain-delay bands, nor the detector's time constants.
constexpr int32_t kNrAllpass = kPsAllpassBands;  // K below: all-pass links; above: plain delays
constexpr int32_t kShortDelayBand = 42;          // K from here: one-slot delay; below: 14 slots
constexpr int32_t kPeakDecay = 0x6209F096;       // 0.76592833836465, Q31
constexpr int32_t kSmoothing = 0x20000000;       // 0.25, Q31

// Region tops t0..t6 and initial link positions for the link delays of 3, 4
// and 5 slots.
constexpr int8_t kRegionTop[7] = {4, 6, 12, 14, 22, 24, 32};
constexpr int8_t kInitialLink[kPsLinks] = {0, 6, 8, 14, 16, 30, 24};

// Hybrid samples of stereo bands 0..7 and the QMF row each hybrid band sums into.
constexpr int8_t kHybridOfBand[8][2] = {{1, 2}, {0, 3}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}, {9, -1}};
constexpr int8_t kHybridCount[8] = {2, 2, 1, 1, 1, 1, 1, 1};
constexpr int8_t kHybridRow[kPsHybridBands] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
// First QMF band of stereo bands 8..19, and the end of band 19.
constexpr int8_t kQmfBandStart[13] = {3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};

// Band indices of a slot's working arrays: K = 0..70 and a spare one.
constexpr int32_t kMixIndices = kPsBandIndices + 1;

// The coefficients of the 20 stereo bands hb spread over the band indices
// of each (the spare index with band 19), by runs of constant length:
// hybrid bands 1, 0, 0, 1, 2..7, then QMF bands by kQmfBandStart.
template <int32_t... kRun>
inline void SpreadOverIndices(const int16_t* hb, int16_t* h, std::integer_sequence<int32_t, kRun...>) {
  h[0] = h[3] = hb[1];
  h[1] = h[2] = hb[0];
  for (int32_t i = 4; i < kPsHybridBands; ++i) h[i] = hb[i - 2];
  ((std::fill(h + kQmfBandStart[kRun] + 7, h + kQmfBandStart[kRun + 1] + 7, hb[kRun + 8])), ...);
  h[kMixIndices - 1] = hb[kPsStereoBands - 1];
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// MulQ31 power of a sample, wrapping sum (the squares without branches).
inline int32_t Power(int32_t re, int32_t im) { return (int32_t)(SquareQ31Pieces(re) + SquareQ31Pieces(im)); }

// Bottom and top of the region each link index moves in.
inline void LinkRegion(const PsMixConfig* c, int32_t link, int32_t* bottom, int32_t* top) {
  static constexpr int8_t kBottom[kPsLinks] = {-1, 1, 1, 3, 3, 5, 5};  // index into regionTop, -1: 0
  static constexpr int8_t kTop[kPsLinks] = {0, 2, 2, 4, 4, 6, 6};
  *bottom = kBottom[link] < 0 ? 0 : c->regionTop[kBottom[link]];
  *top = c->regionTop[kTop[link]];
}

// The delay indices always stay inside their regions; values outside (an
// overlay overwritten by a damaged second channel) restart the lines' timing.
void CheckDelayIndices(PsState* ps, const PsMixConfig* c) {
  bool ok = true;
  for (int32_t i = 0; i < kPsLinks; ++i) {
    int32_t lo, hi;
    LinkRegion(c, i, &lo, &hi);
    const int32_t v = ps->linkIndex[i];
    if (v < lo || v > hi || (v & 1)) ok = false;
  }
  if (!ok) std::memcpy(ps->linkIndex, c->initialLink, kPsLinks);
  if (ps->longDelayIndex < 0 || ps->longDelayIndex > kPsLongDelayTop || (ps->longDelayIndex & 1)) {
    ps->longDelayIndex = 0;
  }
}

// Increments of the 20 x 4 coefficients towards envelope e's targets.
void EnvelopeIncrements(PsState* ps, const PsMixConfig* c, int32_t e, int32_t len, int16_t* delta) {
  const int32_t inverse = (int32_t)DivU16(1, (uint32_t)len);
  const int32_t off = c->iidOffset;
  for (int32_t b = 0; b < kPsStereoBands; ++b) {
    const int32_t iid = Clamp(ps->iid[e][b], -off, off) + off;
    const int32_t icc = Clamp(ps->icc[e][b], 0, 7);
    const int16_t* t = c->table[iid][icc];
    for (int32_t k = 0; k < 4; ++k) delta[4 * b + k] = PsIncrement(t[k], ps->H[k][b], inverse);
  }
}

}  // namespace

void PsReset(uint8_t* psState, int32_t sampleRate) {
  if (psState == nullptr) return;
  PsState* ps = reinterpret_cast<PsState*>(psState);
  ps->rate = sampleRate;
  std::memset(ps->iid, 0, sizeof(ps->iid));
  std::memset(ps->icc, 0, sizeof(ps->icc));
  std::memset(ps->ipd, 0, sizeof(ps->ipd));
  std::memset(ps->opd, 0, sizeof(ps->opd));
  std::memset(ps->hybridHistory, 0, sizeof(ps->hybridHistory));
  std::memset(ps->peakPower, 0, sizeof(ps->peakPower));
  std::memset(ps->smoothPeak, 0, sizeof(ps->smoothPeak));
  std::memset(ps->smoothPower, 0, sizeof(ps->smoothPower));
  std::memset(ps->H, 0, sizeof(ps->H));
  std::memset(ps->allpassLine, 0, sizeof(ps->allpassLine));
  std::memset(ps->delayLine, 0, sizeof(ps->delayLine));
  std::memcpy(ps->linkIndex, kInitialLink, kPsLinks);
  ps->longDelayIndex = 0;
}

void PsMixSetup(const PsState* ps, PsMixConfig* c) {
  c->nrAllpass = kNrAllpass;
  c->shortDelayBand = kShortDelayBand;
  c->peakDecay = kPeakDecay;
  c->alpha = kSmoothing;
  std::memcpy(c->regionTop, kRegionTop, sizeof(c->regionTop));
  std::memcpy(c->initialLink, kInitialLink, sizeof(c->initialLink));
  const bool procedureA = ps->iccMode < 3;
  if (ps->iidMode < 3) {
    c->iidOffset = 7;
    c->table = procedureA ? PsMixCoarseA : PsMixCoarseB;
  } else {
    c->iidOffset = 15;
    c->table = procedureA ? PsMixFineA : PsMixFineB;
  }
}

int16_t PsIncrement(int32_t target, int32_t current, int32_t inverse) {
  const int32_t half = (int16_t)((target - current) >> 1);
  return (int16_t)((half * inverse + 0x4000) >> 15);
}

namespace {

// G = Ps / (1.5 (Pd - Ps)) when below one, from Ps and t = 1.5 (Pd - Ps). The
// divisor of DivQ31 must be positive: t <= 0 with Ps < t only arises from
// wrapped (overflowing) powers, which count as no transient.
inline int32_t TransientGain(int32_t smoothPower, int32_t t) {
  if (!(smoothPower < t && t > 0)) return 0x7FFFFFFF;
  const int32_t nx = FastNormSigned32(smoothPower);
  const int32_t ny = FastNormSigned32(t);
  const int32_t num = nx >= 1 ? WrapShl(smoothPower, nx - 1) : smoothPower >> 1;
  const int32_t g = FastDivQ31(num, WrapShl(t, ny));
  const int32_t shift = ny - nx + 1;
  return shift > 0 ? WrapShl(g, shift) : FastShr32(g, -shift);
}

}  // namespace

int32_t PsTransientGain(PsState* ps, const PsMixConfig* c, int32_t b, int32_t power) {
  int32_t peak = MulQ31(c->peakDecay, ps->peakPower[b]);
  if (peak <= power) peak = power;
  const int32_t smoothPower = WrapAdd(ps->smoothPower[b], MulQ31(WrapSub(power, ps->smoothPower[b]), c->alpha));
  const int32_t smoothPeak = WrapAdd(ps->smoothPeak[b], MulQ31(WrapSub(peak, ps->smoothPeak[b]), c->alpha));
  const int32_t t = WrapMul(2, MulQ31(WrapSub(smoothPeak, smoothPower), 0x60000000));
  ps->peakPower[b] = peak;
  ps->smoothPower[b] = smoothPower;
  ps->smoothPeak[b] = smoothPeak;
  return TransientGain(smoothPower, t);
}

void PsTransientGains(PsState* ps, const PsMixConfig* c, const int32_t* power, int32_t* gain) {
  // The detector updates of all bands in one loop of factor products; the
  // divisions, rare on audio, after it.
  const Q31Factor decay = MakeQ31Factor(c->peakDecay), alpha = MakeQ31Factor(c->alpha);
  const Q31Factor threeHalves = MakeQ31Factor(0x60000000);
  int32_t t[kPsStereoBands];
  for (int32_t b = 0; b < kPsStereoBands; ++b) {
    const int32_t decayed = FastMulQ31By(ps->peakPower[b], decay);
    const int32_t peak = decayed <= power[b] ? power[b] : decayed;
    const int32_t smoothPower = WrapAdd(ps->smoothPower[b], FastMulQ31By(WrapSub(power[b], ps->smoothPower[b]), alpha));
    const int32_t smoothPeak = WrapAdd(ps->smoothPeak[b], FastMulQ31By(WrapSub(peak, ps->smoothPeak[b]), alpha));
    t[b] = WrapMul(2, FastMulQ31By(WrapSub(smoothPeak, smoothPower), threeHalves));
    ps->peakPower[b] = peak;
    ps->smoothPower[b] = smoothPower;
    ps->smoothPeak[b] = smoothPeak;
  }
  for (int32_t b = 0; b < kPsStereoBands; ++b) gain[b] = TransientGain(ps->smoothPower[b], t[b]);
}

void PsDecorrelate(PsState* ps, const PsMixConfig* c, int32_t K, int32_t xRe, int32_t xIm, int32_t* ddRe,
                               int32_t* ddIm) {
  if (K >= c->nrAllpass) {
    int32_t* d = ps->delayLine[K - c->nrAllpass];
    const int32_t p = K < c->shortDelayBand ? ps->longDelayIndex : 0;
    *ddRe = d[p];
    *ddIm = d[p + 1];
    d[p] = xRe;
    d[p + 1] = xIm;
    return;
  }
  // Fractional delay.
  const int32_t pc = PsPhaseTable[K][0], sn = PsPhaseTable[K][1];
  int32_t rRe = WrapSub(FastMulQ15x16(xRe, pc), FastMulQ15x16(xIm, sn));
  int32_t rIm = WrapAdd(FastMulQ15x16(xIm, pc), FastMulQ15x16(xRe, sn));
  // Entry at word position p of band K's line: allpassLine[p][K] (re) and
  // allpassLine[p + 1][K] (im).
  int32_t(*line)[kPsAllpassLanes] = ps->allpassLine;
  const int8_t* idx = ps->linkIndex;
  for (int32_t m = 0; m < 3; ++m) {
    const int32_t pa = idx[2 * m], pb = idx[2 * m + 1];
    const int32_t aRe = line[pa][K], aIm = line[pa + 1][K], bRe = line[pb][K], bIm = line[pb + 1][K];
    line[pa][K] = rRe;
    line[pa + 1][K] = rIm;
    const int16_t* q = PsAllpassTable[K][m];
    int32_t nRe = FastMulQ15x16(rRe, q[2]);
    nRe = WrapAdd(nRe, FastMulQ15x16(aRe, q[0]));
    nRe = WrapSub(nRe, FastMulQ15x16(aIm, q[1]));
    nRe = WrapAdd(nRe, FastMulQ15x16(bRe, q[3]));
    nRe = WrapSub(nRe, FastMulQ15x16(bIm, q[4]));
    int32_t nIm = FastMulQ15x16(rIm, q[2]);
    nIm = WrapAdd(nIm, FastMulQ15x16(aIm, q[0]));
    nIm = WrapAdd(nIm, FastMulQ15x16(aRe, q[1]));
    nIm = WrapAdd(nIm, FastMulQ15x16(bIm, q[3]));
    nIm = WrapAdd(nIm, FastMulQ15x16(bRe, q[4]));
    rRe = nRe;
    rIm = nIm;
  }
  const int32_t pOut = idx[kPsLinkB2], pF = idx[kPsLinkF];
  line[pOut][K] = rRe;
  line[pOut + 1][K] = rIm;
  *ddRe = line[pF][K];
  *ddIm = line[pF + 1][K];
}

namespace {

// The all-pass coefficients by band index, for loops over the line lanes
// (zero in the idle ones).
struct AllpassByBand {
  int16_t phase[2][kPsAllpassLanes];    // cos, sin of the fractional delay
  int16_t link[3][5][kPsAllpassLanes];  // per link m: q0..q4
};

AllpassByBand MakeAllpassByBand() {
  AllpassByBand t = {};
  for (int32_t K = 0; K < kPsAllpassBands; ++K) {
    for (int32_t i = 0; i < 2; ++i) t.phase[i][K] = PsPhaseTable[K][i];
    for (int32_t m = 0; m < 3; ++m)
      for (int32_t i = 0; i < 5; ++i) t.link[m][i][K] = PsAllpassTable[K][m][i];
  }
  return t;
}

const AllpassByBand kAllpassByBand = MakeAllpassByBand();

}  // namespace

void PsDecorrelateSlot(PsState* ps, const PsMixConfig* c, const int32_t* xRe, const int32_t* xIm, int32_t* dRe,
                       int32_t* dIm) {
  const int32_t allpass = Clamp(c->nrAllpass, 0, kPsBandIndices);
  if (allpass != kPsAllpassBands) {
    for (int32_t K = 0; K < kPsBandIndices; ++K) PsDecorrelate(ps, c, K, xRe[K], xIm[K], dRe + K, dIm + K);
    return;
  }
  // Every band index has its own line, so the order of the bands is free;
  // the link positions are the slot's. Each step runs over all lanes of the
  // lines (the idle ones start from zero and have zero coefficients: they
  // only ever store zero), in the per-sample order of reads and writes.
  const int8_t* idx = ps->linkIndex;
  const int32_t pOut = idx[kPsLinkB2], pF = idx[kPsLinkF];
  const AllpassByBand& q = kAllpassByBand;
  int32_t(*line)[kPsAllpassLanes] = ps->allpassLine;
  int32_t rRe[kPsAllpassLanes], rIm[kPsAllpassLanes];
  for (int32_t K = kPsAllpassBands; K < kPsAllpassLanes; ++K) rRe[K] = rIm[K] = 0;
  for (int32_t K = 0; K < kPsAllpassBands; ++K) {
    const int32_t x0 = xRe[K], x1 = xIm[K];
    const int16_t pc = q.phase[0][K], sn = q.phase[1][K];
    rRe[K] = WrapSub(MulQ15x16Pieces(x0, pc), MulQ15x16Pieces(x1, sn));
    rIm[K] = WrapAdd(MulQ15x16Pieces(x1, pc), MulQ15x16Pieces(x0, sn));
  }
  for (int32_t m = 0; m < 3; ++m) {
    int32_t* aRe = line[idx[2 * m]];
    int32_t* aIm = line[idx[2 * m] + 1];
    const int32_t* bRe = line[idx[2 * m + 1]];
    const int32_t* bIm = line[idx[2 * m + 1] + 1];
    const int16_t(*l)[kPsAllpassLanes] = q.link[m];
    for (int32_t K = 0; K < kPsAllpassLanes; ++K) {
      const int16_t q0 = l[0][K], q1 = l[1][K], q2 = l[2][K], q3 = l[3][K], q4 = l[4][K];
      const int32_t ar = aRe[K], ai = aIm[K], br = bRe[K], bi = bIm[K];
      const int32_t r0 = rRe[K], r1 = rIm[K];
      aRe[K] = r0;
      aIm[K] = r1;
      rRe[K] = WrapSub(WrapAdd(WrapSub(WrapAdd(MulQ15x16Pieces(r0, q2), MulQ15x16Pieces(ar, q0)), MulQ15x16Pieces(ai, q1)),
                               MulQ15x16Pieces(br, q3)),
                       MulQ15x16Pieces(bi, q4));
      rIm[K] = WrapAdd(WrapAdd(WrapAdd(WrapAdd(MulQ15x16Pieces(r1, q2), MulQ15x16Pieces(ai, q0)), MulQ15x16Pieces(ar, q1)),
                               MulQ15x16Pieces(bi, q3)),
                       MulQ15x16Pieces(br, q4));
    }
  }
  for (int32_t K = 0; K < kPsAllpassLanes; ++K) {
    line[pOut][K] = rRe[K];
    line[pOut + 1][K] = rIm[K];
  }
  for (int32_t K = 0; K < kPsAllpassBands; ++K) {
    dRe[K] = line[pF][K];
    dIm[K] = line[pF + 1][K];
  }
  const int32_t shortDelay = Clamp(c->shortDelayBand, allpass, kPsBandIndices);
  const int32_t pLong = ps->longDelayIndex;
  for (int32_t K = allpass; K < kPsBandIndices; ++K) {
    int32_t* d = ps->delayLine[K - allpass];
    const int32_t p = K < shortDelay ? pLong : 0;
    dRe[K] = d[p];
    dIm[K] = d[p + 1];
    d[p] = xRe[K];
    d[p + 1] = xIm[K];
  }
}

void PsStepDelays(PsState* ps, const PsMixConfig* c) {
  const int8_t* t = c->regionTop;
  int8_t* idx = ps->linkIndex;
  for (int32_t i = 0; i < kPsLinks; ++i) idx[i] = (int8_t)(idx[i] - 2);
  if (idx[kPsLinkA0] < 0) idx[kPsLinkA0] = t[0];
  if (idx[kPsLinkB0] < t[1]) idx[kPsLinkB0] = t[2];
  if (idx[kPsLinkA1] < t[1]) idx[kPsLinkA1] = t[2];
  if (idx[kPsLinkB1] < t[3]) idx[kPsLinkB1] = t[4];
  if (idx[kPsLinkA2] < t[3]) idx[kPsLinkA2] = t[4];
  if (idx[kPsLinkB2] < t[5]) idx[kPsLinkB2] = t[6];
  if (idx[kPsLinkF] < t[5]) idx[kPsLinkF] = t[6];
  ps->longDelayIndex = (int8_t)(ps->longDelayIndex - 2);
  if (ps->longDelayIndex < 0) ps->longDelayIndex = kPsLongDelayTop;
}

void PsMixSlot(PsState* ps, const PsMixConfig* c, int32_t slot, int32_t* qmfMatrix, int32_t* rightColumn,
               const int32_t* hybrid, const int16_t* delta) {
  int32_t* mRe = qmfMatrix;
  int32_t* mIm = qmfMatrix + kQmfImagOffset;
  int32_t* rcRe = rightColumn;
  int32_t* rcIm = rightColumn + kQmfRows;
  const int32_t* hRe = hybrid + slot;
  const int32_t* hIm = hybrid + kPsHybridBands * kPsSlots + slot;

  // The slot's samples by band index K: hybrid bands, then QMF bands 3..63
  // from column slot + 2 (written two columns earlier: the synthesis of the
  // left channel then starts at column 0), and a zero spare index (mixed
  // with band 19's coefficients). The decorrelated values of all bands first;
  // nothing below reads what they write. Every band index then goes through
  // the same loops, with the coefficients of its stereo band.
  int32_t xRe[kMixIndices], xIm[kMixIndices], dRe[kMixIndices], dIm[kMixIndices];
  for (int32_t hb = 0; hb < kPsHybridBands; ++hb) {
    xRe[hb] = hRe[hb * kPsSlots];
    xIm[hb] = hIm[hb * kPsSlots];
  }
  for (int32_t q = kQmfBandStart[0]; q < kQmfBandStart[12]; ++q) {
    xRe[q + 7] = mRe[q * kQmfColumns + slot + 2];
    xIm[q + 7] = mIm[q * kQmfColumns + slot + 2];
  }
  xRe[kMixIndices - 1] = xIm[kMixIndices - 1] = 0;
  PsDecorrelateSlot(ps, c, xRe, xIm, dRe, dIm);
  dRe[kMixIndices - 1] = dIm[kMixIndices - 1] = 0;

  // Band powers and transient gains.
  int32_t power[kMixIndices];
  for (int32_t K = 0; K < kMixIndices; ++K) power[K] = Power(xRe[K], xIm[K]);
  int32_t bandPower[kPsStereoBands];
  for (int32_t b = 0; b < 8; ++b) {
    bandPower[b] = power[kHybridOfBand[b][0]];
    if (kHybridCount[b] == 2) bandPower[b] = WrapAdd(bandPower[b], power[kHybridOfBand[b][1]]);
  }
  for (int32_t b = 8; b < kPsStereoBands; ++b) {
    int32_t sum = 0;
    for (int32_t K = kQmfBandStart[b - 8] + 7; K < kQmfBandStart[b - 7] + 7; ++K) sum = WrapAdd(sum, power[K]);
    bandPower[b] = sum;
  }
  int32_t gain[kPsStereoBands];
  PsTransientGains(ps, c, bandPower, gain);

  // The slot's coefficients, the decorrelated ones attenuated, spread over
  // the band indices of their stereo bands.
  int16_t hb[4][kPsStereoBands];
  for (int32_t b = 0; b < kPsStereoBands; ++b) {
    for (int32_t k = 0; k < 4; ++k) {
      ps->H[k][b] = (int16_t)(ps->H[k][b] + delta[4 * b + k]);
      hb[k][b] = ps->H[k][b];
    }
    const int32_t g = gain[b] >> 16;
    hb[2][b] = (int16_t)((hb[2][b] * g) >> 15);
    hb[3][b] = (int16_t)((hb[3][b] * g) >> 15);
  }
  int16_t h[4][kMixIndices];
  for (int32_t k = 0; k < 4; ++k) SpreadOverIndices(hb[k], h[k], std::make_integer_sequence<int32_t, 12>());

  // Mixing (MulQ15x16 products, halved wrapping sums).
  int32_t lRe[kMixIndices], lIm[kMixIndices], rRe[kMixIndices], rIm[kMixIndices];
  for (int32_t K = 0; K < kMixIndices; ++K) {
    const int16_t h0 = h[0][K], h1 = h[1][K], h2 = h[2][K], h3 = h[3][K];
    lRe[K] = WrapAdd(MulQ15x16Pieces(xRe[K], h0), MulQ15x16Pieces(dRe[K], h2)) >> 1;
    lIm[K] = WrapAdd(MulQ15x16Pieces(xIm[K], h0), MulQ15x16Pieces(dIm[K], h2)) >> 1;
    rRe[K] = WrapAdd(MulQ15x16Pieces(xRe[K], h1), MulQ15x16Pieces(dRe[K], h3)) >> 1;
    rIm[K] = WrapAdd(MulQ15x16Pieces(xIm[K], h1), MulQ15x16Pieces(dIm[K], h3)) >> 1;
  }

  // Hybrid synthesis: every hybrid band adds into its QMF row.
  for (int32_t hb = 0; hb < kPsHybridBands; ++hb) {
    const int32_t row = kHybridRow[hb];
    mRe[row * kQmfColumns + slot] = WrapAdd(mRe[row * kQmfColumns + slot], lRe[hb]);
    mIm[row * kQmfColumns + slot] = WrapAdd(mIm[row * kQmfColumns + slot], lIm[hb]);
    rcRe[row] = WrapAdd(rcRe[row], rRe[hb]);
    rcIm[row] = WrapAdd(rcIm[row], rIm[hb]);
  }
  // QMF bands 3..63.
  for (int32_t q = kQmfBandStart[0]; q < kQmfBandStart[12]; ++q) {
    mRe[q * kQmfColumns + slot] = lRe[q + 7];
    mIm[q * kQmfColumns + slot] = lIm[q + 7];
    rcRe[q] = rRe[q + 7];
    rcIm[q] = rIm[q + 7];
  }
}

void PsProcess(const QmfKernels* qmf, const PsKernels* kernels, uint8_t* psState, const PsFrame* psFrame,
               int32_t* qmfMatrix, int32_t* rightColumn, uint8_t* leftSynthesisState, uint8_t* rightSynthesisState,
               int16_t* pcm, uint8_t* leftSynthesisPos, uint8_t* rightSynthesisPos, int32_t bands,
               const PsSynthesis* settings, int32_t* workArea) {
  if (psState == nullptr || psFrame == nullptr || qmfMatrix == nullptr || rightColumn == nullptr ||
      workArea == nullptr) {
    return;
  }
  PsState* ps = reinterpret_cast<PsState*>(psState);
  if (settings != nullptr) ps->rate = settings->rate;
  const int32_t B = bands == 64 ? 64 : 32;
  int32_t* hybrid = workArea + kPsWorkHybrid;
  int32_t* sequence = workArea + kPsWorkSequence;
  int16_t* delta = reinterpret_cast<int16_t*>(workArea + kPsWorkDelta);
  int32_t* mRe = qmfMatrix;
  int32_t* mIm = qmfMatrix + kQmfImagOffset;
  const int32_t inputShift = settings != nullptr ? settings->inputShift : 0;
  const int32_t bandLimit = settings != nullptr ? settings->bandLimit : QmfBandLimit(0, B);
  const QmfSynthesisComplexFunction synthesis =
      settings != nullptr && settings->saturating ? qmf->synthesisComplexSaturating : qmf->synthesisComplex;

  // 1, 2. Hybrid analysis; rows 0..2 then collect the hybrid synthesis sums.
  HybridAnalysis(kernels, ps, qmfMatrix, hybrid, sequence);
  for (int32_t row = 0; row < 3; ++row) {
    std::memset(mRe + row * kQmfColumns, 0, kPsSlots * sizeof(int32_t));
    std::memset(mIm + row * kQmfColumns, 0, kPsSlots * sizeof(int32_t));
  }

  // 3. Constants of the frame.
  PsMixConfig config;
  PsMixSetup(ps, &config);
  CheckDelayIndices(ps, &config);

  // 4. Envelopes. Borders of a parsed frame increase strictly from 0 to 32;
  // others (damaged records) are cut to the frame, empty envelopes skipped,
  // and slots left over keep the coefficients where they are.
  const int32_t numEnv = psFrame->numEnv < kPsMaxEnvelopes ? (int32_t)psFrame->numEnv : (int32_t)kPsMaxEnvelopes;
  int32_t slot = 0;
  for (int32_t e = 0; e <= numEnv; ++e) {
    int32_t len;
    if (e < numEnv) {
      len = (int32_t)ps->border[e + 1] - (int32_t)ps->border[e];
      if (len > kPsSlots - slot) len = kPsSlots - slot;
      if (len <= 0) continue;
      EnvelopeIncrements(ps, &config, e, len, delta);
    } else {
      len = kPsSlots - slot;
      if (len <= 0) break;
      std::memset(delta, 0, kPsStereoBands * 4 * sizeof(int16_t));
    }
    for (int32_t i = 0; i < len; ++i, ++slot) {
      for (int32_t row = 0; row < 3; ++row) {
        rightColumn[row] = 0;
        rightColumn[kQmfRows + row] = 0;
      }
      kernels->mixSlot(ps, &config, slot, qmfMatrix, rightColumn, hybrid, delta);
      synthesis(rightSynthesisState, rightSynthesisPos, rightColumn, rightColumn + kQmfRows, 1, 1, B, inputShift,
                bandLimit, rightColumn, rightColumn + kQmfRows, pcm + 1 + slot * B * 2, 2);
      PsStepDelays(ps, &config);
    }
  }

  // 5. Left channel: the mixed matrix from column 0.
  synthesis(leftSynthesisState, leftSynthesisPos, mRe, mIm, kQmfColumns, kPsSlots, B, inputShift, bandLimit, mRe, mIm,
            pcm, 2);
}

}  // namespace kvaac
