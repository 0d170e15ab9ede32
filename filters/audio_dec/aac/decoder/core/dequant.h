// The band kernel of inverse quantisation: the values of one band in place,
// one scale factor for all, in a scalar form (the reference) and vector
// variants. DequantizeValue (channel_stream.h) is the per-value definition
// they all follow.
#pragma once

#include <cstdint>

#include "cpu_features.h"

namespace kvaac {

// The scale factor's part of DequantizeValue, worked out once per band (shift
// s below 32: larger shifts zero the band).
struct BandScale {
  int32_t r;         // ScaleFracTable factor
  int32_t s;         // shift of magnitudes below 256: left when up, else right
  bool up;
  bool bigUp;        // magnitudes of 256 and more: shift after interpolation
  int32_t bigShift;  // left by bigShift (>= 32: zero) when bigUp, else right
};

BandScale MakeBandScale(int32_t sf);

// Values i .. end-1 of a band, one at a time: the scalar kernel. Zero stays
// zero; stops at the first |q| > 8191 (-1), leaving it and the values after it
// as they were.
int32_t DequantizeRun(int32_t* x, int32_t i, int32_t end, const BandScale& b);

// The count values of a band (b.s < 32), in place; 0, or -1 as DequantizeRun
// (the values before the rejected one dequantised, the rest as they were).
using DequantizeValuesFunction = int32_t (*)(int32_t* x, int32_t count, const BandScale& b);

// The dequantiser kernels of one CPU feature set.
struct DequantKernels {
  DequantizeValuesFunction values;
};

// The table for a set of CPU features (cpu_features.h); it lives as long as
// the program.
const DequantKernels* GetDequantKernels(uint32_t cpuFeatures);

#if KVAAC_X86_SIMD
int32_t DequantizeValuesAvx2(int32_t* x, int32_t count, const BandScale& b);  // dequant_avx2.cpp
#endif

// The values of one band with scale factor sf through kernels; a shift of 32
// or more zeroes the band whatever its magnitudes. 0 or -1 as above.
int32_t DequantizeBand(const DequantKernels* kernels, int32_t* x, int32_t count, int32_t sf);

}  // namespace kvaac
