// The kernel tables an instance runs: one table per kernel family, all for
// the same CPU feature set (cpu_features.h). An instance takes its set once,
// when it is created, and hands the tables down to the code that runs them.
#pragma once

#include <cstdint>

#include "dequant.h"
#include "sbr_kernels.h"
#include "transform_kernels.h"

namespace kvaac {

struct KernelSet {
  const TransformKernels* transform;  // FFT, inverse MDCT, windowing and overlap-add
  const QmfKernels* qmf;              // QMF analysis and synthesis of band replication
  const DequantKernels* dequant;      // inverse quantisation of a band
  SbrDriverKernels sbr;               // band replication: its QMF banks, assembly rows, parametric-stereo slots
};

// The set for a CPU feature mask (only the features the decoder has kernels
// for count); it lives as long as the program.
const KernelSet* GetKernelSet(uint32_t cpuFeatures);

}  // namespace kvaac
