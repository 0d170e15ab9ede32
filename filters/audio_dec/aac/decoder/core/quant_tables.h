// Tables of inverse quantisation and scaling (generated: quant_tables.cpp).
#pragma once

#include <cstdint>

namespace kvaac {

// i^(4/3) in Q19 for i = 0..256: P[0] = 0, P[1] = 2^19, otherwise
// ceil(i^(4/3) * 2^19) - 1 (one below the exact value for the exact cubes).
extern const uint32_t Pow43Table[257];

// Bit length of n = 0..31 (0 for 0): the interpolation step for magnitudes
// 256..8191, indexed by magnitude >> 8.
extern const uint8_t Pow43ShiftTable[32];

// Q31 factors of 2^(e/4) by e & 3: 1 (0x7FFFFFFF), 2^-0.75, 2^-0.5, 2^-0.25.
extern const int32_t ScaleFracTable[4];

}  // namespace kvaac
