// Frame decoding driver: synthesises the pending frame (parsed by the previous
// call), then parses and keeps this call's access unit. The one-frame delay
// lets a lost unit be concealed from the frames on both sides of the gap.
#include "aac_instance.h"
#include "channel_stream.h"
#include "conceal.h"
#include "drc.h"
#include "element_tools.h"
#include "ics.h"
#include "ltp.h"
#include "mem_utils.h"
#include "sbr_bitstream.h"
#include "filterbank.h"

namespace kvaac {

ElementContext InstanceElementContext(AacDecInstance* in) {
  return ElementContext{in->sfIndex, in->programConfig->objectType, in->learnedSceTag, in->channelState,
                        in->prevWindowShape};
}

ToolBuffers WorkToolBuffers(AacDecInstance* in, SpectraSlot slot) {
  int32_t* work = in->work;
  ToolBuffers b{};
  b.regroupScratch = work + kWorkScratch;
  b.ltpHistory = in->ltpHistory;
  b.overlap = in->overlap;
  b.transform = in->kernels->transform;
  b.dequant = in->kernels->dequant;
  if (slot == SpectraSlot::kPending) {
    b.spectra = work + kWorkSpectra;
    b.ltpPrediction = work + kWorkLtpPrediction;
    b.ltpScratch = work + kWorkLtpScratch;
  } else {
    b.spectra = work + kWorkNextSpectra;
    b.ltpPrediction = work + kWorkSpectra;
    b.ltpScratch = work + kWorkScratch;
  }
  return b;
}

void ResetSbrFrame(SbrFrameData* frame, int32_t channel, int32_t kind) {
  frame->channelIndex = (uint8_t)channel;
  frame->elementKind = (uint8_t)kind;
  frame->sbrPresent = 0;
}

int32_t ParseSbrExtension(SbrChannelState** states, SbrFrameData* frames, const ExtensionPayload& payload) {
  SbrFrameData* frame = &frames[payload.element];
  if (states[frame->channelIndex] == nullptr) return 0;
  BitReader r = payload.reader;
  const int32_t result = ParseSbrPayload(&states[frame->channelIndex], frame, &r,
                                         (int32_t)(payload.type - EXT_SBR_DATA));  // 1: with a CRC word
  if (result != 0 && result != 12) return result;  // 12: no header yet, the payload is skipped
  return r.consumed - payload.reader.consumed > payload.bits ? -1 : 0;
}

namespace {

// The element sink of decoding: reconstruction and tools into the work
// buffer, band replication into the instance's SBR states.
struct DecodingSink {
  AacDecInstance* in;
  ElementContext context;
  ToolBuffers buffers;
};

int32_t ReconstructStage(void* self, IcsRecord* ics, const SectionCodebooks* codebooks, int32_t ch) {
  const DecodingSink* d = static_cast<DecodingSink*>(self);
  return ReconstructChannel(d->context, d->buffers, ics, codebooks, d->buffers.spectra + 1024 * ch, ch);
}

void SingleStage(void* self, IcsRecord* ics, int32_t ch) {
  const DecodingSink* d = static_cast<DecodingSink*>(self);
  RunChannelTools(d->context, d->buffers, ics, d->buffers.spectra + 1024 * ch, ch);
  ResetSbrFrame(&d->in->sbrFrame[ch], ch, 0);
}

void PairStage(void* self, IcsRecord* ics, const PairWindows& windows, int32_t stereoBands,
               const SectionCodebooks* rightCodebooks) {
  const DecodingSink* d = static_cast<DecodingSink*>(self);
  FinishChannelPair(d->context, d->buffers, ics, windows, stereoBands, rightCodebooks);
  for (int32_t ch = 0; ch < 2; ++ch) ResetSbrFrame(&d->in->sbrFrame[ch], ch, 1);
}

int32_t SbrStage(void* self, const ExtensionPayload& payload) {
  AacDecInstance* in = static_cast<DecodingSink*>(self)->in;
  if (!in->sbrEnabled) return 0;
  return ParseSbrExtension(in->sbrState, in->sbrFrame, payload);
}

}  // namespace

int32_t DecodeRawDataBlock(AacDecInstance* in, SpectraSlot slot) {
  DecodingSink d{in, InstanceElementContext(in), WorkToolBuffers(in, slot)};
  const ElementSink sink{
      &d, {d.buffers.spectra, d.buffers.spectra + 1024}, ReconstructStage, SingleStage, PairStage, SbrStage};
  return ParseRawDataBlock(in->reader, d.context, sink, &in->frameInfo);
}

namespace {

// Parses StoredFrame into FrameInfo and the pending spectra, restoring the
// caller's reader afterwards. 0 or -1.
int32_t ReparseStoredFrame(AacDecInstance* in, const BitReader& saved) {
  InitBitReader(in->reader, in->storedFrame, in->storedLength);
  const int32_t result = DecodeRawDataBlock(in, SpectraSlot::kPending);
  *in->reader = saved;
  return result < 0 ? -1 : 0;
}

void RaiseLoss(AacDecInstance* in) {
  if (in->LossCount < 255) in->LossCount += 1;
  if (in->LossHistory < 5) in->LossHistory += 1;
}

// A silent pending frame: zero spectra on long windows, no SBR data.
void ClearPendingFrame(AacDecInstance* in) {
  FrameInfo* fi = &in->frameInfo;
  ClearBytes(in->work + kWorkSpectra, kWorkSpectraWords * 4);
  fi->channelCount = in->channels;
  fi->drc.numBands = 0;
  for (int32_t ch = 0; ch < 2; ++ch) {
    fi->windowSequence[ch] = ONLY_LONG_SEQUENCE;
    fi->windowShape[ch] = in->prevWindowShape[ch];
    in->sbrFrame[ch].channelIndex = (uint8_t)ch;
    in->sbrFrame[ch].sbrPresent = 0;
  }
}

// The band-replication header of the unit just parsed: kept when the unit
// decoded, undone when it failed.
void KeepSbrHeaders(AacDecInstance* in) {
  for (int32_t s = 0; s < 2; ++s) SbrKeepHeader(in->sbrState[s]);
}
void RevertSbrHeaders(AacDecInstance* in) {
  for (int32_t s = 0; s < 2; ++s) SbrRevertHeader(in->sbrState[s]);
}

// The last good frame as the pending frame: StoredFrame re-parsed, or a silent
// frame when there is none to parse (a unit too long to keep, or one that no
// longer parses under the current configuration). Failing here instead would
// leave LossCount above 0 for good: every later call would take the same path.
void LoadStoredFrame(AacDecInstance* in, const BitReader& saved) {
  if (ReparseStoredFrame(in, saved) < 0) ClearPendingFrame(in);
}

SbrChannelState* ElementSbrState(AacDecInstance* in) {
  return in->sbrState[0] != nullptr ? in->sbrState[in->sbrFrame[0].channelIndex & 1] : nullptr;
}

void ClearPsForMonoOutput(AacDecInstance* in) {
  SbrChannelState* s = ElementSbrState(in);
  if (s != nullptr && in->channels == 1 && s->psPresent) s->psPresent = 0;
}

}  // namespace

int32_t ProcessFrame(AacDecInstance* in, int16_t* pcm, int32_t* sampleCount) {
  const BitReader saved = *in->reader;
  const bool haveData = saved.data != nullptr;
  FrameInfo* fi = &in->frameInfo;
  int32_t* work = in->work;

  if (in->state == 1) {
    *sampleCount = 0;
    if (!haveData) return -1;
  } else {
    // Loss handling.
    if (!haveData && in->LossCount == 0) {
      // First lost unit: the pending frame is output as usual.
      RaiseLoss(in);
    } else if (!haveData) {
      LoadStoredFrame(in, saved);
      RaiseLoss(in);
      ConcealFrame(in, work, nullptr, fi->windowSequence);
    } else if (in->LossCount > 0) {
      // First unit after a gap: parse it as the next frame, then conceal the
      // gap's last position from the stored frame (and this one).
      const int32_t next = DecodeRawDataBlock(in, SpectraSlot::kNext);
      if (next < 0) {
        RevertSbrHeaders(in);
        LoadStoredFrame(in, saved);
        RaiseLoss(in);
        ConcealFrame(in, work, nullptr, fi->windowSequence);
      } else {
        const uint8_t nextSequences[2] = {fi->windowSequence[0], fi->windowSequence[1]};
        LoadStoredFrame(in, saved);
        ConcealFrame(in, work, in->LossCount <= 2 ? work + kWorkNextSpectra : nullptr, nextSequences);
      }
    }

    ClearPsForMonoOutput(in);
    int32_t n = fi->channelCount;
    int32_t drcShift = 0;  // the same for every channel
    if (fi->drc.numBands > 0 && !in->drcOff)
      for (int32_t ch = 0; ch < n; ++ch) drcShift = ApplyDrc(&fi->drc, work + kWorkSpectra + 1024 * ch);
    if (n == 2 && in->channels == 1) {
      DownmixSpectra(work);
      if (in->sbrFrame[0].sbrPresent && in->sbrState[0] != nullptr)
        SbrMonoMerge(&in->sbrFrame[0], in->sbrState, work + kWorkScratch);
      n = 1;
      ClearPsForMonoOutput(in);
    }
    if (in->LossCount == 0 && in->LossHistory > 2) ConcealFrame(in, work, nullptr, nullptr);

    *sampleCount = 0;
    const int32_t channels = in->channels;
    for (int32_t ch = 0; ch < n; ++ch) {
      InverseFilterbank(in->kernels->transform, in->prevWindowShape[ch], fi->windowSequence[ch], fi->windowShape[ch],
                        work + kWorkSpectra + 1024 * ch, work + kWorkScratch, in->overlap + 1024 * ch, pcm + ch,
                        channels, drcShift);
      if (in->programConfig->objectType == 3)
        LtpUpdateHistory(in->ltpHistory + 2048 * ch, pcm + ch, channels, in->frameLength);
      in->prevWindowShape[ch] = fi->windowShape[ch];
      *sampleCount += in->frameLength;
    }

    if (n > 0 && in->sbrEnabled) {
      for (int32_t s = 0; s < 2; ++s) {
        in->sbrState[s]->highQuality = n != 2 ? 1 : 0;
        in->sbrState[s]->lostFrameCount = in->LossHistory;
      }
      *sampleCount = 0;
      for (int32_t ch = 0; ch < n; ++ch)
        *sampleCount += SbrProcessChannel(&in->kernels->sbr, &in->sbrFrame[ch], in->sbrState, pcm + ch, channels, work);
    }

    SbrChannelState* elementState = ElementSbrState(in);
    const bool psOutput = elementState != nullptr && elementState->psPresent;
    if (in->resampler[0].ratioIndex != 0) {
      *sampleCount = 0;
      const int32_t m = psOutput ? 2 : n;
      // The channels lie interleaved by the instance's channel count, also
      // when a mono frame is still to be duplicated into the second channel.
      for (int32_t ch = 0; ch < m; ++ch)
        *sampleCount += ResampleChannel(pcm + ch, &in->resampler[ch], channels, in->outSamplesPerChannel);
    }

    // Mono to stereo: a single decoded channel on a two-channel output, unless
    // parametric stereo already produced the second channel.
    if (!psOutput && channels == 2 && n == 1) {
      for (int32_t i = 0; i < *sampleCount; ++i) pcm[2 * i + 1] = pcm[2 * i];
      *sampleCount *= 2;
    }

    if (!haveData) return 0;
  }

  // Parse and keep this call's access unit.
  if (DecodeRawDataBlock(in, SpectraSlot::kPending) < 0) {
    // The unit is damaged and what its parse left is no frame: the next call
    // outputs the last good frame again (or silence when there is none)
    // instead. The loss counters stay as they are.
    RevertSbrHeaders(in);
    if (in->state != 1) LoadStoredFrame(in, saved);
    return -1;
  }
  const int32_t bytes = BytesConsumed(in->reader) - saved.bytePos;
  // A unit longer than StoredFrame cannot be kept: a later loss then has no
  // stored frame to conceal from and conceals from silence.
  in->storedLength = bytes <= kStoredFrameBytes ? bytes : 0;
  CopyBytes(saved.data + saved.bytePos, in->storedFrame, in->storedLength);
  KeepSbrHeaders(in);
  in->LossCount = 0;
  for (int32_t s = 0; s < 2; ++s)
    if (in->sbrState[s] != nullptr) in->sbrState[s]->concealmentFrame = 0;
  if (in->LossHistory > 1) in->LossHistory -= 1;
  return 0;
}

}  // namespace kvaac
