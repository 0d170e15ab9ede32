// Tables of noise substitution, intensity stereo and temporal noise shaping
// (generated: stereo_tns_tables.cpp).
#pragma once

#include <cstdint>

namespace kvaac {

// Q31 amplitude of the noise draws of a band of width 4k, indexed by k
// (1..50); about 0x36F9B140 / sqrt(k), so that the 32-bit energy sum of the
// band's draws cannot wrap. Entry 0 is 0.
extern const int32_t PnsAmpTable[51];

// Q30 factors 2^(k/4), k = 0..3: the fractional part of a noise energy.
extern const int32_t PnsGainFracTable[4];

// Dequantised TNS reflection coefficients in Q24, [coef_res][index + 8]:
// row 0 the 3-bit resolution (indices -4..3, columns 4..11; other columns 0),
// row 1 the 4-bit resolution (indices -8..7).
extern const int32_t TnsCoefTable[2][16];

// Highest band TNS may filter, by sampling-frequency index (low-complexity profile).
extern const uint8_t TnsMaxBandsLong[12];
extern const uint8_t TnsMaxBandsShort[12];

}  // namespace kvaac
