// Stereo processing and the per-channel tools of decoded elements.
#include "element_tools.h"

#include "ltp.h"
#include "stereo_noise.h"
#include "swb_tables.h"
#include "tns.h"

namespace kvaac {

// Finishes decoded spectra: stereo processing across a pair, then long-term prediction followed by
// noise shaping on each channel. Both channels of a pair share one record, so FinishChannelPair
// loads each channel's window data into it before calling RunChannelTools.
void RunChannelTools(const ElementContext& context, const ToolBuffers& buffers, const IcsRecord* ics,
                     int32_t* spectrum, int32_t channel) {
  if (ics->ltpDataPresent[channel]) {
    // History and overlap are separate per channel; the prediction, scratch and transform buffers
    // are shared, so channels run one after the other.
    const LtpChannel ltp{buffers.ltpHistory + 2048 * channel, buffers.overlap + 1024 * channel,
                         context.prevWindowShape[channel], buffers.ltpPrediction, buffers.ltpScratch,
                         buffers.transform};
    LtpPredict(context.samplingIndex, ltp, ics, spectrum, channel);
  }
  if (ics->tnsDataPresent[channel]) TnsFilter(context.samplingIndex, ics, spectrum, channel);
}

void FinishChannelPair(const ElementContext& context, const ToolBuffers& buffers, IcsRecord* ics,
                       const PairWindows& windows, int32_t stereoBands, const SectionCodebooks* rightCodebooks) {
  const int32_t sf = context.samplingIndex;
  if (ics->windowSequence == EIGHT_SHORT_SEQUENCE) stereoBands = NumSwbShort[sf];
  // Has to run before the loop, which overwrites the record's window fields; on return they hold
  // channel 1's values.
  StereoProcess(stereoBands, ics, sf, rightCodebooks->cb, buffers.spectra);
  for (int32_t ch = 0; ch < 2; ++ch) {
    ics->maxSfb = windows.maxSfb[ch];
    ics->windowSequence = windows.windowSequence[ch];
    ics->windowShape = windows.windowShape[ch];
    RunChannelTools(context, buffers, ics, buffers.spectra + 1024 * ch, ch);
  }
}

}  // namespace kvaac
