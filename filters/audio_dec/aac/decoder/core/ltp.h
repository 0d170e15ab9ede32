// Long-term prediction of AAC-LTP.
#pragma once

#include <cstdint>

#include "ics.h"

namespace kvaac {

// Half the standard's ltp_coef weights in Q31, by ltp_coef.
extern const int32_t LtpCoefTable[8];

// Adds the prediction from the channel's past output to its spectrum.
void LtpPredict(AacDecInstance* instance, const IcsRecord* ics, int32_t* spectrum, int32_t channel);

// Appends the channel's new 1024 output samples (pcm, stride pcmStride) to its
// 2048-sample history.
void LtpUpdateHistory(int16_t* history, const int16_t* pcm, int32_t pcmStride, int32_t frameLength);

}  // namespace kvaac
