// Frame-loss concealment on spectra.
#pragma once

#include <cstdint>

struct AacDecInstance;

namespace kvaac {


// Replaces the previous frame's spectra (the re-parsed StoredFrame, channels of
// the instance's FrameInfo) by the concealed spectra: an average or mix with
// the next frame's spectra when given, else a fade by the LossHistory factor.
// With next window sequences, the frame's sequences become transition windows.
void ConcealFrame(AacDecInstance* instance, int32_t* previous, const int32_t* next,
                  const uint8_t* nextWindowSequence);

// Q31 fade factor by LossHistory 0..5.
extern const int32_t ConcealFadeTable[6];

}  // namespace kvaac
