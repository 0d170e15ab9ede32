// Band-replication channel state set-up.
#include "sbr/sbr_types.h"

int32_t Kv_AAC_Dec_sSbrInit(SbrChannelState* states[2]) {
  // The band-replication decoder is not built yet: its states keep the rate
  // settings the configure step wrote and nothing else.
  return states == nullptr ? -1 : 0;
}

int32_t Kv_AAC_Dec_sParseSbrPayload(SbrChannelState** states, SbrFrameData* frameData, BitReader* reader,
                                    int32_t crcFlag) {
  // Band replication is not built yet: the payload is ignored, as for a
  // stream without a header (the dispatcher skips it).
  (void)states;
  (void)frameData;
  (void)reader;
  (void)crcFlag;
  return 12;
}

int32_t Kv_AAC_Dec_sSbrProcessChannel(SbrFrameData* frameData, SbrChannelState** states, int16_t* pcm,
                                      int32_t channels, int32_t* work) {
  // Not built yet: the core output stays as it is, at the core rate.
  (void)frameData;
  (void)states;
  (void)pcm;
  (void)channels;
  (void)work;
  return 1024;
}

void Kv_AAC_Dec_sSbrMonoMerge(SbrFrameData* frameData, SbrChannelState** states, int32_t* scratch) {
  (void)frameData;
  (void)states;
  (void)scratch;
}
