// Frame decoding driver.
#include "api/aac_instance.h"

int32_t Kv_AAC_Dec_sProcessFrame(AacDecInstance* in, int16_t* pcm, int32_t* sampleCount) {
  if (in->parseOnly) return Kv_AAC_Dec_sDecodeRawDataBlock(in, &in->frameInfo, in->work);
  // Synthesis is not built yet: nothing decodes.
  (void)pcm;
  *sampleCount = 0;
  return -1;
}
