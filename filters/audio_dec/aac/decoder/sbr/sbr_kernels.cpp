/*
 * Picks between two constant tables of kernel pointers by CPU feature mask, falling back to the
 * scalar one.
 */
#include "sbr_kernels.h"

#include "sbr_hfadj_internal.h"
#include "sbr_hfgen_internal.h"

namespace kvaac {

namespace {

// Entries are positional, in SbrKernels field order; the six function types all differ, so a
// swapped pair fails to compile.
constexpr SbrKernels kSbrScalar = {SbrApplyComplexRow, SbrApplyReal,   SbrHfFilterComplex,
                                   SbrHfFilterReal,    SbrEnergyBlock, ComputeSbrCovariance};
#if KVAAC_X86_SIMD
constexpr SbrKernels kSbrAvx2 = {SbrApplyComplexRowAvx2, SbrApplyRealAvx2,   SbrHfFilterComplexAvx2,
                                 SbrHfFilterRealAvx2,    SbrEnergyBlockAvx2, ComputeSbrCovarianceAvx2};
#endif

}  // namespace

const SbrKernels* GetSbrKernels(uint32_t cpuFeatures) {
#if KVAAC_X86_SIMD
  if (cpuFeatures & kCpuAvx2) return &kSbrAvx2;
#endif
  (void)cpuFeatures;
  return &kSbrScalar;
}

}  // namespace kvaac
