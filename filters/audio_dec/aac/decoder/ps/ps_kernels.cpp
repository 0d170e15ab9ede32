/*
 * Picks the parametric stereo kernel table for a CPU feature mask: the AVX2 set where it is built
 * and reported, otherwise the scalar one.
 */
#include "ps_kernels.h"

#include "ps_internal.h"

namespace kvaac {

namespace {

constexpr PsKernels kPsScalar = {PsDecorrelateSlot, PsMixSlot, HybridComplex, HybridReal};
#if KVAAC_X86_SIMD
constexpr PsKernels kPsAvx2 = {PsDecorrelateSlotAvx2, PsMixSlotAvx2, HybridComplexAvx2, HybridRealAvx2};
#endif

}  // namespace

const PsKernels* GetPsKernels(uint32_t cpuFeatures) {
#if KVAAC_X86_SIMD
  if (cpuFeatures & kCpuAvx2) return &kPsAvx2;
#endif
  (void)cpuFeatures;
  return &kPsScalar;
}

}  // namespace kvaac
