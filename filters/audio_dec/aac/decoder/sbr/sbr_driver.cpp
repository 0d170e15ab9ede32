// Band replication of one channel per frame (the stages are being built; this
// placeholder passes the core output through unchanged).
#include "sbr/sbr_types.h"

int32_t Kv_AAC_Dec_sSbrProcessChannel(SbrFrameData* frameData, SbrChannelState** states, int16_t* pcm,
                                      int32_t channels, int32_t* matrix) {
  (void)frameData;
  (void)states;
  (void)pcm;
  (void)channels;
  (void)matrix;
  return 1024;
}

void Kv_AAC_Dec_sSbrMonoMerge(SbrFrameData* frameData, SbrChannelState** states, int32_t* scratch) {
  (void)frameData;
  (void)states;
  (void)scratch;
}
