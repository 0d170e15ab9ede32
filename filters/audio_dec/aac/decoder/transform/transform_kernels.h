// Kernel tables of the transform layer: one table of function pointers per
// kernel family and CPU feature set (cpu_features.h), built at compile time.
// An instance takes its tables once, when it is created, and passes them down
// to the code that runs the kernels.
//
// The scalar table holds the plain kernels of mdct.cpp, filterbank.cpp and
// qmf.cpp, the reference every vector variant reproduces bit for bit; a vector
// table holds the variants of its instruction set where there are any and
// the scalar kernels elsewhere. Adding a variant: write it in a file of its
// own named for the instruction set (*_avx2.cpp, which the build compiles
// with that code generation), declare it in transform_avx2.h, put it in the
// table below and let the exact-match tests (tests/decoder/transform) compare
// it with the scalar kernel.
#pragma once

#include <cstdint>

#include "mdct.h"  // TransformTables
#include "qmf.h"   // QmfKernels

namespace kvaac {

// Windowing and overlap-add of one window sequence (filterbank.h).
using WindowFunction = void (*)(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                                const uint16_t* leftWindow, const uint16_t* rightWindow);

// The FFT, inverse MDCT and window kernels of the filterbank.
struct TransformKernels {
  void (*fft)(int32_t* data, int32_t n, const int32_t* cosTable);                         // FftRadix2
  void (*imdct)(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables);  // Imdct
  // By window sequence (mdct.h): WindowOnlyLong, WindowLongStart, WindowEightShort, WindowLongStop.
  WindowFunction window[4];
};

// The tables for a set of CPU features (kCpuAvx2, ...): the fastest variants
// those features allow. The tables live as long as the program.
const TransformKernels* GetTransformKernels(uint32_t cpuFeatures);
const QmfKernels* GetQmfKernels(uint32_t cpuFeatures);

}  // namespace kvaac
