// Constant tables of the AAC filterbank (generated: transform_tables.cpp by
// tools/gen_tables/gen_transform.py).
#pragma once

#include <cstdint>

namespace kvaac {

// cos(pi*m/256) * (2^31 - 1) truncated toward zero, m = 0..128: the FFT
// twiddles. C[128 - m] is the sine of the angle of C[m]; the FFT reads C[0..127].
extern const int32_t FftCosTable[129];

// FftCosTable's twiddles of the FFT stages of half size d = 8 .. 256, by
// butterfly j = 0 .. d-1 at entry f * 512 + d + j: f = 0 the cosine h of the
// twiddle j (j < d/2) or d - j (j >= d/2), f = 1 its sine G, f = 2 h - G;
// each as its magnitude and sign (-1 for a negative value), the split
// factors of the lane products (MulQ31Lane, core/base/fixed_point_fast.h). Entries j = 0 and
// j = d/2 are unused (twiddles 1 and -j), as are d + j < 8.
extern const uint32_t FftStageMagnitude[1536];
extern const int32_t FftStageSign[1536];

// Entry i is the byte i with its eight bits reversed. A b-bit reversal of k
// (b <= 8) is BitReverseTable[k << (8 - b)].
extern const uint8_t BitReverseTable[256];

// MDCT pre-/post-rotation twiddles: cos and sin of pi*(k + 1/8)/N times
// (2^31 - 1), truncated toward zero, k = 0..N/2 - 1, for N = 1024 and 128.
extern const int32_t MdctRotCos1024[512];
extern const int32_t MdctRotSin1024[512];
extern const int32_t MdctRotCos128[64];
extern const int32_t MdctRotSin128[64];

// Rising halves of the filterbank windows in units of 1/32768, capped at
// 32767 (the falling half is read backwards). Window shape 1 selects the
// Kaiser-Bessel-derived tables, any other shape the sine tables.
extern const uint16_t SineWindow1024[1024];  // sin(pi*(n + 1/2)/2048)
extern const uint16_t KbdWindow1024[1024];   // KBD, length 2048, alpha 4
extern const uint16_t SineWindow128[128];    // sin(pi*(n + 1/2)/256)
extern const uint16_t KbdWindow128[128];     // KBD, length 256, alpha 6

}  // namespace kvaac
