// Constant tables of the SBR QMF banks (generated: qmf_tables.cpp by
// tools/gen_tables/gen_qmf.py). c[n] below is the 640-tap prototype p[n] of the
// band-replication filterbank with the sign (-1)^floor(n/128) folded in.
#pragma once

#include <cstdint>

namespace kvaac {

// c[2d] in Q31, d = 0..319: the analysis taps, tap d weighting the sample of age d.
extern const int32_t QmfAnalysisWindow[320];

// Synthesis taps by age m = 0..9 of a slot's transform output and output
// position j within the slot, entry [B m + j] (B = bands):
// complex banks c[64 m + j] (64 bands) and c[64 m + 2 j] (32 bands) in Q15;
// real banks the same taps in Q31 times the sign of the transform term they
// weight (negative for odd ages and j > B/2, zero for odd ages and j = B/2).
extern const int16_t QmfSynthesisWindowComplex64[640];
extern const int16_t QmfSynthesisWindowComplex32[320];
extern const int32_t QmfSynthesisWindowReal64[640];
extern const int32_t QmfSynthesisWindowReal32[320];

// round(32768 cos(pi (k + 1/2) / 128)), k = 0..63; entry 63 - k is the sine of
// the angle of entry k.
extern const int16_t QmfRotation64[64];

// (cos, sin)(pi (n + 1/8) / N) in Q31 as pairs, n = 0..N/2 - 1: the pre- and
// post-twiddles of a DCT-IV of length N computed through an N/2-point FFT.
extern const int32_t QmfDct4Twiddle64[64];
extern const int32_t QmfDct4Twiddle32[32];
extern const int32_t QmfDct4Twiddle16[16];
extern const int32_t QmfDct4Twiddle8[8];
extern const int32_t QmfDct4Twiddle4[4];
// cos(pi/8), sin(pi/8), cos(pi/4) in Q31: the DCT-IV of lengths 2 and 1.
extern const int32_t QmfDct4Small[3];

// (cos, sin)(2 pi k / 32) in Q31 (capped at 2^31 - 1) as pairs, k = 0..15: the
// FFT twiddles; an M-point FFT reads every (32/M)-th pair.
extern const int32_t QmfFftTwiddle32[32];

// The 5-bit reversal of i; the b-bit reversal of i < 2^b is QmfBitReverse32[i] >> (5 - b).
extern const uint8_t QmfBitReverse32[32];

// The factors above as rows of cosines and rows of sines, for the vector paths:
// QmfDct4Cos64[n], QmfDct4Sin64[n] = QmfDct4Twiddle64[2n], [2n + 1];
// QmfFftCos32[k], QmfFftSin32[k] = QmfFftTwiddle32[2k], [2k + 1] (a 32-point stage);
// QmfFftCos16[k], QmfFftSin16[k] = QmfFftTwiddle32[4k], [4k + 1] (a 16-point stage).
extern const int32_t QmfDct4Cos64[32];
extern const int32_t QmfDct4Sin64[32];
extern const int32_t QmfFftCos32[16];
extern const int32_t QmfFftSin32[16];
extern const int32_t QmfFftCos16[8];
extern const int32_t QmfFftSin16[8];

}  // namespace kvaac
