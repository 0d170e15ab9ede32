// Long-term prediction.
#include "core/ltp.h"

void Kv_AAC_Dec_sLtpPredict(AacDecInstance* instance, const IcsRecord* ics, int32_t* spectrum, int32_t channel) {
  // The prediction is not built yet: the decoded spectrum is used as it is.
  (void)instance;
  (void)ics;
  (void)spectrum;
  (void)channel;
}

void Kv_AAC_Dec_sLtpUpdateHistory(int16_t* history, const int16_t* pcm, int32_t pcmStride, int32_t frameLength) {
  for (int32_t i = 0; i < frameLength; ++i) history[i] = history[frameLength + i];
  for (int32_t i = 0; i < frameLength; ++i) history[frameLength + i] = pcm[i * pcmStride];
}
