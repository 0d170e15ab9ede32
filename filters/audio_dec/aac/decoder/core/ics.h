// Individual channel stream: side information record, section codebooks and
// the context of element decoding.
#pragma once

#include <cstdint>

namespace kvaac {

struct TransformKernels;  // transform_kernels.h
struct DequantKernels;    // dequant.h

enum : uint8_t {
  ONLY_LONG_SEQUENCE = 0,
  LONG_START_SEQUENCE = 1,
  EIGHT_SHORT_SEQUENCE = 2,
  LONG_STOP_SEQUENCE = 3,
};

enum : uint8_t {
  ZERO_HCB = 0,
  ESC_HCB = 11,
  RESERVED_HCB = 12,
  NOISE_HCB = 13,
  INTENSITY_HCB2 = 14,
  INTENSITY_HCB = 15,
};

// One TNS filter as transmitted.
struct TnsFilterData {
  uint8_t length;
  uint8_t order;
  uint8_t direction;
  uint8_t coefCompress;
  uint8_t coef[32];  // raw coefficient indices (two's complement in coef_res bits)
};

// Side information of the channel(s) of one element. The two channels of a
// pair share it: two-slot arrays are indexed by the channel within the
// element; single-valued items are overwritten by the second channel.
struct IcsRecord {
  uint8_t globalGain;
  uint8_t icsReservedBit;
  uint8_t windowSequence;
  uint8_t windowShape;
  uint8_t maxSfb;
  uint8_t scaleFactorGrouping;
  uint8_t predictorDataPresent;
  uint8_t pulseDataPresent;
  uint8_t tnsDataPresent[2];
  uint8_t gainControlDataPresent;

  int16_t scaleFactors[120];  // index g*B + sfb: scale factor, noise energy or intensity position

  uint8_t numberPulse;  // pulses - 1
  uint8_t pulseStartSfb;
  uint8_t pulseOffset[4];
  uint8_t pulseAmp[4];

  uint8_t nFilt[2][8];
  uint8_t coefRes[2][8];
  TnsFilterData tnsFilter[2][8];  // per window (short) or per filter (long, up to 3)

  uint8_t msMaskPresent;
  uint8_t msUsed[120];  // index g*B + sfb

  uint8_t numWindowGroups;
  uint8_t windowGroupLength[8];

  uint8_t ltpDataPresent[2];
  uint16_t ltpLag[2];
  uint8_t ltpCoef[2];
  uint8_t ltpLongUsed[2][60];

  int32_t elementKind;  // 1 single channel element, 2 channel pair element
  uint32_t noiseState;  // noise generator state of the channel being decoded
  int32_t noisePresent; // a NOISE_HCB band occurred in the current channel

  // Correlated noise of a channel pair: the left channel's generator state
  // before each of its noise bands, at 16 * window + band for short windows
  // and at the band for long ones, and which entries are set. The right
  // channel draws the same vector from there in its mid/side-coded noise
  // bands. ResetPairNoise clears them when a pair starts.
  uint32_t pairNoiseState[128];
  uint8_t pairNoiseSaved[128];
  // Window tracking of the noise band sequence (channel, group, band of the
  // last noise band generated, and its absolute window).
  int8_t noiseLastChannel;
  int8_t noiseLastGroup;
  int8_t noiseLastSfb;
  int8_t noiseWindow;
};

// Section codebooks of one channel: one byte per band, index g*B + sfb.
struct SectionCodebooks {
  uint8_t cb[120];
};

// What the element syntax and the channel tools need of the stream and of
// the frames before, besides the reader. The state it points to lives across
// frames; each array has an entry per output channel.
struct ElementContext {
  int32_t samplingIndex;           // sampling-frequency index of the core rate, 0..11
  int32_t objectType;              // 1 LC, 3 LTP: prediction data is accepted with LTP only
  int32_t* learnedSceTag;          // [2] tag of the single channel element bound to the channel, 255 until one is seen
  int32_t* noiseState;             // [2] noise generator state, advanced by noise substitution
  const uint8_t* prevWindowShape;  // [2] window shape of the previous frame
};

// The memory that decoding one raw data block writes and works in.
struct ToolBuffers {
  int32_t* spectra;           // channel 0's 1024 lines, channel 1's behind them
  int32_t* regroupScratch;    // 1024 words
  const int16_t* ltpHistory;  // 2048 past output samples per channel (channel 1's at +2048)
  const int32_t* overlap;     // 1024 words of window overlap per channel (channel 1's at +1024)
  int32_t* ltpPrediction;     // 2048 words of scratch
  int32_t* ltpScratch;        // 1024 words of scratch
  const TransformKernels* transform;  // kernels of LTP's forward transform
  const DequantKernels* dequant;      // kernels of the inverse quantiser
};

}  // namespace kvaac
