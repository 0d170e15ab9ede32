// The kernels of band replication, as a table per CPU feature set
// (cpu_features.h): the row kernels of the generation (sbr_hfgen_internal.h)
// and of the assembly (sbr_hfadj_internal.h). The scalar kernels are the
// reference; the AVX2 ones (sbr_hfgen_avx2.cpp, sbr_assemble_avx2.cpp) give
// the same bits. SbrDriverKernels gathers the tables the driver runs.
#pragma once

#include <cstdint>

#include "cpu_features.h"
#include "ps_kernels.h"
#include "qmf.h"

namespace kvaac {

using SbrApplyComplexRowFunction = void (*)(int32_t* re, int32_t* im, int32_t count, const uint32_t* headGain,
                                            const int32_t* headNoise, int32_t head, uint32_t gain, int32_t noise,
                                            int32_t sine, bool oddSubband, int32_t sh, int32_t ls, int32_t step,
                                            int32_t* v, int32_t* phase);
using SbrApplyRealFunction = void (*)(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd,
                                      int32_t sh, int32_t ls, int32_t step, int32_t v);

using SbrHfFilterComplexFunction = void (*)(const int32_t* srcRe, const int32_t* srcIm, int32_t* dstRe, int32_t* dstIm,
                                            int32_t first, int32_t end, int32_t eR, int32_t eI, int32_t gR, int32_t gI);
using SbrHfFilterRealFunction = void (*)(const int32_t* src, int32_t* dst, int32_t first, int32_t end, int32_t e,
                                         int32_t g);

using SbrEnergyBlockFunction = int32_t (*)(int32_t* re, int32_t rows, int32_t n, int32_t complexMode, uint32_t* sums);

struct SbrCovariance;
using SbrCovarianceFunction = void (*)(const int32_t* re, const int32_t* im, SbrCovariance* cov);

struct SbrKernels {
  SbrApplyComplexRowFunction applyComplexRow;  // SbrApplyComplexRow
  SbrApplyRealFunction applyReal;              // SbrApplyReal
  SbrHfFilterComplexFunction hfFilterComplex;  // SbrHfFilterComplex (sbr_hfgen_internal.h)
  SbrHfFilterRealFunction hfFilterReal;        // SbrHfFilterReal
  SbrEnergyBlockFunction energyBlock;          // SbrEnergyBlock (sbr_hfadj_internal.h)
  SbrCovarianceFunction covariance;            // ComputeSbrCovariance (sbr_hfgen_internal.h)
};

// The table for a CPU feature mask; it lives as long as the program.
const SbrKernels* GetSbrKernels(uint32_t cpuFeatures);

// The tables of one CPU feature set that band replication runs.
struct SbrDriverKernels {
  const QmfKernels* qmf;  // analysis and synthesis banks
  const SbrKernels* sbr;  // assembly rows
  const PsKernels* ps;    // parametric-stereo slots
};

#if KVAAC_X86_SIMD
void SbrApplyComplexRowAvx2(int32_t* re, int32_t* im, int32_t count, const uint32_t* headGain, const int32_t* headNoise,
                            int32_t head, uint32_t gain, int32_t noise, int32_t sine, bool oddSubband, int32_t sh,
                            int32_t ls, int32_t step, int32_t* v, int32_t* phase);
void SbrApplyRealAvx2(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
                      int32_t ls, int32_t step, int32_t v);
void SbrHfFilterComplexAvx2(const int32_t* srcRe, const int32_t* srcIm, int32_t* dstRe, int32_t* dstIm, int32_t first,
                            int32_t end, int32_t eR, int32_t eI, int32_t gR, int32_t gI);
void SbrHfFilterRealAvx2(const int32_t* src, int32_t* dst, int32_t first, int32_t end, int32_t e, int32_t g);
int32_t SbrEnergyBlockAvx2(int32_t* re, int32_t rows, int32_t n, int32_t complexMode, uint32_t* sums);
void ComputeSbrCovarianceAvx2(const int32_t* re, const int32_t* im, SbrCovariance* cov);
#endif

}  // namespace kvaac
