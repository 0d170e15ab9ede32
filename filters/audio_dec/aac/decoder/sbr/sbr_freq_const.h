// Constants of the SBR frequency band tables (generated: sbr_freq_const.cpp).
// Rate-indexed tables take the sampling-frequency index of the
// band-replication rate, 0..8 (96000 .. 16000 Hz).
#pragma once

#include <cstdint>

namespace kvaac {

// Lowest start subband k0 before the bs_start_freq offset.
extern const uint8_t SbrStartMin[9];
// Row of SbrStartOffset used at each rate.
extern const uint8_t SbrStartOffsetRow[9];
// Patching goal subband, about 2.048e6 / fs (may exceed 64).
extern const uint8_t SbrGoalSb[9];
// Signed offsets added to SbrStartMin, [row][bs_start_freq].
extern const int8_t SbrStartOffset[6][16];
// Stop subband k2 for bs_stop_freq 0..13, [rate][bs_stop_freq].
extern const uint8_t SbrStopChannel[9][14];

// UQ29 log2(2i + 1), i = 0..31.
extern const uint32_t Log2OddTable[32];
// 32768 * 2^(i / 64) for i = 0..63; entry 64 is 65535 and entry 65 is 0.
extern const uint16_t Pow2Table[66];

// About 128 / (j + 1), j = 0..4: splits the low-resolution bands into noise bands.
extern const uint8_t SbrNoiseBandDivisor[5];
// Limiter bands per octave times 64 for bs_limiter_bands 1..3.
extern const uint8_t SbrLimiterBandsPerOctave64[3];
// Master bands per octave for bs_freq_scale 1..3.
extern const uint8_t SbrBandsPerOctave[3];

}  // namespace kvaac
