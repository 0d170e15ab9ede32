// Hybrid analysis of parametric stereo: the three lowest QMF bands of the mono
// channel are split along the slot axis by 13-tap filters into ten hybrid
// bands (QMF band 0 into six complex-modulated bands, bands 1 and 2 into two
// real-coefficient bands each). The filters are symmetric about their centre
// tap, so each output needs seven coefficient pairs (complex) or three taps
// plus the centre (real). Every product is MulQ15x16 halved, every sum
// saturating.
#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "ps_internal.h"
#include "ps_kernels.h"
#include "ps_tables.h"
#include "qmf.h"

namespace kvaac {


namespace {

constexpr int32_t kSeq = 44;  // 4 history samples + 40 columns

inline int32_t Tap(int32_t x, int32_t c) { return FastMulQ15x16(x, c) >> 1; }

}  // namespace

void HybridComplexPlain(const int32_t* seq, int32_t* outRe, int32_t* outIm) {
  const int32_t* sRe = seq;
  const int32_t* sIm = seq + kSeq;
  for (int32_t j = 0; j < 6; ++j) {
    const int16_t(*cx)[2] = PsHybridComplex[j];
    int32_t* oRe = outRe + j * kPsSlots;
    int32_t* oIm = outIm + j * kPsSlots;
    for (int32_t n = 0; n < kPsSlots; ++n) {
      int32_t re = 0, im = 0;
      for (int32_t i = 0; i < 7; ++i) {
        const int32_t aRe = sRe[n + 12 - i], aIm = sIm[n + 12 - i];
        const int32_t bRe = sRe[n + i], bIm = sIm[n + i];
        const int32_t cr = cx[i][0], ci = cx[i][1];
        re = AddSat32(re, Tap(AddSat32(aRe, bRe), cr));
        re = SubSat32(re, Tap(SubSat32(aIm, bIm), ci));
        im = AddSat32(im, Tap(AddSat32(aIm, bIm), cr));
        im = AddSat32(im, Tap(SubSat32(aRe, bRe), ci));
      }
      oRe[n] = re;
      oIm[n] = im;
    }
  }
}

namespace {

// AddSat32 and SubSat32 without branches, for loops over the slots.
inline int32_t SatAdd(int32_t a, int32_t b) {
  const int32_t s = WrapAdd(a, b);
  return ((a ^ s) & (b ^ s)) < 0 ? (a >> 31) ^ INT32_MAX : s;
}
inline int32_t SatSub(int32_t a, int32_t b) {
  const int32_t d = WrapSub(a, b);
  return ((a ^ b) & (a ^ d)) < 0 ? (a >> 31) ^ INT32_MAX : d;
}

// Tap in 16-bit pieces, for the loops over the slots.
inline int32_t TapPieces(int32_t x, int16_t c) { return MulQ15x16Pieces(x, c) >> 1; }

}  // namespace

void HybridComplex(const int32_t* seq, int32_t* outRe, int32_t* outIm) {
  // The symmetric pairs' sums and differences are the same for the six
  // outputs; each output then runs its seven taps over all slots at once,
  // in the plain version's order of saturating steps.
  const int32_t* sRe = seq;
  const int32_t* sIm = seq + kSeq;
  int32_t sumRe[7][kPsSlots], sumIm[7][kPsSlots], difRe[7][kPsSlots], difIm[7][kPsSlots];
  for (int32_t i = 0; i < 7; ++i) {
    for (int32_t n = 0; n < kPsSlots; ++n) {
      const int32_t aRe = sRe[n + 12 - i], aIm = sIm[n + 12 - i];
      const int32_t bRe = sRe[n + i], bIm = sIm[n + i];
      sumRe[i][n] = SatAdd(aRe, bRe);
      sumIm[i][n] = SatAdd(aIm, bIm);
      difRe[i][n] = SatSub(aRe, bRe);
      difIm[i][n] = SatSub(aIm, bIm);
    }
  }
  for (int32_t j = 0; j < 6; ++j) {
    const int16_t(*cx)[2] = PsHybridComplex[j];
    int32_t re[kPsSlots] = {}, im[kPsSlots] = {};
    for (int32_t i = 0; i < 7; ++i) {
      const int16_t cr = cx[i][0], ci = cx[i][1];
      for (int32_t n = 0; n < kPsSlots; ++n) {
        re[n] = SatSub(SatAdd(re[n], TapPieces(sumRe[i][n], cr)), TapPieces(difIm[i][n], ci));
        im[n] = SatAdd(SatAdd(im[n], TapPieces(sumIm[i][n], cr)), TapPieces(difRe[i][n], ci));
      }
    }
    int32_t* oRe = outRe + j * kPsSlots;
    int32_t* oIm = outIm + j * kPsSlots;
    for (int32_t n = 0; n < kPsSlots; ++n) {
      oRe[n] = re[n];
      oIm[n] = im[n];
    }
  }
}

void HybridReal(const int32_t* seq, const int16_t* w, int32_t* outRe, int32_t* outIm) {
  // Branch-free saturation and 16-bit pieces: the loop over the slots
  // vectorises.
  const int16_t w1 = w[1], w3 = w[3], w5 = w[5], w6 = w[6];
  for (int32_t part = 0; part < 2; ++part) {
    const int32_t* s = seq + part * kSeq;
    int32_t* out = part == 0 ? outRe : outIm;
    for (int32_t n = 0; n < kPsSlots; ++n) {
      const int32_t t1 = TapPieces(SatAdd(s[n + 11], s[n + 1]), w1);
      const int32_t t3 = TapPieces(SatAdd(s[n + 9], s[n + 3]), w3);
      const int32_t t5 = TapPieces(SatAdd(s[n + 7], s[n + 5]), w5);
      const int32_t t6 = TapPieces(SatAdd(s[n + 6], s[n + 6]), w6);
      out[n] = SatAdd(SatAdd(SatAdd(t1, t3), t5), t6);
    }
  }
}

void HybridAnalysis(const PsKernels* kernels, PsState* ps, const int32_t* qmfMatrix, int32_t* hybridOut,
                    int32_t* scratch) {
  int32_t* outRe = hybridOut;
  int32_t* outIm = hybridOut + kPsHybridBands * kPsSlots;
  int32_t* sRe = scratch;
  int32_t* sIm = scratch + kSeq;
  for (int32_t k = 0; k < 3; ++k) {
    // s[0..3]: the band's last four samples of the previous frame; s[4..43]:
    // columns 0..39, whose columns 0..7 repeat the previous frame's 32..39.
    int32_t(*hist)[2] = ps->hybridHistory[k];
    for (int32_t i = 0; i < 4; ++i) {
      sRe[i] = hist[i][0];
      sIm[i] = hist[i][1];
    }
    const int32_t* rowRe = qmfMatrix + k * kQmfColumns;
    const int32_t* rowIm = rowRe + kQmfImagOffset;
    for (int32_t c = 0; c < kQmfColumns; ++c) {
      sRe[4 + c] = rowRe[c];
      sIm[4 + c] = rowIm[c];
    }
    for (int32_t i = 0; i < 4; ++i) {
      hist[i][0] = sRe[kPsSlots + i];
      hist[i][1] = sIm[kPsSlots + i];
    }
    if (k == 0) {
      kernels->hybridComplex(scratch, outRe, outIm);
    } else {
      // Band 1: hybrid 6 (set B), 7 (set A); band 2: hybrid 8 (A), 9 (B).
      const int32_t first = k == 1 ? 6 : 8;
      const int16_t* w0 = k == 1 ? PsHybridRealB : PsHybridRealA;
      const int16_t* w1 = k == 1 ? PsHybridRealA : PsHybridRealB;
      kernels->hybridReal(scratch, w0, outRe + first * kPsSlots, outIm + first * kPsSlots);
      kernels->hybridReal(scratch, w1, outRe + (first + 1) * kPsSlots, outIm + (first + 1) * kPsSlots);
    }
  }
}

}  // namespace kvaac
