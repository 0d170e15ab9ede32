// The kernel variants the exact-match tests compare with the scalar kernels
// (the reference): every vector feature set of cpu_features.h that this
// processor runs, whatever KVAAC_CPU_MASK says.
#pragma once

#include <cstdint>
#include <vector>

#include "base_layer.h"

namespace kvaac_test {

struct KernelVariant {
  const char* name;
  uint32_t features;  // the cpu_features.h bits its tables are chosen by
};

inline std::vector<KernelVariant> VectorVariants() {
  std::vector<KernelVariant> variants;
  if (kvaac::DetectedCpuFeatures() & kvaac::kCpuAvx2) variants.push_back({"avx2", kvaac::kCpuAvx2});
  return variants;
}

}  // namespace kvaac_test
