// Internal steps of parametric stereo, shared by its source files and tests.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "ps_types.h"

namespace kvaac {

// One value of a PS Huffman code tree (ps/ps_tables.h), one bit per step.
// The walk is bounded by the longest codeword; a reader at or past its end
// stops the walk with 0 (no change of the differentially coded parameter).
int32_t DecodePsHuffman(const int8_t (*tree)[2], BitReader* reader);

// Maps one envelope's transmitted values (10, 20 or 34 by mode 0..5) in place
// onto the 20 stereo bands; reserved modes 6 and 7 leave x as it is.
void PsMapTo20Bands(int8_t* x, int32_t mode);

// Hybrid analysis of QMF bands 0..2 (rows 0..2 of the matrix, columns 0..39,
// imaginary parts kQmfImagOffset words after the real ones) into hybridOut:
// 10 bands x 32 slots of real parts, then the imaginary parts. scratch holds
// one band's 44-sample input sequence (44 re, 44 im). Updates the history.
// The filters are kernels' hybridComplex and hybridReal.
struct PsKernels;
void HybridAnalysis(const PsKernels* kernels, PsState* ps, const int32_t* qmfMatrix, int32_t* hybridOut,
                    int32_t* scratch);
// Six complex outputs of QMF band 0 from its sequence seq (44 re, 44 im) into
// rows 0..5 (32 slots each) of outRe and outIm.
// HybridComplexPlain is the per-output reference loop HybridComplex gives
// the bits of.
void HybridComplex(const int32_t* seq, int32_t* outRe, int32_t* outIm);
void HybridComplexPlain(const int32_t* seq, int32_t* outRe, int32_t* outIm);
// One real-coefficient output (taps w[0..6]) of a sequence into 32 slots.
void HybridReal(const int32_t* seq, const int16_t* w, int32_t* outRe, int32_t* outIm);

// Constants of one frame: the decorrelator and transient-detector set-up
// (the same at every rate) and the mode-dependent mixing table.
struct PsMixConfig {
  int32_t nrAllpass;             // first band index K with a plain delay
  int32_t shortDelayBand;        // first K with the one-slot delay
  int32_t peakDecay;             // Q31
  int32_t alpha;                 // smoothing factor, Q31
  int32_t iidOffset;             // 7 (coarse) or 15 (fine)
  const int16_t (*table)[8][4];  // mixing matrices by [IID index + iidOffset][ICC index]
  int8_t regionTop[7];           // all-pass line regions in words: [0, t0], [t1, t2], [t3, t4], [t5, t6]
  int8_t initialLink[kPsLinks];
};

void PsMixSetup(const PsState* ps, PsMixConfig* config);

// Per-slot coefficient increment towards target from current over an
// envelope of `inverse` = DivU16(1, len).
int16_t PsIncrement(int32_t target, int32_t current, int32_t inverse);

// Transient attenuation factor G (Q31) of stereo band b for this slot's band
// power; updates the band's detector state.
int32_t PsTransientGain(PsState* ps, const PsMixConfig* config, int32_t b, int32_t power);

// PsTransientGain for all 20 stereo bands of a slot: band powers in, gains
// (Q31) out.
void PsTransientGains(PsState* ps, const PsMixConfig* config, const int32_t* power, int32_t* gain);

// Decorrelated value of sample (xRe, xIm) of band index K (0..70); advances
// nothing but the band's line contents (the indices step once per slot).
void PsDecorrelate(PsState* ps, const PsMixConfig* config, int32_t K, int32_t xRe, int32_t xIm,
                               int32_t* ddRe, int32_t* ddIm);

// PsDecorrelate for every band index K = 0..70 of one slot: samples xRe/xIm
// and decorrelated values dRe/dIm indexed by K.
void PsDecorrelateSlot(PsState* ps, const PsMixConfig* config, const int32_t* xRe, const int32_t* xIm,
                       int32_t* dRe, int32_t* dIm);

// Moves the all-pass link indices and the delay index on by one slot.
void PsStepDelays(PsState* ps, const PsMixConfig* config);

// One time slot of all 20 stereo bands: coefficient interpolation (delta:
// 20 x 4 increments), transient attenuation, decorrelation and mixing. The
// left result goes into column slot of the matrix (rows 0..2 accumulate the
// hybrid bands), the right one into rightColumn (66 re, 66 im).
void PsMixSlot(PsState* ps, const PsMixConfig* config, int32_t slot, int32_t* qmfMatrix,
                           int32_t* rightColumn, const int32_t* hybrid, const int16_t* delta);

}  // namespace kvaac
