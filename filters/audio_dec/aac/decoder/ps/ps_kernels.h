// The kernels of parametric stereo, as a table per CPU feature set
// (cpu_features.h): the decorrelation of all band indices of a slot, the
// mixing of a slot (which runs the decorrelation of its own table) and the
// hybrid analysis filters of a frame. The scalar kernels (ps_internal.h) are
// the reference; the AVX2 ones (ps_mix_avx2.cpp, ps_hybrid_avx2.cpp) give the
// same bits.
#pragma once

#include <cstdint>

#include "cpu_features.h"
#include "ps_types.h"

namespace kvaac {

struct PsMixConfig;

using PsDecorrelateSlotFunction = void (*)(PsState* ps, const PsMixConfig* config, const int32_t* xRe,
                                           const int32_t* xIm, int32_t* dRe, int32_t* dIm);
using PsMixSlotFunction = void (*)(PsState* ps, const PsMixConfig* config, int32_t slot, int32_t* qmfMatrix,
                                   int32_t* rightColumn, const int32_t* hybrid, const int16_t* delta);

using PsHybridComplexFunction = void (*)(const int32_t* seq, int32_t* outRe, int32_t* outIm);
using PsHybridRealFunction = void (*)(const int32_t* seq, const int16_t* w, int32_t* outRe, int32_t* outIm);

struct PsKernels {
  PsDecorrelateSlotFunction decorrelateSlot;  // PsDecorrelateSlot
  PsMixSlotFunction mixSlot;                  // PsMixSlot
  PsHybridComplexFunction hybridComplex;      // HybridComplex (the hybrid analysis of QMF band 0)
  PsHybridRealFunction hybridReal;            // HybridReal (QMF bands 1 and 2)
};

// The table for a CPU feature mask; it lives as long as the program.
const PsKernels* GetPsKernels(uint32_t cpuFeatures);

#if KVAAC_X86_SIMD
void PsDecorrelateSlotAvx2(PsState* ps, const PsMixConfig* config, const int32_t* xRe, const int32_t* xIm, int32_t* dRe,
                           int32_t* dIm);
void PsMixSlotAvx2(PsState* ps, const PsMixConfig* config, int32_t slot, int32_t* qmfMatrix, int32_t* rightColumn,
                   const int32_t* hybrid, const int16_t* delta);
void HybridComplexAvx2(const int32_t* seq, int32_t* outRe, int32_t* outIm);
void HybridRealAvx2(const int32_t* seq, const int16_t* w, int32_t* outRe, int32_t* outIm);
#endif

}  // namespace kvaac
