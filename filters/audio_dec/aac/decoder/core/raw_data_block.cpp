// Raw data block: the syntax element loop.
#include "api/aac_instance.h"

int32_t Kv_AAC_Dec_sDecodeRawDataBlock(AacDecInstance* in, FrameInfo* frameInfo, int32_t* spectra) {
  // The element loop is not built yet.
  (void)in;
  (void)frameInfo;
  (void)spectra;
  return -1;
}
