// Long-term prediction: a delayed, weighted copy of the channel's past output,
// transformed with the forward MDCT, added to the decoded spectrum band by band.
#include "ltp.h"

#include <cstring>

#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "swb_tables.h"
#include "tns.h"
#include "mdct.h"

namespace kvaac {


// Half the standard's ltp_coef values in Q31 (doubled after each product).
const int32_t LtpCoefTable[8] = {0x2488765C, 0x2C955B46, 0x340841EE, 0x3A52CE03,
                                 0x3F089A02, 0x44586013, 0x4C7457C1, 0x57A66DBD};

void LtpPredict(int32_t samplingIndex, const LtpChannel& ltp, const IcsRecord* ics, int32_t* spectrum,
                int32_t channel) {
  constexpr int32_t N = 1024;
  int32_t* x = ltp.prediction;
  const int16_t* h = ltp.history;
  const int32_t* o = ltp.overlap;
  const int32_t lag = ics->ltpLag[channel];
  // MulQ31 is symmetric in its operands: MulQ31(g, v) = FastMulQ31By(v, g's parts).
  const Q31Factor g = MakeQ31Factor(LtpCoefTable[ics->ltpCoef[channel] & 7]);
  const int32_t e = lag + N < 2 * N ? lag + N : 2 * N;
  for (int32_t i = 0; i < lag; ++i) x[i] = WrapMul(2, FastMulQ31By(WrapShl(h[2 * N - lag + i], 7), g));
  for (int32_t j = 0; j < e - lag; ++j) x[lag + j] = WrapMul(2, FastMulQ31By(WrapShl(o[j], 2), g));
  for (int32_t i = e; i < 2 * N; ++i) x[i] = 0;

  MdctWindowed(ltp.transform, x, ics->windowSequence, ltp.scratch, ltp.prevWindowShape, ics->windowShape);
  if (ics->tnsDataPresent[channel]) TnsAnalysisFilter(samplingIndex, ics, x, channel);

  const int32_t sf = samplingIndex;
  const uint16_t* offsets = SwbOffsetLong[sf];
  for (int32_t sfb = 0; sfb < NumSwbLong[sf]; ++sfb) {
    if (ics->ltpLongUsed[channel][sfb]) continue;
    for (int32_t k = offsets[sfb]; k < offsets[sfb + 1]; ++k) x[k] = 0;
  }
  for (int32_t k = 0; k < N; ++k) spectrum[k] = WrapAdd(spectrum[k], x[k] >> 3);
}

void LtpUpdateHistory(int16_t* history, const int16_t* pcm, int32_t pcmStride, int32_t frameLength) {
  if (frameLength <= 0) return;
  std::memcpy(history, history + frameLength, sizeof(int16_t) * (size_t)frameLength);
  int16_t* __restrict last = history + frameLength;
  // One loop per common stride, so that each vectorises.
  if (pcmStride == 1) {
    std::memcpy(last, pcm, sizeof(int16_t) * (size_t)frameLength);
  } else if (pcmStride == 2) {
    for (int32_t i = 0; i < frameLength; ++i) last[i] = pcm[2 * i];
  } else {
    for (int32_t i = 0; i < frameLength; ++i) last[i] = pcm[i * pcmStride];
  }
}

}  // namespace kvaac
