/*
 * Builds one scalar and one AVX2 set of kernel tables and picks between them by the feature mask.
 */
#include "kernel_set.h"

#include "cpu_features.h"

namespace kvaac {

namespace {

KernelSet MakeKernelSet(uint32_t cpuFeatures) {
  // Fetched once so that the set and its band-replication part share one QMF table.
  const QmfKernels* qmf = GetQmfKernels(cpuFeatures);
  return {GetTransformKernels(cpuFeatures),
          qmf,
          GetDequantKernels(cpuFeatures),
          {qmf, GetSbrKernels(cpuFeatures), GetPsKernels(cpuFeatures)}};
}

}  // namespace

const KernelSet* GetKernelSet(uint32_t cpuFeatures) {
  // Both sets are built on the first call, whatever its mask; later calls only select.
  static const KernelSet kScalar = MakeKernelSet(0);
  static const KernelSet kAvx2 = MakeKernelSet(kCpuAvx2);
  return (cpuFeatures & kCpuAvx2) ? &kAvx2 : &kScalar;
}

}  // namespace kvaac
