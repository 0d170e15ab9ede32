// QMF analysis and synthesis banks of band replication.
//
// The banks work on a QMF matrix and on circular states of ten slots that the
// caller keeps between frames, each with its position byte (taken modulo 10
// on entry, advanced by the slots run). The functions below are the scalar
// kernels, the reference of the vector variants; QmfKernels holds the
// variants one CPU feature set runs.
#pragma once

#include <cstdint>

namespace kvaac {

// QmfMatrix: real and imaginary arrays of 66 rows x 40 columns, row-major; the
// imaginary array starts 2640 words after the real one. Column c holds time
// slot c - 8 of the frame.
enum : int32_t { kQmfRows = 66, kQmfColumns = 40, kQmfImagOffset = 66 * 40 };

// The states: an analysis state holds 320 samples, a synthesis state 2560
// bytes (complex banks: 16-bit words, 2 x bands a slot; real banks: 32-bit
// words, bands a slot).

// A synthesis state run by the saturating banks is held 2^kQmfSaturatingStateShift
// down (8x full scale fits it); the caller moves the state between the scales
// when it changes between plain and saturating frames.
constexpr int32_t kQmfSaturatingStateShift = 3;

// Highest synthesised band of the 64-band banks by band-limit code 1..8 (index 0 unused).
extern const uint8_t BandLimitTable[9];

// Bands a bank of `bands` (64 or 32) synthesises under a band-limit code:
// BandLimitTable's (halved for 32 bands) for codes 1..8, all for other codes.
int32_t QmfBandLimit(int32_t bandLimitCode, int32_t bands);

// 32-band analysis of one frame (1024 samples at pcm[n * pcmStride]) into
// columns 8..39 of the matrix rows 0..31 (re, and im for the complex bank),
// through the 320-sample state at *pos.
void QmfAnalysisComplex(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride, int32_t* re,
                        int32_t* im);
void QmfAnalysisReal(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride, int32_t* re);

// Complex synthesis of `slots` slots with 64 or 32 bands: the band values of
// slot l and band k at re[k * rowStride + l] and im[...], each taken times
// 2^inputShift (0 or 2), the samples to pcm[n * pcmStride]. Bands from
// bandLimit on are silent: with bandLimit below the bank's bands, each slot's
// bands below the limit are copied to baseRe/baseIm (same layout; re/im
// themselves when null) and the others cleared there, and the bank reads that
// copy.
void QmfSynthesisComplex(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im, int32_t rowStride, int32_t slots,
                         int32_t bands, int32_t inputShift, int32_t bandLimit, int32_t* baseRe, int32_t* baseIm,
                         int16_t* pcm, int32_t pcmStride);

// Real synthesis of 32 slots from columns 2..33 of the real array re (re at
// column 0 of row 0), 64 or 32 bands.
void QmfSynthesisReal64(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);
void QmfSynthesisReal32(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);

// The same banks for frames whose band-replication levels exceed the 32-bit
// energy format: their sums saturate so that output beyond full scale clips,
// on a state held kQmfSaturatingStateShift bits down. Scalar only (such
// frames are rare); every kernel table holds these.
void QmfSynthesisComplexSaturating(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im, int32_t rowStride,
                                   int32_t slots, int32_t bands, int32_t inputShift, int32_t bandLimit,
                                   int32_t* baseRe, int32_t* baseIm, int16_t* pcm, int32_t pcmStride);
void QmfSynthesisReal64Saturating(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);
void QmfSynthesisReal32Saturating(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);

using QmfAnalysisComplexFunction = void (*)(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride,
                                            int32_t* re, int32_t* im);
using QmfAnalysisRealFunction = void (*)(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride,
                                         int32_t* re);
using QmfSynthesisComplexFunction = void (*)(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im,
                                             int32_t rowStride, int32_t slots, int32_t bands, int32_t inputShift,
                                             int32_t bandLimit, int32_t* baseRe, int32_t* baseIm, int16_t* pcm,
                                             int32_t pcmStride);
using QmfSynthesisRealFunction = void (*)(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm,
                                          int32_t pcmStride);

// The QMF kernels of one CPU feature set (GetQmfKernels, transform_kernels.h).
struct QmfKernels {
  QmfAnalysisComplexFunction analysisComplex;
  QmfAnalysisRealFunction analysisReal;
  QmfSynthesisComplexFunction synthesisComplex;
  QmfSynthesisComplexFunction synthesisComplexSaturating;
  QmfSynthesisRealFunction synthesisReal64;
  QmfSynthesisRealFunction synthesisReal64Saturating;
  QmfSynthesisRealFunction synthesisReal32;
  QmfSynthesisRealFunction synthesisReal32Saturating;
};

}  // namespace kvaac
