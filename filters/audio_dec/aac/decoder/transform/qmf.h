// QMF analysis and synthesis banks of band replication.
#pragma once

#include <cstdint>

#include "sbr_types.h"

namespace kvaac {

// 32-band analysis of one frame (1024 samples at pcm[n * pcmStride]) into
// columns 8..39 of the matrix rows 0..31.
void QmfAnalysisComplex(SbrChannelState* channel, const int16_t* pcm, int32_t* re, int32_t* im, int32_t pcmStride);
void QmfAnalysisReal(SbrChannelState* channel, const int16_t* pcm, int32_t* re, int32_t pcmStride);

// Complex synthesis of 32 slots from columns 2..33 (reIn/imIn at column 2,
// reBase/imBase at column 0) with 64 or 32 bands into pcm (stride channels).
void QmfSynthesisComplex(uint8_t* state, int32_t* reIn, int32_t* imIn, int16_t* pcm, int32_t channels, uint8_t* pos,
                         int32_t bands, int32_t slots, int32_t rowStride, int32_t* reBase, int32_t* imBase,
                         const SbrChannelState* channel);

// Real synthesis from columns 2..33 of the real array (re at column 0).
// saturating: a frame whose band-replication levels exceed the 32-bit energy
// format; its sums saturate (plain code only) so that output beyond full
// scale clips.
void QmfSynthesisReal64(uint8_t* state, const int32_t* re, int16_t* pcm, int32_t channels, uint8_t* pos,
                        bool saturating = false);
void QmfSynthesisReal32(uint8_t* state, const int32_t* re, int16_t* pcm, int32_t channels, uint8_t* pos,
                        bool saturating = false);

// Instruction-set variants of the banks (TransformIsa of transform/mdct.h).
// Every variant gives the same bits; the functions above run the fastest one
// the CPU offers, the *Isa forms below a chosen one (the scalar code where the
// CPU lacks it), for tests and benchmarks.
enum class TransformIsa : int32_t;
void QmfAnalysisComplexIsa(TransformIsa isa, SbrChannelState* channel, const int16_t* pcm, int32_t* re, int32_t* im,
                           int32_t pcmStride);
void QmfAnalysisRealIsa(TransformIsa isa, SbrChannelState* channel, const int16_t* pcm, int32_t* re, int32_t pcmStride);
void QmfSynthesisComplexIsa(TransformIsa isa, uint8_t* state, int32_t* reIn, int32_t* imIn, int16_t* pcm,
                            int32_t channels, uint8_t* pos, int32_t bands, int32_t slots, int32_t rowStride,
                            int32_t* reBase, int32_t* imBase, const SbrChannelState* channel);
void QmfSynthesisReal64Isa(TransformIsa isa, uint8_t* state, const int32_t* re, int16_t* pcm, int32_t channels,
                           uint8_t* pos);
void QmfSynthesisReal32Isa(TransformIsa isa, uint8_t* state, const int32_t* re, int16_t* pcm, int32_t channels,
                           uint8_t* pos);

// Highest synthesised band by bandLimitCode 1..8 (index 0 unused).
extern const uint8_t BandLimitTable[9];

}  // namespace kvaac
