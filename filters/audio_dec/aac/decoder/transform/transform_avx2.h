// The AVX2 kernels of the transform layer, for the kernel tables of
// transform_kernels.cpp. Each takes the arguments of its scalar twin (mdct.h,
// filterbank.h, qmf.h) and gives the same bits; they are defined in the
// *_avx2.cpp files where KVAAC_X86_SIMD is 1.
#pragma once

#include <cstdint>

#include "cpu_features.h"

#if KVAAC_X86_SIMD

namespace kvaac {

struct TransformTables;

void FftRadix2Avx2(int32_t* data, int32_t n, const int32_t* cosTable);
void ImdctAvx2(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables);

void WindowOnlyLongAvx2(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                        const uint16_t* leftWindow, const uint16_t* rightWindow);
void WindowLongStartAvx2(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                         const uint16_t* leftWindow, const uint16_t* rightWindow);
void WindowEightShortAvx2(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                          const uint16_t* leftWindow, const uint16_t* rightWindow);
void WindowLongStopAvx2(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                        const uint16_t* leftWindow, const uint16_t* rightWindow);

void QmfAnalysisComplexAvx2(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride, int32_t* re,
                            int32_t* im);
void QmfAnalysisRealAvx2(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride, int32_t* re);
void QmfSynthesisComplexAvx2(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im, int32_t rowStride, int32_t slots,
                             int32_t bands, int32_t inputShift, int32_t bandLimit, int32_t* baseRe, int32_t* baseIm,
                             int16_t* pcm, int32_t pcmStride);
void QmfSynthesisReal64Avx2(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);
void QmfSynthesisReal32Avx2(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
