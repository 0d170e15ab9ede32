// Long-term prediction of AAC-LTP.
#pragma once

#include <cstdint>

#include "ics.h"

namespace kvaac {

// Half the standard's ltp_coef weights in Q31, by ltp_coef.
extern const int32_t LtpCoefTable[8];

// The input and working memory of one channel's prediction.
struct LtpChannel {
  const int16_t* history;   // the channel's 2048 past output samples, oldest first
  const int32_t* overlap;   // the channel's 1024 words of window overlap from the last inverse transform
  int32_t prevWindowShape;  // the channel's window shape of the previous frame
  int32_t* prediction;      // 2048 words of scratch: the predicted block, then its spectrum
  int32_t* scratch;         // 1024 words of scratch for the forward transform
  const TransformKernels* transform;  // the forward transform's kernels
};

// Adds the prediction from the channel's past output to its spectrum (the
// record's prediction and TNS data of slot `channel`).
void LtpPredict(int32_t samplingIndex, const LtpChannel& ltp, const IcsRecord* ics, int32_t* spectrum,
                int32_t channel);

// Appends the channel's new 1024 output samples (pcm, stride pcmStride) to its
// 2048-sample history.
void LtpUpdateHistory(int16_t* history, const int16_t* pcm, int32_t pcmStride, int32_t frameLength);

}  // namespace kvaac
