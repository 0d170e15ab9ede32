// Band replication of one channel per frame: QMF analysis, the eight-column
// history that links frames, HF generation and adjustment when the access
// unit carried SBR data, and the QMF synthesis (or parametric stereo).
#include <cstring>

#include "fixed_point.h"
#include "ps.h"
#include "sbr_hfadj.h"
#include "sbr_hfgen.h"
#include "sbr_kernels.h"
#include "sbr_types.h"
#include "qmf.h"

namespace kvaac {


namespace {

constexpr int32_t kCols = kQmfColumns;
constexpr int32_t kLeakRow = 65;
constexpr int32_t kLeakWords = 8 * kLeakRow + 2;  // 522: historyRe words that hold the leakage row's columns 34..39

inline int32_t* Row(int32_t* array, int32_t r) { return array + r * kCols; }

void ClearColumns(int32_t* array, int32_t rowFrom, int32_t rowTo, int32_t colFrom, int32_t colTo) {
  for (int32_t r = rowFrom; r < rowTo; ++r)
    for (int32_t c = colFrom; c < colTo; ++c) Row(array, r)[c] = 0;
}

// Moves a synthesis state of `bands` bands (complex: 16-bit words, 2 x bands
// per slot; real: 32-bit words, bands per slot; ten slots) down to the loud
// frames' scale or back up, saturating (+-32767 for the 16-bit words).
void HoldSynthesisState(uint8_t* state, int32_t bands, bool complex, bool down) {
  if (state == nullptr) return;
  if (complex) {
    int16_t* w = reinterpret_cast<int16_t*>(state);
    for (int32_t i = 0; i < 2 * bands * 10; ++i) {
      const int32_t v = down ? w[i] >> kSbrLoudStateShift : kvaac::ShlSat32(w[i], kSbrLoudStateShift);
      w[i] = (int16_t)(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
    }
  } else {
    int32_t* w = reinterpret_cast<int32_t*>(state);
    for (int32_t i = 0; i < bands * 10; ++i)
      w[i] = down ? w[i] >> kSbrLoudStateShift : kvaac::ShlSat32(w[i], kSbrLoudStateShift);
  }
}

// The real-valued bands above an output converter's band limit carry nothing
// to the output: they are cleared before the synthesis.
void SbrClearBands(int32_t* re, int32_t rateFactor, int32_t bandLimitCode) {
  if (bandLimitCode <= 0 || bandLimitCode > 8) return;
  int32_t limit = BandLimitTable[bandLimitCode];
  if (rateFactor == 1) limit >>= 1;
  const int32_t top = rateFactor == 2 ? 64 : 32;
  ClearColumns(re, limit, top, 2, 34);
}

}  // namespace

int32_t SbrProcessChannel(const SbrDriverKernels* kernels, SbrFrameData* fd, SbrChannelState** states, int16_t* pcm,
                          int32_t channels, int32_t* matrix) {
  const QmfKernels* qmf = kernels->qmf;
  SbrChannelState* S = states[fd->channelIndex & 1];
  int32_t* re = matrix;
  int32_t* im = matrix + kQmfImagOffset;
  const bool hq = S->highQuality != 0;
  const bool present = fd->sbrPresent != 0;
  int32_t* hr = SbrHistoryRe(S);
  int32_t* hi = SbrHistoryIm(S);
  const int32_t kx = present ? SbrKx(S) : 32;
  const int32_t a = present ? (S->kxPrev <= 64 ? S->kxPrev : 64) : 32;
  const int32_t b = present ? (kx <= 64 ? kx : 64) : 32;

  // 1. Restore the previous frame's last eight columns of the low rows.
  for (int32_t r = 0; r < a; ++r) {
    std::memcpy(Row(re, r), hr + 8 * r, 8 * sizeof(int32_t));
    if (hq) std::memcpy(Row(im, r), hi + 8 * r, 8 * sizeof(int32_t));
  }

  // 2. Analysis into columns 8..39 of rows 0..31.
  if (int16_t* analysis = SbrQmfAnalysisState(S)) {
    if (hq) qmf->analysisComplex(analysis, &S->qmfAnalysisPos, pcm, channels, re, im);
    else qmf->analysisReal(analysis, &S->qmfAnalysisPos, pcm, channels, re);
  }

  int32_t n = 0;
  if (!present) {
    // 3. No SBR data: the high band is silent; the banks keep running.
    ClearColumns(re, 32, 64, 2, 34);
    if (hq) ClearColumns(im, 32, 64, 2, 34);
  } else {
    // 4.1 Clear what the generator will fill.
    const int32_t top = a > b ? a : b;
    if (a < b) {
      ClearColumns(re, a, b, 0, 8);
      if (hq) ClearColumns(im, a, b, 0, 8);
    }
    ClearColumns(re, top, kQmfRows, 0, kCols);
    if (hq) ClearColumns(im, top, kQmfRows, 0, kCols);

    // 4.2 The part of the previous frame's high band (and leakage) that
    // reaches into this frame.
    n = 2 * fd->envelopeBorder[0];
    if (n > 6) n = 6;  // the history holds columns 34..39 (2..7 of this frame)
    if (n > 0 && a > 0) {
      const int32_t mPrev = S->mPrev;
      for (int32_t c = 2; c <= n + 1; ++c) {
        Row(re, a - 1)[c] = WrapAdd(Row(re, a - 1)[c], hr[kLeakWords + c - 2]);
        if (hq) Row(im, a - 1)[c] = WrapAdd(Row(im, a - 1)[c], hi[kLeakWords + c - 2]);
        if (mPrev >= 0) {
          for (int32_t r = a; r <= a + mPrev && r < 64; ++r) {
            Row(re, r)[c] = hr[8 * r + c];
            if (hq) Row(im, r)[c] = hi[8 * r + c];
          }
        }
      }
    }

    // 4.3, 4.4 Generation and adjustment, with the history buffer (complex)
    // or the idle imaginary array (low power) as scratch.
    SbrScratch* scratch = reinterpret_cast<SbrScratch*>(hq ? hr : im);
    if (b < 64) {
      SbrHfGenerate(kernels->sbr, S, fd, matrix, Row(re, b), scratch);
      SbrHfAdjust(kernels->sbr, S, fd, Row(re, b), scratch);
    }

    // 4.5 Low-power sinusoid leakage into the subband below kx.
    if (b > 0) {
      for (int32_t c = n + 2; c <= 33; ++c) {
        Row(re, b - 1)[c] = WrapAdd(Row(re, b - 1)[c], Row(re, kLeakRow)[c]);
        if (hq) Row(im, b - 1)[c] = WrapAdd(Row(im, b - 1)[c], Row(im, kLeakRow)[c]);
      }
    }
  }

  // 5. Synthesis. A frame louder than the energy format takes the saturating
  // synthesis with the state held down; the states move between the scales
  // here (with parametric stereo both output channels' states).
  int32_t produced;
  const int32_t bands = S->rateFactor == 2 ? 64 : 32;
  uint8_t* ps = hq ? SbrPsState(S) : nullptr;
  const bool withPs = hq && S->psPresent && ps != nullptr && channels == 2;
  const bool loud = present && fd->energyShift > 0;
  if (loud != ((S->loudSynthesis & kSbrLoudState) != 0)) {
    HoldSynthesisState(SbrQmfSynthesisState(S), bands, hq, loud);
    if (withPs) HoldSynthesisState(SbrQmfSynthesisState(states[(fd->channelIndex & 1) ^ 1]), bands, hq, loud);
  }
  S->loudSynthesis = loud ? (uint8_t)(kSbrLoudFrame | kSbrLoudState) : 0;
  if (withPs) {
    // Parametric stereo builds both output channels from this one; the
    // other channel's idle synthesis state serves the right channel.
    const SbrChannelState* other = states[(fd->channelIndex & 1) ^ 1];
    const PsSynthesis synthesis{S->sampleRate, S->psPresent ? 2 : 0, QmfBandLimit(S->bandLimitCode, bands), loud};
    PsProcess(qmf, kernels->ps, ps, &fd->psFrame, matrix, hr, SbrQmfSynthesisState(S), SbrQmfSynthesisState(other), pcm,
              &S->qmfSynthesisPos, &S->psSynthesisPos, bands, &synthesis, hr);
    produced = 2 * 32 * bands;
  } else if (hq) {
    (loud ? qmf->synthesisComplexSaturating : qmf->synthesisComplex)(
        SbrQmfSynthesisState(S), &S->qmfSynthesisPos, re + 2, im + 2, kCols, 32, bands, S->psPresent ? 2 : 0,
        QmfBandLimit(S->bandLimitCode, bands), re, im, pcm, channels);
    produced = 32 * bands;
  } else {
    if (S->bandLimitCode != 0) SbrClearBands(re, S->rateFactor, S->bandLimitCode);
    const QmfSynthesisRealFunction synthesis =
        S->rateFactor == 2 ? (loud ? qmf->synthesisReal64Saturating : qmf->synthesisReal64)
                           : (loud ? qmf->synthesisReal32Saturating : qmf->synthesisReal32);
    synthesis(SbrQmfSynthesisState(S), &S->qmfSynthesisPos, re, pcm, channels);
    produced = 32 * bands;
  }

  // 6. Save the history for the next frame.
  if (!present) {
    for (int32_t r = 0; r < 32; ++r) {
      std::memcpy(hr + 8 * r, Row(re, r) + 32, 8 * sizeof(int32_t));
      if (hq) std::memcpy(hi + 8 * r, Row(im, r) + 32, 8 * sizeof(int32_t));
    }
    // Only the low 32 rows are kept: the next frame with SBR data restores
    // those, as after initialisation.
    S->kxPrev = 32;
    S->mPrev = -2;
  } else {
    const int32_t M = SbrM(S);
    for (int32_t r = 0; r < kx && r < 64; ++r) {
      std::memcpy(hr + 8 * r, Row(re, r) + 32, 8 * sizeof(int32_t));
      if (hq) std::memcpy(hi + 8 * r, Row(im, r) + 32, 8 * sizeof(int32_t));
    }
    for (int32_t r = kx; r <= kx + M + 1 && r < 64; ++r) {
      std::memcpy(hr + 8 * r + 2, Row(re, r) + 34, 6 * sizeof(int32_t));
      if (hq) std::memcpy(hi + 8 * r + 2, Row(im, r) + 34, 6 * sizeof(int32_t));
    }
    std::memcpy(hr + kLeakWords, Row(re, kLeakRow) + 34, 6 * sizeof(int32_t));
    if (hq) std::memcpy(hi + kLeakWords, Row(im, kLeakRow) + 34, 6 * sizeof(int32_t));
    S->kxPrev = (uint8_t)kx;
    S->mPrev = (int8_t)M;
  }
  return produced;
}

namespace {

// The band table of a resolution (1 high, 0 low) and its band count.
const uint8_t* BandTable(const SbrChannelState* s, int32_t res, int32_t* count) {
  if (res) {
    *count = s->N_high;
    return SbrTableHigh(s);
  }
  *count = s->N_low;
  return s->f_TableLow;
}

int32_t ClampBands(int32_t n) { return n < 0 ? 0 : (n > 48 ? 48 : n); }

}  // namespace

void SbrMonoMerge(SbrFrameData* A, SbrChannelState** states, int32_t* scratch) {
  const SbrFrameData* B = A + 1;
  const SbrChannelState* SA = states[A->channelIndex & 1];
  const SbrChannelState* SB = states[B->channelIndex & 1];
  const int32_t la = A->numEnvelopes >= 1 && A->numEnvelopes <= 5 ? A->numEnvelopes : 1;
  const int32_t lb = B->numEnvelopes >= 1 && B->numEnvelopes <= 5 ? B->numEnvelopes : 1;

  // Channel 0's envelopes, noise floors and borders are read while the merged
  // values replace them: keep a copy in the scratch.
  int32_t* envA = scratch;            // 5 x 48
  int32_t* noiseA = scratch + 240;    // 2 x 5
  uint8_t* bytes = reinterpret_cast<uint8_t*>(scratch + 250);
  uint8_t* tEA = bytes;               // 6
  uint8_t* resA = bytes + 6;          // 5
  uint8_t* tQA = bytes + 11;          // 3
  std::memcpy(envA, A->envelope, sizeof A->envelope);
  std::memcpy(noiseA, A->noiseFloor, sizeof A->noiseFloor);
  std::memcpy(tEA, A->envelopeBorder, 6);
  std::memcpy(resA, A->freqRes, 5);
  std::memcpy(tQA, A->noiseBorder, 3);

  // 1, 2. Inverse filtering and sinusoids.
  for (int32_t i = 0; i < 2; ++i)
    if (B->invfMode[i] > A->invfMode[i]) A->invfMode[i] = B->invfMode[i];
  for (int32_t i = 0; i < 48; ++i) A->addHarmonic[i] = (uint8_t)(A->addHarmonic[i] | B->addHarmonic[i]);

  // 3. Merged envelope borders, at least 2 slots apart.
  uint8_t out[12];
  int32_t count = 0;
  const int32_t t0 = tEA[0] > B->envelopeBorder[0] ? tEA[0] : B->envelopeBorder[0];
  out[count++] = (uint8_t)t0;
  int32_t ia = 0, ib = 0;
  while (ia < la && tEA[ia] <= t0) ++ia;
  while (ib < lb && B->envelopeBorder[ib] <= t0) ++ib;
  while ((ia < la || ib < lb) && count < 11) {
    int32_t v;
    if (ib >= lb || (ia < la && tEA[ia] < B->envelopeBorder[ib])) v = tEA[ia++];
    else v = B->envelopeBorder[ib++];
    if (v >= out[count - 1] + 2) out[count++] = (uint8_t)v;
  }
  out[count++] = (uint8_t)(tEA[la] > B->envelopeBorder[lb] ? tEA[la] : B->envelopeBorder[lb]);
  int32_t k = count - 1;

  // 4. At most five envelopes: from the end, drop borders closer than 4 slots
  // to their successor; a damaged list that still has too many loses its last
  // inner borders.
  for (int32_t i = k; k > 5 && i >= 2;) {
    if (out[i] < out[i - 1] + 4) {
      for (int32_t j = i - 1; j < k; ++j) out[j] = out[j + 1];
      --k;
      if (i > k) i = k;
    } else {
      --i;
    }
  }
  while (k > 5) {
    out[k - 1] = out[k];
    --k;
  }

  // 5. Transient envelope.
  if (B->transientEnvelope != -1 &&
      (A->transientEnvelope == -1 || B->transientEnvelope < A->transientEnvelope))
    A->transientEnvelope = B->transientEnvelope;

  // 6. Noise borders.
  const int32_t lqA = A->numNoiseFloors == 2 ? 2 : 1, lqB = B->numNoiseFloors == 2 ? 2 : 1;
  const int32_t lq = lqA > lqB ? lqA : lqB;
  uint8_t tQ[3];
  tQ[0] = out[0];
  if (lq == 1) {
    tQ[1] = out[k];
    tQ[2] = out[k];
  } else {
    int32_t mid;
    if (lqA == 1) mid = B->noiseBorder[1];
    else if (lqB == 1) mid = tQA[1];
    else mid = tQA[1] < B->noiseBorder[1] ? tQA[1] : B->noiseBorder[1];
    tQ[1] = out[k];
    for (int32_t m = 1; m < k; ++m)
      if (out[m] >= mid) {
        tQ[1] = out[m];
        break;
      }
    tQ[2] = out[k];
  }

  // 7. Envelopes: each merged band averages the source bands that hold its
  // lower edge, both brought to the larger of the two energy exponents.
  const int32_t shiftA = A->energyShift, shiftB = B->energyShift;
  const int32_t shift = shiftA > shiftB ? shiftA : shiftB;
  const int32_t downA = shift - shiftA + 1, downB = shift - shiftB + 1;
  int32_t srcA = 0, srcB = 0;
  for (int32_t e = 0; e < k; ++e) {
    while (srcA < la - 1 && tEA[srcA + 1] < out[e + 1]) ++srcA;
    while (srcB < lb - 1 && B->envelopeBorder[srcB + 1] < out[e + 1]) ++srcB;
    const int32_t resAe = resA[srcA] ? 1 : 0, resBe = B->freqRes[srcB] ? 1 : 0;
    const int32_t res = resAe | resBe;
    int32_t nF, nFA, nFB;
    const uint8_t* F = BandTable(SA, res, &nF);
    const uint8_t* FA = BandTable(SA, resAe, &nFA);
    const uint8_t* FB = BandTable(SB, resBe, &nFB);
    nF = ClampBands(nF), nFA = ClampBands(nFA), nFB = ClampBands(nFB);
    int32_t ja = 0, jb = 0;
    for (int32_t j = 0; j < nF; ++j) {
      while (ja < nFA - 1 && F[j] >= FA[ja + 1]) ++ja;
      while (jb < nFB - 1 && F[j] >= FB[jb + 1]) ++jb;
      A->envelope[e][j] = (int32_t)(kvaac::ShrU32((uint32_t)envA[48 * srcA + ja], downA) +
                                    kvaac::ShrU32((uint32_t)B->envelope[srcB][jb], downB));
    }
    for (int32_t j = nF; j < 48; ++j) A->envelope[e][j] = 0;
    A->freqRes[e] = (uint8_t)res;
  }

  // 8. Noise floors: each merged floor averages the source floors that hold
  // its start.
  const int32_t nq = SA->N_Q <= 5 ? SA->N_Q : 5;
  for (int32_t q = 0; q < lq; ++q) {
    int32_t qa = 0, qb = 0;
    while (qa < lqA - 1 && tQA[qa + 1] <= tQ[q]) ++qa;
    while (qb < lqB - 1 && B->noiseBorder[qb + 1] <= tQ[q]) ++qb;
    for (int32_t i = 0; i < nq; ++i)
      A->noiseFloor[q][i] = (int32_t)(((uint32_t)noiseA[5 * qa + i] >> 1) + ((uint32_t)B->noiseFloor[qb][i] >> 1));
  }

  // 9. The merged grid.
  A->energyShift = (uint8_t)shift;
  A->numEnvelopes = (uint8_t)k;
  A->numNoiseFloors = (uint8_t)lq;
  for (int32_t i = 0; i <= k; ++i) A->envelopeBorder[i] = out[i];
  for (int32_t i = 0; i < 3; ++i) A->noiseBorder[i] = tQ[i];
}

}  // namespace kvaac
