/*
 * Selects, from a CPU feature mask, the constant table of kernels that the filterbank and the QMF
 * banks call through. Without x86 SIMD support in the build the mask is ignored and the scalar
 * tables are returned.
 */
#include "transform_kernels.h"

#include "cpu_features.h"
#include "filterbank.h"
#include "transform_avx2.h"

namespace kvaac {

namespace {

constexpr TransformKernels kTransformScalar = {
    FftRadix2, Imdct, {WindowOnlyLong, WindowLongStart, WindowEightShort, WindowLongStop}};

constexpr QmfKernels kQmfScalar = {
    QmfAnalysisComplex, QmfAnalysisReal,    QmfSynthesisComplex,          QmfSynthesisComplexSaturating,
    QmfSynthesisReal64, QmfSynthesisReal64Saturating, QmfSynthesisReal32, QmfSynthesisReal32Saturating};

#if KVAAC_X86_SIMD
// Entries are matched to fields by position, and the four window kernels share one signature, so a
// wrong order would still compile and run the wrong window.
constexpr TransformKernels kTransformAvx2 = {
    FftRadix2Avx2,
    ImdctAvx2,
    {WindowOnlyLongAvx2, WindowLongStartAvx2, WindowEightShortAvx2, WindowLongStopAvx2}};

// The saturating synthesis kernels stay scalar even here.
constexpr QmfKernels kQmfAvx2 = {
    QmfAnalysisComplexAvx2, QmfAnalysisRealAvx2,          QmfSynthesisComplexAvx2, QmfSynthesisComplexSaturating,
    QmfSynthesisReal64Avx2, QmfSynthesisReal64Saturating, QmfSynthesisReal32Avx2,  QmfSynthesisReal32Saturating};
#endif

}  // namespace

const TransformKernels* GetTransformKernels(uint32_t cpuFeatures) {
#if KVAAC_X86_SIMD
  if (cpuFeatures & kCpuAvx2) return &kTransformAvx2;
#endif
  (void)cpuFeatures;
  return &kTransformScalar;
}

const QmfKernels* GetQmfKernels(uint32_t cpuFeatures) {
#if KVAAC_X86_SIMD
  if (cpuFeatures & kCpuAvx2) return &kQmfAvx2;
#endif
  (void)cpuFeatures;
  return &kQmfScalar;
}

}  // namespace kvaac
