/*
 * Reports the CPU features the decoder may use: those detected once on the running processor,
 * ANDed with a mask. The mask starts from the KVAAC_CPU_MASK environment variable at first use and
 * can be replaced at run time, so it can hide features but not add them.
 */
#include "cpu_features.h"

#include <atomic>
#include <cstdlib>

namespace kvaac {

namespace {

uint32_t Probe() {
#if KVAAC_X86_SIMD
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? kCpuAvx2 : 0u;
#else
  return 0u;
#endif
}

std::atomic<uint32_t>& Mask() {
  static std::atomic<uint32_t> mask{ParseCpuFeatureMask(std::getenv("KVAAC_CPU_MASK"))};
  return mask;
}

}  // namespace

uint32_t ParseCpuFeatureMask(const char* text) {
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return ~0u;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 16);
  // Trailing text or a value beyond 32 bits lifts the restriction: "1" gives mask 1, "1x" gives
  // all bits.
  if (end == text || *end != '\0' || value > 0xFFFFFFFFull) return ~0u;
  return (uint32_t)value;
}

uint32_t DetectedCpuFeatures() {
  static const uint32_t features = Probe();
  return features;
}

uint32_t CpuFeatureMask() { return Mask().load(std::memory_order_relaxed); }

uint32_t SetCpuFeatureMask(uint32_t mask) { return Mask().exchange(mask, std::memory_order_relaxed); }

uint32_t CpuFeatures() { return DetectedCpuFeatures() & CpuFeatureMask(); }

}  // namespace kvaac
