// PCM output stage: spectral downmix and the 8/16 kHz output converter.
#pragma once

#include <cstdint>

namespace kvaac {

// Per-channel state of the output sample-rate converter.
struct ResamplerState {
  int16_t x3, x2, x1;  // last three input samples of the previous frame, oldest first
  int16_t y1;          // previous output, for the emphasis filter
  uint32_t phase;      // fractional input position, units of 2^-32 samples
  int32_t pos;         // integer input position relative to the next frame's first sample
  uint8_t ratioIndex;  // 0 off, 1..8 conversion ratio
};

// Averages a channel pair's spectra into channel 0: s0 = (s0 + s1) >> 1.
void DownmixSpectra(int32_t* spectra);

// Converts one channel's count input samples (pcm[0], pcm[stride], ...) in
// place with the state's ratio; returns the number of output samples.
int32_t ResampleChannel(int16_t* pcm, ResamplerState* state, int32_t stride, int32_t count);

// Conversion by ratio index 1..8: integer and fractional (2^-32) input step
// per output sample, and the Q15 emphasis coefficient.
struct ResamplerRatio {
  int32_t integerStep;
  uint32_t fractionalStep;
  int32_t emphasis;
};
extern const ResamplerRatio ResamplerRatioTable[9];

}  // namespace kvaac
