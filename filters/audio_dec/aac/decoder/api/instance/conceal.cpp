// Frame-loss concealment: interpolation between the frames around a gap,
// fades of the last good frame, and the recovery fade after long gaps.
#include "conceal.h"

#include "aac_instance.h"
#include "fixed_point.h"
#include "ics.h"

namespace kvaac {


const int32_t ConcealFadeTable[6] = {0x1EB8028F, 0x01EC0666, 0x40000000, 0x20000000, 0, 0};

void ConcealFrame(AacDecInstance* in, int32_t* previous, const int32_t* next,
                  const uint8_t* nextWindowSequence) {
  FrameInfo* fi = &in->frameInfo;
  for (int32_t ch = 0; ch < fi->channelCount; ++ch) {
    int32_t* p = previous + 1024 * ch;
    const bool prevShort = fi->windowSequence[ch] == EIGHT_SHORT_SEQUENCE;
    bool nextShort = prevShort;
    if (nextWindowSequence != nullptr) {
      nextShort = nextWindowSequence[ch] == EIGHT_SHORT_SEQUENCE;
      if (!prevShort && !nextShort) fi->windowSequence[ch] = ONLY_LONG_SEQUENCE;
      else if (prevShort && !nextShort) fi->windowSequence[ch] = LONG_STOP_SEQUENCE;
      else if (!prevShort && nextShort) fi->windowSequence[ch] = LONG_START_SEQUENCE;
      else fi->windowSequence[ch] = EIGHT_SHORT_SEQUENCE;
    }
    if (next == nullptr) {
      const int32_t f = ConcealFadeTable[in->LossHistory <= 5 ? in->LossHistory : 5];
      for (int32_t k = 0; k < 1024; ++k) p[k] = MulQ31(p[k], f);
      for (int32_t s = 0; s < 2; ++s)
        if (in->sbrState[s] != nullptr) in->sbrState[s]->concealmentFrame = 1;
      continue;
    }
    const int32_t* n = next + 1024 * ch;
    if (prevShort == nextShort) {
      for (int32_t k = 0; k < 1024; ++k) p[k] = MulQ31(AddSat32(p[k], n[k]), 0x2A827999);
      continue;
    }
    // One frame short, the other long: short bin k stands for long bins 8k..8k+7.
    const int32_t* s = prevShort ? p : n;
    const int32_t* l = prevShort ? n : p;
    int32_t mix[128];
    for (int32_t k = 0; k < 128; ++k) {
      int32_t m = 0;
      for (int32_t w = 0; w < 8; ++w) m = WrapAdd(m, s[128 * w + k] >> 3);
      mix[k] = m;
    }
    for (int32_t k = 0; k < 128; ++k)
      for (int32_t j = 0; j < 8; ++j) p[8 * k + j] = MulQ31(AddSat32(l[8 * k + j], mix[k]), 0x5A827999);
  }
}

}  // namespace kvaac
