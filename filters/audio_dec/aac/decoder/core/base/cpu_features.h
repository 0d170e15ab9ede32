// The processor features the decoder has kernel variants for, probed once for
// the whole library, and the mask that limits which of them new instances use.
//
// Each kernel family keeps a table of function pointers per feature set (the
// scalar table everywhere, an AVX2 table on x86-64); an instance takes its
// tables once, at creation, from CpuFeatures(). The scalar kernels are the
// reference every vector variant reproduces bit for bit.
//
// KVAAC_CPU_MASK: environment variable, a hexadecimal mask of the features the
// decoder may use (bits as below, "0x" prefix optional), read once on first
// use. 0 forces the scalar kernels; unset or unparsable allows every feature
// the processor has. Tests set the mask directly with SetCpuFeatureMask.
//
// KVAAC_X86_SIMD is 1 where the AVX2 kernels are compiled in (x86-64 with GCC
// or Clang: the build compiles the *_avx2.cpp files with AVX2 code
// generation), else 0. An *_avx2.cpp file holds only its vector kernels and
// their helpers in an unnamed namespace, and reaches scalar code of other
// files through their out-of-line functions, so that no inline function of a
// shared header is emitted there with AVX2 instructions.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVAAC_X86_SIMD 1
#else
#define KVAAC_X86_SIMD 0
#endif

namespace kvaac {

// Feature bits.
enum : uint32_t {
  kCpuAvx2 = 1u << 0,  // AVX2 (256-bit integer vectors), with the operating system's support for its registers
};

// The features of this processor that the decoder has kernels for (0 where it
// has none), probed on first use.
uint32_t DetectedCpuFeatures();

// A KVAAC_CPU_MASK value: the hexadecimal number, or ~0u (every feature) for
// null, empty or anything else than a hexadecimal number.
uint32_t ParseCpuFeatureMask(const char* text);

// The mask of allowed features: KVAAC_CPU_MASK until SetCpuFeatureMask replaces it.
uint32_t CpuFeatureMask();

// Replaces the mask for instances created from now on (existing instances keep
// their kernels); returns the previous mask. ~0u allows every feature.
uint32_t SetCpuFeatureMask(uint32_t mask);

// DetectedCpuFeatures() & CpuFeatureMask(): the features new instances use.
uint32_t CpuFeatures();

}  // namespace kvaac
